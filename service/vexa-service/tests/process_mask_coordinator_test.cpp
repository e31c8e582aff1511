/*
 * Drives the process-mask coordinator against a fake ledger store, opener, identity source and
 * CPU, and checks what it answers, saves and applies. The fixture tests call its functions
 * directly on one CoordinatorState: a connection event sets the epoch, requests made under that
 * epoch change the records, and answers come back as encoded frames in a channel that sent() and
 * results() empty. Reconcile passes and release_all are run by hand, and time moves when a test
 * advances the clock. The last test runs the whole coordinator as a task fed through its own
 * channels.
 */
#include "service/vexa-service/src/process_masks/coordinator.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio.hpp>

#include "common/ipc/server_message.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/process_masks/background.h"
#include "service/vexa-service/src/process_masks/correlated.h"
#include "service/vexa-service/src/process_masks/emission.h"
#include "service/vexa-service/src/process_masks/reconcile.h"
#include "service/vexa-service/tests/process_mask_fakes.h"

namespace vexa::service::process_masks {
namespace {

using namespace std::chrono_literals;
using ipc::MaskOperationStatus;
using system::CpuSetIds;
using system::Mask;

using testing::FakeCpu;
using testing::FakeIdentity;
using testing::FakeLedgerStore;
using testing::FakeOpener;
using testing::kUser;

// Fills just the low half of the mask and a requester who is not an administrator; a test that
// needs the high half or admin rights changes the returned request.
request::SetGameMask set(std::uint64_t op, std::uint64_t epoch, std::uint64_t mask, MaskKind kind = MaskKind::Affinity,
                         std::uint32_t pid = 40) {
  return request::SetGameMask{.requested_mask_low = mask,
                              .kind = kind,
                              .executable = "quake3",
                              .operation_id = op,
                              .connection_epoch = epoch,
                              .pid = pid,
                              .requester = {std::string(kUser), false}};
}
// Has the same default kind and pid as set(), so clear(8, 1) takes back what set(7, 1, mask) put
// in place.
request::ClearGameMask clear(std::uint64_t op, std::uint64_t epoch, MaskKind kind = MaskKind::Affinity,
                             std::uint32_t pid = 40) {
  return request::ClearGameMask{"quake3", op, 0, epoch, pid, kind};
}

// Runs a coroutine to its end on the calling thread and hands back its result, or rethrows what it
// threw.
template <typename T>
T run(asio::io_context& io, asio::awaitable<T> body) {
  auto done = asio::co_spawn(io, std::move(body), asio::use_future);
  // An io_context that has run out of work stays stopped. Without the restart, the second call in
  // a test would return from run() at once and then block for ever in get().
  io.restart();
  io.run();
  return done.get();
}

class CoordinatorTest : public ::testing::Test {
 protected:
  CoordinatorTest() {
    state_ = std::make_unique<CoordinatorState>(
        channel_.first, CoordinatorPlatform{opener_, identity_, cpu_}, clock_,
        [this](std::function<std::expected<void, std::string>()> save)
            -> asio::awaitable<std::expected<std::expected<void, std::string>, std::string>> {
          // There are two layers of error: the outer one says that the task running the save
          // broke, the inner one that the save ran and failed. The coordinator treats them
          // differently, see the rollback test.
          if (join_fails_) co_return std::unexpected(std::string("task panicked: boom"));
          // Set on the store just before this save runs. Saves that do not come through this
          // callback, such as that of a plan, have succeeded by then, and the store goes on
          // failing afterwards.
          if (fail_deferred_saves_) opener_->store->fail_saves = "SQLite error: disk I/O error";
          co_return save();
        });
  }

  void connect(std::uint64_t epoch) {
    run(io_, handle_connection_event(*state_, {ConnectionEvent::Kind::Connected, epoch}));
  }
  void request(CoordinatorRequest r) { run(io_, handle_request(*state_, std::move(r))); }

  // Every message sent so far, decoded.
  std::vector<ipc::ServerMessage> sent() {
    std::vector<ipc::ServerMessage> out;
    // Empties the channel, so a bare call to sent() throws away earlier answers and the next check
    // sees new ones alone.
    while (auto frame = loopback_.try_recv()) {
      auto message = ipc::decode_server_message(*frame);
      EXPECT_TRUE(message.has_value());
      if (message) out.push_back(std::move(*message));
    }
    return out;
  }
  std::vector<ipc::MaskOperationResult> results() {
    std::vector<ipc::MaskOperationResult> out;
    // Goes through sent(), so messages of other kinds are taken from the channel and lost here.
    for (auto& m : sent())
      if (auto* r = std::get_if<ipc::server::MaskOperationResult>(&m)) out.push_back(r->result);
    return out;
  }

