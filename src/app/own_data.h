#pragma once
// The program's own data, which no destination a page names may ever be: the per-user data folder
// (the option database with its -wal and -shm files, the logs, the recordings), the front-end's
// folder with its stores, the service's folder under ProgramData (its database and logs), and the
// platform's own tables. Every command that writes where its arguments say (`export_debug_info`,
// `build_bat_file`, `save_recording`) opens its destination with `open_destination` (or writes it
// with `write_destination_file`), never the named file itself.
//
// The destination's folder is opened once, and that open folder is what is judged: where it lies
// (every link and every other spelling on the way resolved) and which folder it is (volume and
// file index, so a second name of one of the program's folders is that folder). The name in it is
// judged as it is in that folder: a folder there is answered as a folder; a link there is judged
// by where it points (a link whose target is missing included); a file there by which file it is,
// so a second name of one of the program's files (a hard link) is that file. The file is then made
// new in the opened folder and moved over the name relative to it, so a folder on the way that is
// swapped for a link after the judging never redirects the write, and a name swapped meanwhile is
// replaced itself, never the contents of a file another name shares. Spellings are compared too,
// first, as they need no folder to exist (case, "/" or "\", "..", the verbatim, device, object
// namespace and this machine's administrative-share forms are one path). Any thread; blocking.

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

// Why a destination is not written, and the text its command answers.
struct DestinationError {
  enum class Kind : std::uint8_t {
    OwnData,  // "refusing to write into the program's own data (<target, quoted bounded>)"
    Folder,   // "the destination is a folder, not a file (<target, quoted bounded>)"
    System,   // the file system's failure `error`; `text` is its message ("... (os error 3)")
  };
  Kind kind = Kind::System;
  std::string text;
  platform::WinError error{};
};

// A destination whose folder is open and was judged, with the name in it.
class Destination {
 public:
  Destination(std::unique_ptr<platform::EntryHandle> folder, std::string name, std::string temp_stem);
  // The replacement of the name (platform::ReplacementFile): the bytes go through a buffer of
  // `buffer_bytes` to "<name>.<uuid>.tmp", made new in the opened folder, and `replace_target`
  // moves that file over the name in that same folder.
  [[nodiscard]] platform::WinResult<std::unique_ptr<platform::ReplacementFile>> create_file(std::size_t buffer_bytes);
  // `bytes` written that way, forced to disk and moved over the name; on failure the destination
  // is as it was and the temporary file is gone.
  [[nodiscard]] platform::WinResult<void> write_whole(std::span<const std::uint8_t> bytes);

 private:
  std::unique_ptr<platform::EntryHandle> folder_;
  std::string name_;       // the entry the target names in the folder
  std::string temp_stem_;  // the target's file name as given
};

// Opens the folder of `target` and judges it and the name in it (see above): refused when it is,
// or lies in, one of `own.folders` or the platform's tables, or is the same file as one of theirs.
[[nodiscard]] std::expected<Destination, DestinationError> open_destination(platform::FileSystem& files,
                                                                            const platform::WinPath& target,
                                                                            const OwnData& own);

// The most a destination's write holds in memory before the bytes go to the file.
inline constexpr std::size_t kDestinationBufferBytes = 1'000'000;

// `bytes` written to a destination opened that way, forced to disk and moved over the name; on
// failure the destination is as it was and the temporary file is gone.
[[nodiscard]] std::expected<void, DestinationError> write_destination_file(platform::FileSystem& files,
                                                                           const platform::WinPath& target,
                                                                           const OwnData& own,
                                                                           std::span<const std::uint8_t> bytes);

}  // namespace vexa::app
