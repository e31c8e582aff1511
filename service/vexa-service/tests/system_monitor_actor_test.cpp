// The system monitor against a scripted sensor worker: the worker's process is a fake, its end of
// the pipe is played by a coroutine over the host's named pipes in a temporary root. The
// supervision tests run the monitor on a manual clock and advance it only while the monitor
// waits out a restart back-off.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/ipc/worker_link.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_named_pipes.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "libs/system/telemetry.h"
#include "service/vexa-service/src/stored_system/last_system.h"
#include "service/vexa-service/src/system_monitor/windows/actor.h"
#include "service/vexa-service/src/wiring/pipe_frames.h"
#include "tests/support/channel_wait.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::system_monitor {
namespace {

using namespace std::chrono_literals;
namespace link = ipc::worker_link;

enum class Script {
  Runs,
  InitFailure,
  NeverConnects,
  ExitsAfterOneReport,
  ExitsAfterInit,
  Silent,
  SpawnFails,
  // the process spawned is another than the one that connects to the pipe
  NotTheClient
};

struct WorkerLog {
  std::mutex mutex;
  std::condition_variable changed;               // a start or a message was recorded
  std::vector<std::vector<std::string>> spawns;  // arguments of each start
  std::vector<link::ServiceMessage> received;
  std::vector<std::size_t> received_by;  // the start (index into `spawns`) each message went to
  std::atomic<int> running{0};

  // True once `counted(*this)` reaches `at_least`, waiting at most `limit` for the records.
  template <typename F>
  bool wait_until(F counted, std::size_t at_least, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return counted(*this) >= at_least; });
  }
};

class FakeChild final : public platform::ChildProcess {
 public:
  // The worker's end is played inside this process, so the pipe sees this process as its client.
  explicit FakeChild(std::shared_ptr<std::atomic<bool>> ended,
                     std::uint32_t pid = static_cast<std::uint32_t>(::getpid()))
      : ended_(std::move(ended)), pid_(pid) {}
  std::uint32_t pid() const override { return pid_; }
  platform::WinResult<platform::WinPath> image_path() const override { return platform::WinPath("C:\\w.exe"); }
  platform::WinResult<platform::FileTime> creation_time() const override { return platform::FileTime{}; }
  platform::WinResult<std::uint32_t> exit_code() override { return ended_->load() ? 0u : platform::kStillActive; }
  platform::WinResult<platform::MemoryCounters> memory() const override { return platform::MemoryCounters{}; }
  platform::WinResult<std::string> owner_sid() const override { return std::string("S-1-5-18"); }
  platform::WinResult<void> terminate(std::uint32_t) override {
    ended_->store(true);
    return {};
  }
  platform::WinResult<bool> wait(std::chrono::milliseconds) override { return ended_->load(); }
  platform::PipeStream* std_in() override { return nullptr; }
  platform::PipeStream* std_out() override { return nullptr; }
  platform::PipeStream* std_err() override { return nullptr; }

 private:
  std::shared_ptr<std::atomic<bool>> ended_;
  std::uint32_t pid_;
};

asio::awaitable<void> send(platform::PipeStream& pipe, std::vector<std::uint8_t> payload) {
  auto written = co_await write_pipe_frame(pipe, codec::kWorkerFrames, payload, nullptr);
  (void)written;
}

system::System reported_system(double total) {
  system::System s;
  s.cpu.name = "Test CPU";
  s.ram.total = total;
  return s;
}