  asio::io_context io_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<FakeOpener> opener_ = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeIdentity> identity_ = std::make_shared<FakeIdentity>();
  std::shared_ptr<FakeCpu> cpu_ = std::make_shared<FakeCpu>();
  bool join_fails_ = false;
  bool fail_deferred_saves_ = false;  // every save from a transaction's end on fails
  std::pair<runtime::Sender<std::vector<std::uint8_t>>, runtime::Receiver<std::vector<std::uint8_t>>> channel_ =
      runtime::make_channel<std::vector<std::uint8_t>>(1024);
  // Refers into channel_ and therefore has to be declared after it.
  runtime::Receiver<std::vector<std::uint8_t>>& loopback_ = channel_.second;
  // Declared last so that it is destroyed first, while the members its save callback reaches
  // through `this` still exist.
  std::unique_ptr<CoordinatorState> state_;
};

TEST_F(CoordinatorTest, RequestOfAnEarlierConnectionIsStaleAndTouchesNothing) {
  connect(1);
  connect(2);
  (void)sent();
  // Epoch 2 is live by now, so a request carrying epoch 1 has to be refused before any planning.
  request(set(7, 1, 0x3));
  const auto got = results();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].operation_id, 7u);
  EXPECT_EQ(got[0].status, MaskOperationStatus::StaleEpoch);
  ASSERT_TRUE(got[0].error.has_value());
  EXPECT_EQ(got[0].error->message, "stale process-mask connection epoch");
  EXPECT_TRUE(cpu_->applies.empty());
  EXPECT_TRUE(state_->records.empty());

  // A Connected event older than the live one is ignored.
  connect(1);
  EXPECT_EQ(state_->connection_epoch, 2u);
}

TEST_F(CoordinatorTest, SetIsPlannedAppliedConfirmedAndAnsweredApplied) {
  connect(1);
  request(set(7, 1, 0x3));
  const auto got = results();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, MaskOperationStatus::Applied);
  ASSERT_EQ(cpu_->applies.size(), 1u);
  EXPECT_EQ(cpu_->applies[0].second, DesiredMask(Mask{MaskKind::Affinity, 0x3}));
  // Pid 40 is the default of set(). The stored record names the connection's epoch as its owner,
  // which ties the mask to that connection.
  const auto& record = opener_->store->stored.at(40);
  EXPECT_EQ(record.phase, OperationPhase::Applied);
  EXPECT_EQ(record.applied, DesiredMask(Mask{MaskKind::Affinity, 0x3}));
  EXPECT_EQ(record.owner, MaskOwner(owner::Desktop{1}));
}

TEST_F(CoordinatorTest, ReplaysAndRepeatsWriteNothingAndApplyNothing) {
  connect(1);
  request(set(7, 1, 0x3));
  (void)sent();
  // Counted after the first set has been saved and applied, so the replay, the repeat and the
  // overtaken request must all leave this number as it is.
  const int saves = opener_->store->saves;

  request(set(7, 1, 0x3));  // the same operation again: its answer again
  auto got = results();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].operation_id, 7u);
  EXPECT_EQ(got[0].status, MaskOperationStatus::Applied);

  request(set(8, 1, 0x3));  // a new operation for a mask already in place
  got = results();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].operation_id, 8u);
  EXPECT_EQ(got[0].status, MaskOperationStatus::Applied);

  request(set(6, 1, 0x1));  // overtaken by 8: dropped without an answer
  EXPECT_TRUE(results().empty());

  EXPECT_EQ(opener_->store->saves, saves);
  // This one apply belongs to the first request.
  EXPECT_EQ(cpu_->applies.size(), 1u);
}

