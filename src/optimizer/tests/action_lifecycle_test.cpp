#include "src/optimizer/action_lifecycle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "libs/runtime/local_set.h"
#include "libs/runtime/log.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::optimizer {
namespace {

struct Emitted {
  std::string event;
  std::string payload;
};

class ActionRunTableTest : public ::testing::Test {
 protected:
  ActionRunTable table{[this](std::string_view event, std::string payload) -> std::expected<void, std::string> {
                         events.push_back({std::string(event), std::move(payload)});
                         return {};
                       },
                       [this] { return "uuid-" + std::to_string(++uuids); }};
  std::vector<Emitted> events;
  int uuids = 0;

  // A ready connection of epoch 1.
  void ready(std::uint64_t epoch = 1) {
    const std::string token = table.start_readiness_probe(epoch);
    ASSERT_TRUE(table.confirm_readiness_probe(epoch, token));
  }
  // A service run accepted on the current connection; returns its lifecycle id.
  std::string accepted_run(std::string operation, std::optional<std::string> run_id) {
    auto reservation = table.begin_run(operation, run_id, ActionRunKind::Service);
    EXPECT_TRUE(reservation.has_value());
    auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(4);
    ipc::ClientMessage message = ipc::client::KeepAlive{};
    bool full = false;
    EXPECT_TRUE(table.accept_and_queue(*reservation, tx, message, full).has_value());
    EXPECT_FALSE(full);
    return reservation->lifecycle_id();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.event);
    return out;
  }
};

ipc::RestrictedActionEvent progress(float increment) {
  return ipc::action_event::Progress{"cleanup_progress", increment};
}

TEST_F(ActionRunTableTest, BeginRunNeedsAReadyConnectionAndAFreeSlot) {
  auto before = table.begin_run("disk_cleanup", std::nullopt, ActionRunKind::Local);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(service_request_error_text(before.error()), "service not connected");

  const std::string token = table.start_readiness_probe(1);
  EXPECT_TRUE(table.is_action_busy());  // probing counts as busy for the scheduler
  EXPECT_FALSE(table.confirm_readiness_probe(1, "another token"));
  EXPECT_FALSE(table.confirm_readiness_probe(2, token));
  ASSERT_TRUE(table.confirm_readiness_probe(1, token));

  auto first = table.begin_run("disk_cleanup", std::nullopt, ActionRunKind::Service);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->lifecycle_id(), "uuid-2");
  auto second = table.begin_run("disk_cleanup", std::nullopt, ActionRunKind::Service);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(service_request_error_text(second.error()), "Action already active");
  EXPECT_TRUE(events.empty());
}

TEST_F(ActionRunTableTest, DroppingAnUncommittedReservationFreesTheSlotSilently) {
  ready();
  { auto reservation = table.begin_run("run_file_verifier", std::nullopt, ActionRunKind::Service); }
  EXPECT_FALSE(table.snapshot().active.has_value());
  EXPECT_TRUE(table.begin_run("run_file_verifier", std::nullopt, ActionRunKind::Service).has_value());
  EXPECT_TRUE(events.empty());
}

TEST_F(ActionRunTableTest, ProgressIsClampedButTheEventCarriesTheIncrement) {
  ready();
  const std::string id = accepted_run("disk_cleanup", std::nullopt);
  ASSERT_TRUE(table.apply_action_run_event(1, id, progress(80)).has_value());
  ASSERT_TRUE(table.apply_action_run_event(1, id, progress(30)).has_value());
  EXPECT_EQ(table.snapshot().active->progress, 100);
  ASSERT_TRUE(table.apply_action_run_event(1, id, progress(-130)).has_value());
  EXPECT_EQ(table.snapshot().active->progress, 0);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[2].event, "cleanup_progress");
  EXPECT_EQ(events[2].payload, "[30.0,false]");
  EXPECT_EQ(events[3].event, "action_runs_changed");
}

TEST_F(ActionRunTableTest, EventsOfAnotherRunOrConnectionAreIgnored) {
  ready(1);
  const std::string id = accepted_run("disk_cleanup", std::nullopt);
  const std::uint64_t version = table.snapshot().version;
  ASSERT_TRUE(table.apply_action_run_event(2, id, progress(10)).has_value());
  ASSERT_TRUE(table.apply_action_run_event(1, "other", progress(10)).has_value());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(table.snapshot().active->progress, 0);
  EXPECT_EQ(table.snapshot().version, version + 2);  // counted, unchanged otherwise
}

TEST_F(ActionRunTableTest, CompletionOfAnUntaggedRunEmitsDoneFinishedAndNoSettledRun) {
  ready();
  const std::string id = accepted_run("disk_cleanup", std::nullopt);
  ipc::RestrictedActionEvent done =
      ipc::action_event::Finished{"cleanup_progress", ipc::ActionOutcome(ipc::action_outcome::DiskCleanup{4096})};
  ASSERT_TRUE(table.apply_action_run_event(1, id, done).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"cleanup_progress", "action_runs_changed", "disk_cleanup_finished"}));
  EXPECT_EQ(events[0].payload, "[0.0,true]");
  EXPECT_EQ(events[2].payload, R"("")");
  const auto snapshot = table.snapshot();
  EXPECT_FALSE(snapshot.active.has_value());
  EXPECT_FALSE(snapshot.settled.has_value());
}

