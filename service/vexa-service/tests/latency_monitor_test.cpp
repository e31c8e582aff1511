// The latency monitor task on a manual clock, with a TCP table the test fills and a probe starter
// that records the runs it is asked for. When tracking starts a tick is due at once; later ticks
// come when the test advances the clock by the tick period.
#include <chrono>

#include <gtest/gtest.h>

#include "common/ipc/server_message.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/latency/monitor.h"
#include "service/vexa-service/src/latency/tcp_endpoints.h"
#include "service/vexa-service/tests/latency_fake_tcp_table.h"

namespace vexa::service::latency {
namespace {

using namespace std::chrono_literals;
using platform::Ipv4Address;
using testing::connection;

constexpr std::uint32_t kGamePid = 4242;
constexpr auto kWait = 10s;  // bound of every wait for something that must happen

class LatencyMonitorTest : public ::testing::Test {
 protected:
  LatencyMonitorTest() {
    auto [loopback_tx, loopback_rx] = runtime::make_channel<OutboundFrame>(kLoopbackQueueCapacity);
    loopback_rx_.emplace(std::move(loopback_rx));
    loopback_tx_.emplace(std::move(loopback_tx));
    auto [games_tx, games_rx] = runtime::make_channel<GamesSet>(kLatencyGamesCapacity);
    games_tx_.emplace(std::move(games_tx));
    games_rx_.emplace(std::move(games_rx));
    auto [runs_tx, runs_rx] = runtime::make_channel<ProbeRun>(64);
    runs_tx_.emplace(std::move(runs_tx));
    runs_rx_.emplace(std::move(runs_rx));
  }
  ~LatencyMonitorTest() override {
    shutdown_.cancel();
    if (task_.valid()) (void)join();
  }

  void start(
      std::optional<platform::WinPath> probe_path = platform::WinPath("C:\\Program Files\\VEXA\\latency_probe.exe")) {
    LatencyMonitorInputs inputs{
        .loopback = std::move(*loopback_tx_),
        .games = std::move(*games_rx_),
        .shutdown = shutdown_,
        .probe_path = std::move(probe_path),
        .tcp_table = table_,
        .blocking = &rt_.blocking_pool(),
        .start_probe = [runs = *runs_tx_](ProbeRun run) { (void)runs.try_send(std::move(run)); },
        .clock = clock_,
        .tick_period = kTickPeriod};
    loopback_tx_.reset();
    games_rx_.reset();
    auto monitor = run_latency_monitor(std::move(inputs));
    task_ = rt_.spawn(std::move(monitor));
  }

  void send_games(GamesSet games) {
    auto sending = games_tx_->send(std::move(games));
    ASSERT_TRUE(runtime::LocalSet().block_on(std::move(sending)).has_value());
  }

  // The next report's values, or nothing when none came within `within`.
  std::optional<ipc::GameMetricMap> next_report(std::chrono::nanoseconds within = kWait) {
    auto waiting = runtime::with_timeout(within, loopback_rx_->on_recv());
    auto got = runtime::LocalSet().block_on(std::move(waiting));
    if (!got || !got->has_value()) return std::nullopt;
    auto message = ipc::decode_server_message(***got);
    if (!message) return std::nullopt;
    return std::get<ipc::game_metric::GameLatency>(std::get<ipc::server::LatencyOrFps>(*message).metrics).latency_ms;
  }
  // The next tick falls due.
  void tick() { clock_->advance(kTickPeriod); }
  // The monitor has handled what woke it and waits for its next tick again.
  void settled() {
    auto waiting = runtime::with_timeout(kWait, clock_->on_waiting(1));
    auto got = runtime::LocalSet().block_on(std::move(waiting));
    ASSERT_TRUE(got && got->has_value()) << "the monitor did not wait for its next tick again";
  }

  std::optional<ProbeRun> next_run(std::chrono::nanoseconds within = kWait) {
    auto waiting = runtime::with_timeout(within, runs_rx_->on_recv());
    auto got = runtime::LocalSet().block_on(std::move(waiting));
    if (!got || !got->has_value()) return std::nullopt;
    return std::move(***got);
  }