TEST_F(CoordinatorTest, RefusalsCarryTheirStatusReasonAndText) {
  connect(1);
  // Pid 41 has exited, pid 42 now belongs to a program with key "x", and pid 43 runs under another
  // account than the requester's.
  identity_->answers[41] = probe::Gone{};
  identity_->answers[42] = probe::KeyMismatch{"x"};
  identity_->owners[43] = "S-1-5-18";
  struct Case {
    std::string_view name;
    request::SetGameMask request;
    MaskOperationStatus status;
    ipc::CpuMaskErrorReason reason;
    std::string_view text;
  };
  // With just the lowest bit of the high half set, the mask means processor 64. A processor group
  // holds at most 64 processors, numbered from 0, so an affinity mask cannot express it.
  auto high = set(1, 1, 0, MaskKind::Affinity);
  high.requested_mask_high = 1;
  // The operation ids rise from 1 to 4, and the later admin request uses 5, because a request with
  // a lower id than one already answered is dropped without a reply.
  const Case cases[] = {
      {"affinity past one group", high, MaskOperationStatus::Failed, ipc::CpuMaskErrorReason::ApplyFailed,
       "mask request could not be resolved: mask operation unavailable: affinity mask exceeds one processor group"},
      {"exited", set(2, 1, 0x3, MaskKind::Affinity, 41), MaskOperationStatus::Failed,
       ipc::CpuMaskErrorReason::TargetExited, "target_exited: expected quake3, process is gone"},
      {"recycled", set(3, 1, 0x3, MaskKind::Affinity, 42), MaskOperationStatus::Failed,
       ipc::CpuMaskErrorReason::PidRecycled, "pid_recycled: expected quake3, found x"},
      {"another account", set(4, 1, 0x3, MaskKind::Affinity, 43), MaskOperationStatus::Failed,
       ipc::CpuMaskErrorReason::ApplyFailed, "target process belongs to another account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    request(c.request);
    auto got = results();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, c.status);
    ASSERT_TRUE(got[0].error.has_value());
    EXPECT_EQ(got[0].error->reason, c.reason);
    EXPECT_EQ(got[0].error->message, c.text);
  }
  EXPECT_TRUE(cpu_->applies.empty());
  EXPECT_TRUE(state_->records.empty());
  // A refused operation is finished: nothing stays behind for a later reconcile pass to try again.
  EXPECT_TRUE(state_->pending_operations.empty());

  // An administrator may change another account's process.
  auto admin = set(5, 1, 0x3, MaskKind::Affinity, 43);
  admin.requester.is_admin = true;
  request(admin);
  auto got = results();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, MaskOperationStatus::Applied);
}

TEST_F(CoordinatorTest, WithoutPersistenceEveryGameRequestIsRefusedAndNothingTouched) {
  // Set before connecting, so that the ledger cannot be opened at any point in the test.
  opener_->fail = "SQLite database is unavailable";
  connect(1);
  request(set(7, 1, 0x3));
  request(clear(8, 1));
  auto got = results();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) {
    EXPECT_EQ(r.status, MaskOperationStatus::PersistenceFailed);
    EXPECT_EQ(r.error->message, "process-mask coordinator persistence unavailable");
  }
  EXPECT_TRUE(cpu_->applies.empty());
}

TEST_F(CoordinatorTest, FailedPlanSaveLeavesRecordsAndProcessAlone) {
  connect(1);
  // Set after connecting, so it is the save of the plan that fails. That save comes before the
  // apply, which is why the process is left alone.
  opener_->store->fail_saves = "SQLite error: disk I/O error";
  request(set(7, 1, 0x3));
  auto got = results();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, MaskOperationStatus::PersistenceFailed);
  EXPECT_EQ(got[0].error->message, "process-mask planning persistence failed");
  // The plan is taken out of memory as well; otherwise a later pass could act on a record that the
  // ledger never received.
  EXPECT_TRUE(state_->records.empty());
  EXPECT_EQ(state_->ledger_store, nullptr) << "a failed save detaches the store";
  EXPECT_TRUE(cpu_->applies.empty());

  // The next request re-attaches: the live records are merged into the loaded ledger.
  opener_->store->fail_saves.reset();
  request(set(9, 1, 0x3));
  got = results();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, MaskOperationStatus::Applied);
}

