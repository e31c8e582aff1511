#pragma once
// Volumes of this machine (FindFirstVolumeW / FindNextVolumeW / FindVolumeClose, GetLogicalDrives, GetDriveTypeW,
// IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS on the opened volume, GetDiskFreeSpaceExW). Volume names are
// the GUID paths Windows enumerates ("\\?\Volume{...}\", with the trailing backslash). Thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

// GetDriveTypeW results.
enum class DriveType : std::uint32_t {
  Unknown = 0,
  NoRootDir = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

// GetVolumeInformationW of a drive root: the label and the serial number.
struct VolumeInformation {
  std::string label;  // empty when the volume has none
  std::uint32_t serial = 0;
};

// GetDiskFreeSpaceExW's three answers. A file system may keep free blocks back from the user (for
// the administrator, a quota): then free_bytes < total_free_bytes, and used (total − total free),
// free and that reserve together make the total.
struct VolumeSpace {
  std::uint64_t total_bytes = 0;       // TotalNumberOfBytes: the volume's size
  std::uint64_t free_bytes = 0;        // FreeBytesAvailableToCaller: what the user can write
  std::uint64_t total_free_bytes = 0;  // TotalNumberOfFreeBytes: every free byte, reserved ones too
};

// IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS.
inline constexpr std::uint32_t kIoctlVolumeGetVolumeDiskExtents = 0x560000;
// VOLUME_DISK_EXTENTS: NumberOfDiskExtents (u32) at 0, then from offset 8 DISK_EXTENT entries of 24
// bytes: DiskNumber (u32) at 0, StartingOffset (i64) at 8, ExtentLength (i64) at 16.
inline constexpr std::size_t kDiskExtentsHeaderSize = 8;
inline constexpr std::size_t kDiskExtentSize = 24;

class Volumes {
 public:
  virtual ~Volumes() = default;
  // Every volume name in enumeration order. An error when the first call fails, or a later one
  // fails with anything but 18 (no more files), which ends the list.
  [[nodiscard]] virtual WinResult<std::vector<std::string>> enumerate() = 0;
  // GetDriveTypeW on a volume name (with its trailing backslash) or a drive root ("C:\").
  [[nodiscard]] virtual DriveType drive_type(std::string_view volume_name) = 0;
  // GetLogicalDrives: bit 0 for A: up to bit 25 for Z:; 0 when the call fails.
  [[nodiscard]] virtual std::uint32_t logical_drives() = 0;
  // Opens the volume (its name without the trailing backslashes; access 0, share read and write)
  // and asks for its disk extents into a buffer of `capacity` bytes: the bytes returned. 122 or
  // 234 when the answer does not fit; the open's own error when the volume cannot be opened.
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> disk_extents(std::string_view volume_path,
                                                                          std::size_t capacity) = 0;
  // GetDiskFreeSpaceExW on a volume name or a drive root ("D:\"): its three answers. 21 for a
  // drive that is not ready, 3 for a drive that does not exist.
  [[nodiscard]] virtual WinResult<VolumeSpace> free_space(std::string_view volume_name) = 0;
  // GetVolumeInformationW on a drive root ("D:\"); the same errors.
  [[nodiscard]] virtual WinResult<VolumeInformation> volume_information(std::string_view root) {
    (void)root;
    return std::unexpected(WinError{win::kInvalidFunction});
  }
};

}  // namespace vexa::platform
