// The background isolation policy actor: its triggers, jobs, staleness, retries and what reaches
// the process-mask coordinator.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <asio.hpp>

#include "service/vexa-service/src/background_control/isolation/actor.h"
#include "service/vexa-service/tests/isolation_fakes.h"

namespace vexa::service::background_control::isolation {
namespace {

using process_masks::CoordinatorRequest;
using process_masks::request::ApplyBackgroundIsolation;
using testing::FakeIsolationPlatform;
using testing::game;
using testing::ids_of_processors;
using testing::inventory;
using testing::observed;

// Holds the opposite end of every channel the actor uses and drives it on one io_context by hand.
// The actor advances only while a test polls or runs io_, so inputs sent between two polls are all
// waiting when it next wakes, and no test needs to sleep.
class IsolationActorTest : public ::testing::Test {
 protected:
  IsolationActorTest() {
    platform_->layouts = {{"CCD 0", ids_of_processors(0, 7)}, {"CCD 1", ids_of_processors(8, 15)}};
    // The game's pid 100 sits on processors 0 to 7, the whole of CCD 0, which leaves CCD 1 for the
    // isolated processes.
    platform_->placements[100] = placement::CpuSets{ids_of_processors(0, 7)};
  }

  void start() {
    PlanRunner runner = [this](std::function<std::optional<IsolationPlan>()> compute)
        -> asio::awaitable<std::expected<std::optional<IsolationPlan>, std::string>> {
      // Counted before the gate, so a computation that is still blocked already shows in
      // computations_.
      ++computations_;
      if (gated_) (void)co_await gate_.second.recv();
      co_return compute();
    };
    // Several receivers are moved out of the fixture here, so start() can be called only once per
    // test. The platform stays shared, which lets a test change its answers while the actor is
    // running.
    IsolationActorInputs inputs{.games = games_.second,
                                .processes = processes_.second,
                                .platform = platform_,
                                .settings = std::move(settings_.second),
                                .tracked_keys = std::move(keys_.second),
                                .clear_requests = std::move(clears_.second),
                                .coordinator = coordinator_.first,
                                .shutdown = shutdown_,
                                .runner = std::move(runner)};
    task_ = asio::co_spawn(io_, background_isolation_actor(std::move(inputs)), asio::use_future);
    // Runs the actor up to its first wait, before any input has been sent.
    io_.poll();
  }

  // Polls first so that pending inputs take effect, then empties the queue. Each call therefore
  // returns only what was sent since the previous one, and tests also call it just to discard
  // earlier requests.
  std::vector<CoordinatorRequest> sent() {
    io_.poll();
    std::vector<CoordinatorRequest> out;
    while (auto r = coordinator_.second.try_recv()) out.push_back(std::move(*r));
    return out;
  }
  // Drops requests of other kinds, so a test that checks the order between kinds has to use
  // sent().
  std::vector<ApplyBackgroundIsolation> plans() {
    std::vector<ApplyBackgroundIsolation> out;
    for (auto& r : sent())
      if (auto* plan = std::get_if<ApplyBackgroundIsolation>(&r)) out.push_back(std::move(*plan));
    return out;
  }

  void settings(BackgroundIsolationPreset preset, std::vector<std::string> processes = {}) {
    ASSERT_TRUE(settings_.first.try_send(ipc::client::BackgroundIsolation{preset, std::move(processes), {}, {}, {}}));
  }
  // Pid 100 appears both in the process list and among the games. Both values are published
  // without a poll in between, so the actor never runs with the game alone.
  void game_running() {
    ASSERT_TRUE(
        processes_.first.send(inventory({observed(100, "quake3"), observed(200, "chrome"), observed(201, "tool")})));
    ASSERT_TRUE(games_.first.send(process_monitor::TrackedGames{game(100, "quake3")}));
  }
  // The order matters: cancelling lets the actor end, run() carries it to completion, and get()
  // rethrows an exception that escaped it. Nothing else drives io_, so calling get() on an
  // unfinished actor would block forever.
  void finish() {
    shutdown_.cancel();
    io_.run();
    task_.get();
  }

