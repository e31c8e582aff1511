// The process monitor's inventory pass (`enumerate_process_identities` over the host's processes)
// beside its peer, a bare walk of /proc that reads the same facts of every process (parent id and
// start time from /proc/<pid>/stat, the image from /proc/<pid>/exe) with plain system calls, in one
// run over the same processes. Each benchmark first starts `<n>` sleeping children of its own (in
// the benchmark's host root, so the inventory lists them as this machine's) and stops them all at
// its end; the machine's other processes are walked by both.
//   BM_ProcessInventory_Identities/<n>   one inventory pass
//   BM_ProcessInventory_BareProcWalk/<n> one bare walk of /proc
//   BM_ProcessInventory_Snapshot/<n>     the host's process snapshot alone (where the pass's time goes)
//   BM_ProcessInventory_OpenEach/<n>     the pass over a snapshot that carries no identities, as a
//                                        Toolhelp snapshot: every process opened and read again
// Compare the two at the same <n> (0, 500, 2,000): the pass may cost at most 1.5x the bare walk at 2,000.
//
// The process snapshot the desktop asks for (`enumerate_process_observations`) beside its own peer,
// a bare walk of /proc that reads the same facts of every process with plain system calls (parent
// id, CPU times, start time and resident set from /proc/<pid>/stat, the image from /proc/<pid>/exe):
//   BM_ProcessObservations_Reply/<n>          one snapshot reply
//   BM_ProcessObservations_BareProcWalk/<n>   one bare walk of the same facts
// Compare the two at the same <n> (0, 2,000, 8,000): the reply may cost at most 1.5x the bare walk,
// and the ratio stays the same as processes are added.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <asio/any_io_executor.hpp>

#include "libs/platform/host/machine.h"
#include "libs/platform/processes.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/process_monitor/windows/api/identity.h"

namespace {

namespace pm = vexa::service::process_monitor;

// `count` children sleeping until they are killed, started into the host root `root`; all are
// killed and reaped when this goes away.
class SleepingChildren {
 public:
  SleepingChildren(const std::filesystem::path& root, std::int64_t count) {
    std::vector<std::string> environment{"VEXA_HOST_ROOT=" + root.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "/bin/sleep";
    std::string forever = "infinity";
    char* argv[] = {program.data(), forever.data(), nullptr};
    for (std::int64_t i = 0; i < count; ++i) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) break;
      pids_.push_back(pid);
    }
  }
  ~SleepingChildren() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  SleepingChildren(const SleepingChildren&) = delete;
  SleepingChildren& operator=(const SleepingChildren&) = delete;
  [[nodiscard]] std::int64_t started() const { return static_cast<std::int64_t>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

// A temporary host root, removed at the end.
struct BenchRoot {
  BenchRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-inventory-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    (void)vexa::platform::host::prepare_host_root(path);
  }
  ~BenchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

struct WalkedProcess {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::uint64_t start_ticks = 0;
  std::uint64_t user_ticks = 0;
  std::uint64_t kernel_ticks = 0;
  std::uint64_t resident_pages = 0;
  std::string image;
};

// The fields after the command name of /proc/<pid>/stat: [1] parent, [11] user ticks, [12] kernel
// ticks, [19] start ticks, [21] resident pages.
bool read_stat(std::uint32_t pid, WalkedProcess& out) {
  char path[32];
  *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/stat", pid).out = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return false;
  std::string_view text(buffer, static_cast<std::size_t>(got));
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return false;
  text.remove_prefix(close + 2);
  for (int field = 0; field <= 21 && !text.empty(); ++field) {
    const auto end = text.find(' ');
    const std::string_view value = text.substr(0, end);
    if (field == 1) std::from_chars(value.data(), value.data() + value.size(), out.parent_pid);
    if (field == 11) std::from_chars(value.data(), value.data() + value.size(), out.user_ticks);
    if (field == 12) std::from_chars(value.data(), value.data() + value.size(), out.kernel_ticks);
    if (field == 19) std::from_chars(value.data(), value.data() + value.size(), out.start_ticks);
    if (field == 21) std::from_chars(value.data(), value.data() + value.size(), out.resident_pages);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

std::vector<WalkedProcess> bare_proc_walk() {
  std::vector<WalkedProcess> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* entry = ::readdir(proc)) {
    std::uint32_t pid = 0;
    const std::string_view name(entry->d_name);
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) continue;
    WalkedProcess p;
    p.pid = pid;
    if (!read_stat(pid, p)) continue;
    char link[32];
    *fmt::format_to_n(link, sizeof link - 1, "/proc/{}/exe", pid).out = '\0';
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n > 0) p.image.assign(target, static_cast<std::size_t>(n));
    out.push_back(std::move(p));
  }
  ::closedir(proc);
  return out;
}

// The host's processes with the identities left out of each snapshot entry.
class NameOnlySnapshots final : public vexa::platform::Processes {
 public:
  explicit NameOnlySnapshots(std::shared_ptr<vexa::platform::Processes> real) : real_(std::move(real)) {}
  vexa::platform::WinResult<std::vector<vexa::platform::ProcessEntry>> snapshot() override {
    auto entries = real_->snapshot();
    if (entries) {
      for (auto& e : *entries) {
        e.image_path.reset();
        e.creation_time.reset();
      }
    }
    return entries;
  }
  vexa::platform::WinResult<std::unique_ptr<vexa::platform::ProcessHandle>> open(std::uint32_t pid,
                                                                                 std::uint32_t access) override {
    return real_->open(pid, access);
  }
  vexa::platform::WinResult<std::unique_ptr<vexa::platform::ChildProcess>> spawn(
      const asio::any_io_executor& executor, const vexa::platform::SpawnOptions& options) override {
    return real_->spawn(executor, options);
  }
  vexa::platform::WinResult<vexa::platform::WinPath> current_executable() override {
    return real_->current_executable();
  }
  std::uint32_t current_process_id() override { return real_->current_process_id(); }