// The worker's side of the link.
asio::awaitable<void> play_worker(std::shared_ptr<platform::NamedPipes> pipes, std::string pipe_name, Script script,
                                  std::shared_ptr<WorkerLog> log, std::shared_ptr<std::atomic<bool>> ended,
                                  std::size_t start) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<platform::PipeClient> pipe;
  for (int i = 0; i < 200 && !pipe; ++i) {
    auto opened = pipes->open(executor, pipe_name, {});
    if (opened) {
      pipe = std::move(*opened);
    } else {
      co_await runtime::sleep(2ms);
    }
  }
  if (!pipe) co_return;
  auto envelope = co_await read_pipe_frame(*pipe, codec::kWorkerFrames, nullptr);
  if (!envelope || !*envelope) co_return;
  auto reply = codec::encode_handshake_envelope(link::worker_link_handshake_envelope());
  co_await send(*pipe, std::move(reply));
  if (script == Script::InitFailure) {
    auto failure = *link::encode_worker_message(link::InitFailure{"no sensors"});
    co_await send(*pipe, std::move(failure));
    co_return;
  }
  auto init = *link::encode_worker_message(link::InitSuccess{3});
  co_await send(*pipe, std::move(init));
  if (script == Script::ExitsAfterInit) {
    pipe->close();
    ended->store(true);
    co_return;
  }
  system::System live = reported_system(16.0);
  auto inventory = system::split_inventory(live);
  const link::WorkerMessage telemetry{link::Telemetry{{live, inventory, system::Details{}}}};
  auto report = *link::encode_worker_message(telemetry);
  co_await send(*pipe, std::move(report));
  if (script == Script::ExitsAfterOneReport) {
    pipe->close();
    ended->store(true);
    co_return;
  }
  for (;;) {
    auto frame = co_await read_pipe_frame(*pipe, codec::kWorkerFrames, nullptr);
    if (!frame || !*frame) break;
    auto message = link::decode_service_message(**frame);
    if (!message) break;
    {
      std::lock_guard lock(log->mutex);
      log->received.push_back(*message);
      log->received_by.push_back(start);
      log->changed.notify_all();
    }
    if (std::holds_alternative<link::Shutdown>(*message)) break;
    if (std::holds_alternative<link::Ping>(*message) && script != Script::Silent) {
      auto heartbeat = *link::encode_worker_message(link::Heartbeat{});
      co_await send(*pipe, std::move(heartbeat));
    }
  }
  pipe->close();
  ended->store(true);
}

class FakeProcesses final : public platform::Processes {
 public:
  FakeProcesses(std::shared_ptr<platform::NamedPipes> pipes, std::vector<Script> scripts,
                std::shared_ptr<WorkerLog> log)
      : pipes_(std::move(pipes)), scripts_(std::move(scripts)), log_(std::move(log)) {}
  platform::WinResult<std::vector<platform::ProcessEntry>> snapshot() override { return {}; }
  platform::WinResult<std::unique_ptr<platform::ProcessHandle>> open(std::uint32_t, std::uint32_t) override {
    return std::unexpected(platform::WinError{87});
  }
  platform::WinResult<std::unique_ptr<platform::ChildProcess>> spawn(const asio::any_io_executor& executor,
                                                                     const platform::SpawnOptions& options) override {
    std::size_t index = 0;
    {
      std::lock_guard lock(log_->mutex);
      index = log_->spawns.size();
      log_->spawns.push_back(options.arguments);
      log_->changed.notify_all();
    }
    const Script script = scripts_[std::min(index, scripts_.size() - 1)];
    if (script == Script::SpawnFails) return std::unexpected(platform::WinError{2});
    auto ended = std::make_shared<std::atomic<bool>>(false);
    if (script != Script::NeverConnects) {
      (void)runtime::spawn(executor, play_worker(pipes_, options.arguments.at(1), script, log_, ended, index));
    }
    if (script == Script::NotTheClient) return std::make_unique<FakeChild>(ended, 1);
    return std::make_unique<FakeChild>(ended);
  }
  platform::WinResult<platform::WinPath> current_executable() override {
    return platform::WinPath("C:\\Program Files\\VEXA\\vexa_service.exe");
  }
  std::uint32_t current_process_id() override { return 4321; }

 private:
  std::shared_ptr<platform::NamedPipes> pipes_;
  std::vector<Script> scripts_;
  std::shared_ptr<WorkerLog> log_;
};

