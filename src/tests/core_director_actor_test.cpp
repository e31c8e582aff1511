// The core director on a headless shell: scripted observations, mask errors and mask results in,
// the requests it queues for the service and the `core_director_update` events it emits out.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/app/app.h"
#include "src/context/app_context.h"
#include "src/core_director/actor.h"
#include "src/core_director/director.h"
#include "src/core_director/recommended_profiles.h"
#include "src/router/default_dispatcher.h"
#include "src/setup/area_contexts.h"
#include "src/setup/registration.h"
#include "src/state/service_requests.h"
#include "src/tests/core_director_support.h"
#include "src/tests/startup_support.h"

namespace vexa::app::core_director {
namespace {

using namespace std::chrono_literals;
using ipc::MaskOperationStatus;
using ipc::ProcessMaskSnapshot;
using ipc::RequestedMask;

// The entry names no maskKind, and the tests below expect affinity requests from it.
constexpr std::string_view kManualAffinity3 =
    R"({"enabled":true,"coreDirectorMode":"manual","customProfilesByGameId":{"quake3":{"mask":"3"}}})";

// A reading that found no mask of either kind, which is different from the absent reading that
// `ended` passes.
ProcessMaskSnapshot no_masks() { return ProcessMaskSnapshot{}; }
ProcessMaskSnapshot affinity(std::uint64_t mask) { return ProcessMaskSnapshot{std::nullopt, mask}; }

// The identity is derived from the pid, so pid 10 gives 1010, the creation time the requests are
// expected to carry. Tests overwrite it to play another process under the same pid. `listed` marks
// a process that is to appear among the game's child processes.
GameMaskObservation seen(std::uint32_t pid, std::string game, std::optional<ProcessMaskSnapshot> readback = no_masks(),
                         bool listed = false) {
  GameMaskObservation o;
  o.pid = pid;
  o.game_key = game;
  o.display_name = game == "quake3" ? "Quake III" : "";
  o.process_name = game;
  o.readback = readback;
  o.identity = 1000 + pid;
  o.listed = listed;
  return o;
}

// The observation that stops tracking a process. `alive` decides what follows: a process still
// running gets a Clear, an exited one is dropped without a request.
GameMaskObservation ended(std::uint32_t pid, std::string game, bool alive) {
  GameMaskObservation o = seen(pid, std::move(game), std::nullopt);
  o.untrack = true;
  o.alive = alive;
  return o;
}

// Leaving `current` empty stands for a service that does not know who holds the pid now. The fixed
// message at the end is what the log check for a persistence failure looks for.
ipc::CpuMaskError mask_error(std::uint32_t pid, std::string executable, ipc::CpuMaskErrorReason reason,
                             MaskKind kind = MaskKind::Affinity, std::optional<std::string> current = std::nullopt) {
  return ipc::CpuMaskError{std::move(executable), pid, kind, reason, std::move(current), "the mask did not stick"};
}

// The shell with the program's state, an outgoing service queue the test reads, and the events
// `core_director_update` collected as rendered JSON.
class CoreDirectorActorTest : public ::testing::Test {
 protected:
  // The order matters: the log starts before the shell, the shell must hold the runtime and the
  // stores before the startup phases run on it, and the director comes last because it needs the
  // context built from their results. The random suffix keeps the directories of parallel runs
  // apart.
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("vexa-director-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    log_file_ = root_ / "desktop.log";
    log::init(log::Config{log_file_, log::OpenMode::Truncate, log::Level::Debug, {}, false, {}});
    auto created = shell::Shell::create(generate_context({}), shell::make_headless_backend({root_, false}));
    ASSERT_TRUE(created.has_value());
    shell_ = std::move(*created);
    auto app = std::make_shared<AppServices>();
    app->runtime = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"test-worker", 2, {}});
    runtime_ = app->runtime;
    shell_->manage(app);
    shell_->manage<FrontendStores>(stores_);
    // The queue is emptied only when a test asks for its messages, so it needs room for everything
    // sent until then. The test with 65 games queues 65 Sets and many snapshots before its first
    // read.
    auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(4096);
    requests_.emplace(std::move(rx));
    ends_.emplace(testing::run_startup_phases(*shell_, {}, {}, tx));
    // The context is built from `ends_` further down, so the test's stores have to be in place
    // before that call.
    ends_->setup.stores = stores_;
    install_builtin_recommended_profiles(*shell_->state<RecommendedProfileStore>());
    // The callback runs from the shell's UI queue and not on the test's thread, hence the lock
    // around `updates_` and the wake-up for `wait_for_updates`.
    shell_->listen(std::string(kUpdateEvent), [this](std::string_view, const std::string& payload) {
      std::lock_guard lock(mu_);
      updates_.push_back(payload);
      cv_.notify_all();
    });
    context_ = manage_core_director_context(*shell_, *ends_);
    director_.emplace(context_, shell_->state<CoreDirectorUpdatePayload>(), runtime::CancellationToken());
    // Tests start connected in service epoch 1. Without this call no boost snapshot would go out.
    director_->on_service_connection_changed(1, true);
  }
  // Objects go in the reverse order of their dependence: the director before its context, the
  // shell before the last handle on the runtime. The log is shut down before the directory with
  // its file is removed, and the error code keeps a failed removal from throwing.
  void TearDown() override {
    director_.reset();
    context_.reset();
    requests_.reset();
    ends_.reset();
    shell_.reset();
    runtime_.reset();
    log::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Only replaces the stored value and tells nobody. A test that changes the configuration of
  // games already observed has to run `refresh_configuration` afterwards.
  void configure(std::string_view live_boost) { stores_->live_boost = json::parse(live_boost).value(); }

  // Runs one director operation on the runtime to its end.
  void run(asio::awaitable<void> operation) {
    // Waiting for the end here is what lets tests read and change `state()` without a lock: no
    // director operation is still running when this returns.
    auto task = runtime_->spawn(std::move(operation));
    while (!task.is_finished()) std::this_thread::yield();
  }
  void observe(const GameMaskObservation& o) { run(director_->on_game_mask(o)); }
  void result(std::uint64_t operation_id, MaskOperationStatus status,
              std::optional<ipc::CpuMaskError> error = std::nullopt) {
    run(director_->on_mask_result(ipc::MaskOperationResult{operation_id, status, std::move(error)}));
  }
  // Observed, set and confirmed: the process runs with `mask` of `kind` under the game's profile.
  void boosted(std::uint32_t pid, std::string game, ProcessMaskSnapshot in_place, bool listed = false) {
    observe(seen(pid, game, no_masks(), listed));
    // The id comes from the director's own table, so the helper works at any point of a test. `at`
    // throws if the observation queued no request, which means a profile for the game must be
    // configured first.
    const auto op = state().pending_operations.at(pid).operation_id;
    result(op, MaskOperationStatus::Applied);
    // The second observation carries the mask as read back from the process, so that it agrees
    // with what the service just confirmed.
    observe(seen(pid, game, in_place, listed));
  }

  // A mutable reference on purpose: some tests fill the tables directly instead of going through
  // observations.
  CoreDirectorState& state() { return director_->state(); }

  // Draining removes the messages. `requests` and `last_snapshot` build on this, so whichever is
  // called first also discards what the others would have returned.
  std::vector<ipc::ClientMessage> sent() { return requests_->drain(); }
  // The mask requests sent, without boost snapshots.
  std::vector<ipc::ClientMessage> requests() {
    std::vector<ipc::ClientMessage> out;
    for (auto& m : sent())
      if (!std::holds_alternative<ipc::client::FrameMonitor>(m)) out.push_back(std::move(m));
    return out;
  }
  std::vector<ipc::BoostSnapshotEntry> last_snapshot() {
    // The optional keeps "no snapshot was sent" apart from "an empty snapshot was sent". The first
    // is a failure, the second is a result one test expects after a reconnection.
    std::optional<std::vector<ipc::BoostSnapshotEntry>> last;
    for (auto& m : sent())
      if (auto* fm = std::get_if<ipc::client::FrameMonitor>(&m))
        last = std::get<ipc::frame_monitor::BoostSnapshot>(fm->request).entries;
    EXPECT_TRUE(last.has_value()) << "no boost snapshot sent";
    return last.value_or(std::vector<ipc::BoostSnapshotEntry>{});
  }

  // Events reach the listeners through the shell's UI queue: everything posted before this job has
  // been delivered once it runs.
  void flush_events() {
    std::promise<void> ran;
    // If the job cannot be posted, the assertion leaves the function here; waiting on the future
    // would then block forever.
    ASSERT_TRUE(shell_->run_on_ui([&ran] { ran.set_value(); }).has_value());
    ran.get_future().wait();
  }
  std::size_t update_count() {
    // The flush has to come before the lock. The listener takes `mu_` to store an event, so
    // waiting for it while holding `mu_` would be a deadlock.
    flush_events();
    std::lock_guard lock(mu_);
    return updates_.size();
  }
  json::Value last_update() {
    flush_events();
    std::lock_guard lock(mu_);
    EXPECT_FALSE(updates_.empty());
    return updates_.empty() ? json::Value(nullptr) : json::parse(updates_.back()).value();
  }
  // The entry of `game` in the last update.
  json::Value entry(std::string_view game) {
    // The update is kept in a variable so that the array outlives the loop walking over it.
    const json::Value update = last_update();
    for (const auto& e : update["games"])
      if (e["gameId"] == std::string(game)) return e;
    // Googletest's fatal assertions need a function returning void, so this records the failure
    // and hands back a null value.
    ADD_FAILURE() << "no entry for " << game;
    return json::Value(nullptr);
  }
  // One tick of the actor's timer: once the actor waits on it, the clock moves one period on,
  // and the actor has taken the tick when it waits for the next one.
  void tick(runtime::ManualClock& clock) {
    while (!clock.next_wake()) std::this_thread::yield();
    // The step equals the period the test gives the actor, so one call makes exactly one wake-up
    // due.
    clock.advance(1s);
    for (;;) {
      auto next = clock.next_wake();
      // Right after the advance the clock may still show the wake-up that has just come due, or
      // none at all. Only a wake-up later than the present time proves that the actor has handled
      // the tick and is waiting again.
      if (next && *next > clock.now()) return;
      std::this_thread::yield();
    }
  }
  // `count` is the total since the test began, not the number of new updates. It returns false
  // after ten seconds, so a stuck actor fails the test instead of hanging it.
  bool wait_for_updates(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return updates_.size() >= count; });
  }

  std::string log_text() {
    // Lines may still be on their way to the file, so they are flushed before it is read. The text
    // covers the whole test, including lines from earlier steps.
    log::flush_sync();
    std::ifstream in(log_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path root_;
  std::filesystem::path log_file_;
  // Shared with the shell and the startup objects, which is how a change made here reaches the
  // director.
  std::shared_ptr<MemoryStores> stores_ = std::make_shared<MemoryStores>();
  std::shared_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<shell::Shell> shell_;
  // Also holds the receiving ends of the actor's channels. The tests that run the whole actor move
  // them out, so each can start only one.
  std::optional<StartupObjects> ends_;
  std::optional<runtime::Receiver<ipc::ClientMessage>> requests_;
  std::shared_ptr<const CoreDirectorContext> context_;
  // Optional so that a test can put a fresh director with empty tables in its place.
  std::optional<CoreDirector> director_;
  // Guards `updates_`, which the UI queue writes and the test reads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> updates_;
};

// --- observation, requests and the published entry ----------------------------------------------------

TEST_F(CoreDirectorActorTest, AnObservedGameGetsItsCustomMaskAndShowsBoostedOnceTheServiceConfirms) {
  configure(kManualAffinity3);
  observe(seen(4242, "quake3"));
  auto sent_first = requests();
  ASSERT_EQ(sent_first.size(), 1u);
  // The first operation of a new director has id 1, and the last value is the identity that `seen`
  // derived from the pid.
  EXPECT_EQ(sent_first[0], ipc::ClientMessage(ipc::client::SetGameMaskForIdentity{
                               1, 4242, RequestedMask{MaskKind::Affinity, 3}, "quake3", 1000 + 4242}));
  EXPECT_EQ(entry("quake3")["isBoosted"], false) << "nothing confirmed yet";

  result(1, MaskOperationStatus::Applied);
  EXPECT_EQ(state().applied_boosts.at(4242), (AppliedBoost{"quake3", 1000 + 4242}));
  observe(seen(4242, "quake3", affinity(3)));
  // This child already reads back mask 3, yet it still gets a Set of its own: a matching reading
  // does not replace the service's confirmation.
  observe(seen(4343, "quake3", affinity(3), true));
  result(state().pending_operations.at(4343).operation_id, MaskOperationStatus::Applied);
  EXPECT_EQ(requests().size(), 1u) << "only the child's Set; the confirmed game process gets nothing again";

  // Compared as text, so the order of the keys is checked too. The profile id "3" is the custom
  // mask itself, and only the listed process 4343 appears as a child.
  const std::string want =
      R"({"games":[{"gameId":"quake3","gameName":"Quake III","isBoosted":true,"appliedProfileId":"3",)"
      R"("profileSource":"user_override","maskKind":"affinity","mask":"3","warning":null,"warningMessageId":null,)"
      R"("warningInterpolationValues":null,"warningSeverity":null,"warningKind":null,)"
      R"("childProcesses":[{"name":"quake3","pid":4343}]}]})";
  flush_events();
  std::lock_guard lock(mu_);
  EXPECT_EQ(updates_.back(), want);
  std::lock_guard payload_lock(shell_->state<CoreDirectorUpdatePayload>()->mu);
  EXPECT_EQ(shell_->state<CoreDirectorUpdatePayload>()->games.size(), 1u);
}

TEST_F(CoreDirectorActorTest, OperationIdsStepOverZero) {
  configure(kManualAffinity3);
  // The first Set takes the largest 64-bit id. Adding one wraps to 0, which is skipped, so the
  // second Set gets 1.
  state().next_operation_id = std::numeric_limits<std::uint64_t>::max();
  observe(seen(1, "quake3"));
  observe(seen(2, "quake3"));
  EXPECT_EQ(state().pending_operations.at(1).operation_id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(state().pending_operations.at(2).operation_id, 1u);
}

// --- the service's results ----------------------------------------------------------------------------

TEST_F(CoreDirectorActorTest, EachResultStatusMovesThePendingSetOnAsItsTableSays) {
  // One row for each status, with what must be left afterwards. `retry` is compared only where the
  // pending entry is kept, since a dropped entry has no flag to look at.
  struct Case {
    const char* name;
    MaskOperationStatus status;
    bool with_error;
    bool pending_kept;
    bool retry;
    bool applied;
    const char* warning_id;  // the game's warning in the update, or null
    const char* log_line;    // a line that must be logged, or null
  };
  const Case cases[] = {
      {"0 pending", MaskOperationStatus::Pending, false, true, false, false, nullptr, nullptr},
      {"1 applied", MaskOperationStatus::Applied, false, false, false, true, nullptr, nullptr},
      {"3 persistence failed", MaskOperationStatus::PersistenceFailed, true, true, true, false, nullptr,
       "core_director: transient mask persistence failure for quake3 pid=7: the mask did not stick"},
      {"4 stale epoch", MaskOperationStatus::StaleEpoch, true, true, true, false, nullptr, nullptr},
      {"5 failed", MaskOperationStatus::Failed, true, false, false, false, "LIVE_BOOST_AFFINITY_FAILED", nullptr},
  };
  configure(kManualAffinity3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new director for each row, so that no pending request, applied boost or warning carries
    // over. The collected updates and the log do carry over, which is why the count below is taken
    // relative to the one before.
    director_.emplace(context_, shell_->state<CoreDirectorUpdatePayload>(), runtime::CancellationToken());
    // The replacement has not heard of the connection yet and must be told again.
    director_->on_service_connection_changed(1, true);
    observe(seen(7, "quake3"));
    (void)sent();
    // Counted after the observation's own update, so the difference belongs to the result alone.
    const auto updates_before = update_count();
    std::optional<ipc::CpuMaskError> error;
    if (c.with_error) error = mask_error(7, "quake3", ipc::CpuMaskErrorReason::ApplyFailed);
    result(state().pending_operations.at(7).operation_id, c.status, error);
    EXPECT_EQ(update_count(), updates_before + 1) << "every status ends with one update";
    EXPECT_EQ(state().pending_operations.contains(7), c.pending_kept);
    if (c.pending_kept) {
      EXPECT_EQ(state().pending_operations.at(7).retry, c.retry);
    }
    EXPECT_EQ(state().applied_boosts.contains(7), c.applied);
    const json::Value warning_id = c.warning_id ? json::Value(c.warning_id) : json::Value(nullptr);
    EXPECT_EQ(entry("quake3")["warningMessageId"], warning_id);
    if (c.log_line) {
      EXPECT_NE(log_text().find(c.log_line), std::string::npos);
    }
    EXPECT_TRUE(requests().empty()) << "no status sends anything by itself";
  }
  // The log keeps the line of status 3 when status 4 is handled, so its absence cannot be checked
  // inside the loop. Instead, the whole log must hold that line no more than once.
  const std::string log = log_text();
  const auto first = log.find("transient mask persistence failure");
  EXPECT_EQ(log.find("transient mask persistence failure", first + 1), std::string::npos) << "status 4 logs nothing";
}

TEST_F(CoreDirectorActorTest, AResultThatMatchesNoPendingOperationChangesNothing) {
  configure(kManualAffinity3);
  observe(seen(7, "quake3"));
  const auto updates_before = update_count();
  // A result carries an operation id and no pid. The only pending operation here has id 1, so 99
  // finds nothing and even the update is left out.
  result(99, MaskOperationStatus::Applied);
  EXPECT_EQ(update_count(), updates_before);
  EXPECT_TRUE(state().applied_boosts.empty());
}

TEST_F(CoreDirectorActorTest, AKindChangeClearsTheOldKindFirstAndSetsTheNewOneWhenTheClearIsDone) {
  configure(kManualAffinity3);
  boosted(10, "quake3", affinity(3));
  boosted(11, "quake3", affinity(3));
  (void)requests();
  configure(
      R"({"enabled":true,"coreDirectorMode":"manual","customProfilesByGameId":{"quake3":{"maskKind":"cpu_set","mask":"c"}}})");
  run(director_->refresh_configuration());
  auto clears = requests();
  ASSERT_EQ(clears.size(), 2u) << "one Clear per process, no Set yet";
  for (const auto& m : clears) {
    auto* clear = std::get_if<ipc::client::ClearGameMaskForIdentity>(&m);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->kind, MaskKind::Affinity);
    // The new mask waits inside the pending Clear, so no process has a Set for the new kind in
    // flight while the old kind is still being cleared.
    EXPECT_EQ(state().pending_operations.at(clear->pid).follow_up, (RequestedMask{MaskKind::CpuSet, 0xc}));
  }
  // The game's profile has already switched to the new kind, although neither process carries it
  // yet.
  EXPECT_EQ(state().applied_profiles.at("quake3").kind, MaskKind::CpuSet);

  // Only process 10 is reported as cleared, so exactly one Set may follow; process 11 goes on
  // waiting for its own result.
  result(state().pending_operations.at(10).operation_id, MaskOperationStatus::Cleared);
  auto sets = requests();
  ASSERT_EQ(sets.size(), 1u);
  auto* set = std::get_if<ipc::client::SetGameMaskForIdentity>(&sets[0]);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->pid, 10u);
  EXPECT_EQ(set->mask, (RequestedMask{MaskKind::CpuSet, 0xc}));
  EXPECT_EQ(set->creation_time, 1010u);
}

