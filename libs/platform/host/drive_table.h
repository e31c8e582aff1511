#pragma once
// The drive table of this machine: drive letter X is the folder "<root>/drives/X" (C: is
// "<root>/drives/C"; a test adds D: by creating "<root>/drives/D"), and the whole Linux tree is the
// read-only drive Z: ("/usr/bin/x" <-> "Z:\usr\bin\x"), so that image paths of real processes have
// a Windows form. Writes through Z: are refused (5): product code never writes outside the root,
// except to a file its user chose there in a save picker (`allow_user_chosen_file`), as a program
// writes where its user chose to save.
//
// Windows names are case-insensitive: each component is matched exactly first and, when that
// fails, against the folder's entries ignoring ASCII case, so "C:\programdata" finds
// "<root>/drives/C/ProgramData". Thread-safe (immutable after construction).

#include <cstddef>
#include <filesystem>

#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::platform::host {

inline constexpr char kLinuxDrive = 'Z';

struct HostLocation {
  std::filesystem::path path;
  bool read_only = false;  // on the Linux drive Z:
};

// A file outside the drives that the user of this process chose in a save picker: writable
// through Z: from then on, in every drive table of this process (the rest of Z: stays read-only).
// The last kUserChosenFileLimit choices are kept, the oldest forgotten first.
inline constexpr std::size_t kUserChosenFileLimit = 64;
void allow_user_chosen_file(const std::filesystem::path& host_path);

class DriveTable {
 public:
  explicit DriveTable(std::filesystem::path root);

  // Errors: 161 for relative, rooted ("\x") and device paths; 53 for UNC paths; 3 for a drive
  // without a folder; 123 for a component that cannot be a Windows name.
  [[nodiscard]] WinResult<HostLocation> to_host(const WinPath& path) const;
  // A path inside "<root>/drives/X" maps to X:, any other absolute path to Z:.
  [[nodiscard]] WinPath to_windows(const std::filesystem::path& host_path) const;

  [[nodiscard]] std::filesystem::path drive_folder(char letter) const;
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

 private:
  [[nodiscard]] WinResult<HostLocation> locate(const WinPath& path) const;

  std::filesystem::path root_;
  std::filesystem::path drives_;            // <root>/drives, lexically normal
  std::filesystem::path canonical_drives_;  // the same with symbolic links resolved
};

}  // namespace vexa::platform::host
