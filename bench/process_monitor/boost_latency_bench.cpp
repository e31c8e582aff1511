// From a game's start to its boost, on this machine, beside a bare exec watcher in the same run.
// Both start the same renamed /bin/sleep as C:\Games\quake3.exe of the benchmark's host root and
// time from just before the start to the return of the affinity change; the game is stopped and
// reaped outside the timed part.
//   BM_BoostLatency_Service           the service's path: the kernel-process session (the host's
//       connector feed, the session's buffer and its flush timer, the consumer thread and its
//       event callback) queues the start hint in the process monitor's notification channel; the
//       hint's identity is read as the actor reads it, and the affinity applied as the process-mask
//       coordinator applies it (`apply_process_cpu_mask`, identity-checked).
//   BM_BoostLatency_BareExecWatcher   a connector socket of its own: the exec event of the game's
//       pid, then sched_setaffinity on that pid.
// The counter `hint_us` is the part of the service's figure until the hint is in the channel.
// Not timed here: the hop to the desktop program and back (a pipe round trip, bench/pipe) and the
// core director's decision, a few table look-ups. Goal: the service's figure at most 3x the bare
// watcher's. The kernel's process-event connector needs root (CAP_NET_ADMIN), as the service has.

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include <benchmark/benchmark.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "libs/platform/host/host_cpu_sets.h"
#include "libs/platform/host/host_event_tracing.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/process_monitor/windows/api/identity.h"
#include "service/vexa-service/src/process_monitor/windows/etw.h"

namespace {

namespace host = vexa::platform::host;
namespace pm = vexa::service::process_monitor;
using Clock = std::chrono::steady_clock;

template <typename T>
T block_on(const asio::any_io_executor& executor, asio::awaitable<T> work) {
  return asio::co_spawn(executor, std::move(work), asio::use_future).get();
}

// A host root with the game in C:\Games.
struct GameRoot {
  GameRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-boost-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    (void)host::prepare_host_root(root);
    const auto games = root / "drives" / "C" / "Games";
    std::filesystem::create_directories(games);
    game = games / "quake3.exe";
    std::filesystem::copy_file("/bin/sleep", game);
  }
  ~GameRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Starts the game; -1 when it cannot start.
  [[nodiscard]] pid_t start() const {
    std::string image = game.string();
    std::string seconds = "30";
    char* argv[] = {image.data(), seconds.data(), nullptr};
    // A process of this machine: one of the benchmark's host root.
    std::string machine = "VEXA_HOST_ROOT=" + root.string();
    char* envp[] = {machine.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, image.c_str(), nullptr, nullptr, argv, envp) != 0) return -1;
    return pid;
  }
  static void stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  std::filesystem::path root;
  std::filesystem::path game;
};

// A game starts at no particular moment of the session's flush timer: each iteration first waits
// a random time (outside the timed part), so the starts do not fall into step with its ticks.
class RandomPause {
 public:
  void operator()() { std::this_thread::sleep_for(std::chrono::microseconds(spread_(generator_))); }

 private:
  std::mt19937 generator_{20261230};
  std::uniform_int_distribution<int> spread_{0, 20'000};
};

// One CPU of those this process may use: a mask narrower than the game's inherited one.
std::uint64_t one_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  (void)::sched_getaffinity(0, sizeof allowed, &allowed);
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) return std::uint64_t{1} << cpu;
  return 1;
}

