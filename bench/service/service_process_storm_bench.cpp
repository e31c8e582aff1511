// The service's CPU time per 1,000 process starts while the machine starts processes as fast as it
// can (a build's compilers, a test run), beside two bare peers that receive the same starts from
// the same source in the same run: the kernel's process-event connector (exec and exit of whole
// processes, filtered in the kernel as the host's feed filters them).
//   BM_ServiceProcessStorm_CpuPerThousandStarts
//     The service is installed in a temporary host root, started through the host's service
//     control manager with its real sensor worker and left to settle; then `VEXA_BENCH_STORM_WORKERS`
//     threads (default 4) of this program start /bin/true one after another for
//     `VEXA_BENCH_STORM_SECONDS` (default 10 s), each process with the root's VEXA_HOST_ROOT, so that
//     it is one of the service's machine, as every program of a player's machine is.
//   Counters, in CPU milliseconds (user + system) per 1,000 starts:
//     service_ms      the whole service process (/proc/<pid>/stat)
//     feed_ms         its process-event feed thread, main_ms its main thread (the process monitor),
//                     consumer_ms its event-tracing consumer thread (from /proc/<pid>/task/*/stat)
//     peer_ms         the least a listener does per start: the exec event, then the program's path
//                     (readlink of /proc/<pid>/exe)
//     peer_reads_ms   a listener that reads what the host's feed must know of each start: the
//                     environment (whose machine it is), the stat line (start time, parent) and the
//                     program's path
//     cpu_ratio       service_ms / peer_ms; reads_ratio service_ms / peer_reads_ms
//     starts_per_s    the starts the storm made; worker_restarts, the sensor worker restarts the
//                     service logged during the storm (it must stay at 0)
// Run it once on a quiet machine and once with `stress-ng --cpu 8` beside it. VEXA_BENCH_BIN_DIR sets
// the folder of the programs measured (default this build's), so that two builds can be compared in
// the same minutes; VEXA_BENCH_SETTLE_SECONDS the time before the storm (default 8 s). The connector
// needs root (CAP_NET_ADMIN), as the service has.

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/bare_process_listener.h"
#include "bench/support/service_on_root.h"
#include "tests/support/proc_files.h"
#include "tests/support/root_command.h"
#include "tests/support/root_processes.h"