 private:
  std::shared_ptr<vexa::platform::Processes> real_;
};

void run_inventory(benchmark::State& state, const pm::ProcessApi& api, std::int64_t children) {
  std::size_t listed = 0;
  for (auto _ : state) {
    auto inventory = pm::enumerate_process_identities(api);
    if (!inventory) {
      state.SkipWithError(inventory.error().c_str());
      break;
    }
    listed = inventory->size();
    benchmark::DoNotOptimize(inventory);
  }
  state.counters["children"] = static_cast<double>(children);
  state.counters["listed"] = static_cast<double>(listed);
}

void BM_ProcessInventory_Identities(benchmark::State& state) {
  BenchRoot root;
  SleepingChildren children(root.path, state.range(0));
  auto platform = vexa::platform::host::make_platform(root.path);
  const pm::ProcessApi api{platform.processes, std::make_shared<pm::CpuSetMapCell>(platform.cpu_sets)};
  run_inventory(state, api, children.started());
}

void BM_ProcessInventory_OpenEach(benchmark::State& state) {
  BenchRoot root;
  SleepingChildren children(root.path, state.range(0));
  auto platform = vexa::platform::host::make_platform(root.path);
  const pm::ProcessApi api{std::make_shared<NameOnlySnapshots>(platform.processes),
                           std::make_shared<pm::CpuSetMapCell>(platform.cpu_sets)};
  run_inventory(state, api, children.started());
}

void BM_ProcessInventory_Snapshot(benchmark::State& state) {
  BenchRoot root;
  SleepingChildren children(root.path, state.range(0));
  auto platform = vexa::platform::host::make_platform(root.path);
  std::size_t listed = 0;
  for (auto _ : state) {
    auto entries = platform.processes->snapshot();
    listed = entries ? entries->size() : 0;
    benchmark::DoNotOptimize(entries);
  }
  state.counters["children"] = static_cast<double>(children.started());
  state.counters["listed"] = static_cast<double>(listed);
}

void BM_ProcessInventory_BareProcWalk(benchmark::State& state) {
  BenchRoot root;
  SleepingChildren children(root.path, state.range(0));
  std::size_t listed = 0;
  for (auto _ : state) {
    auto walked = bare_proc_walk();
    listed = walked.size();
    benchmark::DoNotOptimize(walked);
  }
  state.counters["children"] = static_cast<double>(children.started());
  state.counters["listed"] = static_cast<double>(listed);
}

void BM_ProcessObservations_Reply(benchmark::State& state) {
  BenchRoot root;
  SleepingChildren children(root.path, state.range(0));
  auto platform = vexa::platform::host::make_platform(root.path);
  const pm::ProcessApi api{platform.processes, std::make_shared<pm::CpuSetMapCell>(platform.cpu_sets)};
  const auto clock = vexa::runtime::steady_clock();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto sampled = pm::enumerate_process_observations(api, *clock);
    if (!sampled) {
      state.SkipWithError(sampled.error().text().c_str());
      break;
    }
    listed = sampled->size();
    benchmark::DoNotOptimize(sampled);
  }
  state.counters["children"] = static_cast<double>(children.started());
  state.counters["listed"] = static_cast<double>(listed);
}

// The bare walk reads every process's facts; it lists the children of the root and the machine's
// other processes alike, as the reply reads them all as well.
void BM_ProcessObservations_BareProcWalk(benchmark::State& state) { BM_ProcessInventory_BareProcWalk(state); }

BENCHMARK(BM_ProcessInventory_Identities)->Arg(0)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessInventory_BareProcWalk)->Arg(0)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessInventory_Snapshot)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessInventory_OpenEach)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessObservations_Reply)->Arg(0)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessObservations_BareProcWalk)
    ->Arg(0)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
