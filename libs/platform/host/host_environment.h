#pragma once
// The Windows environment, ANSI code page and logical drives of this machine, built from the host
// root:
//  - Variables: SystemRoot and windir (C:\Windows), ProgramFiles, ProgramFiles(x86), ProgramW6432,
//    ProgramData, ALLUSERSPROFILE, USERPROFILE, APPDATA, LOCALAPPDATA, TEMP and TMP, at the Windows
//    defaults for the user (known_folders.h), then the lines of "<root>/environment": "NAME=VALUE"
//    sets a variable, a line "NAME" without "=" removes it (tests edit it with
//    set_environment_variable). Fault "environment.expand": ExpandEnvironmentStringsW answers 0.
//  - Code page: "<root>/code_page" holds GetACP's number (default 1252). Text is decoded with
//    iconv.
//  - Drives: GetLogicalDrives has a bit for each drive folder "<root>/drives/X" and for Z: (the
//    Linux tree). GetDriveTypeW of "X:\" comes from "<root>/drive_types" (lines "X <type>") when the
//    letter is listed there, else drive folders are fixed (3), Z: remote (4) and any other letter
//    has no root folder (1).
// Thread-safe; every call reads the root's files afresh, so a test's edits count at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/system_environment.h"
#include "libs/platform/volumes.h"

namespace vexa::platform::host {

inline constexpr std::uint32_t kDefaultAnsiCodePage = 1252;

[[nodiscard]] std::unique_ptr<SystemEnvironment> make_system_environment(const std::filesystem::path& root,
                                                                         std::string user_name = {});

// GetLogicalDrives and GetDriveTypeW of a drive root, as described above.
[[nodiscard]] std::uint32_t logical_drive_mask(const std::filesystem::path& root);
[[nodiscard]] DriveType drive_type_of_letter(const std::filesystem::path& root, char letter);

// Test handles. False when the root's file cannot be written.
bool set_environment_variable(const std::filesystem::path& root, std::string_view name,
                              std::optional<std::string_view> value);
bool set_ansi_code_page(const std::filesystem::path& root, std::uint32_t code_page);
bool set_drive_type(const std::filesystem::path& root, char letter, DriveType type);

// Volume facts of a drive letter (GetVolumeInformationW, GetDiskFreeSpaceExW), one
// "<letter> <value>" line per drive in "<root>/volume_labels", "<root>/volume_serials" (eight
// hexadecimal digits) and "<root>/volume_space" ("<letter> <total> <free> [<total free>]": free is
// what the user can write, total free every free byte, the same as free when not given; a drive
// whose total free is above its free keeps the difference back from the user). A drive without a
// serial gets a random one the first time it is asked for, written back so that it stays; a drive
// without a label has the empty one; a drive without a space line takes statvfs of its folder.
[[nodiscard]] std::string volume_label_of_letter(const std::filesystem::path& root, char letter);
[[nodiscard]] std::uint32_t volume_serial_of_letter(const std::filesystem::path& root, char letter);
[[nodiscard]] std::optional<VolumeSpace> volume_space_of_letter(const std::filesystem::path& root, char letter);
bool set_volume_label(const std::filesystem::path& root, char letter, std::string_view label);
bool set_volume_serial(const std::filesystem::path& root, char letter, std::uint32_t serial);
bool set_volume_space(const std::filesystem::path& root, char letter, std::uint64_t total_bytes,
                      std::uint64_t free_bytes, std::optional<std::uint64_t> total_free_bytes = std::nullopt);

}  // namespace vexa::platform::host
