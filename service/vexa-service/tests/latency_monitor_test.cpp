// The latency monitor task with hand-driven ticks, a TCP table the test fills and a probe starter
// that records the runs it is asked for.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/ipc/server_message.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/latency/monitor.h"
#include "service/vexa-service/tests/latency_fake_tcp_table.h"

namespace vexa::service::latency {
namespace {

using namespace std::chrono_literals;
using platform::Ipv4Address;
using testing::connection;

constexpr std::uint32_t kGamePid = 4242;
constexpr auto kWait = 10s;  // bound of every wait for something that must happen

// Ticks fired by the test.
class ManualTicks final : public TickSource {
 public:
  void fire() { notify_.notify_one(); }
  [[nodiscard]] int resumes() const { return resumes_.load(); }
  void resume() override { ++resumes_; }
  std::optional<std::monostate> poll_tick(const std::shared_ptr<runtime::detail::Parker>& parker) override {
    return event_.poll(parker);
  }
  void forget_tick(runtime::detail::Parker& parker) override { event_.forget(parker); }

 private:
  runtime::Notify notify_;
  runtime::Notify::NotifiedEvent event_ = notify_.on_notified();
  std::atomic<int> resumes_{0};
};

class LatencyMonitorTest : public ::testing::Test {
 protected:
  LatencyMonitorTest() {
    auto [loopback_tx, loopback_rx] = runtime::make_channel<OutboundFrame>(kLoopbackCapacity);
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

  void start(std::optional<platform::WinPath> probe_path = platform::WinPath("C:\\Program Files\\VEXA\\latency_probe.exe")) {
    LatencyMonitorInputs inputs{std::move(*loopback_tx_),
                                std::move(*games_rx_),
                                shutdown_,
                                std::move(probe_path),
                                table_,
                                [runs = *runs_tx_](ProbeRun run) { (void)runs.try_send(std::move(run)); },
                                ticks_};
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
  bool no_report_for(std::chrono::milliseconds quiet) { return !next_report(quiet).has_value(); }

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
  bool ended_within(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!task_.is_finished() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return task_.is_finished();
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{"latency-test", 2}};
  runtime::CancellationToken shutdown_;
  std::shared_ptr<testing::FakeTcpTable> table_ = std::make_shared<testing::FakeTcpTable>();
  std::shared_ptr<ManualTicks> ticks_ = std::make_shared<ManualTicks>();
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
  ticks_->fire();
  EXPECT_TRUE(no_report_for(50ms));
  EXPECT_EQ(table_->reads(), 0);

  send_games({{"blackdesert64", kGamePid}, {"cs2", 99}});
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", std::nullopt}, {"cs2", std::nullopt}}));
  EXPECT_EQ(ticks_->resumes(), 1);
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

  ticks_->fire();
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
  ticks_->fire();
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
  ticks_->fire();
  ASSERT_TRUE(next_run());
  ASSERT_TRUE(next_report());

  ticks_->fire();
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", std::nullopt}}));
  EXPECT_FALSE(next_run(20ms));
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
  for (int tick = 0; tick < 3; ++tick) {
    ticks_->fire();
    EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"cs2", std::nullopt}, {"blackdesert64", std::nullopt}}));
  }
  EXPECT_FALSE(next_run(20ms));
  EXPECT_EQ(table_->reads(), 3);
}

TEST_F(LatencyMonitorTest, RestartedGameStartsAFreshStateAndTheOldPairGoes) {
  table_->set_rows({connection(kGamePid, Ipv4Address{203, 0, 113, 7}, 8889)});
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());
  ticks_->fire();
  auto run = next_run();
  ASSERT_TRUE(run);
  run->state->last_rtt_ms = 30.0f;
  run->state->end_probe();
  ASSERT_TRUE(next_report());
  ticks_->fire();
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", 30.0f}}));
  ASSERT_TRUE(next_run());  // in flight again

  send_games({{"blackdesert64", kGamePid + 1}});
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", std::nullopt}}));
  // The new process has its own connection and its own flag.
  table_->set_rows({connection(kGamePid + 1, Ipv4Address{203, 0, 113, 9}, 8889)});
  ticks_->fire();
  auto fresh = next_run();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->state, run->state);
  EXPECT_EQ(fresh->target, platform::IpAddress(Ipv4Address{203, 0, 113, 9}));
}