namespace {

using namespace std::chrono_literals;
using vexa::read_proc_file;
using vexa::bench::BareListener;

const std::string kBin = [] {
  const char* dir = std::getenv("VEXA_BENCH_BIN_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : VEXA_BIN_DIR);
}();

long number_from(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

vexa::testing::CommandRun run(const std::filesystem::path& root, const std::string& command) {
  return vexa::testing::run_on_root(root, command);
}

std::optional<pid_t> service_pid(const std::filesystem::path& root) { return vexa::bench::service_pid(root, kBin); }

// Clock ticks per thread name (the 15-byte comm) of the process `pid`, by thread id.
std::map<std::string, std::map<std::string, std::uint64_t>> thread_ticks(pid_t pid) {
  std::map<std::string, std::map<std::string, std::uint64_t>> out;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::string comm = read_proc_file(task.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (auto ticks = vexa::stat_cpu_ticks(task.path() / "stat")) out[comm][task.path().filename().string()] = *ticks;
  }
  return out;
}

// The ticks a thread name gained between two samples (threads that started meanwhile count whole).
std::uint64_t gained(const std::map<std::string, std::map<std::string, std::uint64_t>>& before,
                     const std::map<std::string, std::map<std::string, std::uint64_t>>& after,
                     const std::string& name) {
  std::uint64_t sum = 0;
  const auto now = after.find(name);
  if (now == after.end()) return 0;
  const auto then = before.find(name);
  for (const auto& [tid, ticks] : now->second) {
    std::uint64_t earlier = 0;
    if (then != before.end())
      if (auto it = then->second.find(tid); it != then->second.end()) earlier = it->second;
    sum += ticks >= earlier ? ticks - earlier : 0;
  }
  return sum;
}

std::size_t count_in(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// `workers` threads start /bin/true one after another until `until`, each process with the root's
// VEXA_HOST_ROOT; the processes started.
std::uint64_t process_storm(const std::filesystem::path& root, int workers,
                            std::chrono::steady_clock::time_point until) {
  std::string machine = "VEXA_HOST_ROOT=" + root.string();
  std::string path = "PATH=/usr/bin:/bin";
  char* envp[] = {machine.data(), path.data(), nullptr};
  std::string program = "/bin/true";
  char* argv[] = {program.data(), nullptr};
  std::atomic<std::uint64_t> started{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp) != 0) continue;
        ::waitpid(pid, nullptr, 0);
        started.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (auto& t : threads) t.join();
  return started.load();
}

void BM_ServiceProcessStorm_CpuPerThousandStarts(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexa-storm-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path root = pattern;
  struct RootCleanup {
    std::filesystem::path root;
    std::optional<pid_t> pid;
    ~RootCleanup() {
      (void)run(root, kBin + "/sc.exe stop VEXAService");
      // What the service started (its worker) and the service itself, if the stop did not end them.
      vexa::stop_processes_of_root(root);
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
  } cleanup{root, std::nullopt};
  const auto installed = run(root, kBin + "/vexa_host.exe install --service-binary " + kBin + "/vexa_service.exe");
  if (installed.exit_code != 0 || run(root, kBin + "/sc.exe start VEXAService").exit_code != 0) {
    state.SkipWithError(("the service did not start: " + installed.output).c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(number_from("VEXA_BENCH_SETTLE_SECONDS", 8)));
  const auto pid = service_pid(root);
  if (!pid) {
    state.SkipWithError("the service process was not found");
    return;
  }
  cleanup.pid = pid;
  BareListener peer(BareListener::Work::ProgramPath);
  BareListener peer_reads(BareListener::Work::HostReads);
  if (!peer.start() || !peer_reads.start()) {
    state.SkipWithError("the process-event connector is refused (run as root)");
    return;
  }
  const auto log_path = root / "drives" / "C" / "ProgramData" / "VEXA" / "service.log";
  const int workers = static_cast<int>(number_from("VEXA_BENCH_STORM_WORKERS", 4));
  const auto storm = std::chrono::seconds(number_from("VEXA_BENCH_STORM_SECONDS", 10));
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const std::string stat_file = "/proc/" + std::to_string(*pid) + "/stat";
  for (auto _ : state) {
    const std::size_t restarts_before = count_in(read_proc_file(log_path), "worker unhealthy; triggering restart");
    peer.mark();
    peer_reads.mark();
    std::this_thread::sleep_for(200ms);  // both listeners take their mark before the first start
    const auto threads_before = thread_ticks(*pid);
    const auto service_before = vexa::stat_cpu_ticks(stat_file);
    const auto started_at = std::chrono::steady_clock::now();
    const std::uint64_t starts = process_storm(root, workers, started_at + storm);
    // The last events reach the listeners and the service's feed.
    std::this_thread::sleep_for(500ms);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
    const auto service_after = vexa::stat_cpu_ticks(stat_file);
    const auto threads_after = thread_ticks(*pid);
    peer.stop();
    peer_reads.stop();
    if (!service_before || !service_after || starts == 0) {
      state.SkipWithError("the service ended during the storm");
      break;
    }
    const double thousands = static_cast<double>(starts) / 1000.0;
    auto ms_per_thousand = [&](std::uint64_t ticks) {
      return static_cast<double>(ticks) / ticks_per_second * 1000.0 / thousands;
    };
    const double service_ms = ms_per_thousand(*service_after - *service_before);
    const double peer_ms = static_cast<double>(peer.cpu_ns_since_mark()) / 1e6 / thousands;
    const double peer_reads_ms = static_cast<double>(peer_reads.cpu_ns_since_mark()) / 1e6 / thousands;
    state.counters["service_ms"] = service_ms;
    state.counters["feed_ms"] = ms_per_thousand(gained(threads_before, threads_after, "etw-process-fee"));
    state.counters["main_ms"] = ms_per_thousand(gained(threads_before, threads_after, "service-main"));
    state.counters["consumer_ms"] = ms_per_thousand(gained(threads_before, threads_after, "vexa-process-et"));
    state.counters["peer_ms"] = peer_ms;
    state.counters["peer_reads_ms"] = peer_reads_ms;
    state.counters["cpu_ratio"] = peer_ms > 0 ? service_ms / peer_ms : 0;
    state.counters["reads_ratio"] = peer_reads_ms > 0 ? service_ms / peer_reads_ms : 0;
    state.counters["starts_per_s"] = static_cast<double>(starts) / elapsed;
    state.counters["worker_restarts"] = static_cast<double>(
        count_in(read_proc_file(log_path), "worker unhealthy; triggering restart") - restarts_before);
    state.SetIterationTime(elapsed);
  }
}
BENCHMARK(BM_ServiceProcessStorm_CpuPerThousandStarts)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