struct Harness {
  TempFolder root;
  runtime::Runtime rt;
  std::shared_ptr<WorkerLog> log = std::make_shared<WorkerLog>();
  std::shared_ptr<platform::NamedPipes> pipes;
  std::shared_ptr<SystemTelemetryState> telemetry = std::make_shared<SystemTelemetryState>();
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> connected = runtime::make_watch(false);
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> sleeping = runtime::make_watch(false);
  std::pair<runtime::Sender<OutboundFrame>, runtime::Receiver<OutboundFrame>> loopback =
      runtime::make_channel<OutboundFrame>(16);
  std::pair<runtime::Sender<ipc::HardwareSample>, runtime::Receiver<ipc::HardwareSample>> samples =
      runtime::make_channel<ipc::HardwareSample>(64);
  runtime::Notify cpu_info_request;
  runtime::CancellationToken shutdown;
  std::optional<store::Database> database;
  std::filesystem::path log_path;
  // Set: the monitor runs on this clock with the product's own durations, except that the link's
  // limits and the timers lie an hour away, so only restart back-offs wait on it.
  std::shared_ptr<runtime::ManualClock> clock;

  explicit Harness(bool with_worker_file = true) {
    pipes = platform::host::make_named_pipes(root.path());
    if (with_worker_file) {
      std::filesystem::create_directories(root.path() / "drives" / "C" / "Program Files" / "VEXA");
      std::ofstream(root.path() / "drives" / "C" / "Program Files" / "VEXA" / "sensor_worker.exe") << "x";
    }
    database = *store::Database::open(root.path() / "service.db");
    log_path = root.path() / "service.log";
    log::init(log::Config{.file = log_path, .max_level = log::Level::Debug});
  }
  ~Harness() { log::shutdown(); }

  SystemMonitorDurations durations() {
    SystemMonitorDurations d;
    if (clock) {
      d.link.connect_timeout = 1h;
      d.link.handshake_send_timeout = 1h;
      d.link.handshake_reply_timeout = 1h;
      d.link.init_timeout = 1h;
      d.link.send_timeout = 1h;
      d.link.shutdown_wait = 1h;
      d.link.exit_poll = 1ms;
      d.health_period = 1h;
      d.metrics_period = 1h;
      return d;
    }
    d.link.connect_timeout = 200ms;
    d.link.handshake_send_timeout = 200ms;
    d.link.handshake_reply_timeout = 200ms;
    d.link.init_timeout = 500ms;
    d.link.send_timeout = 200ms;
    d.link.shutdown_wait = 200ms;
    d.link.exit_poll = 1ms;
    d.health_period = 20ms;
    d.metrics_period = 50ms;
    d.health_timeout = 10s;  // no pings within a test
    d.startup_backoff_base = 5ms;
    d.restart_backoff_base = 1ms;
    d.restart_backoff_cap = 20ms;
    return d;
  }

  std::optional<std::chrono::nanoseconds> health_timeout;
  std::optional<std::chrono::nanoseconds> health_period;
  std::optional<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> give_up_retry;  // base, cap

  runtime::TaskHandle<SystemMonitorResult> start(std::vector<Script> scripts) {
    SystemMonitorEnv env{.link = {.pipes = pipes,
                                  .processes = std::make_shared<FakeProcesses>(pipes, std::move(scripts), log),
                                  .files = platform::host::make_file_system(root.path())},
                         .api = {.cpu_info = std::make_shared<HostCpuInfo>([] {
                                   system::CpuInfo info;
                                   info.logical_processor_names = {"P-Core 0"};
                                   return std::expected<system::CpuInfo, system::CpuTopologyError>(std::move(info));
                                 }),
                                 .read_details = {}},
                         .open_database = [this] { return database; },
                         .blocking = &rt.blocking_pool(),
                         .durations = durations()};
    if (clock) env.clock = clock;
    if (health_timeout) env.durations.health_timeout = *health_timeout;
    if (health_period) env.durations.health_period = *health_period;
    if (give_up_retry) {
      env.durations.give_up_retry_base = give_up_retry->first;
      env.durations.give_up_retry_cap = give_up_retry->second;
    }
    SystemMonitorInputs inputs{telemetry,      cpu_info_request, connected.second,  sleeping.second,
                               loopback.first, samples.first,    runtime::Notify{}, shutdown};
    return rt.spawn(run_system_monitor(std::move(inputs), std::move(env)));
  }