TEST_F(CoreDirectorActorTest, TurningLiveBoostOffClearsEveryProcessAndKeepsTheAppliedProfile) {
  configure(kManualAffinity3);
  boosted(10, "quake3", affinity(3));
  (void)requests();
  configure(R"({"enabled":false,"coreDirectorMode":"manual","customProfilesByGameId":{"quake3":{"mask":"3"}}})");
  run(director_->refresh_configuration());
  auto clears = requests();
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0],
            ipc::ClientMessage(ipc::client::ClearGameMaskForIdentity{state().pending_operations.at(10).operation_id, 10,
                                                                     MaskKind::Affinity, "quake3", 1010, false}));
  // The profile stays until the service confirms the Clear, and only the result further down
  // removes it.
  EXPECT_TRUE(state().applied_profiles.contains("quake3"));
  run(director_->refresh_configuration());
  EXPECT_TRUE(requests().empty()) << "the same clear is still in flight";

  result(state().pending_operations.at(10).operation_id, MaskOperationStatus::Cleared);
  EXPECT_FALSE(state().applied_profiles.contains("quake3"));
  EXPECT_EQ(entry("quake3")["isBoosted"], false);
}

// --- failures and warnings ----------------------------------------------------------------------------

TEST_F(CoreDirectorActorTest, AFailureOfOneOfTwoBoostedProcessesIsAPartialFailureThatIsNotStored) {
  configure(kManualAffinity3);
  boosted(10, "quake3", affinity(3));
  boosted(11, "quake3", affinity(3));
  // Process 10 is still boosted, so the game as a whole is not lost. The warning goes into the
  // update with severity "info" but not into `failure_warnings`.
  run(director_->on_cpu_mask_error(mask_error(11, "quake3", ipc::CpuMaskErrorReason::ApplyFailed)));
  auto e = entry("quake3");
  EXPECT_EQ(e["warningSeverity"], "info");
  EXPECT_EQ(e["warningKind"], "partial_failure");
  EXPECT_EQ(e["warningMessageId"], "LIVE_BOOST_AFFINITY_FAILED");
  EXPECT_EQ(e["warningInterpolationValues"], json::parse(R"({"processName":"quake3"})").value());
  EXPECT_FALSE(state().failure_warnings.contains("quake3"));
  // The mask that failed is remembered for the process even though the game's warning is not
  // stored.
  EXPECT_EQ(state().failed_boosts.at(11).mask, 3u);

  // With the second failure no boosted process is left. Now the warning is stored, its severity
  // rises and the profile is dropped.
  run(director_->on_cpu_mask_error(mask_error(10, "quake3", ipc::CpuMaskErrorReason::ApplyFailed)));
  e = entry("quake3");
  EXPECT_EQ(e["warningSeverity"], "warning");
  EXPECT_EQ(e["warningKind"], nullptr);
  EXPECT_TRUE(state().failure_warnings.contains("quake3"));
  EXPECT_FALSE(state().applied_profiles.contains("quake3")) << "the game lost its whole boost";
}