TEST_F(CoordinatorTest, FailedDeferredSaveRollsBackAndSendsNothingHeldBack) {
  connect(1);
  request(set(7, 1, 0x3));
  (void)sent();
  const auto before = state_->records;
  // Gives complete_operation something to answer. It is added once for both cases, so the second
  // case also depends on the first leaving it pending.
  state_->pending_operations.emplace(40, payload::Clear{9, 1, ProcessIdentityKey{40, "quake3", 0}, MaskKind::Affinity});

  struct Case {
    std::string_view name;
    bool join_fails;
    bool store_kept;
  };
  for (const auto& c : {Case{"save error", false, false}, Case{"save task panicked", true, true}}) {
    SCOPED_TRACE(c.name);
    // The save error case detaches the store, so it is put back for the next one.
    state_->ledger_store = opener_->store;
    join_fails_ = c.join_fails;
    // When the task is meant to break, the store itself works, so the rollback can come from the
    // outer error alone.
    opener_->store->fail_saves = c.join_fails ? std::nullopt : std::optional<std::string>("SQLite error: full");
    // Changes and answers made from here on are provisional until finish_transaction has saved
    // them. If an answer left earlier, the client could be told "cleared" about a change that is
    // then rolled back.
    begin_transaction(*state_);
    ASSERT_TRUE(remove_record(*state_, 40));
    complete_operation(*state_, 40, MaskOperationStatus::Cleared);
    EXPECT_TRUE(results().empty()) << "held back inside the transaction";
    EXPECT_FALSE(run(io_, finish_transaction(*state_)));
    EXPECT_EQ(state_->records, before);
    // A failed save casts doubt on the store and detaches it. A broken task says nothing about the
    // store, so it stays attached.
    EXPECT_EQ(state_->ledger_store != nullptr, c.store_kept);
    EXPECT_TRUE(results().empty());
    EXPECT_TRUE(state_->pending_operations.contains(40)) << "the operation stays pending for a later pass";
  }
}

TEST_F(CoordinatorTest, ThreeFailedAppliesGiveTheGameMaskUpWithOneError) {
  connect(1);
  // Each failed apply uses up one of these: the request takes the first, and the two passes below
  // take the others.
  cpu_->apply_failures = {outcome::Error{"Access is denied. (0x80070005)"}, outcome::Error{"e2"}, outcome::Error{"e3"}};
  request(set(7, 1, 0x3));
  auto got = results();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, MaskOperationStatus::Pending);
  EXPECT_EQ(state_->records.at(40).attempts, 1u);
  run(io_, reconcile_pass(*state_));
  EXPECT_EQ(state_->records.at(40).attempts, 2u);
  EXPECT_EQ(results().at(0).status, MaskOperationStatus::Pending);
  run(io_, reconcile_pass(*state_));
  got = results();
  ASSERT_EQ(got.size(), 1u);
  // The third failure is the limit. The final answer carries the error of the last try, "e3", not
  // that of the first.
  EXPECT_EQ(got[0].status, MaskOperationStatus::Failed);
  EXPECT_EQ(got[0].error->message, "e3");
  EXPECT_FALSE(state_->records.contains(40)) << "nothing was applied, so nothing is left to restore";
  EXPECT_EQ(cpu_->applies.size(), 3u);
}

TEST_F(CoordinatorTest, FailingBackgroundReleaseIsRetriedOnItsSchedule) {
  ProcessMaskRecord record;
  record.identity = ProcessIdentityKey{50, "quake3", 1000};
  record.owner = owner::BackgroundIsolation{};
  record.applied = DesiredMask(CpuSetIds{{258}});
  record.restore.restore_cpu_set = true;
  record.restore.expected_cpu_set_ids = std::vector<std::uint32_t>{258};
  record.phase = OperationPhase::ReleasePending;
  record.generation = 1;
  // These two lines leave the state as attach_persistence would, but without its start-up
  // conversion, which would rewrite the record built above.
  state_->ledger_store = opener_->store;
  state_->startup_pending = false;
  state_->records.emplace(50, record);
  // Eight of the calls below have to fail: three before a retry is scheduled and five in the loop.
  // What is left of the nine is cleared before the last call.
  for (int i = 0; i < 9; ++i) cpu_->restore_failures.push_back(outcome::Error{"busy"});

  EXPECT_EQ(reconcile_process(*state_, 50), ReconcileOutcome::ReleaseUnresolved);
  EXPECT_EQ(reconcile_process(*state_, 50), ReconcileOutcome::ReleaseUnresolved);
  EXPECT_EQ(state_->records.at(50).attempts, 2u);
  EXPECT_TRUE(state_->release_retry_schedule.empty()) << "the first two failures only count";
  EXPECT_EQ(reconcile_process(*state_, 50), ReconcileOutcome::ReleaseUnresolved);
  EXPECT_EQ(state_->records.at(50).attempts, 3u);
  EXPECT_EQ(state_->release_failures.at(50), false);

  // The wait doubles from 30 seconds and is capped at 300: after 240 the next would be 480, so it
  // becomes 300 and stays there.
  const std::chrono::seconds delays[] = {30s, 60s, 120s, 240s, 300s, 300s};
  for (std::size_t i = 0; i < std::size(delays); ++i) {
    SCOPED_TRACE(i);
    const auto due = state_->release_retry_schedule.at(50).due;
    EXPECT_EQ(due - clock_->now(), delays[i]);
    // A call made too early does not count as a failure, otherwise the next delay would not match
    // the table.
    EXPECT_EQ(reconcile_process(*state_, 50), ReconcileOutcome::Deferred) << "not due yet";
    // Moves the clock exactly to the due time, which already counts as due.
    clock_->advance(delays[i]);
    // The last round stops once the wait is over, so that the call after the loop is the one that
    // succeeds.
    if (i + 1 < std::size(delays)) {
      EXPECT_EQ(reconcile_process(*state_, 50), ReconcileOutcome::ReleaseUnresolved);
    }
  }
  cpu_->restore_failures.clear();
  EXPECT_EQ(reconcile_process(*state_, 50), ReconcileOutcome::Settled);
  EXPECT_FALSE(state_->records.contains(50));
  EXPECT_TRUE(state_->release_failures.empty());
  EXPECT_TRUE(state_->release_retry_schedule.empty());
}

