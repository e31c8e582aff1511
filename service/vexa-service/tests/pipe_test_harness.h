#pragma once
// A running pipe server on a fresh host root, with every actor inbox held by the test (small
// capacities, so tests can fill them), a recorded background start-up reconciliation, a fake
// system telemetry that encodes an empty system snapshot, and millisecond durations. The idle
// limit and the log rate limit count time on `clock` (a manual clock when the options ask for
// one); `desktop_client` says whether the test's own process counts as the desktop program.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/platform/windows/pipe_server.h"
#include "service/vexa-service/tests/pipe_test_client.h"

namespace vexa::service::platform_windows::testing {

struct HarnessOptions {
  std::size_t optimizer_capacity = 8;
  std::size_t vpn_capacity = 8;
  std::size_t actor_capacity = 8;
  bool manual_clock = false;
};

class PipeServerHarness {
 public:
  explicit PipeServerHarness(HarnessOptions options = {})
      : platform_(platform::host::make_platform(root_.path())),
        runtime_(runtime::RuntimeOptions{.name = "pipe-test", .worker_threads = 3}),
        loopback_(kLoopbackQueueCapacity),
        optimizer_(options.optimizer_capacity),
        vpn_(options.vpn_capacity),
        frame_monitor_(options.actor_capacity),
        coordinator_(options.actor_capacity),
        connections_(kCoordinatorConnectionCapacity),
        program_updater_(options.actor_capacity),
        service_control_(options.actor_capacity),
        isolation_(options.actor_capacity),
        clear_isolation_(options.actor_capacity),
        tracked_keys_(options.actor_capacity),
        process_snapshot_(options.actor_capacity),
        connected_(false),
        tracked_watch_(TrackedProcessKeySet{}) {
    if (options.manual_clock) {
      manual_clock = std::make_shared<runtime::ManualClock>();
      clock = manual_clock;
    }
    durations.key_exchange_limit = std::chrono::seconds{2};
    durations.handshake_limit = std::chrono::seconds{2};
    durations.forward_deadline = std::chrono::milliseconds{50};
    durations.recreate_backoff_first = std::chrono::milliseconds{5};
    durations.recreate_backoff_max = std::chrono::milliseconds{40};
    durations.recreate_retry_other = std::chrono::milliseconds{10};
    durations.startup_drain_limit = std::chrono::milliseconds{500};
    connected_rx_.emplace(connected_.subscribe());
    tracked_rx_.emplace(tracked_watch_.subscribe());
  }

  ~PipeServerHarness() {
    shutdown.cancel();
    if (server_.valid()) (void)block_on(runtime_.executor(), server_.join());
    runtime_.shutdown();
  }

  PipeServerInputs make_inputs() {
    return PipeServerInputs{
        .pipes = platform_.pipes,
        .impersonation = platform_.impersonation,
        .blocking = &runtime_.blocking_pool(),
        .shutdown = shutdown,
        .loopback_rx = loopback_.receiver(),
        .loopback_tx = loopback_.sender(),
        .last_replies = last_replies,
        .client_connected = connected_.sender(),
        .attach_system_telemetry =
            [this](runtime::Sender<OutboundFrame> telemetry, const runtime::WatchSender<bool>& connected,
                   codec::ServerEncodeBuffer& buffer) -> std::expected<OutboundFrame, std::string> {
          telemetry_tx_.emplace(std::move(telemetry));
          auto frame = ipc::encode_server_message(buffer, ipc::ServerMessage{ipc::server::SystemUpdate{}});
          if (!frame) return std::unexpected(frame.error().text());
          connected.set(true);
          return std::move(*frame);
        },
        .system_monitor_wake = wake,
        .frame_monitor = frame_monitor_.sender(),
        .optimizer = optimizer_.sender(),
        .program_updater = program_updater_.sender(),
        .vpn = vpn_.sender(),
        .service_control = service_control_.sender(),
        .isolation_settings = isolation_.sender(),
        .clear_isolation = clear_isolation_.sender(),
        .tracked_keys = tracked_keys_.sender(),
        .process_snapshot = process_snapshot_.sender(),
        .tracked_keys_watch = tracked_watch_.sender(),
        .coordinator = coordinator_.sender(),
        .coordinator_connections = connections_.sender(),
        .apply_context_menu = [](const ipc::ContextMenuAction&, bool) -> std::expected<void, ContextMenuApplyError> {
          return {};
        },
        .tick_count_ms = [this] { return tick_ms.load(); },
        .reconcile_background_startup = [this](bool automatic) -> platform::WinResult<bool> {
          {
            std::lock_guard lock(mu_);
            reconciled_.push_back(automatic);
          }
          reconciled_cv_.notify_all();
          return true;
        },
        .is_desktop_program =
            [this](std::uint32_t pid) {
              desktop_asked_for.store(pid);
              return desktop_client.load();
            },
        .pipe_path = std::string(kServicePipePath),
        .durations = durations,
        .clock = clock,
    };
  }