TEST_F(CoreDirectorActorTest, ARecycledPidWithoutAKnownHolderNamesAnUnknownCurrentProcess) {
  configure(kManualAffinity3);
  observe(seen(10, "quake3"));
  // The helper leaves the current holder empty here, and the published values must then say
  // "unknown" rather than lack the key.
  run(director_->on_cpu_mask_error(mask_error(10, "quake3", ipc::CpuMaskErrorReason::PidRecycled)));
  auto e = entry("quake3");
  EXPECT_EQ(e["warningMessageId"], "LIVE_BOOST_PID_RECYCLED");
  EXPECT_EQ(e["warningInterpolationValues"],
            json::parse(R"({"expectedProcess":"quake3","currentProcess":"unknown"})").value());
}

TEST_F(CoreDirectorActorTest, ATerminalFailureOfASetBecomesTheGamesWarning) {
  configure(kManualAffinity3);
  observe(seen(10, "quake3"));
  // The service names the executable "quake3.exe" while the game key is "quake3". The error is
  // still matched to the game, the warning shows the service's spelling and the stored failure
  // keeps the key.
  result(state().pending_operations.at(10).operation_id, MaskOperationStatus::Failed,
         mask_error(10, "quake3.exe", ipc::CpuMaskErrorReason::ApplyFailed));
  auto e = entry("quake3");
  EXPECT_EQ(e["warningMessageId"], "LIVE_BOOST_AFFINITY_FAILED");
  EXPECT_EQ(e["warningInterpolationValues"], json::parse(R"({"processName":"quake3.exe"})").value());
  EXPECT_EQ(state().failed_boosts.at(10), (FailedBoost{3, MaskKind::Affinity, 1010, 0, "quake3", false}));
  // Nothing has been drained since the test began, so the count below covers both observations:
  // one Set from the first and none from this one.
  observe(seen(10, "quake3"));
  EXPECT_TRUE(requests().size() == 1) << "only the first Set: a failed mask is not re-sent unchanged";
}