TEST_F(CoordinatorTest, StartUpTurnsEveryLoadedRecordIntoARelease) {
  ProcessMaskRecord record;
  record.identity = ProcessIdentityKey{60, "quake3", 1000};
  // The owner is a connection that does not exist in this run. No connection is made in this test,
  // and the record is released all the same.
  record.owner = owner::Desktop{3};
  record.applied = DesiredMask(CpuSetIds{{3, 7}});
  record.desired = DesiredMask(Mask{MaskKind::CpuSet, 0x5});
  record.phase = OperationPhase::Applied;
  record.attempts = 2;
  opener_->store->stored.emplace(60, record);
  attach_persistence(*state_);
  ASSERT_NE(state_->ledger_store, nullptr);
  EXPECT_FALSE(state_->startup_pending);
  // Refers into state_->records, so it must not be used after the pass below, which drops the
  // record.
  const auto& r = state_->records.at(60);
  EXPECT_TRUE(r.restore.restore_cpu_set);
  EXPECT_FALSE(r.restore.restore_affinity);
  // The applied ids become the first token to look for on the process, and the desired mask 0x5
  // becomes the alternate. Start-up thus keeps both values that the process may be carrying, while
  // the desired mask itself is dropped so that it is not applied again.
  EXPECT_EQ(r.restore.expected_cpu_set_ids, (std::vector<std::uint32_t>{3, 7}));
  EXPECT_EQ(r.restore.alternate_cpu_set_mask, 0x5u);
  EXPECT_FALSE(r.desired.has_value());
  EXPECT_EQ(r.phase, OperationPhase::ReleasePending);
  EXPECT_EQ(r.attempts, 0u);
  EXPECT_EQ(opener_->store->stored, state_->records) << "saved before it is used";

  // The first pass restores it with both tokens and drops the record.
  run(io_, reconcile_pass(*state_));
  ASSERT_EQ(cpu_->restores.size(), 1u);
  EXPECT_FALSE(cpu_->restores[0].affinity);
  EXPECT_EQ(cpu_->restores[0].first, DesiredMask(CpuSetIds{{3, 7}}));
  EXPECT_EQ(cpu_->restores[0].second, DesiredMask(Mask{MaskKind::CpuSet, 0x5}));
  EXPECT_TRUE(opener_->store->stored.empty());
}

TEST_F(CoordinatorTest, ClearRestoresTheGameAndAnswersCleared) {
  connect(1);
  request(set(7, 1, 0x3));
  (void)sent();
  request(clear(8, 1));
  auto got = results();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].operation_id, 8u);
  EXPECT_EQ(got[0].status, MaskOperationStatus::Cleared);
  ASSERT_EQ(cpu_->restores.size(), 1u);
  EXPECT_TRUE(cpu_->restores[0].affinity);
  // The restore is given the mask that was applied, 0x3, as its token.
  EXPECT_EQ(cpu_->restores[0].first, DesiredMask(Mask{MaskKind::Affinity, 0x3}));
  EXPECT_TRUE(opener_->store->stored.empty());

  // A clear with no record behind it still gets an answer, so the client is not left waiting.
  request(clear(9, 1));  // nothing left: cleared at once
  got = results();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, MaskOperationStatus::Cleared);
}