TEST_F(LatencyMonitorTest, TableFailureSkipsThatTicksReportOnly) {
  table_->set_rows({connection(kGamePid, Ipv4Address{203, 0, 113, 7}, 8889)});
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());

  table_->grow_before_next_read({connection(5, Ipv4Address{1, 1, 1, 1}, 443)});
  ticks_->fire();
  EXPECT_TRUE(no_report_for(50ms));
  EXPECT_FALSE(next_run(1ms));

  table_->fail_next_size_query(platform::win::kNotSupported);
  ticks_->fire();
  EXPECT_TRUE(no_report_for(50ms));

  ticks_->fire();
  EXPECT_TRUE(next_report());
  EXPECT_TRUE(next_run());
}

TEST_F(LatencyMonitorTest, WithoutAProbeTicksStillReadTheTableAndReportNone) {
  table_->set_rows({connection(kGamePid, Ipv4Address{203, 0, 113, 7}, 8889)});
  start(std::nullopt);
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());
  ticks_->fire();
  EXPECT_EQ(next_report(), (ipc::GameMetricMap{{"blackdesert64", std::nullopt}}));
  EXPECT_EQ(table_->reads(), 1);
  EXPECT_FALSE(next_run(20ms));
}

TEST_F(LatencyMonitorTest, EmptyGamesSetReportsOnceAndStopsTicking) {
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());
  send_games({});
  EXPECT_EQ(next_report(), ipc::GameMetricMap{});
  ticks_->fire();
  EXPECT_TRUE(no_report_for(50ms));
  EXPECT_EQ(table_->reads(), 0);
}

TEST_F(LatencyMonitorTest, ClosedGamesChannelKeepsTheTrackedGamesUntilShutdown) {
  start();
  send_games({{"blackdesert64", kGamePid}});
  ASSERT_TRUE(next_report());
  games_tx_.reset();
  ticks_->fire();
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
  EXPECT_FALSE(ended_within(20ms));
  send_games({{"blackdesert64", kGamePid}});
  EXPECT_TRUE(ended_within(10000ms));
  EXPECT_TRUE(join().has_value());
}

TEST_F(LatencyMonitorTest, ShutdownDuringAReportOnAFullQueueIsSeenAfterThatReport) {
  for (std::size_t i = 0; i + 1 < kLoopbackCapacity; ++i) {
    OutboundFrame filler{6};
    ASSERT_TRUE(loopback_tx_->try_send(std::move(filler)).has_value());
  }
  start();
  send_games({{"blackdesert64", kGamePid}});
  for (int i = 0; i < 10000 && loopback_rx_->size() < kLoopbackCapacity; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(loopback_rx_->size(), kLoopbackCapacity);  // the games set's report took the last place

  // The tick's report now waits for room; the cancellation comes while it waits.
  ticks_->fire();
  for (int i = 0; i < 10000 && table_->reads() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(table_->reads(), 1);
  shutdown_.cancel();
  EXPECT_FALSE(ended_within(50ms));

  ASSERT_TRUE(loopback_rx_->try_recv().has_value());
  EXPECT_TRUE(join().has_value());
  const auto queued = loopback_rx_->drain();
  ASSERT_EQ(queued.size(), kLoopbackCapacity);
  EXPECT_NE(queued.back(), OutboundFrame{6});  // the tick's report went in before the monitor ended
}

// The service's tick source, on the real clock with a short period.
class SteadyTickEvent {
 public:
  using result_type = std::monostate;
  explicit SteadyTickEvent(SteadyTicks& ticks) : ticks_(&ticks) {}
  std::optional<std::monostate> poll(const std::shared_ptr<runtime::detail::Parker>& p) { return ticks_->poll_tick(p); }
  void forget(runtime::detail::Parker& p) { ticks_->forget_tick(p); }

 private:
  SteadyTicks* ticks_;
};

std::chrono::nanoseconds time_to_next_tick(SteadyTicks& ticks) {
  const auto started = std::chrono::steady_clock::now();
  auto waiting = runtime::wait(SteadyTickEvent(ticks));
  EXPECT_TRUE(runtime::LocalSet().block_on(std::move(waiting)).has_value());
  return std::chrono::steady_clock::now() - started;
}

TEST(LatencySteadyTicks, TickIsDueAtOnceOnResumeThenEveryPeriodAndMissedTicksAreSkipped) {
  constexpr auto kPeriod = 200ms;
  SteadyTicks ticks(kPeriod);
  std::this_thread::sleep_for(kPeriod * 2);  // idle, as while no game runs
  ticks.resume();
  EXPECT_LT(time_to_next_tick(ticks), 150ms);
  EXPECT_GE(time_to_next_tick(ticks), 120ms);
  std::this_thread::sleep_for(kPeriod * 2 + 50ms);  // a report held up past two ticks
  EXPECT_LT(time_to_next_tick(ticks), 150ms);
  EXPECT_GE(time_to_next_tick(ticks), 120ms);  // no catching up back to back
}

}  // namespace
}  // namespace vexa::service::latency
