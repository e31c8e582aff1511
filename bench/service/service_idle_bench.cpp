// CPU time of vexa_service.exe at rest with the desktop connected, on a computer that starts
// programs all the time: the service is installed into a temporary host root and started through
// the host's service control manager with its real sensor worker; the real VEXA.exe runs against
// it (its GTK windows on a private X server, outside services at a closed loopback port) and holds
// its service connection; and a small starter (process_starter.exe, beside this benchmark) starts
// short-lived programs at a steady rate, each a process of the root's machine as every program of
// a player's computer is. Once all has settled, the service's CPU time is sampled over a window.
// Goal: the service at most 0.5 % of one core at 100 starts a second.
//   BM_ServiceIdle_CpuTime  counters:
//     service_pct            the service process, by clock ticks (utime + stime of /proc/<pid>/stat,
//                            every thread it ever had), in percent of one core over the window
//     service_schedstat_pct  the same from its live threads' schedstat (ns on a CPU), as from
//                            outside; a thread that ends within the window shows in the ticks only.
//                            Each thread's share is printed beside it.
//     worker_pct             the sensor worker, by clock ticks
//     starts_per_s           the start rate the starter reached over the window (it prints it);
//                            start_rate the rate asked for
//     forks_per_s            the processes the whole computer started per second meanwhile
//     desktop_connected      1 when VEXA.exe held its service connection at both ends of the window
//     consumer_pct, main_pct its event-tracing consumer thread and its main thread (the process
//                            monitor), by schedstat; each thread is printed with its wake-ups a
//                            second (the turns on a CPU schedstat counts)
//     feed_pct               the service's process-event feed thread (schedstat), beside
//     peer_reads_pct         a bare listener in this program on the same kernel events that reads
//                            what the feed must know of each start (environment, stat line, program
//                            path; bare_process_listener.h); feed_ratio = feed_pct / peer_reads_pct
// VEXA_BENCH_START_RATE sets the rate (default 100; 0 starts nothing), VEXA_BENCH_IDLE_SECONDS the
// window (default 60 s: one clock tick is 0.017 %), VEXA_BENCH_SETTLE_SECONDS the time before it
// (default 20 s), VEXA_BENCH_BIN_DIR the folder of the programs measured (default this build's), so
// that two builds can be compared in the same minutes. Measure a release build.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/bare_process_listener.h"
#include "bench/support/child_process.h"
#include "bench/support/service_on_root.h"
#include "libs/platform/host/tests/xvfb.h"
#include "tests/support/proc_files.h"
#include "tests/support/root_command.h"
#include "tests/support/root_processes.h"

