// From a game's start to its boost, on this machine, beside a bare exec watcher in the same run.
// Both start the same renamed /bin/sleep as C:\Games\quake3.exe of the benchmark's host root and
// time from just before the start to the boost; the game is stopped and reaped outside the timed
// part.
//   BM_BoostLatency_BareExecWatcher   a connector socket of its own: the exec event of the game's
//       pid, then sched_setaffinity on that pid.
//   BM_BoostLatency_Service           the service's path: the kernel-process session (the host's
//       connector feed, the session's buffer and its flush timer, the consumer thread and its
//       event callback) queues the start hint in the process monitor's notification channel; the
//       process monitor's games set goes to the latency monitor and the hint to the desktop, and
//       the desktop's mask request comes back (one enciphered frame each way over a socket, to a
//       thread standing for the desktop program); the process-mask coordinator's task, on a
//       runtime with the service's options, handles the request as the service does (identity
//       checks, the ledger written to the service database through the shared database before the
//       affinity is set, the affinity, the confirmation written after) and answers it. Beside it
//       on the same runtime runs the latency monitor as the service starts it, over the host's TCP
//       table: the game's games set makes it tick at once and read the table, which on this
//       machine walks every open file of every process. Timed to the answer's arrival.
// Counters of the service's figure: `hint_us` until the hint is in the channel, `hop_us` the
// desktop's round trip, `set_us` the coordinator's handling and answer, `table_reads` the latency
// monitor's table reads per iteration (at least one: it ticked during the boost). Not timed: the
// core director's decision, a few table look-ups. Goal: the service's figure at most 3x the bare
// watcher's plus the session's flush period (`flush_period_us`); `limit_us` is that limit from
// the bare watcher's figure of the same run and `of_limit` the service's figure over it. The
// kernel's process-event connector needs root (CAP_NET_ADMIN), as the service has.

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>

#include "bench/support/process_events.h"
#include "common/ipc/server_message.h"
#include "libs/codec/frame.h"
#include "libs/crypto/session_cipher.h"

#include "libs/platform/host/host_cpu_sets.h"
#include "libs/platform/host/host_event_tracing.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tcp_table.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/database/ledger_store_opener.h"
#include "service/vexa-service/src/database/shared_database.h"
#include "service/vexa-service/src/latency/monitor.h"
#include "service/vexa-service/src/main/actors.h"
#include "service/vexa-service/src/process_masks/coordinator.h"
#include "service/vexa-service/src/process_monitor/windows/api/cpu_mask_platform.h"
#include "service/vexa-service/src/process_monitor/windows/api/identity.h"
#include "service/vexa-service/src/process_monitor/windows/etw.h"

namespace {

namespace host = vexa::platform::host;
namespace pm = vexa::service::process_monitor;
namespace masks = vexa::service::process_masks;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using vexa::codec::PayloadCipherRef;
using vexa::crypto::DirectionCipher;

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

// The desktop's end of the service pipe, on a thread of its own: each frame from the service (a
// start hint: pid and creation time) is answered with a frame asking for that process's boost.
// Both directions enciphered with the session's cipher, as on a real connection.
constexpr std::array<std::uint8_t, 32> kLinkKey{7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2,
                                                8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1};
constexpr std::array<std::uint8_t, 16> kUpIv{0xa0};
constexpr std::array<std::uint8_t, 16> kDownIv{0xb0};

DirectionCipher link_cipher(const std::array<std::uint8_t, 16>& iv) {
  return std::move(*DirectionCipher::from_key_and_iv(kLinkKey, iv));
}

void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t get_u64(const Bytes& in, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{in[at + i]} << (8 * i);
  return v;
}

class DesktopLink {
 public:
  DesktopLink() : service_(io_), desktop_(io_) {
    asio::local::connect_pair(service_, desktop_);
    desktop_thread_ = std::thread([this] { serve(); });
  }
  DesktopLink(const DesktopLink&) = delete;
  DesktopLink& operator=(const DesktopLink&) = delete;
  ~DesktopLink() {
    std::error_code ignored;
    service_.shutdown(asio::socket_base::shutdown_both, ignored);
    desktop_thread_.join();
  }
  // The hint out, the desktop's request back: the request's pid and creation time.
  std::optional<std::pair<std::uint32_t, std::uint64_t>> round_trip(std::uint32_t pid, std::uint64_t creation_time) {
    Bytes hint;
    put_u64(hint, pid);
    put_u64(hint, creation_time);
    if (!vexa::codec::write_frame(service_, vexa::codec::kServiceToClientFrames, hint, &down_)) return std::nullopt;
    auto frame = vexa::codec::read_frame(service_, vexa::codec::kClientToServiceFrames, &up_);
    if (!frame || !*frame || (**frame).size() != 16) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(get_u64(**frame, 0)), get_u64(**frame, 8)};
  }