TEST_F(CoreDirectorActorTest, UncorrelatedErrorsAreIgnored) {
  configure(kManualAffinity3);
  observe(seen(10, "quake3"));
  const auto updates_before = update_count();
  // Three ways not to belong: a pid that is not tracked, a tracked pid under another executable's
  // name, and a target exit while the process is still tracked. None may touch the pending Set or
  // publish an update.
  run(director_->on_cpu_mask_error(mask_error(99, "quake3", ipc::CpuMaskErrorReason::ApplyFailed)));
  run(director_->on_cpu_mask_error(mask_error(10, "other", ipc::CpuMaskErrorReason::ApplyFailed)));
  run(director_->on_cpu_mask_error(mask_error(10, "quake3", ipc::CpuMaskErrorReason::TargetExited)));
  EXPECT_EQ(update_count(), updates_before);
  EXPECT_TRUE(state().pending_operations.contains(10));
  EXPECT_NE(log_text().find("core_director: ignoring uncorrelated cpu mask error for untracked quake3 pid=99"),
            std::string::npos);
  EXPECT_NE(log_text().find("core_director: ignoring uncorrelated target-exit for pid=10"), std::string::npos);
}

TEST_F(CoreDirectorActorTest, AForeignAffinityOnAProcessAboutToGetCpuSetsIsResolvedWithAWarning) {
  configure(
      R"({"enabled":true,"coreDirectorMode":"manual","customProfilesByGameId":{"quake3":{"maskKind":"cpu_set","mask":"c"}}})");
  // The director has sent nothing for this process, so affinity 1 was set by someone else. It is
  // of the other kind than the configured CPU Set mask, which makes it a conflict.
  observe(seen(10, "quake3", affinity(0x1)));
  auto sent_now = requests();
  ASSERT_EQ(sent_now.size(), 1u);
  // A single request carries both the kind to clear and the mask to set, so no separate Clear or
  // Set goes out.
  EXPECT_EQ(sent_now[0], ipc::ClientMessage(ipc::client::ResolveExternalMaskConflict{
                             1, 10, MaskKind::Affinity, RequestedMask{MaskKind::CpuSet, 0xc}, "quake3", 1010}));
  auto e = entry("quake3");
  EXPECT_EQ(e["warningMessageId"], "LIVE_BOOST_CONFLICT_RESOLVED");
  EXPECT_EQ(e["warning"], "A Affinity override was active and has been cleared to apply the new CPU Set profile.");
  EXPECT_EQ(e["warningSeverity"], "info");
  EXPECT_EQ(e["warningKind"], "conflict_resolved");
  EXPECT_EQ(e["warningInterpolationValues"],
            json::parse(R"({"conflictingMaskKind":"Affinity","targetMaskKind":"CPU Set"})").value());

  observe(seen(11, "quake3", affinity(0)));
  EXPECT_TRUE(std::holds_alternative<ipc::client::SetGameMaskForIdentity>(requests().at(0)))
      << "an affinity of 0 is no conflict";
}

