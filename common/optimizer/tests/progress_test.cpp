// Progress of the optimizer's actions: the pass's plan and pause, the health actions' phases.

#include "common/optimizer/progress.h"

#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/runtime/local_set.h"

namespace vexa::optimizer {
namespace {

using namespace std::chrono_literals;

RandomBits constant_bits(std::uint32_t value) {
  return [value] { return value; };
}

TEST(ProgressPlan, FourteenNonNegativeStepsSummingToNinetyFive) {
  std::mt19937 seeded(7);
  struct Case {
    const char* name;
    RandomBits random;
  };
  const Case cases[] = {
      {"all_zero", constant_bits(0)},          // 13 equal checkpoints at 0: zero steps still count
      {"all_max", constant_bits(0xFFFFFFFF)},  // just below 95, never 95 or above
      {"seeded", [&] { return static_cast<std::uint32_t>(seeded()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgressPlan plan = build_progress_plan(c.random);
    ASSERT_EQ(plan.size(), 14u);
    for (const float step : plan) EXPECT_GE(step, 0.0F);
    EXPECT_NEAR(std::accumulate(plan.begin(), plan.end(), 0.0), 95.0, 1e-3);
  }
  const ProgressPlan zeros = build_progress_plan(constant_bits(0));
  EXPECT_EQ(zeros[0], 0.0F);
  EXPECT_EQ(zeros[13], 95.0F);
}

// Runs a pause on its own thread, so the test can move the clock while it waits.
struct PauseRun {
  runtime::ManualClock clock;
  runtime::CancellationToken cancel;
  std::atomic<bool> done{false};
  std::thread thread;

  void start(RandomBits random) {
    thread = std::thread([this, random = std::move(random)] {
      pause_with_cancellation(cancel, clock, PauseDurations{}, random);
      done = true;
    });
  }
  void wait_until_waiting() {
    while (clock.waiting() == 0 && !done) std::this_thread::yield();
  }
  ~PauseRun() {
    if (thread.joinable()) {
      cancel.cancel();
      thread.join();
    }
  }
};

TEST(PauseWithCancellation, LastsTheDrawnTimeInSlices) {
  PauseRun run;
  run.start(constant_bits(1234));  // 1000 + 1234 % 4000 = 2234 ms
  auto waited = 0ms;
  while (!run.done) {
    run.wait_until_waiting();
    if (run.done) break;
    const auto wake = run.clock.next_wake();
    ASSERT_TRUE(wake.has_value());
    const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - run.clock.now());
    EXPECT_LE(slice, 200ms);
    run.clock.advance(slice);
    waited += slice;
  }
  run.thread.join();
  EXPECT_EQ(waited, 2234ms);
}

TEST(PauseWithCancellation, EndsOnCancellationWithoutTheClockMoving) {
  PauseRun run;
  run.start(constant_bits(3999));
  run.wait_until_waiting();
  run.cancel.cancel();
  run.thread.join();
  EXPECT_TRUE(run.done);

  PauseRun already;
  already.cancel.cancel();
  already.start(constant_bits(0));
  already.thread.join();
  EXPECT_TRUE(already.done);
}

struct PhaseCase {
  const char* name;
  float span;
  std::vector<float> targets;
  std::vector<float> sent;
  float final_current;
};

TEST(ProgressPhase, SendsTheShareOfItsSpanOnlyWhenMovingForward) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const PhaseCase cases[] = {
      {"steps", 50, {20, 60, 100}, {10, 20, 20}, 100},
      {"backwards_and_repeat", 50, {40, 40, 10}, {20}, 40},
      {"past_100", 50, {80, 150}, {40, 10}, 100},
      {"not_a_number", 50, {nan, 20}, {10}, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = runtime::make_channel<ActionProgressEvent>(16);
    runtime::LocalSet set;
    auto result = set.block_on([&]() -> asio::awaitable<float> {
      ProgressPhase phase = co_await begin_progress_phase(tx, ipc::ActionStage::ComponentStoreCleanup, c.span);
      for (const float target : c.targets) EXPECT_TRUE(co_await advance_progress_to(phase, target));
      co_return phase.current;
    }());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.final_current);
    const auto events = rx.drain();
    ASSERT_EQ(events.size(), c.sent.size() + 1);
    EXPECT_EQ(events[0], ActionProgressEvent::stage_entered(ipc::ActionStage::ComponentStoreCleanup));
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(events[i + 1].kind, ActionProgressEvent::Kind::Progress);
      EXPECT_FLOAT_EQ(events[i + 1].increment, c.sent[i]);
    }
  }
}

TEST(ProgressPhase, ReportsAGoneReceiverAndStillMoves) {
  auto [tx, rx] = runtime::make_channel<ActionProgressEvent>(4);
  runtime::LocalSet set;
  auto result = set.block_on([&]() -> asio::awaitable<std::pair<bool, float>> {
    ProgressPhase phase = co_await begin_progress_phase(tx, ipc::ActionStage::SystemFileScan, 30);
    rx.close();
    const bool moved = co_await advance_progress_to(phase, 50);
    const bool idle = co_await advance_progress_to(phase, 50);
    EXPECT_FALSE(idle);
    co_return std::pair{moved, phase.current};
  }());
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->first);
  EXPECT_EQ(result->second, 50);
}

TEST(PassSends, IgnoreAClosedChannel) {
  auto [tx, rx] = runtime::make_channel<float>(1);
  send_increment_blocking(tx, 1.5F);
  EXPECT_EQ(rx.drain(), std::vector<float>{1.5F});
  rx.close();
  send_increment_blocking(tx, 2.0F);  // returns, nothing waits for room that never comes
}

}  // namespace
}  // namespace vexa::optimizer