TEST_F(CoordinatorTest, SwitchingKindRestoresTheOldKindBeforeApplyingTheNew) {
  connect(1);
  // Mask 0xC has bits 2 and 3 set, which the fake CPU turns into the CPU set ids 258 and 259.
  request(set(7, 1, 0xC, MaskKind::CpuSet));
  request(set(8, 1, 0x1, MaskKind::Affinity));
  const auto got = results();
  // Nothing was drained in between, so the first answer belongs to operation 7 and the second to
  // operation 8.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].status, MaskOperationStatus::Applied);
  // Affinity and CPU sets are separate settings of a process. Without this restore the old CPU set
  // would stay in force beside the new affinity.
  ASSERT_EQ(cpu_->restores.size(), 1u);
  EXPECT_FALSE(cpu_->restores[0].affinity);
  EXPECT_EQ(cpu_->restores[0].first, DesiredMask(CpuSetIds{{258, 259}}));
  ASSERT_EQ(cpu_->applies.size(), 2u);
  EXPECT_EQ(cpu_->applies[1].second, DesiredMask(Mask{MaskKind::Affinity, 0x1}));
}

// Resolving a foreign mask undoes it (unconditionally: it is not ours, so there is no token) and
// then applies the game's mask, whether or not the game was boosted before.
TEST_F(CoordinatorTest, ResolvingAForeignMaskUndoesItThenAppliesTheGamesMask) {
  for (const bool boosted_before : {false, true}) {
    SCOPED_TRACE(boosted_before ? "boosted before" : "not boosted yet");
    // The second round needs the higher epoch, as a Connected event older than the live one is
    // ignored. Operation ids count per epoch, so 7 can be used again.
    connect(boosted_before ? 11 : 10);
    const std::uint64_t epoch = boosted_before ? 11 : 10;
    if (boosted_before) request(set(6, epoch, 0x3, MaskKind::CpuSet));
    (void)sent();
    // Cleared so that the counts below cover the resolve request alone and not the setup.
    cpu_->restores.clear();
    cpu_->applies.clear();
    request(request::ResolveExternalMaskConflict{set(7, epoch, 0xC, MaskKind::CpuSet), MaskKind::Affinity});
    const auto got = results();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].operation_id, 7u);
    EXPECT_EQ(got[0].status, MaskOperationStatus::Applied);
    // This one restore is for the foreign affinity. In the boosted round the game's earlier CPU
    // set gets no restore of its own, since the new CPU set simply replaces it.
    ASSERT_EQ(cpu_->restores.size(), 1u);
    EXPECT_TRUE(cpu_->restores[0].affinity);
    EXPECT_FALSE(cpu_->restores[0].first.has_value());
    ASSERT_EQ(cpu_->applies.size(), 1u);
    EXPECT_EQ(cpu_->applies[0].second, DesiredMask(CpuSetIds{{258, 259}}));
    const auto& record = opener_->store->stored.at(40);
    // The foreign mask is gone by now, so the record must not ask for another affinity restore
    // when it is released later.
    EXPECT_FALSE(record.restore.restore_affinity);
    EXPECT_EQ(record.phase, OperationPhase::Applied);
  }
}

// When the foreign mask cannot be undone the answer never says it was cleared.
TEST_F(CoordinatorTest, AForeignMaskThatCannotBeUndoneIsNeverAnsweredApplied) {
  connect(1);
  // Three failures match the number of tries after which a game mask is given up in the test of
  // failed applies.
  for (int i = 0; i < 3; ++i) cpu_->restore_failures.push_back(outcome::Error{"access denied"});
  request(request::ResolveExternalMaskConflict{set(7, 1, 0xC, MaskKind::CpuSet), MaskKind::Affinity});
  // Passes for a pending or failed answer, and also when no answer has been sent yet.
  for (const auto& r : results()) EXPECT_NE(r.status, MaskOperationStatus::Applied);
  ASSERT_FALSE(cpu_->restores.empty());
  EXPECT_TRUE(cpu_->restores[0].affinity);
}

