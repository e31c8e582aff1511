// The diagnostic form of a full telemetry message, as the system monitor's TRACE line renders
// every worker message: one pass into one reused string.

#include <string>

#include <benchmark/benchmark.h>

#include "common/worker_link/messages.h"
#include "libs/runtime/debug_text.h"

namespace {

// Builds one telemetry message up front, then times append_debug writing it out again and again.
// The sample System is filled by loops, with 64 values pushed into each history, so the rendered
// text is dominated by long number lists rather than by names. The string lives outside the timed
// loop and is cleared before each pass, so storage it has already grown can serve the next one.
vexa::system::System busy_system() {
  using namespace vexa::system;
  System s;
  s.cpu.name = "Example 16-Core Processor";
  for (int c = 0; c < 16; ++c) {
    CpuCore core;
    for (int t = 0; t < 2; ++t) {
      CpuThread thread;
      thread.temperature = 55.25 + c;
      for (int i = 0; i < 64; ++i) {
        thread.frequency_history.push(4200.0 + i);
        thread.load_history.push(0.015 * i);
        thread.voltage_history.push(1.1875);
      }
      core.threads.push_back(thread);
    }
    s.cpu.cores.push_back(core);
  }
  for (int g = 0; g < 2; ++g) {
    Gpu gpu;
    gpu.name = "Example GPU";
    gpu.extra_temperatures = {{"memory", 70.0}, {"vrm", 60.5}};
    for (int i = 0; i < 64; ++i) gpu.power_history.push(180.5 + i);
    s.gpus.push_back(gpu);
  }
  s.disks.resize(3);
  s.network_adapters.resize(2);
  return s;
}

void BM_Diagnostics_RenderTelemetryMessage(benchmark::State& state) {
  const vexa::worker_link::WorkerMessage message{
      vexa::worker_link::worker_message::Telemetry{vexa::system::IncomingTelemetry{busy_system(), {}, {}}}};
  std::string line;
  for (auto _ : state) {
    line.clear();
    vexa::debug::append_debug(line, message);
    benchmark::DoNotOptimize(line.data());
  }
  // The string is cleared at the start of a pass, not at its end, so this is the length of one
  // rendered message, not a sum over passes.
  state.counters["bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_Diagnostics_RenderTelemetryMessage);

}  // namespace