  SystemMonitorResult finish(runtime::TaskHandle<SystemMonitorResult>& task) {
    auto joined = runtime::LocalSet().block_on(task.join());
    EXPECT_TRUE(joined.has_value());
    EXPECT_TRUE(joined->has_value());
    return **joined;
  }

  template <typename F>
  bool eventually(F done, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }

  bool received_at_least(std::size_t n) {
    return log->wait_until([](const WorkerLog& l) { return l.received.size(); }, n);
  }
  bool spawned_at_least(std::size_t n) {
    return log->wait_until([](const WorkerLog& l) { return l.spawns.size(); }, n);
  }
  std::vector<link::ServiceMessage> received() {
    std::lock_guard lock(log->mutex);
    return log->received;
  }
  std::size_t spawns() {
    std::lock_guard lock(log->mutex);
    return log->spawns.size();
  }

  std::string log_text() const {
    (void)log::flush_sync();
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool logged(const std::string& needle) {
    return eventually([&] { return log_text().find(needle) != std::string::npos; });
  }
  std::size_t count_in_log(const std::string& needle) const {
    const auto text = log_text();
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  // Advances the manual clock through every restart back-off until `done` holds: a wait due within
  // the back-off cap is a back-off (everything else waits an hour). The back-offs are returned.
  template <typename F>
  std::vector<runtime::Clock::duration> drive_backoffs(F done, std::chrono::milliseconds limit = 20s) {
    std::vector<runtime::Clock::duration> waited;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      const auto next = clock->next_wake();
      if (next && *next > clock->now() && *next - clock->now() <= 5s) {
        waited.push_back(*next - clock->now());
        clock->advance(*next - clock->now());
      } else {
        // Woken by the actor's next wait (or, at the latest, in time to look at `done` again).
        (void)runtime::LocalSet().block_on(runtime::with_timeout(20ms, clock->on_waiting(clock->waiting() + 1)));
      }
    }
    return waited;
  }
};

std::vector<runtime::Clock::duration> as_durations(std::initializer_list<std::chrono::milliseconds> values) {
  return {values.begin(), values.end()};
}

TEST(SystemMonitorActor, TelemetryIsKeptSampledAndSavedAndTheWorkerIsShutDown) {
  Harness h;
  auto task = h.start({Script::Runs});
  ASSERT_TRUE(h.eventually([&] { return h.telemetry->state.lock()->last_system.ram.total == 16.0; }));
  EXPECT_EQ(h.telemetry->state.lock()->last_system.cpu.name, "Test CPU");
  EXPECT_TRUE(recv_within(h.samples.second, 5s).has_value());
  // The new worker learns the desktop and sleep states, then each change.
  ASSERT_TRUE(h.received_at_least(2));
  h.connected.first.set(true);
  ASSERT_TRUE(h.received_at_least(3));
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  const std::vector<link::ServiceMessage> want = {link::SetConnectionState{false}, link::SetSleepState{false},
                                                  link::SetConnectionState{true}, link::Shutdown{}};
  EXPECT_EQ(h.received(), want) << h.log_text();
  EXPECT_EQ(stored_system::load_last_system(h.database).ram.total, 16.0);
  EXPECT_EQ(h.log->spawns.at(0), (std::vector<std::string>{"--pipe", "\\\\.\\pipe\\vexa-sensor-worker-4321"}));
}

// A start-up that gives up stops monitoring but not the actor: it still answers CPU-information
// requests, and at shutdown it saves the snapshot it holds.
TEST(SystemMonitorActor, AFailedStartUpStopsMonitoringAndStillSavesTheSnapshotAtShutdown) {
  struct Case {
    const char* name;
    bool worker_file;
    Script script;
    std::size_t spawns;
  };
  const Case cases[] = {
      {"init failure: one attempt", true, Script::InitFailure, 1},
      {"never connects: five attempts", true, Script::NeverConnects, 5},
      {"no worker program: no process", false, Script::Runs, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.worker_file);
    h.telemetry->state.lock()->last_system.ram.total = 8.0;
    auto task = h.start({c.script});
    ASSERT_TRUE(h.logged("sensor worker startup failed"));
    h.cpu_info_request.notify_one();
    EXPECT_TRUE(recv_within(h.loopback.second, 5s).has_value());
    h.shutdown.cancel();
    EXPECT_TRUE(h.finish(task).has_value());
    EXPECT_EQ(h.spawns(), c.spawns);
    EXPECT_EQ(stored_system::load_last_system(h.database).ram.total, 8.0);
  }
}

// Only the spawned process may hold the worker pipe: a client with another process id is refused
// and logged, the pipe is made anew, and the start fails once nobody else connects in time; the
// next attempt's worker is accepted.
TEST(SystemMonitorActor, APipeClientThatIsNotTheSpawnedWorkerIsRefused) {
  Harness h;
  auto task = h.start({Script::NotTheClient, Script::Runs});
  ASSERT_TRUE(h.eventually([&] { return h.telemetry->state.lock()->last_system.ram.total == 16.0; }));
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  EXPECT_EQ(h.spawns(), 2u);
  EXPECT_EQ(h.count_in_log("refused worker pipe client: not the spawned worker [client_pid=" +
                           std::to_string(::getpid()) + ", worker_pid=1]"),
            1u)
      << h.log_text();
  EXPECT_NE(h.log_text().find("sensor worker startup failed [attempt=1/5, error_class=ConnectionTimeout"),
            std::string::npos);
}

TEST(SystemMonitorActor, AWorkerThatExitsIsRestartedWithoutNvml) {
  Harness h;
  auto task = h.start({Script::ExitsAfterOneReport, Script::Runs});
  ASSERT_TRUE(h.spawned_at_least(2));
  ASSERT_TRUE(h.received_at_least(2));
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  EXPECT_EQ(h.log->spawns.at(1).back(), "--disable-nvml");
  EXPECT_EQ(h.log->spawns.size(), 2u);
}

TEST(SystemMonitorActor, ShutdownDuringTheStartUpStillSavesTheSnapshot) {
  Harness h;
  h.telemetry->state.lock()->last_system.ram.total = 8.0;
  auto task = h.start({Script::NeverConnects});
  ASSERT_TRUE(h.spawned_at_least(1));
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  EXPECT_EQ(stored_system::load_last_system(h.database).ram.total, 8.0);
  EXPECT_EQ(h.count_in_log("sending sensor worker shutdown"), 0u) << "no worker ran, none is shut down";
}

TEST(SystemMonitorActor, ASilentWorkerIsPingedOnceThenRestarted) {
  Harness h;
  h.health_timeout = 60ms;
  auto task = h.start({Script::Silent, Script::Runs});
  ASSERT_TRUE(h.spawned_at_least(2));
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  // The first worker reported once at its start, so it is silent only after the grace and the
  // silence limit; it got exactly one ping before the restart (the second, answering, may be
  // pinged too before the shutdown).
  std::size_t pings = 0;
  {
    std::lock_guard lock(h.log->mutex);
    for (std::size_t i = 0; i < h.log->received.size(); ++i)
      if (h.log->received_by[i] == 0 && std::holds_alternative<link::Ping>(h.log->received[i])) ++pings;
  }
  EXPECT_EQ(pings, 1u) << h.log_text();
  EXPECT_EQ(h.log->spawns.at(1).back(), "--disable-nvml");
}

TEST(SystemMonitorActor, RestartBackoffDoublesUpToItsCap) {
  SystemMonitorDurations d;
  const std::vector<std::int64_t> want = {100, 200, 400, 800, 1600, 3200, 5000, 5000};
  for (std::uint32_t n = 0; n < want.size(); ++n) {
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(restart_backoff(n, d)).count(), want[n]) << n;
  }
}

