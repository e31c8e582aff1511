#pragma once
// The program's own data, which no destination a page names may ever be: the per-user data folder
// (the option database with its -wal and -shm files, the logs, the recordings), the front-end's
// folder with its stores, the service's folder under ProgramData (its database and logs), and the
// platform's own tables. Every command that writes where its arguments say (`export_debug_info`,
// `build_bat_file`, `save_recording`) asks `refuse_own_data_target` first.
//
// A destination is compared twice: as a Windows path (case, "/" or "\", ".." and "\\?\" forms
// are one path) and by where it really lies on the disk (links and other spellings of the same
// folder), so that no spelling of a protected file reaches it. Any thread.

#include <expected>
#include <filesystem>
#include <optional>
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
[[nodiscard]] std::expected<void, std::string> refuse_own_data_target(platform::FileSystem& files,
                                                                      const platform::WinPath& target,
                                                                      const OwnData& own);

}  // namespace vexa::app