 private:
  void serve() {
    DirectionCipher up = link_cipher(kUpIv);
    DirectionCipher down = link_cipher(kDownIv);
    PayloadCipherRef<DirectionCipher> receive(down);
    PayloadCipherRef<DirectionCipher> send(up);
    for (;;) {
      auto frame = vexa::codec::read_frame(desktop_, vexa::codec::kServiceToClientFrames, &receive);
      if (!frame || !*frame || (**frame).size() != 16) return;
      Bytes request;
      put_u64(request, get_u64(**frame, 0));
      put_u64(request, get_u64(**frame, 8));
      if (!vexa::codec::write_frame(desktop_, vexa::codec::kClientToServiceFrames, request, &send)) return;
    }
  }

  asio::io_context io_;
  asio::local::stream_protocol::socket service_;
  asio::local::stream_protocol::socket desktop_;
  DirectionCipher up_cipher_ = link_cipher(kUpIv);
  DirectionCipher down_cipher_ = link_cipher(kDownIv);
  PayloadCipherRef<DirectionCipher> up_{up_cipher_};
  PayloadCipherRef<DirectionCipher> down_{down_cipher_};
  std::thread desktop_thread_;
};

// The bare watcher's mean figure of this run (microseconds), for the service's limit; 0 before it
// ran. It runs first.
double bare_watcher_us = 0;