  runtime::TaskResult<void> join() {
    auto joining = task_.join();
    auto joined = runtime::LocalSet().block_on(std::move(joining));
    if (!joined) return std::unexpected(joined.error());
    return *joined;
  }
  // The task's result, taken when it ends within kWait; nothing when it is still running then.
  std::optional<runtime::TaskResult<void>> ended() {
    auto ending = runtime::with_timeout(kWait, task_.on_done());
    auto got = runtime::LocalSet().block_on(std::move(ending));
    if (!got || !got->has_value()) return std::nullopt;
    return std::move(**got);
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{"latency-test", 2}};
  runtime::CancellationToken shutdown_;
  std::shared_ptr<testing::FakeTcpTable> table_ = std::make_shared<testing::FakeTcpTable>();
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::optional<runtime::Sender<OutboundFrame>> loopback_tx_;
  std::optional<runtime::Receiver<OutboundFrame>> loopback_rx_;
  std::optional<runtime::Sender<GamesSet>> games_tx_;
  std::optional<runtime::Receiver<GamesSet>> games_rx_;
  std::optional<runtime::Sender<ProbeRun>> runs_tx_;
  std::optional<runtime::Receiver<ProbeRun>> runs_rx_;
  runtime::TaskHandle<void> task_;
};

TEST_F(LatencyMonitorTest, WithoutGamesNothingTicksUntilTheFirstGamesSetIsReportedAtOnce) {
  start();
  clock_->advance(kTickPeriod * 3);  // idle: no tick falls due
  send_games({{"blackdesert64", kGamePid}, {"cs2", 99}});
  const ipc::GameMetricMap none{{"blackdesert64", std::nullopt}, {"cs2", std::nullopt}};
  EXPECT_EQ(next_report(), none);  // the games set's own report
  EXPECT_EQ(next_report(), none);  // the tick due at once
  settled();
  EXPECT_EQ(table_->reads(), 1);
  EXPECT_EQ(clock_->next_wake(), clock_->now() + kTickPeriod);
}

TEST_F(LatencyMonitorTest, TickProbesTheFirstServerPortConnectionAndReportsTheValueLater) {
  table_->set_rows({
      connection(kGamePid, Ipv4Address{93, 184, 216, 34}, 80),
      connection(7, Ipv4Address{198, 51, 100, 1}, 8889),
      connection(kGamePid, Ipv4Address{203, 0, 113, 7}, 8889),
      connection(kGamePid, Ipv4Address{203, 0, 113, 8}, 8889),
  });
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());

  auto run = next_run();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->target, platform::IpAddress(Ipv4Address{203, 0, 113, 7}));
  EXPECT_EQ(run->port, 8889);
  EXPECT_EQ(run->mode, ProbeMode::Tcp);
  EXPECT_EQ(run->probe_path, platform::WinPath("C:\\Program Files\\VEXA\\latency_probe.exe"));
  EXPECT_TRUE(run->state->in_flight.load());
  // The run is still going when the tick reports.
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", std::nullopt}}));

  run->state->last_rtt_ms = 42.5f;
  run->state->end_probe();
  tick();
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", 42.5f}}));
  auto second = next_run();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->state, run->state);
}

TEST_F(LatencyMonitorTest, GameWithARunInFlightGetsNoSecondRun) {
  table_->set_rows({connection(kGamePid, Ipv4Address{203, 0, 113, 7}, 8889)});
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());
  ASSERT_TRUE(next_run());
  ASSERT_TRUE(next_report());

  tick();
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", std::nullopt}}));
  EXPECT_EQ(runs_rx_->size(), 0u);  // a run is started before the tick's report
}

TEST_F(LatencyMonitorTest, GamesOutsideTheTableOrWithoutAServerConnectionAreNeverProbed) {
  table_->set_rows({
      connection(1, Ipv4Address{203, 0, 113, 7}, 8889),  // cs2 talks to port 8889, but is not in the table
      connection(kGamePid, Ipv4Address{203, 0, 113, 7}, 443),
      connection(kGamePid, Ipv4Address{0, 0, 0, 0}, 0, platform::TcpState::Listen),
  });
  start();
  send_games({{"cs2", 1}, {"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());
  for (int ticks = 0; ticks < 3; ++ticks) {
    if (ticks > 0) tick();
    EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"cs2", std::nullopt}, {"blackdesert64", std::nullopt}}));
  }
  EXPECT_EQ(runs_rx_->size(), 0u);
  EXPECT_EQ(table_->reads(), 3);
}

TEST_F(LatencyMonitorTest, RestartedGameStartsAFreshStateAndTheOldPairGoes) {
  table_->set_rows({connection(kGamePid, Ipv4Address{203, 0, 113, 7}, 8889)});
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());
  auto run = next_run();
  ASSERT_TRUE(run);
  run->state->last_rtt_ms = 30.0f;
  run->state->end_probe();
  ASSERT_TRUE(next_report());
  tick();
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", 30.0f}}));
  ASSERT_TRUE(next_run());  // in flight again

  send_games({{"blackdesert64", kGamePid + 1}});
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", std::nullopt}}));
  // The new process has its own connection and its own flag.
  table_->set_rows({connection(kGamePid + 1, Ipv4Address{203, 0, 113, 9}, 8889)});
  tick();
  auto fresh = next_run();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->state, run->state);
  EXPECT_EQ(fresh->target, platform::IpAddress(Ipv4Address{203, 0, 113, 9}));
}