// The restart policy on a manual clock: each step is a restart wanted some time after the
// previous one, with what the policy must decide.
TEST(SystemMonitorSupervision, RestartsWithinTheWindowCountTowardTheLimitOfTen) {
  struct Step {
    std::chrono::milliseconds after_previous;
    bool admitted;
    bool backoff;
    std::uint32_t failures;
    std::uint32_t exponent;
  };
  const std::vector<Step> steps = {
      {0ms, true, false, 1, 0},  // the first restart of the run: no back-off
      {10s, true, true, 2, 1},   {10s, true, true, 3, 2},   {10s, true, true, 4, 3}, {10s, true, true, 5, 4},
      {10s, true, true, 6, 5},   {10s, true, true, 7, 6},   {10s, true, true, 8, 7}, {10s, true, true, 9, 8},
      {10s, true, true, 10, 9},  {10s, false, true, 11, 0},  // the eleventh: refused
      {10s, false, true, 11, 0},                             // still refused, still measured from the tenth
      {41s, true, false, 1, 0},                              // 61 s after the tenth: a new series
  };
  runtime::ManualClock clock;
  WorkerManager m;
  const SystemMonitorDurations d;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    clock.advance(steps[i].after_previous);
    const auto failures_before = m.consecutive_failures;
    const auto total_before = m.total_restarts;
    const auto admitted_before = m.last_restart_at;
    const auto got = admit_restart(m, clock.now(), d);
    EXPECT_EQ(got.admitted, steps[i].admitted);
    EXPECT_EQ(got.failures, steps[i].failures);
    if (!got.admitted) {
      EXPECT_EQ(m.consecutive_failures, failures_before);
      EXPECT_EQ(m.total_restarts, total_before);
      EXPECT_EQ(m.last_restart_at, admitted_before);
      continue;
    }
    EXPECT_EQ(got.backoff, steps[i].backoff);
    EXPECT_EQ(got.backoff_exponent, steps[i].exponent);
    EXPECT_EQ(m.last_restart_at, clock.now());
  }
  EXPECT_EQ(m.total_restarts, 11u);
}