TEST_F(ActionRunTableTest, TaggedRunsSettleWithTheirOutcomeOrFailure) {
  ready();
  const std::string ok = accepted_run("disk_cleanup", "front-1");
  ASSERT_TRUE(table.apply_action_run_event(1, ok, progress(40)).has_value());
  ASSERT_TRUE(table
                  .apply_action_run_event(
                      1, ok, ipc::action_event::Finished{"cleanup_progress", ipc::action_outcome::DiskCleanup{}})
                  .has_value());
  EXPECT_EQ(events.back().event, "disk_cleanup_finished");
  EXPECT_EQ(events.back().payload, R"("front-1")");
  const auto done = table.snapshot();
  EXPECT_EQ(
      render_action_runs_snapshot(done),
      R"({"version":)" + std::to_string(done.version) +
          R"(,"active":null,"settled":{"operation":"disk_cleanup","run_id":"front-1","status":"succeeded","progress":100.0,"stage":null,"outcome":{"kind":"disk_cleanup","freed_bytes":null},"failure":null}})");

  // A run without id keeps the settled run; a failed tagged run replaces it with its progress.
  const std::string failed = accepted_run("run_file_verifier", "front-2");
  ASSERT_TRUE(table.apply_action_run_event(1, failed, progress(25)).has_value());
  events.clear();
  ipc::OptimizerFailureContext context{"run_file_verifier", ipc::OptimizerErrorSeverity::Critical, "ERROR_X", "why"};
  ASSERT_TRUE(table.apply_action_run_event(1, failed, ipc::action_event::Failed{context}).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"action_runs_changed", "optimizer_failed"}));
  EXPECT_EQ(
      events[1].payload,
      R"({"operation":"run_file_verifier","severity":"Critical","message_id":"ERROR_X","technical_details":"why","run_id":"front-2"})");
  const auto settled = table.snapshot().settled;
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(settled->status, contract::ActionRunStatus::Failed);
  EXPECT_EQ(settled->progress, 25);

  // Acknowledging another id keeps it; its own id clears it; both emit a snapshot.
  events.clear();
  ASSERT_TRUE(table.acknowledge_action_run("front-1").has_value());
  EXPECT_TRUE(table.snapshot().settled.has_value());
  ASSERT_TRUE(table.acknowledge_action_run("front-2").has_value());
  EXPECT_FALSE(table.snapshot().settled.has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"action_runs_changed", "action_runs_changed"}));
}

TEST_F(ActionRunTableTest, ConnectionLossFailsTheAcceptedRunOnce) {
  ready(3);
  accepted_run("run_optimizer", std::nullopt);
  table.fail_action_run_on_disconnect(2);  // an older connection: nothing
  EXPECT_TRUE(table.snapshot().active.has_value());
  table.fail_action_run_on_disconnect(3);
  EXPECT_EQ(names(), (std::vector<std::string>{"action_runs_changed", "optimizer_failed"}));
  EXPECT_EQ(
      events[1].payload,
      R"({"operation":"run_optimizer","severity":"Transient","message_id":"ERROR_SERVICE_SHUTDOWN","technical_details":"Service connection closed during a restricted action"})");
  EXPECT_FALSE(table.snapshot().active.has_value());
  table.fail_action_run_on_disconnect(3);
  EXPECT_EQ(events.size(), 2u);
  auto after = table.begin_run("run_optimizer", std::nullopt, ActionRunKind::Service);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), ActionRequestError::NotConnected);
}

TEST_F(ActionRunTableTest, ReservedRunOfALostConnectionIsInterruptedAndNotHandedBack) {
  ready(1);
  auto reservation = table.begin_run("run_optimizer", std::nullopt, ActionRunKind::Service);
  ASSERT_TRUE(reservation.has_value());
  table.fail_action_run_on_disconnect(1);
  EXPECT_TRUE(events.empty());
  ready(2);
  auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(4);
  ipc::ClientMessage message = ipc::client::KeepAlive{};
  bool full = false;
  auto sent = table.accept_and_queue(*reservation, tx, message, full);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(service_request_error_text(sent.error()), "action interrupted by service disconnect");
  EXPECT_EQ(rx.size(), 0u);
  EXPECT_FALSE(reservation->abort().has_value());  // its connection is gone
  EXPECT_FALSE(table.snapshot().active.has_value());
}

