#include "notifier/notifier_log.h"

#include <cstdio>

#include <fmt/core.h>

#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"

namespace vexa::notifier {

void start_notifier_log(platform::FileSystem& files, const platform::WinPath& state_folder) {
  auto path = files.native_path(state_folder.join(kLogFileName));
  if (!path) {
    // The same report the writer gives when it cannot open the file; the run goes on without a log.
    fmt::print(stderr, "Error writing log: {}\n", platform::os_error_text(path.error()));
    return;
  }
  log::Config config;
  config.file = *path;
  config.open_mode = log::OpenMode::Truncate;
  config.max_level = log::Level::Warn;
  log::init(std::move(config));
}

}  // namespace vexa::notifier