// --- process instances and untracking -----------------------------------------------------------------

TEST_F(CoreDirectorActorTest, ANewInstanceUnderAnOldPidForgetsTheOldOneWithoutAClear) {
  configure(kManualAffinity3);
  boosted(10, "quake3", affinity(3));
  (void)requests();
  GameMaskObservation newer = seen(10, "quake3");
  // Same pid and name, but identity 777 instead of 1010: only the creation time tells the two
  // processes apart.
  newer.identity = 777;
  observe(newer);
  auto sent_now = requests();
  ASSERT_EQ(sent_now.size(), 1u);
  auto* set = std::get_if<ipc::client::SetGameMaskForIdentity>(&sent_now[0]);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->creation_time, 777u);
  // The confirmation belonged to the earlier process. The new one counts as boosted only after its
  // own Set is confirmed.
  EXPECT_FALSE(state().applied_boosts.contains(10));
}

TEST_F(CoreDirectorActorTest, ALateEndRecordOfAnEarlierInstanceLeavesTheCurrentBoostAlone) {
  configure(kManualAffinity3);
  boosted(10, "quake3", affinity(3));
  (void)requests();
  GameMaskObservation late = ended(10, "quake3", false);
  // The current process has identity 1010, so an end record with 555 must not end its boost.
  late.identity = 555;
  observe(late);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(state().applied_boosts.contains(10));
  EXPECT_EQ(entry("quake3")["isBoosted"], true);
  EXPECT_NE(log_text().find("core_director: ignoring uncorrelated target-exit for pid=10: current process instance "
                            "owns the PID"),
            std::string::npos);
}