void BM_BoostLatency_Service(benchmark::State& state) {
  GameRoot game;
  host::HostEventTracing tracing(game.root);
  pm::ProcessApi api;
  api.processes = std::make_shared<host::HostProcesses>(game.root);
  api.cpu_map = std::make_shared<pm::CpuSetMapCell>(std::make_shared<host::HostCpuSets>(game.root));
  vexa::runtime::Runtime runtime{vexa::runtime::RuntimeOptions{.name = "boost-bench", .worker_threads = 1}};
  auto [tx, rx] = vexa::runtime::make_channel<pm::ProcessNotification>(pm::kNotificationCapacity);
  vexa::runtime::CancellationToken stop;
  auto shared = std::make_shared<pm::EtwSessionShared>();
  const auto name = vexa::platform::utf8_to_utf16(pm::kProcessSessionName);
  std::optional<pm::EtwError> outcome;
  std::thread runner([&, tx = tx] { outcome = pm::start_process_etw_session(tracing, tx, stop, shared, name); });
  for (int i = 0; i < 5000 && !tracing.consumed(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (tracing.feed(name) != host::ProcessFeed::Connector) {
    state.SkipWithError("the session has no connector feed (root needed)");
  }
  const vexa::system::DesiredMask boost = vexa::system::Mask{vexa::system::MaskKind::Affinity, one_cpu()};
  double hint_seconds = 0;
  RandomPause pause;
  for (auto _ : state) {
    if (tracing.feed(name) != host::ProcessFeed::Connector) break;
    pause();
    const auto started = Clock::now();
    const pid_t pid = game.start();
    if (pid < 0) {
      state.SkipWithError("cannot start the game");
      break;
    }
    std::optional<pm::ProcessEvent> hint;
    while (!hint) {
      auto next = block_on(runtime.executor(), rx.recv());
      if (!next) break;
      const auto* event = std::get_if<pm::ProcessEvent>(&*next);
      if (event != nullptr && event->kind == pm::ProcessEventKind::Start &&
          event->pid == static_cast<std::uint32_t>(pid))
        hint = *event;
    }
    const auto hinted = Clock::now();
    bool applied = false;
    if (hint) {
      auto identity = pm::query_process_identity(api, hint->pid);
      if (const auto* found = std::get_if<pm::ProcessIdentity>(&identity);
          found != nullptr && found->creation_time == hint->creation_time) {
        applied = std::holds_alternative<pm::outcome::Applied>(
            pm::apply_process_cpu_mask(api, {found->pid, found->key, found->creation_time}, boost));
      }
    }
    const auto boosted = Clock::now();
    GameRoot::stop(pid);
    // Its stop hint delivered before the next start: the next start begins a buffer of its own.
    for (bool stopped = false; !stopped;) {
      auto next = block_on(runtime.executor(), rx.recv());
      if (!next) break;
      const auto* event = std::get_if<pm::ProcessEvent>(&*next);
      stopped = event != nullptr && event->kind == pm::ProcessEventKind::Stop &&
                event->pid == static_cast<std::uint32_t>(pid);
    }
    if (!applied) {
      state.SkipWithError("the game was not boosted");
      break;
    }
    hint_seconds += std::chrono::duration<double>(hinted - started).count();
    state.SetIterationTime(std::chrono::duration<double>(boosted - started).count());
  }
  state.counters["hint_us"] = benchmark::Counter(hint_seconds * 1e6, benchmark::Counter::kAvgIterations);
  stop.cancel();
  runner.join();
  if (outcome) state.SkipWithError(outcome->text().c_str());
  runtime.shutdown();
}
BENCHMARK(BM_BoostLatency_Service)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// A socket subscribed to the kernel's process events; invalid when refused.
host::UniqueFd subscribe_to_process_events() {
  host::UniqueFd socket(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
  if (!socket.valid()) return host::UniqueFd();
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return host::UniqueFd();
  alignas(nlmsghdr) std::uint8_t listen[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(listen);
  header->nlmsg_len = sizeof listen;
  header->nlmsg_type = NLMSG_DONE;
  auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
  message->id.idx = CN_IDX_PROC;
  message->id.val = CN_VAL_PROC;
  message->len = sizeof(proc_cn_mcast_op);
  const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
  std::memcpy(message->data, &op, sizeof op);
  if (::send(socket.get(), listen, sizeof listen, 0) < 0) return host::UniqueFd();
  return socket;
}

// Until the exec event of `pid`; false when the socket fails.
bool wait_for_exec(int socket, pid_t pid) {
  alignas(nlmsghdr) std::uint8_t buffer[8192];
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == ENOBUFS) continue;  // dropped events of others: ours may follow
    if (got <= 0) return false;
    auto remaining = static_cast<unsigned>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
      if (h->nlmsg_type != NLMSG_DONE) continue;
      const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(h));
      if (message->id.idx != CN_IDX_PROC || message->len < sizeof(proc_event)) continue;
      proc_event event{};
      std::memcpy(&event, message->data, sizeof event);
      if (event.what == proc_event::PROC_EVENT_EXEC && event.event_data.exec.process_tgid == pid) return true;
    }
  }
}

void BM_BoostLatency_BareExecWatcher(benchmark::State& state) {
  GameRoot game;
  auto socket = subscribe_to_process_events();
  if (!socket.valid()) {
    state.SkipWithError("no connector socket (root needed)");
    return;
  }
  const std::uint64_t mask = one_cpu();
  RandomPause pause;
  for (auto _ : state) {
    pause();
    const auto started = Clock::now();
    const pid_t pid = game.start();
    if (pid < 0) {
      state.SkipWithError("cannot start the game");
      break;
    }
    bool applied = false;
    if (wait_for_exec(socket.get(), pid)) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu = 0; cpu < 64; ++cpu)
        if ((mask >> cpu) & 1) CPU_SET(cpu, &set);
      applied = ::sched_setaffinity(pid, sizeof set, &set) == 0;
    }
    const auto boosted = Clock::now();
    GameRoot::stop(pid);
    if (!applied) {
      state.SkipWithError("the game was not boosted");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(boosted - started).count());
  }
}
BENCHMARK(BM_BoostLatency_BareExecWatcher)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