TEST_F(CoordinatorTest, DepartedConnectionsMasksAreReleased) {
  connect(1);
  request(set(7, 1, 0x3));
  (void)sent();
  // The release happens while the event is handled; no reconcile pass is needed for it.
  run(io_, handle_connection_event(*state_, {ConnectionEvent::Kind::Disconnected, 1}));
  EXPECT_FALSE(state_->connection_epoch.has_value());
  ASSERT_EQ(cpu_->restores.size(), 1u);
  EXPECT_TRUE(state_->records.empty());
  EXPECT_TRUE(opener_->store->stored.empty());
}

TEST_F(CoordinatorTest, ReleaseAllRestoresEveryProcess) {
  connect(1);
  // One record of each kind, on different pids, so both ways of restoring are used.
  request(set(7, 1, 0x3, MaskKind::Affinity, 40));
  request(set(8, 1, 0xC, MaskKind::CpuSet, 41));
  run(io_, release_all(*state_));
  EXPECT_EQ(cpu_->restores.size(), 2u);
  EXPECT_TRUE(state_->records.empty());
  EXPECT_TRUE(opener_->store->stored.empty());
}

TEST_F(CoordinatorTest, ReleaseAllWhoseSaveFailsKeepsEveryRecordAsLastSaved) {
  struct Case {
    std::string_view name;
    bool first_save_fails;  // the save of the releases, before any process is touched
  };
  connect(1);
  request(set(7, 1, 0x3, MaskKind::Affinity, 40));
  request(set(8, 1, 0xC, MaskKind::CpuSet, 41));
  request(set(9, 1, 0x1, MaskKind::Affinity, 42));
  request(set(10, 1, 0x2, MaskKind::Affinity, 43));
  ASSERT_EQ(state_->records.size(), 4u);
  (void)sent();
  // Pid 43 exits after its mask was set. It needs no restore, but its record is part of the
  // transaction and has to come back when the save fails.
  identity_->answers[43] = probe::Gone{};
  // Pid 40's first restore fails: it is restored in the second pass, after the others.
  cpu_->restore_failures.push_back(outcome::Error{"busy"});
  const auto before = state_->records;

  // The order of the cases matters. The first changes neither the records nor the queued restore
  // failure, so the second still starts from `before` with pid 40's "busy" error waiting.
  for (const auto& c : {Case{"release plan not saved", true}, Case{"save after the restores fails", false}}) {
    SCOPED_TRACE(c.name);
    state_->ledger_store = opener_->store;
    // Lets the save of the releases go through in the second case, where the store must fail
    // later, at the end of the transaction.
    opener_->store->fail_saves.reset();
    if (c.first_save_fails)
      opener_->store->fail_saves = "SQLite error: disk I/O error";
    else
      fail_deferred_saves_ = true;

    run(io_, release_all(*state_));

    EXPECT_EQ(state_->ledger_store, nullptr) << "a failed save detaches the store";
    if (c.first_save_fails) {
      EXPECT_EQ(state_->records, before);
      EXPECT_TRUE(cpu_->restores.empty());
      continue;
    }
    // Pid 40 fails once and is tried again, 41 and 42 succeed at once, and 43 has exited: 2 + 1 +
    // 1 = 4.
    EXPECT_EQ(cpu_->restores.size(), 4u) << "40 twice, 41, 42";
    ASSERT_EQ(state_->records.size(), 4u) << "every record is back, the exited process's too";
    // The rollback goes back to the saved release plan, not to `before`: the ledger already says
    // that these masks are to be released, and memory has to agree with it.
    EXPECT_EQ(state_->records, opener_->store->stored) << "as the ledger holds them";
    for (const auto& [pid, record] : state_->records) {
      SCOPED_TRACE(pid);
      EXPECT_EQ(record.phase, OperationPhase::ReleasePending);
      EXPECT_FALSE(record.desired.has_value());
      EXPECT_TRUE(has_restore_flag(record));
      EXPECT_EQ(record.attempts, 0u) << "the failed first restore is undone too";
      EXPECT_EQ(record.applied, before.at(pid).applied);
    }
    EXPECT_TRUE(results().empty()) << "nothing held back is sent";
  }
}

