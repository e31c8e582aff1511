// CPU time of vexa_service.exe while nothing asks anything of it: the service is installed into a
// temporary host root, started through the host's service control manager with its real sensor
// worker, left to settle, and then its CPU time (user + system, from /proc/<pid>/stat) is sampled
// over a window with no client connected. Goal: the service below 0.5 % of one core.
//   BM_ServiceIdle_CpuTime   counters: service_pct (the service process), worker_pct (the sensor
//                            worker), both in percent of one core over the window; forks_per_s,
//                            the processes the whole computer started per second meanwhile (the
//                            service's process feed wakes for each program started or ended)
// VEXA_BENCH_IDLE_SECONDS sets the window (default 60 s), VEXA_BENCH_SETTLE_SECONDS the time
// before it (default 10 s), VEXA_BENCH_BIN_DIR the folder of the programs measured (default this
// build's), so that two builds can be compared in the same minutes.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/service_on_root.h"
#include "tests/support/proc_files.h"
#include "tests/support/root_command.h"

namespace {

using vexa::read_proc_file;

using namespace std::chrono_literals;

const std::string kBin = [] {
  const char* dir = std::getenv("VEXA_BENCH_BIN_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : VEXA_BIN_DIR);
}();

vexa::testing::CommandRun run(const std::filesystem::path& root, const std::string& command) {
  return vexa::testing::run_on_root(root, command);
}

std::chrono::seconds seconds_from(const char* name, std::chrono::seconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  return std::chrono::seconds(std::strtol(text, nullptr, 10));
}

// utime + stime of a process, in clock ticks; nothing once it is gone.
std::optional<std::uint64_t> cpu_ticks(pid_t pid) {
  return vexa::stat_cpu_ticks("/proc/" + std::to_string(pid) + "/stat");
}

// How many processes the computer has started since it booted (the "processes" line of /proc/stat).
std::optional<std::uint64_t> processes_started() {
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);)
    if (line.starts_with("processes ")) return std::stoull(line.substr(10));
  return std::nullopt;
}

// The first child of `parent` whose command line names `program`.
std::optional<pid_t> child_named(pid_t parent, const std::string& program) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = read_proc_file(entry.path() / "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state, ppid;
    fields >> state >> ppid;
    if (ppid != std::to_string(parent)) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    if (argv0.find(program) != std::string::npos) return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

std::optional<pid_t> service_pid(const std::filesystem::path& root) { return vexa::bench::service_pid(root, kBin); }

void BM_ServiceIdle_CpuTime(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexa-idle-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path root = pattern;
  const auto installed = run(root, kBin + "/vexa_host.exe install --service-binary " + kBin + "/vexa_service.exe");
  if (installed.exit_code != 0 || run(root, kBin + "/sc.exe start VEXAService").exit_code != 0) {
    state.SkipWithError(("the service did not start: " + installed.output).c_str());
    std::filesystem::remove_all(root);
    return;
  }
  const auto settle = seconds_from("VEXA_BENCH_SETTLE_SECONDS", 10s);
  const auto window = seconds_from("VEXA_BENCH_IDLE_SECONDS", 60s);
  std::this_thread::sleep_for(settle);
  const auto pid = service_pid(root);
  std::optional<pid_t> worker;
  if (pid) worker = child_named(*pid, "sensor_worker");
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (auto _ : state) {
    const auto service_before = pid ? cpu_ticks(*pid) : std::nullopt;
    const auto worker_before = worker ? cpu_ticks(*worker) : std::nullopt;
    const auto forks_before = processes_started();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto service_after = pid ? cpu_ticks(*pid) : std::nullopt;
    const auto worker_after = worker ? cpu_ticks(*worker) : std::nullopt;
    const auto forks_after = processes_started();
    if (!service_before || !service_after) {
      state.SkipWithError("the service process was not found");
      break;
    }
    auto percent = [&](std::uint64_t before, std::uint64_t after) {
      return 100.0 * static_cast<double>(after - before) / ticks_per_second / elapsed;
    };
    state.counters["service_pct"] = percent(*service_before, *service_after);
    if (worker_before && worker_after) state.counters["worker_pct"] = percent(*worker_before, *worker_after);
    if (forks_before && forks_after)
      state.counters["forks_per_s"] = static_cast<double>(*forks_after - *forks_before) / elapsed;
    state.SetIterationTime(elapsed);
  }
  (void)run(root, kBin + "/sc.exe stop VEXAService");
  std::this_thread::sleep_for(2s);
  if (pid) ::kill(*pid, SIGKILL);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ServiceIdle_CpuTime)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
