// sensor_worker: the service's sensor worker. Started by the service with `--pipe <name>`, it
// connects to that pipe, streams sensor telemetry until the service says goodbye and exits with the
// code of worker_main.h.

#include <cstdio>
#include <string>
#include <vector>

#include "libs/platform/host/machine.h"
#include "libs/platform/processes.h"
#include "libs/runtime/log.h"
#include "libs/runtime/named_thread.h"
#include "libs/runtime/panic.h"
#include "service/sensor-worker/src/platform/worker_main.h"

int main(int argc, char** argv) {
  using namespace vexa::sensor_worker;
  vexa::runtime::set_current_thread_name("main");
  const auto platform = vexa::platform::host::make_platform();
  WorkerEnvironment environment{
      .pipes = platform.pipes,
      .library_loader = platform.sensor_library,
      .known_folders = platform.known_folders,
      .files = platform.files,
      .perf_counters = platform.perf_counters,
      .volumes = platform.volumes,
      .storage_devices = platform.storage_devices,
      .network_interfaces = platform.network_interfaces,
      .process_id = platform.processes->current_process_id(),
      .write_stderr = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); },
      .durations = {},
  };
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int code = vexa::run_main([&] { return worker_main(args, environment); });
  // Lines still queued reach the file before the process ends.
  vexa::log::shutdown();
  return code;
}
