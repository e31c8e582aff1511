/*
 * Runs the drift check and the schedule runner against in-memory stores, a hand-moved clock and
 * real channels, then reads back what they stored under "scheduler". The test plays the service:
 * it takes the verification request off the queue and completes it in the shared request table
 * under the id that came with it. The check and the code answering it are coroutines on one
 * LocalSet. SetUp puts the stored schedule and baseline back, so a test that runs a second check
 * from the same start calls it again.
 */
#include "src/optimizer/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "libs/json/reader.h"
#include "libs/runtime/local_set.h"
#include "src/contract/optimizer_identifiers.h"
#include "src/state/service_requests.h"

namespace vexa::app::optimizer {
namespace {

using namespace std::chrono_literals;
using Status = ipc::OptimizerScanStatus;
using Transport = ipc::OptimizerVerificationTransportError;

// Both get and set ignore the store's name, so the schedule and the verification contract share
// one map under their keys. A key that was never set or was erased is an error, not a null value.
class MemoryStores final : public FrontendStores {
 public:
  std::expected<json::Value, std::string> get(std::string_view, std::string_view key) override {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::unexpected("key not found: " + std::string(key));
    return it->second;
  }
  std::expected<void, std::string> set(std::string_view, std::string_view key, json::Value value) override {
    values[std::string(key)] = std::move(value);
    return {};
  }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override { return {}; }
  void deny_save(std::string_view) override {}
  // The callback is dropped: a write to `values` notifies nobody.
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override { return 0; }
  std::map<std::string, json::Value> values;
};

ipc::VerificationObservation observed(Status status) {
  return {ipc::expectation::Service{"Svc", ipc::OptimizerServiceStartupType::Disabled}, status, {}};
}

// A drift check against an enabled schedule with a one-service baseline; the test answers the
// verification request the check queues.
class DriftCheck : public ::testing::Test {
 protected:
  // The schedule starts with drift already pending, so a test that finds `pendingDrift` false
  // knows that the check wrote it.
  void SetUp() override {
    stores.values["scheduler"] = *json::parse(
        R"({"enabled":true,"cycleHours":24,"metadata":{"pendingDrift":true,"lastResult":"DriftDetected"}})");
    stores.values["verificationContract"] =
        *json::parse(R"({"expectations":[{"kind":"Service","name":"Svc","startup_type":"Disabled"}]})");
    // The number the probe start returns is confirmed under the same first argument. ASSERT only
    // leaves SetUp: when a test calls SetUp by hand, the test itself goes on after a failure here.
    ASSERT_TRUE(table.confirm_readiness_probe(1, table.start_readiness_probe(1)));
  }

  // Runs one check; `answer` sees the queued request's id (after `before_answer`) and replies.
  DriftCheckOutcome check(std::optional<ipc::VerificationResult> reply, std::function<void()> before_answer = {}) {
    // The closure is called at once but lives to the end of the whole statement, so the captures
    // the coroutine reaches through it stay valid while block_on runs.
    auto outcome = set.block_on([&]() -> asio::awaitable<DriftCheckOutcome> {
      // Spawned, not awaited, because this coroutine must go on to answer the request the check
      // waits for.
      auto task = set.spawn(run_drift_check(context, commands_rx, token));
      // Without a reply nothing is taken from the queue, which fits a check expected to end before
      // it asks.
      if (reply) {
        auto sent = co_await queue_rx.recv();
        EXPECT_TRUE(sent.has_value());
        const auto& request =
            std::get<ipc::optimizer::ContractVerification>(std::get<ipc::client::Optimizer>(*sent).request);
        EXPECT_EQ(request.contract.expectations.size(), 1u);
        if (before_answer) before_answer();
        // A command that arrives meanwhile is discarded.
        EXPECT_TRUE(commands_tx.try_send(OptimizerSchedulerCommand::RunNow).has_value());
        // The id ties the reply to the waiting check. `request` refers into `sent`, which lives to
        // the end of this block.
        requests->complete_verification_request(request.request_id, *reply);
      }
      auto done = co_await task.join();
      // A task that did not finish properly counts as Stop, an outcome none of these tests
      // expects, so the comparison fails in the caller.
      co_return done ? *done : DriftCheckOutcome::Stop;
    }());
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : DriftCheckOutcome::Stop;
  }
  json::Value metadata() { return stores.values["scheduler"]["metadata"]; }