  // Starts the loop; the receivers of the actor inboxes stay with the harness.
  void start() {
    // A named value moved in: g++ 12 destroys a prvalue argument of a coroutine twice.
    auto inputs = make_inputs();
    server_ = runtime_.spawn(pipe_server_loop(std::move(inputs)));
  }

  std::expected<void, PipeServerError> wait_server(std::chrono::milliseconds limit = std::chrono::seconds{5}) {
    auto done = block_on(runtime_.executor(), runtime::with_timeout(limit, server_.join()));
    if (!done) throw std::runtime_error("pipe server did not end");
    return std::move(**done);
  }
  bool server_finished() const { return server_.is_finished(); }

  std::unique_ptr<TestClient> open_client(
      platform::ImpersonationLevel level = platform::ImpersonationLevel::Impersonation) {
    // The server creates its instance asynchronously; retry briefly while the pipe is absent.
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto client = TestClient::open(*platform_.pipes, runtime_.executor(), kServicePipePath, level);
      if (client) return client;
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return nullptr;
  }

  // A client that passed the key exchange and a matching handshake, with the reply read.
  std::unique_ptr<TestClient> connected_client() {
    auto client = open_client();
    if (!client) return nullptr;
    client->key_exchange();
    client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
    if (!client->read_frame()) return nullptr;
    return client;
  }

  std::vector<bool> reconciled() {
    std::lock_guard lock(mu_);
    return reconciled_;
  }
  // The reconciliations once there are at least `count` of them, or after `limit`.
  std::vector<bool> reconciled_within(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    reconciled_cv_.wait_for(lock, limit, [&] { return reconciled_.size() >= count; });
    return reconciled_;
  }

  asio::any_io_executor executor() { return runtime_.executor(); }
  platform::Platform& platform() { return platform_; }
  const std::filesystem::path& root() const { return root_.path(); }

  platform::host::testing::TempRoot root_;
  platform::Platform platform_;
  runtime::Runtime runtime_;
  runtime::Channel<OutboundFrame> loopback_;
  runtime::Channel<OptimizerInboxItem> optimizer_;
  runtime::Channel<ipc::VpnRequest> vpn_;
  runtime::Channel<FrameMonitorInboxItem> frame_monitor_;
  runtime::Channel<CoordinatorRequest> coordinator_;
  runtime::Channel<ConnectionEvent> connections_;
  runtime::Channel<ProgramUpdateNudge> program_updater_;
  runtime::Channel<ipc::client::ServiceControl> service_control_;
  runtime::Channel<ipc::client::BackgroundIsolation> isolation_;
  runtime::Channel<ipc::client::ClearProcessIsolation> clear_isolation_;
  runtime::Channel<std::vector<std::string>> tracked_keys_;
  runtime::Channel<ProcessSnapshotRequest> process_snapshot_;
  runtime::Watch<bool> connected_;
  runtime::Watch<TrackedProcessKeySet> tracked_watch_;

  runtime::CancellationToken shutdown;
  std::optional<runtime::CancellationToken> last_replies;  // unset: nothing waited for at the end
  runtime::Notify wake;
  PipeServerDurations durations;
  std::atomic<std::uint64_t> tick_ms{100'000};
  std::atomic<bool> desktop_client{false};
  std::atomic<std::uint32_t> desktop_asked_for{0};  // the client pid of the last question
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  std::shared_ptr<runtime::ManualClock> manual_clock;  // set with HarnessOptions::manual_clock
  std::optional<runtime::Sender<OutboundFrame>> telemetry_tx_;
  std::optional<runtime::WatchReceiver<bool>> connected_rx_;
  std::optional<runtime::WatchReceiver<TrackedProcessKeySet>> tracked_rx_;

 private:
  runtime::TaskHandle<std::expected<void, PipeServerError>> server_;
  std::mutex mu_;
  std::condition_variable reconciled_cv_;
  std::vector<bool> reconciled_;  // guarded by mu_
};

// The process's log written to a temporary file for the life of the object, for tests that check
// the lines the pipe server writes.
class LogFile {
 public:
  LogFile()
      : path_(std::filesystem::temp_directory_path() / ("vexa-pipe-test-" + std::to_string(::getpid()) + ".log")) {
    std::filesystem::remove(path_);
    log::init(log::Config{.file = path_});
  }
  ~LogFile() {
    log::shutdown();
    std::filesystem::remove(path_);
  }
  std::string text() const {
    (void)log::flush_sync();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool wait_for(const std::string& needle) const {
    for (int i = 0; i < 1000; ++i) {
      if (text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return false;
  }
  // Until `needle` occurs `n` times (or the patience runs out).
  bool wait_for_count(const std::string& needle, std::size_t n) const {
    for (int i = 0; i < 1000; ++i) {
      if (count(needle) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return false;
  }
  std::size_t count(const std::string& needle) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vexa::service::platform_windows::testing