TEST_F(CoreDirectorActorTest, UntrackingALiveProcessClearsItAndAnExitedOneIsDroppedWithoutARequest) {
  configure(kManualAffinity3);
  boosted(10, "quake3", affinity(3));
  boosted(11, "quake3", affinity(3), true);
  (void)requests();
  // The child leaves the published list at once, before the service has answered the Clear.
  observe(ended(11, "quake3", true));
  auto clears = requests();
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(std::get<ipc::client::ClearGameMaskForIdentity>(clears[0]).pid, 11u);
  EXPECT_EQ(entry("quake3")["childProcesses"], json::Value::array());

  observe(ended(10, "quake3", false));
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(state().process_names.contains(10));
  EXPECT_FALSE(state().process_identities.contains(10));
  // Process 10 is gone, but the Clear for process 11 is still open. The empty list of games is
  // expected after this confirmation.
  result(state().pending_operations.at(11).operation_id, MaskOperationStatus::Cleared);
  EXPECT_EQ(last_update()["games"], json::Value::array()) << "the game's end removes it from the update";
}

// --- connection and snapshot ---------------------------------------------------------------------------

TEST_F(CoreDirectorActorTest, SixtyFiveBoostedGamesGiveASnapshotOfTheFirstSixtyFourGameKeys) {
  std::string custom;
  // Two digits make byte order agree with number order; without the padding "game10" would sort
  // before "game2". For i = 3 the piece is ,"game03":{"mask":"3"} because doubled braces print as
  // single ones.
  for (int i = 0; i < 65; ++i) custom += fmt::format(R"({}"game{:02}":{{"mask":"3"}})", i == 0 ? "" : ",", i);
  configure(R"({"enabled":true,"coreDirectorMode":"manual","customProfilesByGameId":{)" + custom + "}}");
  for (std::uint32_t i = 0; i < 65; ++i) boosted(100 + i, fmt::format("game{:02}", i), affinity(3), true);
  // The 65th game, "game64", sorts last and is the one left out.
  auto snapshot = last_snapshot();
  ASSERT_EQ(snapshot.size(), 64u);
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(snapshot[i].executable, fmt::format("game{:02}", i));
    EXPECT_EQ(snapshot[i].profile_id, "3");
    EXPECT_EQ(snapshot[i].source, ipc::BoostProfileSource::UserOverride);
    EXPECT_EQ(snapshot[i].mask_kind, MaskKind::Affinity);
    EXPECT_FALSE(snapshot[i].degraded);
  }
  director_->emit_core_director_update();
  EXPECT_TRUE(sent().empty()) << "an unchanged snapshot is not sent again within one service epoch";
  // A new epoch is a new service run as far as confirmations go: none is kept, and the snapshot is
  // sent again even though it is now empty.
  director_->on_service_connection_changed(2, true);
  director_->emit_core_director_update();
  EXPECT_TRUE(last_snapshot().empty()) << "the new epoch dropped every confirmation: no game counts as boosted";
}