TEST_F(ActionRunTableTest, LocalRunReportsThroughItsHandle) {
  ready();
  auto reservation = table.begin_run("install_redistributables", std::nullopt, ActionRunKind::Local);
  ASSERT_TRUE(reservation.has_value());
  reservation->commit();
  const ActionRunHandle handle{reservation->lifecycle_id()};
  ASSERT_TRUE(table.add_local_action_progress(handle, 12.5f).has_value());
  ASSERT_TRUE(table.set_local_action_stage(handle, ipc::ActionStage::RedistributableInstall).has_value());
  EXPECT_EQ(events[0].event, "redist_progress");
  EXPECT_EQ(events[0].payload, "[12.5,false]");
  EXPECT_EQ(table.snapshot().active->stage, ipc::ActionStage::RedistributableInstall);
  // Service events never move a local run.
  ASSERT_TRUE(table.apply_action_run_event(1, handle.lifecycle_id, progress(10)).has_value());
  EXPECT_EQ(table.snapshot().active->progress, 12.5f);
  auto record = table.take_active_run(handle.lifecycle_id);
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(table.is_action_busy());
}

TEST(SendReservedActionRequest, RefusesARequestOfAnotherRunAndQueuesTheRightOne) {
  std::vector<std::string> events;
  ActionRunTable table([&](std::string_view e, std::string) -> std::expected<void, std::string> {
    events.emplace_back(e);
    return {};
  });
  ASSERT_TRUE(table.confirm_readiness_probe(1, table.start_readiness_probe(1)));
  auto reservation = table.begin_run("disk_cleanup", std::nullopt, ActionRunKind::Service);
  ASSERT_TRUE(reservation.has_value());
  auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(1);
  runtime::LocalSet set;
  auto send = [&](ipc::OptimizerRequest request) {
    auto done = set.block_on(send_reserved_action_request(*reservation, std::move(request), tx));
    EXPECT_TRUE(done.has_value());
    return done ? *done : std::expected<void, ActionRequestError>{};
  };
  auto mismatch = send(ipc::optimizer::DiskCleanup{"not-this-run"});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), ActionRequestError::RequestMismatch);
  auto wrong_kind = send(ipc::optimizer::InstallUpdates{reservation->lifecycle_id()});
  ASSERT_FALSE(wrong_kind.has_value());
  EXPECT_EQ(wrong_kind.error(), ActionRequestError::RequestMismatch);
  ASSERT_TRUE(send(ipc::optimizer::DiskCleanup{reservation->lifecycle_id()}).has_value());
  EXPECT_TRUE(reservation->committed());
  EXPECT_EQ(rx.size(), 1u);
  EXPECT_TRUE(table.peek_accepted_run(1, reservation->lifecycle_id()).has_value());
}

}  // namespace
}  // namespace vexa::app::optimizer

namespace vexa::app::optimizer {
namespace {

std::vector<std::string> logged_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(OptimizerFailureLog, OneWarnLineFromWarnLevelUpAndNoneBelow) {
  TempFolder folder{"vexa-optimizer-failure-log"};
  const ipc::OptimizerFailureContext failure{"run_optimizer", ipc::OptimizerErrorSeverity::Critical, "E_DENIED",
                                             "access denied"};
  const std::pair<log::Level, std::size_t> cases[] = {{log::Level::Error, 0},
                                                      {log::Level::Warn, 1},
                                                      {log::Level::Info, 1},
                                                      {log::Level::Debug, 1},
                                                      {log::Level::Trace, 1}};
  for (const auto& [level, lines] : cases) {
    const auto file = folder.path() / fmt::format("level-{}.log", static_cast<int>(level));
    log::init(log::Config{file, log::OpenMode::Truncate, level, {}, false, {}});
    log_optimizer_failure(failure);
    log::shutdown();
    const auto got = logged_lines(file);
    ASSERT_EQ(got.size(), lines) << log::level_text(level);
    if (lines == 1) {
      EXPECT_NE(got[0].find("WARN"), std::string::npos) << got[0];
      EXPECT_NE(got[0].find(kActionLifecycleTarget), std::string::npos) << got[0];
      EXPECT_TRUE(
          got[0].ends_with("[OptimizerFailed] operation=run_optimizer severity=Critical message_id=E_DENIED "
                           "technical_details=access denied"))
          << got[0];
    }
  }
}

TEST(OptimizerFailureLog, EmptyTextsKeepTheirFieldsAndControlCharactersCannotSplitTheLine) {
  TempFolder folder{"vexa-optimizer-failure-text"};
  const auto file = folder.path() / "desktop.log";
  log::init(log::Config{file, log::OpenMode::Truncate, log::Level::Info, {}, false, {}});
  log_optimizer_failure({"", ipc::OptimizerErrorSeverity::Transient, "", ""});
  log_optimizer_failure({"scan\nINFO forged", ipc::OptimizerErrorSeverity::Transient, "E\r", "tab\there"});
  log::shutdown();
  const auto got = logged_lines(file);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].ends_with("[OptimizerFailed] operation= severity=Transient message_id= technical_details="))
      << got[0];
  EXPECT_TRUE(got[1].ends_with(
      "[OptimizerFailed] operation=scan\\nINFO forged severity=Transient message_id=E\\r technical_details=tab\\there"))
      << got[1];
}

}  // namespace
}  // namespace vexa::app::optimizer