  MemoryStores stores;
  std::mutex lock;
  std::vector<std::string> events;
  ActionRunTable table{[](std::string_view, std::string) -> std::expected<void, std::string> { return {}; }};
  std::pair<runtime::Sender<ipc::ClientMessage>, runtime::Receiver<ipc::ClientMessage>> queue =
      runtime::make_channel<ipc::ClientMessage>(8);
  runtime::Sender<ipc::ClientMessage>& queue_tx = queue.first;
  runtime::Receiver<ipc::ClientMessage>& queue_rx = queue.second;
  std::pair<runtime::Sender<OptimizerSchedulerCommand>, runtime::Receiver<OptimizerSchedulerCommand>> commands =
      runtime::make_channel<OptimizerSchedulerCommand>(8);
  runtime::Sender<OptimizerSchedulerCommand>& commands_tx = commands.first;
  runtime::Receiver<OptimizerSchedulerCommand>& commands_rx = commands.second;
  std::shared_ptr<pipe_handler::ServiceRequests> requests = std::make_shared<pipe_handler::ServiceRequests>();
  // Time stands still unless a test advances it, which lets a stored due time be compared with the
  // current time to the second.
  runtime::ManualClock clock;
  runtime::CancellationToken token;
  runtime::LocalSet set;
  // Stands for the schedule's version: raising it while a check waits makes that check's result
  // outdated.
  std::atomic<std::uint64_t> revision{0};
  // Members are initialised in the order they are declared, so this one has to follow `queue_tx`
  // and `requests`, whose values it reads. The two callbacks only record an event and report
  // success.
  SchedulerContext context{&stores,
                           &lock,
                           &revision,
                           &table,
                           &queue_tx,
                           requests,
                           &clock,
                           [this]() -> std::expected<void, std::string> {
                             events.push_back("mismatch");
                             return {};
                           },
                           [this](Transport error) -> std::expected<void, std::string> {
                             events.push_back("disabled " + std::string(contract::name_of(error)));
                             return {};
                           },
                           {}};
};

// Failed outweighs Uncertain, and Uncertain outweighs Applied: {Uncertain, Failed} gives
// DriftDetected, while {Applied, Uncertain, Applied} gives Inconclusive and keeps the drift that
// was pending. An empty list counts as no drift and clears it.
TEST_F(DriftCheck, ObservationsAreClassifiedInOrder) {
  struct Case {
    const char* name;
    std::vector<Status> statuses;
    const char* result;
    bool pending;
    bool event;
  };
  const Case cases[] = {
      {"uncertain keeps the pending drift",
       {Status::Applied, Status::Uncertain, Status::Applied},
       "Inconclusive",
       true,
       false},
      {"a failure is drift", {Status::Uncertain, Status::Failed}, "DriftDetected", true, true},
      {"nothing observed is no drift", {}, "NoDriftDetected", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would leave its own result behind, and each later case would
    // start from the one before.
    SetUp();
    events.clear();
    ipc::VerificationObservations observations;
    for (auto s : c.statuses) observations.push_back(observed(s));
    EXPECT_EQ(check(ipc::VerificationResult(ipc::verification_result::Ok{observations})), DriftCheckOutcome::Continue);
    EXPECT_EQ(metadata()["lastResult"], c.result);
    EXPECT_EQ(metadata()["pendingDrift"], c.pending);
    // A check that got its observations leaves no due time; the busy and unanswered cases below
    // store one.
    EXPECT_TRUE(metadata()["nextDueAt"].is_null());
    EXPECT_TRUE(metadata()["lastRanAt"].is_string());
    EXPECT_EQ(events.size(), c.event ? 1u : 0u);
    (void)commands_rx.drain();
  }
}

// InvalidContract is final: the schedule is stored as off, the pending drift is cleared, the
// revision rises by one and one event is sent. ServiceBusy leaves the schedule on and only sets a
// new due time, without an event.
TEST_F(DriftCheck, ARefusedContractSwitchesTheScheduleOffAndABusyServiceRetriesInAMinute) {
  const auto before = revision.load();
  EXPECT_EQ(check(ipc::VerificationResult(ipc::verification_result::Err{Transport::InvalidContract})),
            DriftCheckOutcome::Continue);
  EXPECT_EQ(stores.values["scheduler"]["enabled"], false);
  EXPECT_EQ(metadata()["pendingDrift"], false);
  EXPECT_EQ(revision.load(), before + 1);
  EXPECT_EQ(events, (std::vector<std::string>{"disabled InvalidContract"}));

  // The first half stored the schedule as disabled, so it has to be put back before the second
  // check.
  SetUp();
  events.clear();
  EXPECT_EQ(check(ipc::VerificationResult(ipc::verification_result::Err{Transport::ServiceBusy})),
            DriftCheckOutcome::Continue);
  EXPECT_EQ(stores.values["scheduler"]["enabled"], true);
  const auto due = parse_stored_time(metadata()["nextDueAt"].get<std::string>());
  ASSERT_TRUE(due.has_value());
  // The cast drops fractions, so anything from 60 up to just under 61 seconds passes.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*due - clock.wall_now()).count(), 60);
  EXPECT_TRUE(events.empty());
}

// The revision is raised after the request was queued and before the reply. A Failed observation
// would otherwise store DriftDetected and send an event; here the stored schedule stays equal to
// the copy, and the outcome is still Continue.
TEST_F(DriftCheck, AResultForAnOlderScheduleIsDropped) {
  const json::Value stored = stores.values["scheduler"];
  EXPECT_EQ(check(ipc::VerificationResult(ipc::verification_result::Ok{{observed(Status::Failed)}}),
                  [this] { revision.fetch_add(1); }),
            DriftCheckOutcome::Continue);
  EXPECT_EQ(stores.values["scheduler"], stored);
  EXPECT_TRUE(events.empty());
}

TEST_F(DriftCheck, AnActionRunDefersTheCheckAndNoReplyTimesOut) {
  {
    // The reservation lives to the end of this block, so the second check below starts after it is
    // gone.
    auto reservation = table.begin_run("disk_cleanup", std::nullopt, ActionRunKind::Service);
    ASSERT_TRUE(reservation.has_value());
    EXPECT_EQ(check(std::nullopt), DriftCheckOutcome::RetrySoon);
    // The empty queue shows that the check stepped back before it asked the service anything.
    EXPECT_EQ(queue_rx.size(), 0u);
  }
  // Without an answer the check gives up after its reply limit.
  auto outcome = set.block_on([&]() -> asio::awaitable<DriftCheckOutcome> {
    auto task = set.spawn(run_drift_check(context, commands_rx, token));
    (void)co_await queue_rx.recv();
    // The request is received first, so the check has already sent it when time moves. A limit
    // that began only after this advance would never run out, as nothing else moves the clock.
    clock.advance(context.durations.reply_limit);
    auto done = co_await task.join();
    co_return done ? *done : DriftCheckOutcome::Stop;
  }());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, DriftCheckOutcome::Continue);
  // Silence is handled like a busy service: the check ends with Continue and a due time is stored.
  EXPECT_TRUE(metadata()["nextDueAt"].is_string());
}

TEST_F(DriftCheck, TheRunnerSitsIdleWithoutAScheduleAndEndsWhenItsChannelCloses) {
  stores.values.erase("scheduler");
  auto ended = set.block_on([&]() -> asio::awaitable<void> {
    // The test uses a channel of its own because it has to destroy the sender, which the fixture's
    // channel keeps until the test ends.
    auto [tx, rx] = runtime::make_channel<OptimizerSchedulerCommand>(4);
    auto runner = set.spawn(run_optimizer_scheduler(context, rx, token));
    EXPECT_TRUE(tx.try_send(OptimizerSchedulerCommand::RunNow).has_value());
    { auto drop = std::move(tx); }
    // The sender was moved into a local that is already gone, which closes the channel. The join
    // returns only if the runner ends on that.
    auto done = co_await runner.join();
    EXPECT_TRUE(done.has_value());
  }());
  EXPECT_TRUE(ended.has_value());
  EXPECT_EQ(queue_rx.size(), 0u);  // RunNow in Idle runs no check
}

}  // namespace
}  // namespace vexa::app::optimizer
