#include "src/app/data_folder.h"

#include <fmt/core.h>

#include "libs/platform/win_error.h"

namespace vexa::app {

std::expected<DataPaths, std::string> resolve_data_paths(platform::KnownFolders& known_folders,
                                                         platform::FileSystem& files) {
  auto local = known_folders.get(platform::KnownFolder::LocalAppData);
  if (!local)
    return std::unexpected(fmt::format("failed to resolve the local application data folder: {}",
                                       platform::windows_error_text(local.error())));
  DataPaths paths;
  paths.base = local->join(unscramble_str(kDesktopKey, kMakerFolderName));
  paths.log_file = paths.base.join(unscramble_str(kDesktopKey, kLogFileName));
  paths.database = paths.base.join(unscramble_str(kDesktopKey, kDatabaseName));
  auto log = files.native_path(paths.log_file);
  auto db = files.native_path(paths.database);
  if (!log || !db)
    return std::unexpected(fmt::format("failed to map the data folder {}: {}", paths.base.text(),
                                       platform::windows_error_text(!log ? log.error() : db.error())));
  paths.native_log_file = *log;
  paths.native_database = *db;
  return paths;
}

}  // namespace vexa::app
