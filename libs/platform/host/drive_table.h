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
// "<root>/drives/C/ProgramData", and then against the entries' short (8.3) names, which this
// machine gives as NTFS does (`short_names`), so "C:\PROGRA~3" finds it too. The other spellings of
// a drive's file, "\\.\C:\x", "\\?\C:\x", the object-namespace forms ("\\?\GLOBALROOT\GLOBAL??\C:\x",
// "\\.\GLOBALROOT\??\C:\x", "\\?\Global\C:\x") and the drive's administrative share
// "\\localhost\C$\x" (also "\\127.1\c$\x", "\\LOCALHOST.\C$\x" or this machine's name, its host
// name in upper case; WinPath::drive_form gives the whole set), are mapped as "C:\x", and the
// dots and spaces that end a name are dropped, as Windows drops them ("C:\Users.\x " is
// "C:\Users\x"), except in the verbatim form "\\?\" and on Z:.
// Thread-safe (immutable after construction).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
[[nodiscard]] bool user_chose_file(const std::filesystem::path& host_path);

// A path's component as Windows takes it: the dots and spaces that end it dropped, except in the
// verbatim form and on the Linux drive; nothing for a name that cannot be a Windows name.
[[nodiscard]] std::optional<std::string> windows_component(std::string_view name, bool verbatim, bool linux_drive);
// The entry of the folder open as `folder_fd` that the Windows name `name` names: the entry of
// that name when it exists, else the first whose name matches ignoring ASCII case, else the one
// whose short name it is, else `name` itself (a name about to be made).
[[nodiscard]] std::string folder_entry(int folder_fd, const std::string& name);

// The short names NTFS gives the entries of one folder, by long name; a name that is already a
// short name ("README.TXT", "vexa.db") gets none. The name's characters that a short name may
// hold, upper case, its first six before the last dot, "~N" and the first three after it:
// "Program Files" "PROGRA~1", "ProgramData" "PROGRA~3"; N counts the names that share the rest,
// in the folder's name order (NTFS counts them in the order they were made).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> short_names(std::vector<std::string> names);

class DriveTable {
 public:
  explicit DriveTable(std::filesystem::path root);

  // Errors: 161 for relative, rooted ("\x") and device paths (other than a drive's); 53 for UNC
  // paths (other than this machine's drive shares); 3 for a drive without a folder; 123 for a
  // component that cannot be a Windows name. Relative forms are the file facility's to complete.
  [[nodiscard]] WinResult<HostLocation> to_host(const WinPath& path) const;
  // The current folder of this process (GetCurrentDirectoryW): its working folder, in the form
  // `to_windows` gives.
  [[nodiscard]] WinPath current_folder() const;
  // A path inside "<root>/drives/X" maps to X:, any other absolute path to Z:.
  [[nodiscard]] WinPath to_windows(const std::filesystem::path& host_path) const;

  [[nodiscard]] std::filesystem::path drive_folder(char letter) const;
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

 private:
  // `path` in its drive form; `verbatim`: it was written in the verbatim form.
  [[nodiscard]] WinResult<HostLocation> locate(const WinPath& path, bool verbatim) const;

  std::filesystem::path root_;
  std::filesystem::path drives_;            // <root>/drives, lexically normal
  std::filesystem::path canonical_drives_;  // the same with symbolic links resolved
  std::string computer_name_;               // the host name in upper case
};

}  // namespace vexa::platform::host
