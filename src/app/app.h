#pragma once
// What every area of the desktop program reaches through the shell: the platform facilities, the
// asynchronous runtime with its blocking pool, and the per-user paths. Registered once by
// `desktop_main` as managed state (`AppServices`) before any command or task can run, and looked
// up with `services(shell)`.
//
// Log targets follow the module paths of the program ("VEXA", "VEXA::options", ...).

#include <filesystem>
#include <memory>
#include <string_view>

#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/runtime.h"
#include "libs/shell/shell.h"

namespace vexa::app {

inline constexpr std::string_view kTarget = "VEXA";

// The per-user data folder and the files in it (Windows paths, and this machine's paths for the
// libraries that open files themselves).
struct DataPaths {
  platform::WinPath base;  // <LocalAppData>\VexaDigital
  platform::WinPath log_file;
  platform::WinPath database;
  std::filesystem::path native_log_file;
  std::filesystem::path native_database;
};

struct AppServices {
  platform::Platform platform;
  std::shared_ptr<runtime::Runtime> runtime;
  // The service connection's own runtime, one worker: its keep-alives, reads and dispatch wake that
  // one thread instead of handing each wake-up across the program's worker pool. Absent, the
  // connection runs on `runtime`.
  std::shared_ptr<runtime::Runtime> connection_runtime;
  DataPaths paths;
};

// The registered services; a program that has none is broken at start (a panic).
[[nodiscard]] inline AppServices& services(shell::Shell& shell) { return *shell.state<AppServices>(); }

}  // namespace vexa::app