  asio::io_context io_;
  std::shared_ptr<FakeIsolationPlatform> platform_ = std::make_shared<FakeIsolationPlatform>();
  runtime::CancellationToken shutdown_;
  std::pair<runtime::WatchSender<process_monitor::TrackedGames>, runtime::WatchReceiver<process_monitor::TrackedGames>>
      games_ = runtime::make_watch(process_monitor::TrackedGames{});
  std::pair<runtime::WatchSender<process_monitor::ProcessInventory>,
            runtime::WatchReceiver<process_monitor::ProcessInventory>>
      processes_ = runtime::make_watch(inventory({}));
  std::pair<runtime::Sender<ipc::client::BackgroundIsolation>, runtime::Receiver<ipc::client::BackgroundIsolation>>
      settings_ = runtime::make_channel<ipc::client::BackgroundIsolation>(8);
  // The capacity must hold a whole burst sent without polling: the collapse test queues 20 + 1 =
  // 21 messages, which fits in 32.
  std::pair<runtime::Sender<std::vector<std::string>>, runtime::Receiver<std::vector<std::string>>> keys_ =
      runtime::make_channel<std::vector<std::string>>(32);
  std::pair<runtime::Sender<ipc::client::ClearProcessIsolation>, runtime::Receiver<ipc::client::ClearProcessIsolation>>
      clears_ = runtime::make_channel<ipc::client::ClearProcessIsolation>(8);
  std::pair<runtime::Sender<CoordinatorRequest>, runtime::Receiver<CoordinatorRequest>> coordinator_ =
      runtime::make_channel<CoordinatorRequest>(64);
  // Each value received lets one gated computation continue; the number itself is ignored.
  std::pair<runtime::Sender<int>, runtime::Receiver<int>> gate_ = runtime::make_channel<int>(8);
  bool gated_ = false;
  int computations_ = 0;
  std::future<void> task_;
};

// std::get throws if the mask holds another alternative, which fails the calling test.
std::vector<std::uint32_t> mask_ids(const ApplyBackgroundIsolation& plan) {
  return std::get<system::CpuSetIds>(plan.isolation_mask).ids;
}

TEST_F(IsolationActorTest, WithoutAPresetOrAGameEveryTriggerSendsAnEmptyPlanAndNothingIsComputed) {
  start();
  EXPECT_TRUE(sent().empty()) << "nothing is decided before the first trigger";
  settings(BackgroundIsolationPreset::Disabled);
  game_running();
  const auto got = plans();
  // Settings, processes and games may each trigger a plan, so only the content of the plans is
  // fixed here, not their number.
  ASSERT_FALSE(got.empty());
  for (const auto& plan : got) {
    EXPECT_FALSE(plan.active);
    EXPECT_TRUE(mask_ids(plan).empty());
    EXPECT_TRUE(plan.targets.empty());
  }
  ASSERT_TRUE(processes_.first.send(inventory({observed(100, "quake3")})));
  EXPECT_TRUE(sent().empty()) << "snapshots are not watched while the preset is disabled";
  EXPECT_EQ(computations_, 0);
  finish();
}

TEST_F(IsolationActorTest, PresetWithARunningGameSendsTheComputedPlanAndTheGamesEndReleasesIt) {
  start();
  game_running();
  // The first entry carries spaces, quotes, a path, capitals and a suffix, yet has to match the
  // process "tool". The blank entry must match nothing.
  settings(BackgroundIsolationPreset::Custom, {"  \"C:\\Tools\\Tool.EXE\" ", "", "chrome.exe"});
  auto got = plans();
  ASSERT_FALSE(got.empty());
  // Earlier plans may stem from partial input, so only the last one is checked.
  const auto& plan = got.back();
  EXPECT_TRUE(plan.active);
  EXPECT_EQ(plan.preset, BackgroundIsolationPreset::Custom);
  // Processors 12 to 15 are the upper half of CCD 1 and do not overlap the game's 0 to 7.
  EXPECT_EQ(mask_ids(plan), ids_of_processors(12, 15));
  EXPECT_EQ(plan.layout_constraint, std::nullopt);
  // The comparison is order-sensitive: chrome comes first although the custom list names tool
  // before it.
  const std::vector<ProcessIdentityKey> want = {{200, "chrome", 1200}, {201, "tool", 1201}};
  EXPECT_EQ(plan.targets, want) << "custom entries are compared as process keys";

  ASSERT_TRUE(games_.first.send(process_monitor::TrackedGames{}));
  // Reassigning got invalidates the reference plan taken above, so the checks below read got[0]
  // instead.
  got = plans();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].active);
  EXPECT_TRUE(got[0].targets.empty());
  finish();
}

TEST_F(IsolationActorTest, ClearIsForwardedAfterItsKeyIsRecordedAndTheProcessLeavesThePlan) {
  start();
  settings(BackgroundIsolationPreset::Standard);
  game_running();
  (void)sent();
  // The start-up requests have just been drained, so got[0] below can only come from this clear.
  ASSERT_TRUE(clears_.first.try_send(ipc::client::ClearProcessIsolation{"C:\\x\\Chrome.EXE", 9}));
  const auto got = sent();
  ASSERT_GE(got.size(), 2u);
  const auto* clear = std::get_if<process_masks::request::ClearProcessIsolation>(&got[0]);
  ASSERT_NE(clear, nullptr);
  // The name is forwarded exactly as received, path and capitals included, while the actor itself
  // matches it to the process "chrome". That was the only target under this preset, so the plan
  // stays active with no targets.
  EXPECT_EQ(clear->process_name, "C:\\x\\Chrome.EXE");
  EXPECT_EQ(clear->request_id, 9u);
  const auto& plan = std::get<ApplyBackgroundIsolation>(got.back());
  EXPECT_TRUE(plan.active);
  EXPECT_TRUE(plan.targets.empty()) << "a cleared key is never a target again";
  finish();
}