TEST(SystemMonitorSupervision, TheWindowEdgeDecidesWhetherASeriesGoesOn) {
  struct Case {
    const char* name;
    std::chrono::milliseconds after;
    bool backoff;
    std::uint32_t failures;
  };
  const Case cases[] = {
      {"59 s: the series goes on", 59s, true, 2},
      {"exactly 60 s: the series goes on", 60s, true, 2},
      {"60.5 s: a new series", 60500ms, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    WorkerManager m;
    const SystemMonitorDurations d;
    ASSERT_TRUE(admit_restart(m, clock.now(), d).admitted);
    clock.advance(c.after);
    const auto got = admit_restart(m, clock.now(), d);
    ASSERT_TRUE(got.admitted);
    EXPECT_EQ(got.backoff, c.backoff);
    EXPECT_EQ(got.failures, c.failures);
    EXPECT_EQ(m.consecutive_failures, c.failures);
  }
}

// A worker that dies right after InitSuccess is restarted with growing pauses, and the eleventh
// restart is refused: one ERROR line, no further process, the actor stays until the shutdown
// and saves the snapshot then.
TEST(SystemMonitorSupervision, AWorkerThatDiesAfterItsStartStopsMonitoringAtTheLimit) {
  Harness h;
  h.clock = std::make_shared<runtime::ManualClock>();
  h.telemetry->state.lock()->last_system.ram.total = 8.0;
  auto task = h.start({Script::ExitsAfterInit});
  const auto waited =
      h.drive_backoffs([&] { return h.log_text().find("worker restart limit exceeded") != std::string::npos; });
  EXPECT_EQ(waited, as_durations({200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 5000ms, 5000ms, 5000ms}));
  ASSERT_TRUE(h.logged("hardware monitoring stopped [context=pipe closure]"));
  EXPECT_EQ(h.spawns(), 11u) << "the first start and ten restarts";
  // Writes to a worker that has just died are errors of their own; about the restarts there is one.
  EXPECT_EQ(h.count_in_log("ERROR [vexa_service::system_monitor::windows::worker_manager] worker restart"), 1u)
      << h.log_text();
  EXPECT_EQ(h.count_in_log("ERROR [vexa_service::system_monitor::windows::actor]"), 0u) << h.log_text();
  EXPECT_NE(h.log_text().find("ERROR [vexa_service::system_monitor::windows::worker_manager] worker restart limit "
                              "exceeded [consecutive_failures=11, max_attempts=10, total_restarts=10"),
            std::string::npos)
      << h.log_text();
  // Still serving: a desktop that connects gets the CPU information.
  h.cpu_info_request.notify_one();
  EXPECT_TRUE(recv_within(h.loopback.second, 5s).has_value());
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  EXPECT_EQ(h.spawns(), 11u);
  EXPECT_EQ(stored_system::load_last_system(h.database).ram.total, 8.0);
}

// The worker's health on the product's own times (a check every 5 s, 15 s of silence before the
// ping, 15 s for its answer), on a manual clock, with a worker that never answers the ping it gets
// 20 s after its start: checked on time, it is restarted at the first check more than 15 s after
// the ping. When the service itself stops checking right after the ping (busy, or not scheduled,
// reading nothing from the pipe) and its next check comes only at 60 s, the time it did not look is
// not the worker's: the answer is awaited through 15 s of timely checks again.
TEST(SystemMonitorSupervision, APingIsOverdueOnlyAfterTheServiceCheckedOnTimeForTheWholeTimeout) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::vector<seconds> checks;  // from the worker's start, each after the previous ones were made
    seconds restart;              // the first of `checks` that must restart the worker
  };
  const Case cases[] = {
      {"checked on time", {5s, 10s, 15s, 20s, 25s, 30s, 35s, 40s}, 40s},
      {"the service looks away after the ping", {5s, 10s, 15s, 20s, 60s, 65s, 70s, 75s}, 75s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.clock = std::make_shared<runtime::ManualClock>();
    h.health_period = 5s;
    h.health_timeout = 15s;
    auto task = h.start({Script::Silent, Script::Runs});
    ASSERT_TRUE(h.logged("sensor worker started successfully"));
    ASSERT_TRUE(h.eventually([&] { return h.telemetry->state.lock()->last_system.ram.total == 16.0; }));
    const auto started = h.clock->now();
    auto checks = [&] { return h.count_in_log("worker health check ["); };
    auto restarts = [&] { return h.count_in_log("worker unhealthy; triggering restart"); };
    // Idle: the monitor waits, and its next wake-up lies ahead.
    auto idle = [&] {
      const auto next = h.clock->next_wake();
      return next && *next > h.clock->now();
    };
    for (const auto at : c.checks) {
      SCOPED_TRACE(at.count());
      const auto before = checks();
      ASSERT_TRUE(h.eventually(idle));
      h.clock->advance(started + at - h.clock->now());
      ASSERT_TRUE(h.eventually([&] { return checks() > before && (restarts() > 0 || idle()); })) << h.log_text();
      if (at < c.restart) {
        ASSERT_EQ(restarts(), 0u) << h.log_text();
      } else {
        ASSERT_TRUE(h.eventually([&] { return restarts() == 1; })) << h.log_text();
        EXPECT_TRUE(h.spawned_at_least(2));
        break;
      }
    }
    std::size_t pings = 0;
    {
      std::lock_guard lock(h.log->mutex);
      for (std::size_t i = 0; i < h.log->received.size(); ++i)
        if (h.log->received_by[i] == 0 && std::holds_alternative<link::Ping>(h.log->received[i])) ++pings;
    }
    EXPECT_EQ(pings, 1u) << h.log_text();
    h.shutdown.cancel();
    EXPECT_TRUE(h.finish(task).has_value());
  }
}