TEST_F(CoreDirectorActorTest, AChildProcessOfABoostedGameJoinsTheSnapshotUnderItsProcessKey) {
  configure(R"({"enabled":true,"coreDirectorMode":"manual","customProfilesByGameId":{"quake3":{"mask":"3"}}})");
  boosted(10, "quake3", affinity(3));
  GameMaskObservation child = seen(11, "quake3", no_masks(), true);
  // The name differs from the game key in case and ending, and the snapshot is expected to show it
  // as "helper": small letters, without ".exe".
  child.process_name = "Helper.EXE";
  observe(child);
  result(state().pending_operations.at(11).operation_id, MaskOperationStatus::Applied);
  child.readback = affinity(3);
  observe(child);
  auto snapshot = last_snapshot();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].executable, "quake3");
  EXPECT_EQ(snapshot[1].executable, "helper");
}

// Entries come in byte order of the game key (a prefix first, capitals before small letters),
// whichever table knows the game; each game's processes by name, then pid, and a process that was
// sent no name shows its game's key.
TEST_F(CoreDirectorActorTest, GameEntriesComeInKeyOrderAndTheirProcessesByNameThenPid) {
  // The tables are filled by hand so that each game is known from a different place: "Quake3" only
  // from a failure warning, "quake" only from its masks, "zeta" only from its listed process.
  auto& s = director_->state();
  s.applied_profiles["quake3"] = AppliedProfile{0x3, "3", BoostProfileSource::UserOverride, MaskKind::Affinity};
  s.processes_by_game["quake"][10] = affinity(0x3);
  s.failure_warnings["Quake3"] = GameBoostWarning{.game_key = "Quake3", .text = "the mask did not stick"};
  s.conflict_warnings["quake3"] = GameBoostWarning{.game_key = "quake3", .text = "cleared"};
  // The pids are out of order and 60 has no name below, so the result shows both the sorting by
  // pid and the fallback to the game key.
  s.game_processes = {{30, "quake3"}, {20, "quake3"}, {40, "quake3"}, {50, "zeta"}, {60, "quake3"}};
  s.process_names = {{30, "helper.exe"}, {20, "helper.exe"}, {40, "anti-cheat.exe"}, {50, "zeta.exe"}};
  const auto games = director_->build_game_entries({});
  std::vector<std::string> ids;
  for (const auto& g : games) ids.push_back(g.game_id);
  // A capital Q (0x51) comes before a small q (0x71), and "quake" comes before "quake3" because it
  // is a prefix of it.
  EXPECT_EQ(ids, (std::vector<std::string>{"Quake3", "quake", "quake3", "zeta"}));
  ASSERT_EQ(games.size(), 4u);
  EXPECT_TRUE(games[0].child_processes.empty());
  // Pid 10 is known for "quake" through its masks alone. Child processes come from
  // `game_processes`, so it is not shown.
  EXPECT_TRUE(games[1].child_processes.empty());
  EXPECT_EQ(games[2].child_processes,
            (std::vector<contract::BoostedChildProcess>{
                {"anti-cheat.exe", 40}, {"helper.exe", 20}, {"helper.exe", 30}, {"quake3", 60}}));
  EXPECT_EQ(games[3].child_processes, (std::vector<contract::BoostedChildProcess>{{"zeta.exe", 50}}));
}

// Process names that agree in their first bytes, end early, hold a zero byte or bytes above 0x7f
// still sort by their whole bytes (unsigned), then by pid, however the listing happens to run.
TEST_F(CoreDirectorActorTest, ProcessesSortByTheirWholeNameInByteOrder) {
  // Names holding a zero byte are given with their length, as a plain literal would end at that
  // byte. The empty name counts as a known name and is shown empty, not replaced by the game key.
  const std::vector<std::string> names = {"steamwebhelper.exe",
                                          "steamwebhelper.ex",
                                          "steamweb",
                                          "steamwe",
                                          "helper10.exe",
                                          "helper1.exe",
                                          "helper1.exe",
                                          "helperA.exe",
                                          "helpera.exe",
                                          "helper",
                                          "h",
                                          "",
                                          std::string("ab\0c", 4),
                                          std::string("ab\0", 3),
                                          "ab",
                                          "\xc3\xa9lan.exe",
                                          "zeta.exe",
                                          "Zeta.exe",
                                          "12345678",
                                          "12345678",
                                          "123456789"};
  auto& s = director_->state();
  std::vector<contract::BoostedChildProcess> expected;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    // The first name gets 900 and the last 760. Of the two "helper1.exe" the later one has the
    // smaller pid (858 against 865) and must therefore come first.
    const std::uint32_t pid = 900 - 7 * i;  // the pids run against the names' order
    s.game_processes[pid] = "quake3";
    s.process_names[pid] = names[i];
    expected.push_back({names[i], pid});
  }
  // `std::string` compares its characters as unsigned bytes, so the name beginning with 0xc3 sorts
  // after "zeta.exe" even where char is signed.
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return std::tie(a.name, a.pid) < std::tie(b.name, b.pid); });
  const auto games = director_->build_game_entries({});
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].child_processes, expected);
  // The entry built for one game has to agree with the entry in the full list.
  EXPECT_EQ(director_->build_game_entry("quake3", {}).child_processes, expected);
}