TEST_F(IsolationActorTest, TriggersDuringALongComputationCollapseIntoOneJobWithTheNewestInput) {
  // Set before the first trigger, so that the first computation already stops at the gate.
  gated_ = true;
  start();
  settings(BackgroundIsolationPreset::Standard);
  game_running();
  (void)sent();
  ASSERT_EQ(computations_, 1);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(keys_.first.try_send({"key" + std::to_string(i)}));
  // This last message names the only process the preset would target here, so an empty target list
  // proves that the second job read the newest keys.
  ASSERT_TRUE(keys_.first.try_send({"Chrome.exe"}));
  io_.poll();
  EXPECT_EQ(computations_, 1) << "one job at a time";

  ASSERT_TRUE(gate_.first.try_send(1));  // the first job ends: its generation is stale
  io_.poll();
  EXPECT_EQ(computations_, 2) << "every trigger that waited makes one job";
  // The second job waits at the gate too and needs its own release.
  ASSERT_TRUE(gate_.first.try_send(1));
  const auto got = plans();
  ASSERT_EQ(got.size(), 1u) << "the stale plan was never sent";
  EXPECT_TRUE(got[0].active);
  EXPECT_TRUE(got[0].targets.empty()) << "the newest tracked keys were used";
  EXPECT_EQ(computations_, 2);
  finish();
}

TEST_F(IsolationActorTest, FailedComputationsAreAnsweredWithEmptyPlansAndRetriedThreeTimesInAllTheActorsLife) {
  platform_->cores.reset();  // every computation fails
  start();
  settings(BackgroundIsolationPreset::Standard);
  game_running();
  auto got = plans();
  // 1 + 3 = 4 runs, all within the single poll made by plans(), so the retries must not wait on a
  // timer.
  EXPECT_EQ(computations_, 4) << "the first run and three retries";
  ASSERT_FALSE(got.empty());
  for (const auto& plan : got) EXPECT_FALSE(plan.active);

  // A new trigger still gets its one run, 4 + 1 = 5, but does not renew the retries.
  ASSERT_TRUE(keys_.first.try_send({"other"}));
  got = plans();
  EXPECT_EQ(computations_, 5) << "no retry is left";
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].active);
  finish();
}

// A game reported before the process list shows it (the list refreshes less often) keeps the plan
// in force: nothing is released, no retry is spent, and the list's next change brings the plan.
TEST_F(IsolationActorTest, AGameNotYetInTheProcessListWaitsForItAndNeverEmptiesThePlan) {
  start();
  settings(BackgroundIsolationPreset::Standard);
  game_running();
  ASSERT_TRUE(plans().back().active);
  // The number of start-up runs is not fixed, so later counts are taken relative to this one.
  const int before = computations_;

  ASSERT_TRUE(games_.first.send(process_monitor::TrackedGames{game(100, "quake3"), game(300, "doom")}));
  EXPECT_TRUE(plans().empty()) << "no empty plan while the list catches up";
  // The pid still names an older process in the list: the same wait.
  ASSERT_TRUE(processes_.first.send(
      inventory({observed(100, "quake3"), observed(200, "chrome"), observed(300, "doom", std::nullopt, 900)})));
  EXPECT_TRUE(plans().empty());
  EXPECT_EQ(computations_, before);

  // Pid 300 now has the identity the game reports, so the wait ends. Doom counts as a game and is
  // not a target, which leaves chrome alone.
  ASSERT_TRUE(
      processes_.first.send(inventory({observed(100, "quake3"), observed(200, "chrome"), observed(300, "doom")})));
  const auto got = plans();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].active);
  EXPECT_EQ(got[0].targets, (std::vector<ProcessIdentityKey>{{200, "chrome", 1200}}));

  platform_->cores.reset();  // from here every computation fails: all three retries are still there
  ASSERT_TRUE(keys_.first.try_send({"other"}));
  (void)plans();
  // One run for the plan above, then a failing run with three retries: 1 + 4. A retry spent during
  // the wait would make the total smaller.
  EXPECT_EQ(computations_, before + 1 + 4);
  finish();
}

TEST_F(IsolationActorTest, ShutdownSendsOneFinalEmptyPlan) {
  start();
  settings(BackgroundIsolationPreset::Standard);
  game_running();
  ASSERT_TRUE(plans().back().active);
  // The fixture keeps the coordinator's receiver, so the final plan can still be read after the
  // actor has ended. The plans() call above drained the earlier ones, which makes the count of one
  // exact.
  finish();
  const auto got = plans();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].active);
  EXPECT_EQ(got[0].preset, BackgroundIsolationPreset::Standard);
}

}  // namespace
}  // namespace vexa::service::background_control::isolation
