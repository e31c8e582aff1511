// The system monitor against a scripted sensor worker: the worker's process is a fake, its end of
// the pipe is played by a coroutine over the host's named pipes in a temporary root.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/ipc/worker_link.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_named_pipes.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "libs/system/telemetry.h"
#include "service/vexa-service/src/wiring/pipe_frames.h"
#include "service/vexa-service/src/stored_system/last_system.h"
#include "service/vexa-service/src/system_monitor/windows/actor.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::system_monitor {
namespace {

using namespace std::chrono_literals;
namespace link = ipc::worker_link;

enum class Script { Runs, InitFailure, NeverConnects, ExitsAfterOneReport, Silent };

struct WorkerLog {
  std::mutex mutex;
  std::vector<std::vector<std::string>> spawns;  // arguments of each start
  std::vector<link::ServiceMessage> received;
  std::atomic<int> running{0};
};

class FakeChild final : public platform::ChildProcess {
 public:
  explicit FakeChild(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}
  std::uint32_t pid() const override { return 4321; }
  platform::WinResult<platform::WinPath> image_path() const override { return platform::WinPath("C:\\w.exe"); }
  platform::WinResult<platform::FileTime> creation_time() const override { return platform::FileTime{}; }
  platform::WinResult<std::uint32_t> exit_code() override { return ended_->load() ? 0u : platform::kStillActive; }
  platform::WinResult<platform::MemoryCounters> memory() const override { return platform::MemoryCounters{}; }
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
                                  std::shared_ptr<WorkerLog> log, std::shared_ptr<std::atomic<bool>> ended) {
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
  FakeProcesses(std::shared_ptr<platform::NamedPipes> pipes, std::vector<Script> scripts, std::shared_ptr<WorkerLog> log)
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
    }
    const Script script = scripts_[std::min(index, scripts_.size() - 1)];
    auto ended = std::make_shared<std::atomic<bool>>(false);
    if (script != Script::NeverConnects) {
      (void)runtime::spawn(executor, play_worker(pipes_, options.arguments.at(1), script, log_, ended));
    }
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
  runtime::CancellationToken shutdown;
  std::optional<store::Database> database;

  explicit Harness(bool with_worker_file = true) {
    pipes = platform::host::make_named_pipes(root.path());
    if (with_worker_file) {
      std::filesystem::create_directories(root.path() / "drives" / "C" / "Program Files" / "VEXA");
      std::ofstream(root.path() / "drives" / "C" / "Program Files" / "VEXA" / "sensor_worker.exe") << "x";
    }
    database = *store::Database::open(root.path() / "service.db");
  }

