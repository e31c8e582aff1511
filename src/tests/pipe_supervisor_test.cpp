// The supervisor's restart decisions over scripted connection outcomes, on a manual clock: the
// back-off schedule, its resets, and the outcomes that end the program or the supervisor.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <functional>

#include "src/pipe_handler/pipe_client.h"
#include "src/router/default_dispatcher.h"

namespace vexa::app::pipe_handler {
namespace {

using namespace std::chrono_literals;
using Kind = ConnectionOutcome::Kind;

struct Run {
  std::vector<runtime::Clock::duration> starts;  // connection starts, from the test's beginning
  int exit_requests = 0;
  int stop_waits = 0;
  bool finished = false;
};

// Runs the supervisor until it ends; `script` gives each connection's outcome and how long it
// ran; the clock jumps to every wait the supervisor makes.
Run supervise_script(std::vector<std::pair<ConnectionOutcome, runtime::Clock::duration>> script,
                     std::function<asio::awaitable<void>()> update_abandoned = {}) {
  // The clock outlives the io_context, whose pending waits still refer to it when it goes.
  auto clock = std::make_shared<runtime::ManualClock>();
  asio::io_context io;
  PipeClientContext context;
  context.clock = clock;
  const auto begin = clock->now();
  Run run;
  std::size_t next = 0;
  SupervisorHooks hooks{
      .run_one = [&]() -> asio::awaitable<ConnectionOutcome> {
        run.starts.push_back(clock->now() - begin);
        if (next >= script.size()) co_return ConnectionOutcome::stopped(true);
        auto [outcome, lasted] = script[next++];
        clock->advance(lasted);
        co_return outcome;
      },
      .wait_for_stop = [&]() -> asio::awaitable<void> {
        ++run.stop_waits;
        co_return;
      },
      .request_exit = [&] { ++run.exit_requests; },
      .wait_update_abandoned = std::move(update_abandoned),
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await supervise(context, std::move(hooks));
        run.finished = true;
        io.stop();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (!run.finished) {
          co_await clock->until_waiting();
          if (auto due = clock->next_wake()) clock->advance(*due - clock->now());
        }
      },
      asio::detached);
  io.run_for(std::chrono::seconds(10));
  return run;
}

TEST(PipeSupervisor, QuickFailuresRestartAtOnceThenWaitOneTwoFourSecondsUpToSixty) {
  std::vector<std::pair<ConnectionOutcome, runtime::Clock::duration>> script(
      9, {ConnectionOutcome::failed("service closed the pipe"), 0s});
  const auto run = supervise_script(script);
  ASSERT_TRUE(run.finished);
  const std::vector<runtime::Clock::duration> want = {0s, 0s, 1s, 3s, 7s, 15s, 31s, 63s, 123s, 183s};
  EXPECT_EQ(run.starts, want);
  EXPECT_EQ(run.stop_waits, 9);
  EXPECT_EQ(run.exit_requests, 0);
}

TEST(PipeSupervisor, AConnectionThatRanFiveMinutesRestartsAtOnce) {
  const auto run = supervise_script({{ConnectionOutcome::failed("a"), 0s},
                                     {ConnectionOutcome::failed("b"), 0s},
                                     {ConnectionOutcome::failed("c"), 300s},
                                     {ConnectionOutcome::failed("d"), 0s}});
  ASSERT_TRUE(run.finished);
  // b waits 1 s; c ran 300 s, so its restart was 300 s ago: no wait, and d is again the first
  // step of the schedule.
  const std::vector<runtime::Clock::duration> want = {0s, 0s, 1s, 301s, 302s};
  EXPECT_EQ(run.starts, want);
}

TEST(PipeSupervisor, OutcomesThatEndTheSupervisor) {
  struct Case {
    const char* name;
    ConnectionOutcome outcome;
    bool updating;
    int exit_requests;
  };
  const Case kCases[] = {
      {"token", ConnectionOutcome::stopped(true), false, 0},
      {"service went away", ConnectionOutcome::stopped(false), false, 1},
      {"service went away during an update", ConnectionOutcome::stopped(false), true, 0},
      {"protocol mismatch", ConnectionOutcome::protocol_mismatch({"1.2.3", "a", "b", "1.2.3", "c", "b"}), false, 1},
      {"failure during an update", ConnectionOutcome::failed("x"), true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    update_in_progress_flag().store(c.updating);
    const auto run = supervise_script({{c.outcome, 0s}, {ConnectionOutcome::failed("never"), 0s}});
    update_in_progress_flag().store(false);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.starts.size(), 1u);
    EXPECT_EQ(run.exit_requests, c.exit_requests);
  }
}

// An update whose install failed is abandoned: the supervisor that stopped for it connects again.
TEST(PipeSupervisor, AnAbandonedUpdateReconnects) {
  for (const auto& outcome : {ConnectionOutcome::stopped(false), ConnectionOutcome::failed("x")}) {
    update_in_progress_flag().store(true);
    int waited = 0;
    const auto run = supervise_script({{outcome, 0s}}, [&]() -> asio::awaitable<void> {
      ++waited;
      update_in_progress_flag().store(false);  // what `update_failed` does
      co_return;
    });
    update_in_progress_flag().store(false);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(run.exit_requests, 0);
    EXPECT_EQ(run.starts.size(), 2u) << "connected again once the update was abandoned";
  }
}

TEST(PipeSupervisor, AServiceStopTheVpnWatchdogAnnouncedIsRecoveredLikeAFailure) {
  expect_watchdog_service_stop();
  const auto run = supervise_script({{ConnectionOutcome::stopped(false), 0s}});
  clear_watchdog_service_stop();
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_requests, 0);
  EXPECT_EQ(run.stop_waits, 1);
  // Reconnected at once (the script's end stops it from inside).
  EXPECT_EQ(run.starts.size(), 2u);
}

}  // namespace
}  // namespace vexa::app::pipe_handler