// A socket subscribed to the kernel's process events; invalid when refused.
host::UniqueFd subscribe_to_process_events() {
  host::UniqueFd socket(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
  if (!socket.valid()) return host::UniqueFd();
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return host::UniqueFd();
  // Room for the events of a busy machine, and no wait for ever on one that was dropped anyway.
  const int room = 8 << 20;
  (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
  const timeval patience{.tv_sec = 5, .tv_usec = 0};
  (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  if (!vexa::bench::listen_to_process_events(socket.get())) return host::UniqueFd();
  return socket;
}

// Until the exec event of `pid`; false when the socket fails or stays silent for its time-out.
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
  double boost_seconds = 0;
  int boosts = 0;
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
    boost_seconds += std::chrono::duration<double>(boosted - started).count();
    ++boosts;
    state.SetIterationTime(std::chrono::duration<double>(boosted - started).count());
  }
  if (boosts > 0) bare_watcher_us = boost_seconds * 1e6 / boosts;
}
BENCHMARK(BM_BoostLatency_BareExecWatcher)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// The host's TCP table, counting the reads made of it and those going on now.
class CountedTcpTable final : public vexa::platform::TcpTable {
 public:
  explicit CountedTcpTable(const std::filesystem::path& root) : table_(root) {}
  vexa::platform::WinResult<std::uint32_t> required_size(vexa::platform::AddressFamily family) override {
    reading_.fetch_add(1);
    reads_.fetch_add(1);
    auto size = table_.required_size(family);
    if (!size) reading_.fetch_sub(1);
    return size;
  }
  vexa::platform::WinResult<std::vector<vexa::platform::TcpRow>> read(vexa::platform::AddressFamily family,
                                                                      std::uint32_t bytes) override {
    auto rows = table_.read(family, bytes);
    reading_.fetch_sub(1);
    return rows;
  }
  vexa::platform::WinResult<void> set_entry(const vexa::platform::TcpRow& row) override {
    return table_.set_entry(row);
  }
  [[nodiscard]] int reads() const { return reads_.load(); }
  [[nodiscard]] bool reading() const { return reading_.load() > 0; }

 private:
  host::HostTcpTable table_;
  std::atomic<int> reads_{0};
  std::atomic<int> reading_{0};
};

// The process-mask coordinator's task as the service starts it on `runtime`: the shared service
// database under the root's ProgramData, the process facility's identity and CPU-mask platforms,
// one desktop connection. Requests come from the bench's thread, standing for the pipe server on
// the service's main thread, and so do the waits for their answers.
class Coordinator {
 public:
  Coordinator(vexa::runtime::Runtime& runtime, const std::filesystem::path& root, const pm::ProcessApi& api,
              vexa::runtime::CancellationToken stop) {
    const auto native = root / "drives" / "C" / "ProgramData" / "VEXA" / "service.db";
    auto database = std::make_shared<vexa::service::database::SharedDatabase>(
        [native] {
          return std::optional<vexa::service::database::DatabaseLocation>(
              {vexa::platform::WinPath("C:\\ProgramData\\VEXA\\service.db"), native});
        },
        vexa::service::database::SharedDatabaseOptions{.sleep = [](auto d) { std::this_thread::sleep_for(d); }});
    auto [answers_tx, answers_rx] = vexa::runtime::make_channel<Bytes>(vexa::service::kLoopbackQueueCapacity);
    answers_.emplace(std::move(answers_rx));
    handle_.emplace(vexa::service::start_process_mask_coordinator(
        runtime, std::move(answers_tx), std::move(stop),
        masks::CoordinatorPlatform{std::make_shared<vexa::service::database::SharedDatabaseLedgerOpener>(database),
                                   std::make_shared<pm::WindowsProcessIdentitySource>(api),
                                   std::make_shared<pm::WindowsCpuMaskPlatform>(api)},
        vexa::runtime::steady_clock()));
    (void)handle_->connections.try_send(masks::ConnectionEvent{masks::ConnectionEvent::Kind::Connected, kEpoch});
  }
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;
  ~Coordinator() {
    auto ending = handle_->task.join();
    (void)local_.block_on(std::move(ending));
  }

  // Hands `request` to the coordinator and waits for its answer: whether it says applied (a set)
  // or cleared (a clear).
  bool ask(masks::CoordinatorRequest request, std::uint64_t operation) {
    if (!handle_->requests.try_send(std::move(request))) {
      refusal = "the coordinator's queue refused the request";
      return false;
    }
    for (;;) {
      auto receiving = answers_->recv();
      auto got = local_.block_on(std::move(receiving));
      if (!got || !*got) {
        refusal = "no answer";
        return false;
      }
      auto message = vexa::ipc::decode_server_message(**got);
      if (!message) continue;
      const auto* r = std::get_if<vexa::ipc::server::MaskOperationResult>(&*message);
      if (r == nullptr || r->result.operation_id != operation) continue;
      const auto status = r->result.status;
      if (status == vexa::ipc::MaskOperationStatus::Applied || status == vexa::ipc::MaskOperationStatus::Cleared)
        return true;
      refusal = "answered with status " + std::to_string(static_cast<int>(status)) +
                (r->result.error ? ": " + r->result.error->message : std::string());
      return false;
    }
  }
  // Why the last request was not answered as asked.
  std::string refusal;
  // The bench thread's own tasks (the service's main thread's, here).
  vexa::runtime::LocalSet& local() { return local_; }

  static constexpr std::uint64_t kEpoch = 1;
  std::uint64_t operation = 0;

 private:
  vexa::runtime::LocalSet local_;
  std::optional<vexa::runtime::Receiver<Bytes>> answers_;
  std::optional<vexa::service::CoordinatorHandle> handle_;
};

void BM_BoostLatency_Service(benchmark::State& state) {
  GameRoot game;
  host::HostEventTracing tracing(game.root);
  pm::ProcessApi api;
  api.processes = std::make_shared<host::HostProcesses>(game.root);
  api.cpu_map = std::make_shared<pm::CpuSetMapCell>(std::make_shared<host::HostCpuSets>(game.root));
  // The service's runtime options (service_main.h).
  vexa::runtime::Runtime runtime{
      vexa::runtime::RuntimeOptions{.name = "boost-bench", .worker_threads = vexa::runtime::kProgramWorkerThreads}};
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

  // The latency monitor as the service starts it, over the host's TCP table.
  auto table = std::make_shared<CountedTcpTable>(game.root);
  auto [games_tx, games_rx] = vexa::runtime::make_channel<pm::GamesSet>(vexa::service::kLatencyGamesCapacity);
  auto [reports_tx, reports_rx] = vexa::runtime::make_channel<Bytes>(vexa::service::kLoopbackQueueCapacity);
  auto latency_monitor = runtime.spawn(vexa::service::latency::resolve_latency_probe_path(
      vexa::service::latency::LatencyMonitorPlatform{api.processes, std::make_shared<host::HostFileSystem>(game.root),
                                                     table, &runtime.blocking_pool()},
      std::move(reports_tx), std::move(games_rx), stop));

  std::optional<Coordinator> coordinator;
  coordinator.emplace(runtime, game.root, api, stop);
  DesktopLink desktop;
  const std::uint64_t boost = one_cpu();
  double hint_seconds = 0;
  double hop_seconds = 0;
  double set_seconds = 0;
  double boost_seconds = 0;
  int boosts = 0;
  int reads_during = 0;
  std::vector<double> set_each;
  RandomPause pause;
  const auto next_hint = [&] {
    auto receiving = rx.recv();
    auto got = coordinator->local().block_on(std::move(receiving));
    return got ? std::move(*got) : std::nullopt;
  };
  for (auto _ : state) {
    if (tracing.feed(name) != host::ProcessFeed::Connector) break;
    pause();
    const int reads_before = table->reads();
    const auto started = Clock::now();
    const pid_t pid = game.start();
    if (pid < 0) {
      state.SkipWithError("cannot start the game");
      break;
    }
    std::optional<pm::ProcessEvent> hint;
    while (!hint) {
      auto next = next_hint();
      if (!next) break;
      const auto* event = std::get_if<pm::ProcessEvent>(&*next);
      if (event != nullptr && event->kind == pm::ProcessEventKind::Start &&
          event->pid == static_cast<std::uint32_t>(pid))
        hint = *event;
    }
    const auto hinted = Clock::now();
    // The process monitor's games set for the latency monitor, beside the hint for the desktop.
    if (hint) (void)games_tx.try_send(pm::GamesSet{{"quake3", hint->pid}});
    std::optional<std::pair<std::uint32_t, std::uint64_t>> asked;
    if (hint) asked = desktop.round_trip(hint->pid, hint->creation_time);
    const auto requested = Clock::now();
    bool applied = false;
    std::string why = hint ? (asked ? "" : "the desktop's hop failed") : "no start hint";
    masks::request::SetGameMask request;
    if (asked) {
      request = masks::request::SetGameMask{.requested_mask_low = boost,
                                            .kind = masks::MaskKind::Affinity,
                                            // The desktop names a game by its file name's stem.
                                            .executable = std::filesystem::path(hint->image_name).stem().string(),
                                            .operation_id = ++coordinator->operation,
                                            .expected_creation_time = asked->second,
                                            .connection_epoch = Coordinator::kEpoch,
                                            .pid = asked->first,
                                            .requester = {"", true}};
      applied = coordinator->ask(request, request.operation_id);
      if (!applied) why = coordinator->refusal;
    }
    const auto boosted = Clock::now();
    const bool walked = table->reads() > reads_before;
    if (applied) {
      cpu_set_t now;
      CPU_ZERO(&now);
      applied = ::sched_getaffinity(pid, sizeof now, &now) == 0 && CPU_COUNT(&now) == 1;
      if (!applied) why = "the game's affinity is not the boost's";
    }
    // The desktop lets go of the game before it ends, as when a game is closed.
    if (asked) {
      const auto operation = ++coordinator->operation;
      (void)coordinator->ask(
          masks::request::ClearGameMask{request.executable, operation, request.expected_creation_time,
                                        Coordinator::kEpoch, request.pid, masks::MaskKind::Affinity},
          operation);
    }
    GameRoot::stop(pid);
    // Its stop hint delivered before the next start: the next start begins a buffer of its own.
    for (bool stopped = false; !stopped;) {
      auto next = next_hint();
      if (!next) break;
      const auto* event = std::get_if<pm::ProcessEvent>(&*next);
      stopped = event != nullptr && event->kind == pm::ProcessEventKind::Stop &&
                event->pid == static_cast<std::uint32_t>(pid);
    }
    // No game any more: the monitor reports once and stops ticking. Its reports are let go and
    // its table read ended before the next start.
    (void)games_tx.try_send(pm::GamesSet{});
    while (table->reading()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    while (reports_rx.try_recv()) {}
    if (!applied) {
      state.SkipWithError(("the game was not boosted: " + why).c_str());
      break;
    }
    if (walked) ++reads_during;
    hint_seconds += std::chrono::duration<double>(hinted - started).count();
    hop_seconds += std::chrono::duration<double>(requested - hinted).count();
    set_seconds += std::chrono::duration<double>(boosted - requested).count();
    boost_seconds += std::chrono::duration<double>(boosted - started).count();
    ++boosts;
    set_each.push_back(std::chrono::duration<double>(boosted - requested).count());
    state.SetIterationTime(std::chrono::duration<double>(boosted - started).count());
  }
  state.counters["hop_us"] = benchmark::Counter(hop_seconds * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["set_us"] = benchmark::Counter(set_seconds * 1e6, benchmark::Counter::kAvgIterations);
  if (!set_each.empty()) {
    std::sort(set_each.begin(), set_each.end());
    state.counters["set_p50_us"] = set_each[set_each.size() / 2] * 1e6;
    state.counters["set_max_us"] = set_each.back() * 1e6;
  }
  const double flush_us = static_cast<double>(pm::kProcessSessionFlushPeriod.count()) * 1e3;
  state.counters["flush_period_us"] = flush_us;
  state.counters["hint_us"] = benchmark::Counter(hint_seconds * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["table_reads"] = benchmark::Counter(reads_during, benchmark::Counter::kAvgIterations);
  if (bare_watcher_us > 0 && boosts > 0) {
    const double limit_us = 3 * bare_watcher_us + flush_us;
    state.counters["limit_us"] = limit_us;
    state.counters["of_limit"] = boost_seconds * 1e6 / boosts / limit_us;
  }
  stop.cancel();
  runner.join();
  coordinator.reset();
  auto monitor_end = latency_monitor.join();
  (void)vexa::runtime::LocalSet().block_on(std::move(monitor_end));
  if (outcome) state.SkipWithError(outcome->text().c_str());
  runtime.shutdown();
}
BENCHMARK(BM_BoostLatency_Service)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