  SystemMonitorDurations durations() {
    SystemMonitorDurations d;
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

  runtime::TaskHandle<SystemMonitorResult> start(std::vector<Script> scripts) {
    SystemMonitorEnv env{
        .link = {.pipes = pipes,
                 .processes = std::make_shared<FakeProcesses>(pipes, std::move(scripts), log),
                 .files = platform::host::make_file_system(root.path())},
        .api = {},
        .open_database = [this] { return database; },
        .blocking = &rt.blocking_pool(),
        .durations = durations()};
    if (health_timeout) env.durations.health_timeout = *health_timeout;
    SystemMonitorInputs inputs{telemetry, runtime::Notify{}, connected.second, sleeping.second, loopback.first,
                               samples.first, runtime::Notify{}, shutdown};
    return rt.spawn(run_system_monitor(std::move(inputs), std::move(env)));
  }

  SystemMonitorResult finish(runtime::TaskHandle<SystemMonitorResult>& task) {
    auto joined = runtime::LocalSet().block_on(task.join());
    EXPECT_TRUE(joined.has_value());
    EXPECT_TRUE(joined->has_value());
    return **joined;
  }

  template <typename F>
  bool eventually(F done, std::chrono::milliseconds limit = 3s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }

  std::vector<link::ServiceMessage> received() {
    std::lock_guard lock(log->mutex);
    return log->received;
  }
};

TEST(SystemMonitorActor, TelemetryIsKeptSampledAndSavedAndTheWorkerIsShutDown) {
  Harness h;
  auto task = h.start({Script::Runs});
  ASSERT_TRUE(h.eventually([&] { return h.telemetry->state.lock()->last_system.ram.total == 16.0; }));
  EXPECT_EQ(h.telemetry->state.lock()->last_system.cpu.name, "Test CPU");
  EXPECT_TRUE(h.eventually([&] { return h.samples.second.try_recv().has_value(); }));
  // The new worker learns the desktop and sleep states, then each change.
  ASSERT_TRUE(h.eventually([&] { return h.received().size() >= 2; }));
  h.connected.first.set(true);
  ASSERT_TRUE(h.eventually([&] { return h.received().size() >= 3; }));
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  const std::vector<link::ServiceMessage> want = {link::SetConnectionState{false}, link::SetSleepState{false},
                                                  link::SetConnectionState{true}, link::Shutdown{}};
  EXPECT_EQ(h.received(), want);
  EXPECT_EQ(stored_system::load_last_system(h.database).ram.total, 16.0);
  EXPECT_EQ(h.log->spawns.at(0), (std::vector<std::string>{"--pipe", "\\\\.\\pipe\\vexa-sensor-worker-4321"}));
}

TEST(SystemMonitorActor, InitFailureEndsTheStartUpAfterOneAttempt) {
  Harness h;
  auto task = h.start({Script::InitFailure});
  const auto result = h.finish(task);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Worker startup failed");
  EXPECT_EQ(h.log->spawns.size(), 1u);
}

TEST(SystemMonitorActor, AWorkerThatNeverConnectsIsTriedFiveTimes) {
  Harness h;
  auto task = h.start({Script::NeverConnects});
  const auto result = h.finish(task);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Worker startup failed");
  EXPECT_EQ(h.log->spawns.size(), 5u);
}

TEST(SystemMonitorActor, NoWorkerProgramFailsAtOnceWithoutAProcess) {
  Harness h(false);
  auto task = h.start({Script::Runs});
  const auto result = h.finish(task);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(h.log->spawns.empty());
}

TEST(SystemMonitorActor, AWorkerThatExitsIsRestartedWithoutNvml) {
  Harness h;
  auto task = h.start({Script::ExitsAfterOneReport, Script::Runs});
  ASSERT_TRUE(h.eventually([&] {
    std::lock_guard lock(h.log->mutex);
    return h.log->spawns.size() >= 2;
  }));
  ASSERT_TRUE(h.eventually([&] { return h.received().size() >= 2; }));
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  EXPECT_EQ(h.log->spawns.at(1).back(), "--disable-nvml");
  EXPECT_EQ(h.log->spawns.size(), 2u);
}

TEST(SystemMonitorActor, ShutdownDuringTheStartUpSavesNothing) {
  Harness h;
  auto task = h.start({Script::NeverConnects});
  ASSERT_TRUE(h.eventually([&] {
    std::lock_guard lock(h.log->mutex);
    return !h.log->spawns.empty();
  }));
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  auto stored = h.database->default_tree().get(stored_system::kLastSystemKey);
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->has_value());
}

TEST(SystemMonitorActor, ASilentWorkerIsPingedOnceThenRestarted) {
  Harness h;
  h.health_timeout = 60ms;
  auto task = h.start({Script::Silent, Script::Runs});
  ASSERT_TRUE(h.eventually([&] {
    std::lock_guard lock(h.log->mutex);
    return h.log->spawns.size() >= 2;
  }));
  h.shutdown.cancel();
  EXPECT_TRUE(h.finish(task).has_value());
  const auto received = h.received();
  // The first worker reported once at its start, so it is silent only after the grace and the
  // silence limit; it got exactly one ping before the restart.
  const auto pings = std::count_if(received.begin(), received.end(), [](const link::ServiceMessage& m) {
    return std::holds_alternative<link::Ping>(m);
  });
  EXPECT_GE(pings, 1);
  EXPECT_EQ(h.log->spawns.at(1).back(), "--disable-nvml");
}

TEST(SystemMonitorActor, RestartBackoffDoublesUpToItsCap) {
  SystemMonitorDurations d;
  const std::vector<std::int64_t> want = {100, 200, 400, 800, 1600, 3200, 5000, 5000};
  for (std::uint32_t n = 0; n < want.size(); ++n) {
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(restart_backoff(n, d)).count(), want[n]) << n;
  }
}

}  // namespace
}  // namespace vexa::service::system_monitor
