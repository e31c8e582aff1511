#pragma once
// The program's own data, which no destination a page names may ever be: the per-user data folder
// (the option database with its -wal and -shm files, the logs, the recordings), the front-end's
// folder with its stores, the service's folder under ProgramData (its database and logs), and the
// platform's own tables. Every command that writes where its arguments say (`export_debug_info`,
// `build_bat_file`, `save_recording`) asks `refuse_own_data_target` first, and then writes through
// `create_destination_file` or `write_destination_file`, never into the named file itself.
//
// A destination is refused by its spelling (case, "/" or "\", "..", the "\\?\", "\\.\" and
// "\\localhost\C$" forms are one path), by where it lies on the disk (links on the way and at its
// end, a link whose target is missing included, and every other spelling the file facility maps:
// trailing dots and spaces, short names, relative forms), and by which file it is (volume and
// file index): a second name of one of the program's files (a hard link) is that file. The write
// then makes a new file beside the destination and moves it over the name, so even a destination
// that changed after the check replaces a name, never the contents of a file another name
// shares. Any thread; blocking.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/win_path.h"
#include "src/app/app.h"

namespace vexa::app {

// This machine's folder of the platform's own tables and, inside it, the folder that holds the
// drives, the only part of it a destination may lie in. Managed by the program's start as shell
// state; absent or empty when the platform keeps no such folder.
struct PlatformStateFolder {
  std::filesystem::path tables;
  std::filesystem::path drives;
};

struct OwnData {
  std::vector<platform::WinPath> folders;
  PlatformStateFolder platform_state;  // empty: none known
};

// The folders of this user and machine: the data folder and the front-end's folder under local
// application data (a folder whose known folder is unavailable is left out), the service's
// folder under ProgramData, and `platform_state` as given.
[[nodiscard]] OwnData own_data(platform::KnownFolders& known_folders, std::string_view frontend_identifier,
                               PlatformStateFolder platform_state);
// The same for the running program.
[[nodiscard]] OwnData own_data(shell::Shell& shell);

// The refusal text: "refusing to write into the program's own data (<target, quoted bounded>)".
// Refused: a target that is, or lies in, one of `own.folders` or the platform's tables, by its
// spelling or by where it lies; an existing target that is the same file as one in those folders.
[[nodiscard]] std::expected<void, std::string> refuse_own_data_target(platform::FileSystem& files,
                                                                      const platform::WinPath& target,
                                                                      const OwnData& own);

// The most a destination's write holds in memory before the bytes go to the file.
inline constexpr std::size_t kDestinationBufferBytes = 1'000'000;

// A destination opened as one replacement (platform::ReplacementFile): the bytes go to
// "<name>.<uuid>.tmp" in the destination's folder through a buffer of `buffer_bytes`, and
// `replace_target` moves that file over the name.
[[nodiscard]] platform::WinResult<std::unique_ptr<platform::ReplacementFile>> create_destination_file(
    platform::FileSystem& files, const platform::WinPath& target, std::size_t buffer_bytes);
// `bytes` written to a destination that way, forced to disk and moved over the name; on failure
// the destination is as it was and the temporary file is gone.
[[nodiscard]] platform::WinResult<void> write_destination_file(platform::FileSystem& files,
                                                               const platform::WinPath& target,
                                                               std::span<const std::uint8_t> bytes);

}  // namespace vexa::app