// A worker given up on (here: a start that fails for good, four times) is tried again later, on a
// wait that doubles up to its cap, with a WARN each time; the fifth start runs.
TEST(SystemMonitorSupervision, AGivenUpWorkerIsTriedAgainOnAGrowingCappedBackOff) {
  Harness h;
  h.clock = std::make_shared<runtime::ManualClock>();
  h.give_up_retry = {{1s, 3s}};
  auto task =
      h.start({Script::InitFailure, Script::InitFailure, Script::InitFailure, Script::InitFailure, Script::Runs});
  const auto waited = h.drive_backoffs([&] { return h.telemetry->state.lock()->last_system.ram.total == 16.0; });
  EXPECT_EQ(waited, as_durations({1000ms, 2000ms, 3000ms, 3000ms}));
  EXPECT_EQ(h.spawns(), 5u);
  const std::string warn =
      "WARN [vexa_service::system_monitor::windows::actor] sensor worker given up; trying it again in ";
  EXPECT_EQ(h.count_in_log(warn), 4u) << h.log_text();
  EXPECT_EQ(h.count_in_log(warn + "3000ms [give_ups=4]"), 1u) << h.log_text();
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  EXPECT_EQ(h.received().back(), link::ServiceMessage{link::Shutdown{}});
}

// The wait after a give-up doubles from its base and stays at its cap.
TEST(SystemMonitorSupervision, GiveUpRetryDelayDoublesToItsCap) {
  SystemMonitorDurations d;
  EXPECT_EQ(give_up_retry_delay(1, d), 30s);
  EXPECT_EQ(give_up_retry_delay(2, d), 60s);
  EXPECT_EQ(give_up_retry_delay(5, d), 480s);
  EXPECT_EQ(give_up_retry_delay(6, d), 600s);
  EXPECT_EQ(give_up_retry_delay(1000, d), 600s);
}

