// The sensor worker's cost of one second of sampling this computer: the worker refreshes the
// vendor library and runs one collection pass a second, so the CPU time of one cycle is its share
// of one core.
//   BM_SensorSampling_LibraryRefresh  the sensor library reading this computer once (/proc/stat,
//                                     cpufreq, hwmon, thermal zones, meminfo, disks, network, GPUs)
//   BM_SensorSampling_WorkerCycle     one worker cycle: the refresh, then the collection pass over
//                                     every reading into the live record (drive capacities
//                                     included every 64th cycle, as the worker does)
// Counter pct_of_core_at_1hz: the cycle's CPU time as a percent of one core at one cycle a second.

#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "libs/platform/host/live_counters.h"
#include "libs/platform/host/machine_sensors.h"
#include "libs/platform/host/sensor_library.h"
#include "service/sensor-worker/src/live/adapter_table.h"
#include "service/sensor-worker/src/live/telemetry_collector.h"
#include "service/sensor-worker/src/platform/hwinfo.h"
#include "service/sensor-worker/src/platform/session.h"

namespace {

using namespace vexa;
namespace host = vexa::platform::host;

// The process's CPU time per iteration as a percent of one core at one iteration a second.
void share_of_core(benchmark::State& state, std::clock_t cpu_start) {
  const double seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  state.counters["pct_of_core_at_1hz"] =
      100.0 * seconds / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_SensorSampling_LibraryRefresh(benchmark::State& state) {
  host::MachineSensors machine(host::LinuxSources{}, host::processor_description("/nonexistent", "/sys"));
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) benchmark::DoNotOptimize(machine.sample());
  share_of_core(state, cpu_start);
}
BENCHMARK(BM_SensorSampling_LibraryRefresh)->MeasureProcessCPUTime()->UseRealTime();

void BM_SensorSampling_WorkerCycle(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexa-sensor-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path root = pattern;
  auto loader = host::make_sensor_library_loader(root);
  auto hwinfo = sensor_worker::Hwinfo::load(*loader, sensor_worker::kHwinfoOrdinals);
  if (!hwinfo) {
    state.SkipWithError(hwinfo.error().text().c_str());
    return;
  }
  if (hwinfo->init(sensor_worker::vendor_init_flags(0)) != 0) {
    state.SkipWithError("the sensor library did not initialise");
    return;
  }
  auto perf = host::make_perf_counters(root);
  auto volumes = host::make_volumes(root);
  auto storage = host::make_storage_devices(root);
  auto interfaces = host::make_network_interfaces(root);
  sensor_worker::LazyAdapterTable adapters(interfaces.get());
  const sensor_worker::LiveFacilities facilities{*perf, *volumes, *storage, adapters};
  auto system = sensor_worker::new_worker_system();
  sensor_worker::TelemetryCollectorState collector;
  std::uint64_t samples = 0;
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    sensor_worker::refresh_sensors(*hwinfo, {});
    sensor_worker::collect_system_telemetry(system, *hwinfo, collector, samples, facilities);
    benchmark::DoNotOptimize(system.cpu.current_load);
  }
  share_of_core(state, cpu_start);
  state.counters["cpu_load"] = system.cpu.current_load;
  state.counters["disks"] = static_cast<double>(system.disks.size());
  state.counters["adapters"] = static_cast<double>(system.network_adapters.size());
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_SensorSampling_WorkerCycle)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
