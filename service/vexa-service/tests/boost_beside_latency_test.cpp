// A game's start sets the latency monitor's first tick going, and with it a read of the TCP table,
// which on this machine walks every open file of every process. The game's boost must not wait
// behind that walk: here the table read stays blocked until the test lets it go, and the
// process-mask coordinator, started as the service starts it on the same runtime, must apply and
// answer the game's mask while the read is still blocked.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "common/ipc/server_message.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/latency/monitor.h"
#include "service/vexa-service/src/main/actors.h"
#include "service/vexa-service/tests/process_mask_fakes.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kGamePid = 40;
constexpr std::uint64_t kEpoch = 1;
// Bounds waits for what must happen, only so that a failure ends the test.
constexpr auto kWait = 60s;

// A TCP table whose size query blocks until `release`; `wait_entered` waits for the first query.
class HeldTcpTable final : public platform::TcpTable {
 public:
  bool wait_entered(std::chrono::nanoseconds within) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  [[nodiscard]] bool released() const {
    std::lock_guard lock(mu_);
    return released_;
  }

  platform::WinResult<std::uint32_t> required_size(platform::AddressFamily family) override {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    return platform::tcp_table_bytes(family, 0);
  }
  platform::WinResult<std::vector<platform::TcpRow>> read(platform::AddressFamily, std::uint32_t) override {
    return std::vector<platform::TcpRow>{};
  }
  platform::WinResult<void> set_entry(const platform::TcpRow&) override { return {}; }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

// Whether the frames sent so far answer `operation` as applied; nothing when they do not answer it.
std::optional<bool> answered_applied(runtime::Receiver<OutboundFrame>& frames, std::uint64_t operation) {
  for (;;) {
    auto waiting = runtime::with_timeout(kWait, frames.on_recv());
    auto got = runtime::LocalSet().block_on(std::move(waiting));
    if (!got || !got->has_value() || !**got) return std::nullopt;
    auto message = ipc::decode_server_message(***got);
    if (!message) continue;
    const auto* result = std::get_if<ipc::server::MaskOperationResult>(&*message);
    if (result == nullptr || result->result.operation_id != operation) continue;
    return result->result.status == ipc::MaskOperationStatus::Applied;
  }
}

struct RuntimeCase {
  const char* name;
  runtime::RuntimeOptions options;
};

TEST(BoostBesideLatencyMonitor, GameGetsItsMaskWhileTheTcpTableReadIsStillBlocked) {
  const RuntimeCase cases[] = {
      {"one worker", {.name = "boost-one", .worker_threads = 1}},
      // The service's workers, with neither of the runtime's periods ever passing: no second
      // worker is let in for a held-up one.
      {"the service's workers",
       {.name = "boost-two",
        .worker_threads = runtime::kProgramWorkerThreads,
        .worker_watch = 1h,
        .queued_behind = 1h}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::Runtime rt(c.options);
    runtime::CancellationToken shutdown;
    auto table = std::make_shared<HeldTcpTable>();

    auto [latency_tx, latency_rx] = runtime::make_channel<OutboundFrame>(kLoopbackQueueCapacity);
    auto [games_tx, games_rx] = runtime::make_channel<latency::GamesSet>(kLatencyGamesCapacity);
    // Named and moved: g++ 12 destroys a prvalue argument of a coroutine twice.
    latency::LatencyMonitorInputs inputs{.loopback = std::move(latency_tx),
                                         .games = std::move(games_rx),
                                         .shutdown = shutdown,
                                         .probe_path = platform::WinPath("C:\\Program Files\\VEXA\\latency_probe.exe"),
                                         .tcp_table = table,
                                         .blocking = &rt.blocking_pool(),
                                         .start_probe = [](latency::ProbeRun) {},
                                         .clock = runtime::steady_clock(),
                                         .tick_period = latency::kTickPeriod};
    auto monitor = rt.spawn(latency::run_latency_monitor(std::move(inputs)));

    auto [answers_tx, answers_rx] = runtime::make_channel<OutboundFrame>(kLoopbackQueueCapacity);
    auto coordinator = start_process_mask_coordinator(
        rt, std::move(answers_tx), shutdown,
        process_masks::CoordinatorPlatform{std::make_shared<process_masks::testing::FakeOpener>(),
                                           std::make_shared<process_masks::testing::FakeIdentity>(),
                                           std::make_shared<process_masks::testing::FakeCpu>()},
        runtime::steady_clock());

    // The game starts: the monitor's first tick reads the table, and the read blocks.
    latency::GamesSet games{{"quake3", kGamePid}};
    auto sending = games_tx.send(std::move(games));
    ASSERT_TRUE(runtime::LocalSet().block_on(std::move(sending)).has_value());
    ASSERT_TRUE(table->wait_entered(kWait)) << "the monitor's tick did not read the table";

    // The desktop asks for the game's boost.
    ASSERT_TRUE(coordinator.connections.try_send(ConnectionEvent{ConnectionEvent::Kind::Connected, kEpoch}));
    ASSERT_TRUE(coordinator.requests.try_send(
        process_masks::request::SetGameMask{.requested_mask_low = 0x1,
                                            .kind = process_masks::MaskKind::Affinity,
                                            .executable = "quake3",
                                            .operation_id = 7,
                                            .connection_epoch = kEpoch,
                                            .pid = kGamePid,
                                            .requester = {std::string(process_masks::testing::kUser), false}}));
    EXPECT_EQ(answered_applied(answers_rx, 7), std::optional<bool>(true));
    EXPECT_FALSE(table->released()) << "the mask was answered only after the table read ended";

    table->release();
    shutdown.cancel();
    auto monitor_end = monitor.join();
    EXPECT_TRUE(runtime::LocalSet().block_on(std::move(monitor_end)).has_value());
    auto coordinator_end = coordinator.task.join();
    EXPECT_TRUE(runtime::LocalSet().block_on(std::move(coordinator_end)).has_value());
  }
}

}  // namespace
}  // namespace vexa::service