namespace {

using vexa::read_proc_file;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBin = [] {
  const char* dir = std::getenv("VEXA_BENCH_BIN_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : VEXA_BIN_DIR);
}();
const fs::path kBenchBin = VEXA_BENCH_BIN;

vexa::testing::CommandRun run(const fs::path& root, const std::string& command) {
  return vexa::testing::run_on_root(root, command);
}

long number_from(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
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
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = read_proc_file(entry.path() / "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state, ppid;
    fields >> state >> ppid;
    if (ppid != std::to_string(parent)) continue;
    const std::string cmdline = read_proc_file(entry.path() / "cmdline");
    if (cmdline.substr(0, cmdline.find('\0')).find(program) != std::string::npos)
      return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

// What schedstat tells of a thread: its name (comm), its ns on a CPU and how often it was put on
// one (each wake-up of a thread that sleeps between its turns is one).
struct ThreadRun {
  std::string name;
  std::uint64_t ns = 0;
  std::uint64_t turns = 0;
};

// The live threads of a process (/proc/<pid>/task/*/schedstat), by thread id.
std::map<pid_t, ThreadRun> thread_runs(pid_t pid) {
  std::map<pid_t, ThreadRun> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    const std::string stat = read_proc_file(task.path() / "schedstat");
    if (stat.empty()) continue;
    std::string comm = read_proc_file(task.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::istringstream fields(stat);
    ThreadRun run{std::move(comm)};
    std::uint64_t waited_ns = 0;
    fields >> run.ns >> waited_ns >> run.turns;
    out[static_cast<pid_t>(std::stol(task.path().filename().string()))] = std::move(run);
  }
  return out;
}

// Connected stream sockets bound to a pipe of `root` (/proc/net/unix lists the server's end of each
// accepted connection with the listener's path): the desktop's connection to the service is one.
std::size_t pipe_connections(const fs::path& root) {
  std::ifstream table("/proc/net/unix");
  const std::string pipes = (root / "pipes").string() + "/";
  std::size_t n = 0;
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    // Num RefCount Protocol Flags Type St Inode Path; St 03 is "connected".
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    if (state == "03" && path.starts_with(pipes)) ++n;
  }
  return n;
}

using vexa::bench::Child;
using vexa::bench::plain_environment;

void BM_ServiceIdle_CpuTime(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "vexa-idle-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path root = pattern;
  struct RootCleanup {
    fs::path root;
    ~RootCleanup() {
      (void)run(root, kBin + "/sc.exe stop VEXAService");
      vexa::stop_processes_of_root(root);
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } cleanup{root};
  const auto installed = run(root, kBin + "/vexa_host.exe install --service-binary " + kBin + "/vexa_service.exe");
  if (installed.exit_code != 0) {
    state.SkipWithError(("the service was not installed: " + installed.output).c_str());
    return;
  }
  // The release notes of this version count as seen, so Home is what the desktop shows.
  const char* user = std::getenv("USER");
  const fs::path stores =
      root / "drives/C/Users" / (user != nullptr ? user : "root") / "AppData/Local/com.vexa-digital-llc.vexa/stores";
  fs::create_directories(stores);
  std::ofstream(stores / "release_notes.json")
      << R"({"state":{"lastSeenVersion":")" << VEXA_VERSION << R"("},"migrations":[]})";
  if (run(root, kBin + "/sc.exe start VEXAService").exit_code != 0) {
    state.SkipWithError("the service did not start");
    return;
  }
  const auto pid = vexa::bench::service_pid(root, kBin);
  if (!pid) {
    state.SkipWithError("the service process was not found");
    return;
  }

  vexa::platform::host::testing::Xvfb display(1920, 1080);
  if (display.display().empty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  // The outside services at a closed loopback port: nothing leaves this machine, and every attempt
  // fails at once, as on a PC without a network.
  const std::string nowhere = "https://127.0.0.1:9";
  Child desktop(
      {kBin + "/VEXA.exe"},
      plain_environment({"DISPLAY=" + display.display(), "XDG_DATA_HOME=" + (root / "xdg/data").string(),
                         "XDG_CACHE_HOME=" + (root / "xdg/cache").string(), "VEXA_HOST_ROOT=" + root.string(),
                         "VEXA_SHELL=gtk", "VEXA_ACCOUNT_API_URL=" + nowhere, "VEXA_AUTH_URL=" + nowhere,
                         "VEXA_SUPPORT_URL=" + nowhere, "VEXA_UPDATE_URL=" + nowhere, "VEXA_IP_ECHO_URLS=" + nowhere}),
      root / "VEXA.out");
  if (desktop.pid() <= 0) {
    state.SkipWithError("VEXA.exe did not start");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(number_from("VEXA_BENCH_SETTLE_SECONDS", 20)));
  const bool connected_before = pipe_connections(root) > 0;
  if (!connected_before) {
    state.SkipWithError(("VEXA.exe did not connect to the service:\n" + read_proc_file(root / "VEXA.out")).c_str());
    return;
  }
  const auto worker = child_named(*pid, "sensor_worker");
  const long rate = number_from("VEXA_BENCH_START_RATE", 100);
  const long window_s = number_from("VEXA_BENCH_IDLE_SECONDS", 60);
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const std::string stat_file = "/proc/" + std::to_string(*pid) + "/stat";
  for (auto _ : state) {
    const auto service_before = vexa::stat_cpu_ticks(stat_file);
    const auto threads_before = thread_runs(*pid);
    const auto worker_before =
        worker ? vexa::stat_cpu_ticks("/proc/" + std::to_string(*worker) + "/stat") : std::optional<std::uint64_t>{};
    vexa::bench::BareListener peer(vexa::bench::BareListener::Work::HostReads);
    const bool peer_listens = peer.start();
    peer.mark();
    const auto forks_before = processes_started();
    const auto started = std::chrono::steady_clock::now();
    std::string starter_output;
    if (rate > 0) {
      // Its children are processes of the root's machine, as every program of the player's is.
      const fs::path output = root / "process_starter.out";
      Child starter({(kBenchBin / "process_starter.exe").string(), "--rate", std::to_string(rate), "--seconds",
                     std::to_string(window_s)},
                    plain_environment({"VEXA_HOST_ROOT=" + root.string()}), output);
      (void)starter.wait();
      starter_output = read_proc_file(output);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(window_s));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto service_after = vexa::stat_cpu_ticks(stat_file);
    const auto threads_after = thread_runs(*pid);
    const auto worker_after =
        worker ? vexa::stat_cpu_ticks("/proc/" + std::to_string(*worker) + "/stat") : std::optional<std::uint64_t>{};
    const auto forks_after = processes_started();
    const bool connected_after = pipe_connections(root) > 0;
    peer.stop();
    if (!service_before || !service_after) {
      state.SkipWithError("the service ended during the window");
      break;
    }
    auto percent_of_ticks = [&](std::uint64_t before, std::uint64_t after) {
      return 100.0 * static_cast<double>(after - before) / ticks_per_second / elapsed;
    };
    auto percent_of_ns = [&](std::uint64_t ns) { return 100.0 * static_cast<double>(ns) / 1e9 / elapsed; };
    std::uint64_t run_ns = 0;
    std::map<std::string, ThreadRun> runs_by_name;  // over the window
    for (const auto& [tid, thread] : threads_after) {
      const auto was = threads_before.find(tid);
      const bool known = was != threads_before.end();
      auto& run = runs_by_name[thread.name];
      run.ns += thread.ns - (known ? std::min(was->second.ns, thread.ns) : 0);
      run.turns += thread.turns - (known ? std::min(was->second.turns, thread.turns) : 0);
      run_ns += thread.ns - (known ? std::min(was->second.ns, thread.ns) : 0);
    }
    state.counters["service_pct"] = percent_of_ticks(*service_before, *service_after);
    state.counters["service_schedstat_pct"] = percent_of_ns(run_ns);
    if (worker_before && worker_after) state.counters["worker_pct"] = percent_of_ticks(*worker_before, *worker_after);
    state.counters["start_rate"] = static_cast<double>(rate);
    // "started <count> in <seconds> s (<rate> a second)"
    if (const auto at = starter_output.find('('); at != std::string::npos)
      state.counters["starts_per_s"] = std::strtod(starter_output.c_str() + at + 1, nullptr);
    if (forks_before && forks_after)
      state.counters["forks_per_s"] = static_cast<double>(*forks_after - *forks_before) / elapsed;
    state.counters["desktop_connected"] = connected_before && connected_after ? 1 : 0;
    const double feed_pct = percent_of_ns(runs_by_name["etw-process-fee"].ns);
    state.counters["feed_pct"] = feed_pct;
    state.counters["consumer_pct"] = percent_of_ns(runs_by_name["vexa-process-et"].ns);
    state.counters["main_pct"] = percent_of_ns(runs_by_name["service-main"].ns);
    if (peer_listens) {
      const double peer_pct = percent_of_ns(peer.cpu_ns_since_mark());
      state.counters["peer_reads_pct"] = peer_pct;
      state.counters["feed_ratio"] = peer_pct > 0 ? feed_pct / peer_pct : 0;
    }
    std::fprintf(stderr, "service: %.3f %% of one core by clock ticks, %.3f %% by live threads' schedstat\n",
                 percent_of_ticks(*service_before, *service_after), percent_of_ns(run_ns));
    for (const auto& [name, run] : runs_by_name)
      if (run.ns > 0)
        std::fprintf(stderr, "service thread %s: %.3f %% of one core, %.1f wake-ups a second\n", name.c_str(),
                     percent_of_ns(run.ns), static_cast<double>(run.turns) / elapsed);
    if (!starter_output.empty()) std::fprintf(stderr, "process_starter: %s", starter_output.c_str());
    state.SetIterationTime(elapsed);
  }
  desktop.end();
}
BENCHMARK(BM_ServiceIdle_CpuTime)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
