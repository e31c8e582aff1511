#pragma once
// The sensor worker's entry after the process has started: the command line, the log file
// `sensor_worker.log` in the product folder under ProgramData, the start banner, one worker session
// on a single-threaded runtime with a pool of blocking threads, and the exit code the service sees:
//   0    the session ended cleanly (Shutdown, the pipe closed, a pipe read failed)
//   1    help, a command-line error, or a session failure other than the vendor library's
//   2    the vendor library could not be loaded or initialised
//   101  a panic escaped the session

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/named_pipe.h"
#include "libs/platform/sensor_library.h"
#include "service/sensor-worker/src/platform/session.h"

namespace vexa::sensor_worker {

inline constexpr std::string_view kLogRelativePath = "VEXA\\sensor_worker.log";

struct WorkerEnvironment {
  std::shared_ptr<platform::NamedPipes> pipes;
  std::shared_ptr<platform::SensorLibraryLoader> library_loader;
  std::shared_ptr<platform::KnownFolders> known_folders;
  std::shared_ptr<platform::FileSystem> files;
  // Receives what the program writes on standard error (a whole line each time).
  std::function<void(std::string_view line)> write_stderr;
  SessionDurations durations;
};

// `args` without the program name.
[[nodiscard]] int worker_main(std::span<const std::string> args, const WorkerEnvironment& environment);

}  // namespace vexa::sensor_worker