// A restart whose start fails is tried again after the next back-off instead of ending the actor.
TEST(SystemMonitorSupervision, ARestartThatFailsIsTriedAgainOnTheBackOff) {
  Harness h;
  h.clock = std::make_shared<runtime::ManualClock>();
  auto task = h.start({Script::ExitsAfterOneReport, Script::SpawnFails, Script::Runs});
  const auto waited = h.drive_backoffs([&] { return h.received().size() >= 2; });
  EXPECT_EQ(waited, as_durations({200ms}));
  EXPECT_EQ(h.spawns(), 3u);
  EXPECT_NE(h.log_text().find("WARN [vexa_service::system_monitor::windows::actor] worker restart failed "
                              "[context=pipe closure, err=ProcessSpawnFailed"),
            std::string::npos)
      << h.log_text();
  EXPECT_NE(h.log_text().find("worker restarted successfully [context=pipe closure, num_sensors=3]"),
            std::string::npos);
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  EXPECT_EQ(h.received().back(), link::ServiceMessage{link::Shutdown{}});
  EXPECT_EQ(stored_system::load_last_system(h.database).ram.total, 16.0);
}

// The shutdown comes while a restart waits out its back-off: nothing more is started, and the
// snapshot the first worker reported is saved.
TEST(SystemMonitorSupervision, ShutdownDuringARestartBackOffStartsNothingAndSavesTheSnapshot) {
  Harness h;
  h.clock = std::make_shared<runtime::ManualClock>();
  auto task = h.start({Script::ExitsAfterOneReport, Script::ExitsAfterInit, Script::Runs});
  ASSERT_TRUE(
      h.logged("applying worker restart backoff [count=1, base_ms=100, cap_ms=5000, cap_exp=16, backoff_ms=200]"));
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  EXPECT_EQ(h.spawns(), 2u);
  EXPECT_NE(h.log_text().find("worker restart cancelled"), std::string::npos);
  EXPECT_EQ(stored_system::load_last_system(h.database).ram.total, 16.0);
}

}  // namespace
}  // namespace vexa::service::system_monitor