TEST_F(CoreDirectorActorTest, NoSnapshotGoesToADisconnectedService) {
  configure(kManualAffinity3);
  // Same epoch, only the connection is gone. The boost itself still goes through, so the missing
  // snapshot is due to the connection alone.
  director_->on_service_connection_changed(1, false);
  boosted(10, "quake3", affinity(3));
  for (const auto& m : sent()) EXPECT_FALSE(std::holds_alternative<ipc::client::FrameMonitor>(m));
}

// The whole actor on a manual clock: the tick re-sends flagged requests only while connected, and
// a reconnection drops pending Sets and renumbers pending Clears.
TEST_F(CoreDirectorActorTest, TheTickResendsPendingClearsAfterAReconnectionWithFreshIds) {
  configure(kManualAffinity3);
  auto clock = std::make_shared<runtime::ManualClock>();
  const auto connection = shell_->state<ServiceConnectionWatch>()->sender;
  // Published before the actor starts, so that it finds the service connected from the beginning.
  connection.set(ServiceConnectionState{1, true});
  auto inbox = shell_->state<CoreDirectorSender>()->sender;
  // The actor is not given the fixture's director, so `state()` says nothing about it. This test
  // can judge it only by its requests, updates and log lines.
  auto actor = runtime_->spawn(core_director_actor(
      context_, std::move(ends_->managed.core_director_inbox), std::move(ends_->managed.core_director_config_changed),
      std::move(ends_->managed.service_connection), shell_->state<CoreDirectorUpdatePayload>(), {clock, 1s}));

  // Game process 10 gets a Set; process 11 is untracked while alive under a profile: a Clear.
  ASSERT_TRUE(inbox.try_send(seen(10, "quake3")).has_value());
  ASSERT_TRUE(inbox.try_send(seen(11, "quake3")).has_value());
  ASSERT_TRUE(inbox.try_send(ended(11, "quake3", true)).has_value());
  // Three messages give three updates. Waiting for the third makes sure the requests are queued
  // before they are drained.
  ASSERT_TRUE(wait_for_updates(3));
  EXPECT_TRUE(stores_->on_change) << "the actor listens on the store live_boost";
  auto first = requests();
  ASSERT_EQ(first.size(), 3u);
  // The queue holds Set 10, Set 11 and Clear 11 in that order, so the Clear is at index 2.
  const auto clear_id = std::get<ipc::client::ClearGameMaskForIdentity>(first[2]).operation_id;

  // Ticks while disconnected send nothing.
  connection.set(ServiceConnectionState{1, false});
  // The update shows that the actor has taken in the disconnection; ticking earlier could still
  // meet it in the connected state.
  ASSERT_TRUE(wait_for_updates(4));
  tick(*clock);
  tick(*clock);
  EXPECT_TRUE(requests().empty());

  connection.set(ServiceConnectionState{2, true});
  ASSERT_TRUE(wait_for_updates(5));
  EXPECT_TRUE(requests().empty()) << "nothing is sent before the tick";
  tick(*clock);
  auto resent = requests();
  // Of the requests left open, only the Clear for process 11 survives the new epoch. It must carry
  // a new, nonzero id, so a late answer to the old one can no longer match.
  ASSERT_EQ(resent.size(), 1u) << "the dropped Set is not re-sent";
  auto* clear = std::get_if<ipc::client::ClearGameMaskForIdentity>(&resent[0]);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->pid, 11u);
  EXPECT_NE(clear->operation_id, clear_id);
  EXPECT_NE(clear->operation_id, 0u);

  // The token ends the actor's loop. The log is read only after the task has finished, when the
  // exit line must have been written.
  shell_->state<AppCancellationToken>()->token.cancel();
  while (!actor.is_finished()) std::this_thread::yield();
  EXPECT_NE(log_text().find("core_director: shutdown requested, exiting actor"), std::string::npos);
}

TEST_F(CoreDirectorActorTest, WithoutTheStoreTheActorRunsWithoutItsListener) {
  // Set before the actor starts, because it registers its listener on the store while starting up.
  stores_->broken = true;
  auto inbox = shell_->state<CoreDirectorSender>()->sender;
  auto actor = runtime_->spawn(core_director_actor(
      context_, std::move(ends_->managed.core_director_inbox), std::move(ends_->managed.core_director_config_changed),
      std::move(ends_->managed.service_connection), shell_->state<CoreDirectorUpdatePayload>()));
  ASSERT_TRUE(inbox.try_send(seen(10, "quake3")).has_value());
  // The observation still produces an update, so the failed registration costs only the listener
  // and not the actor.
  ASSERT_TRUE(wait_for_updates(1));
  EXPECT_NE(log_text().find("core_director: failed to register live_boost watch: store not found: live_boost"),
            std::string::npos);
  { auto drop = std::move(inbox); }
  // The channel closes when its last sender is gone. The local handle was dropped just above, and
  // this replaces the one in the shell's state with the sender of an unrelated channel; with
  // either still alive the loop below would not end.
  shell_->state<CoreDirectorSender>()->sender = runtime::make_channel<CoreDirectorMessage>(1).first;
  while (!actor.is_finished()) std::this_thread::yield();
  EXPECT_EQ(log_text().find("shutdown requested"), std::string::npos) << "a closed channel ends it silently";
}

}  // namespace
}  // namespace vexa::app::core_director