TEST_F(LatencyMonitorTest, TableFailureSkipsThatTicksReportOnly) {
  table_->set_rows({connection(kGamePid, Ipv4Address{203, 0, 113, 7}, 8889)});
  table_->grow_before_reads({connection(5, Ipv4Address{1, 1, 1, 1}, 443)}, kTcpTableReadAttempts);
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());

  // The tick due at once finds the table grown between its two calls on every attempt.
  settled();
  EXPECT_EQ(table_->reads(), kTcpTableReadAttempts);
  EXPECT_EQ(loopback_rx_->size(), 0u);
  EXPECT_EQ(runs_rx_->size(), 0u);

  table_->fail_next_size_query(platform::win::kNotSupported);
  tick();
  settled();
  EXPECT_EQ(table_->reads(), kTcpTableReadAttempts + 1);
  EXPECT_EQ(loopback_rx_->size(), 0u);

  tick();
  EXPECT_TRUE(next_report());
  EXPECT_TRUE(next_run());
}

TEST_F(LatencyMonitorTest, WithoutAProbeTicksStillReadTheTableAndReportNone) {
  table_->set_rows({connection(kGamePid, Ipv4Address{203, 0, 113, 7}, 8889)});
  start(std::nullopt);
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", std::nullopt}}));
  EXPECT_EQ(table_->reads(), 1);
  EXPECT_EQ(runs_rx_->size(), 0u);
}

TEST_F(LatencyMonitorTest, EmptyGamesSetReportsOnceAndStopsTicking) {
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());
  ASSERT_TRUE(next_report());  // the tick due at once
  send_games({});
  EXPECT_EQ(next_report(), ipc::GameMetricMap{});
  // The wait that took the games set has let go of its tick, and no later wait takes one.
  EXPECT_EQ(clock_->waiting(), 0u);
  tick();
  EXPECT_EQ(clock_->waiting(), 0u);
  EXPECT_EQ(table_->reads(), 1);
}

TEST_F(LatencyMonitorTest, ClosedGamesChannelKeepsTheTrackedGamesUntilShutdown) {
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());
  games_tx_.reset();
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", std::nullopt}}));
  tick();
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", std::nullopt}}));
  shutdown_.cancel();
  EXPECT_TRUE(join().has_value());
}

TEST_F(LatencyMonitorTest, EndsOnShutdownAndWhenTheQueuesReceiverIsGone) {
  start();
  shutdown_.cancel();
  EXPECT_TRUE(join().has_value());
}

TEST_F(LatencyMonitorTest, EndsWhenTheNextReportFindsTheQueuesReceiverGone) {
  start();
  loopback_rx_.reset();
  EXPECT_FALSE(task_.is_finished());  // nothing to report yet, so nothing tells it
  send_games({{"blackdesert64", kGamePid}});
  const auto result = ended();
  ASSERT_TRUE(result.has_value()) << "the monitor did not end";
  EXPECT_TRUE(result->has_value());
}

TEST_F(LatencyMonitorTest, ShutdownDuringAReportOnAFullQueueIsSeenAfterThatReport) {
  for (std::size_t i = 0; i + 1 < kLoopbackQueueCapacity; ++i) {
    OutboundFrame filler{6};
    ASSERT_TRUE(loopback_tx_->try_send(std::move(filler)).has_value());
  }
  start();
  send_games({{"blackdesert64", kGamePid}});
  // The games set's report took the last place; the tick due at once has read the table and its
  // report now waits for room. The cancellation comes while it waits.
  ASSERT_TRUE(table_->wait_for_reads(1, kWait));
  ASSERT_EQ(loopback_rx_->size(), kLoopbackQueueCapacity);
  shutdown_.cancel();
  EXPECT_FALSE(task_.is_finished());

  ASSERT_TRUE(loopback_rx_->try_recv().has_value());
  EXPECT_TRUE(join().has_value());
  const auto queued = loopback_rx_->drain();
  ASSERT_EQ(queued.size(), kLoopbackQueueCapacity);
  EXPECT_NE(queued.back(), OutboundFrame{6});  // the tick's report went in before the monitor ended
}

TEST_F(LatencyMonitorTest, TicksMissedWhileAReportWaitsForRoomAreNotCaughtUp) {
  for (std::size_t i = 0; i + 1 < kLoopbackQueueCapacity; ++i) {
    OutboundFrame filler{6};
    ASSERT_TRUE(loopback_tx_->try_send(std::move(filler)).has_value());
  }
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(table_->wait_for_reads(1, kWait));  // the tick due at once waits for room
  clock_->advance(kTickPeriod * 2 + 1s);          // two more ticks fall due meanwhile
  (void)loopback_rx_->drain();

  // One late tick, then the rhythm from there: no second tick back to back.
  EXPECT_TRUE(next_report());
  EXPECT_TRUE(next_report());
  settled();
  EXPECT_EQ(table_->reads(), 2);
  EXPECT_EQ(clock_->next_wake(), clock_->now() + kTickPeriod);
}

}  // namespace
}  // namespace vexa::service::latency