TEST(CompletedOperations, KeepsTheLast256AnswersAndTheHighestIdPerEpoch) {
  CompletedOperations c;
  auto payload = [](std::uint64_t op, std::uint64_t epoch) {
    return OperationPayload(payload::Clear{op, epoch, ProcessIdentityKey{1, "g", 0}, MaskKind::CpuSet});
  };
  remember_completed_operation(c, payload(5, 1), {MaskOperationStatus::Cleared, std::nullopt});
  remember_completed_operation(c, payload(3, 1), {MaskOperationStatus::Cleared, std::nullopt});
  remember_completed_operation(c, payload(0, 1), {MaskOperationStatus::Cleared, std::nullopt});
  // Finishing 3 after 5 does not lower the highest id.
  EXPECT_EQ(c.highest_completed.at(1), 5u);
  // Operations 5 and 3 are kept; id 0 is not remembered at all.
  EXPECT_EQ(c.results.size(), 2u);
  // Adds the 257 ids from 10 to 266. With the two from epoch 1 that makes 259, so the three
  // oldest, 5, 3 and 10, fall out and 11 is at the front.
  for (std::uint64_t op = 10; op < 10 + 257; ++op)
    remember_completed_operation(c, payload(op, 2), {MaskOperationStatus::Applied, std::nullopt});
  EXPECT_EQ(c.results.size(), 256u);
  EXPECT_EQ(c.results.front().first, payload(11, 2));
  // The highest id outlives the answers it came from, so an overtaken request can still be
  // recognised once its neighbours have been dropped.
  EXPECT_EQ(c.highest_completed.at(1), 5u);
}

TEST(StatusMaskText, IsLowerCaseHexWithoutLeadingZeros) {
  StatusMask m;
  EXPECT_EQ(m.hex(), "0");
  m.set(0);
  m.set(2);
  // Bits 0 and 2 give 1 + 4 = 5.
  EXPECT_EQ(m.hex(), "5");
  StatusMask wide;
  wide.set(64);
  // Bit 64 is a 1 followed by 16 hex zeros, more than a 64-bit integer could hold.
  EXPECT_EQ(wide.hex(), "10000000000000000");
  EXPECT_TRUE(m < wide);
}

// The task itself: a Connected event and a request that arrive together, then shutdown.
TEST(ProcessMaskCoordinatorTask, ConnectedBeforeItsRequestAndShutdownReleasesEverything) {
  asio::io_context io;
  auto clock = std::make_shared<runtime::ManualClock>();
  auto opener = std::make_shared<FakeOpener>();
  auto cpu = std::make_shared<FakeCpu>();
  auto [requests_tx, requests_rx] = runtime::make_channel<CoordinatorRequest>(128);
  auto [events_tx, events_rx] = runtime::make_channel<ConnectionEvent>(64);
  auto [loopback_tx, loopback_rx] = runtime::make_channel<std::vector<std::uint8_t>>(64);
  runtime::CancellationToken shutdown;
  // Both are queued before the task starts, so it finds them together on its first run. It has to
  // take the connection first, or the request would be answered as stale.
  ASSERT_TRUE(events_tx.try_send(ConnectionEvent{ConnectionEvent::Kind::Connected, 1}));
  ASSERT_TRUE(requests_tx.try_send(set(7, 1, 0x3)));
  auto inline_save = [](std::function<std::expected<void, std::string>()> save)
      -> asio::awaitable<std::expected<std::expected<void, std::string>, std::string>> { co_return save(); };
  auto task = asio::co_spawn(
      io,
      process_mask_coordinator(CoordinatorInputs{std::move(requests_rx),
                                                 std::move(events_rx),
                                                 std::move(loopback_tx),
                                                 shutdown,
                                                 CoordinatorPlatform{opener, std::make_shared<FakeIdentity>(), cpu},
                                                 clock,
                                                 inline_save,
                                                 {}}),
      asio::use_future);
  std::optional<ipc::MaskOperationResult> answer;
  while (!answer) {
    // Steps one handler at a time, because the task keeps waiting for more input after its answer
    // and a plain run() would not return before shutdown.
    io.run_one();
    if (auto frame = loopback_rx.try_recv()) {
      auto message = ipc::decode_server_message(*frame);
      ASSERT_TRUE(message);
      // Frames of other kinds are skipped until the operation's own answer arrives.
      if (auto* r = std::get_if<ipc::server::MaskOperationResult>(&*message)) answer = r->result;
    }
  }
  EXPECT_EQ(answer->status, MaskOperationStatus::Applied) << "the request saw its own connection";
  shutdown.cancel();
  // Returns once the cancelled task has released its masks and ended.
  io.run();
  // Rethrows an exception that ended the task, which would otherwise go unnoticed.
  task.get();
  ASSERT_EQ(cpu->restores.size(), 1u);
  EXPECT_TRUE(opener->store->stored.empty());
}

}  // namespace
}  // namespace vexa::service::process_masks
