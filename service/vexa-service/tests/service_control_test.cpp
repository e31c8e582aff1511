#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <asio.hpp>

#include "common/ipc/server_message.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/background_control/service_control/actor.h"
#include "service/vexa-service/src/background_control/service_control/reconcile.h"
#include "service/vexa-service/tests/service_control_fakes.h"

namespace vexa::service::background_control {
namespace {

using namespace std::chrono_literals;
using testing::FakeLedgerStore;
using testing::FakeServicePlatform;
constexpr auto kRunning = platform::svc::kRunning;
constexpr auto kStopped = platform::svc::kStopped;

StoppedService record(std::string name, StartupType type, StopPhase phase, bool per_user = false) {
  return StoppedService{std::move(name), static_cast<std::uint8_t>(type), true, phase, per_user};
}

// A machine with the services of the recommended list in several start types, a stopped one and
// services the list does not name.
FakeServicePlatform recommended_machine() {
  FakeServicePlatform p;
  p.services = {{"CDPUserSvc_4f2a", {kRunning, StartupType::Manual}},
                {"PhoneSvc", {kStopped, StartupType::Manual}},
                {"Spooler", {kRunning, StartupType::Auto}},
                {"TrkWks", {kRunning, StartupType::Manual}},
                {"WSearch", {kRunning, StartupType::AutoDelayed}},
                {"Winmgmt", {kRunning, StartupType::Auto}},
                {"Themes", {kRunning, StartupType::Auto}}};
  return p;
}

ServiceControlState targeted(ServiceControlMode mode, std::vector<std::string> custom = {}) {
  ServiceControlState s;
  s.mode = mode;
  s.custom_services = std::move(custom);
  s.active = true;
  s.ledger_ready = true;
  return s;
}

TEST(ServiceControlReconcile, GameStopsTheListedRunningServicesAndTheFullRestorationPutsThemBack) {
  auto p = recommended_machine();
  FakeLedgerStore store;
  auto result = run_service_reconciliation(targeted(ServiceControlMode::Recommended), p, store);

  const std::vector<StoppedService> want = {record("CDPUserSvc_4f2a", StartupType::Manual, StopPhase::Verified, true),
                                            record("Spooler", StartupType::Auto, StopPhase::Verified),
                                            record("TrkWks", StartupType::Manual, StopPhase::Verified),
                                            record("WSearch", StartupType::AutoDelayed, StopPhase::Verified)};
  EXPECT_EQ(result.state.ledger, want);
  ASSERT_TRUE(store.stored);
  EXPECT_EQ(*store.stored, want);
  for (auto name : {"CDPUserSvc_4f2a", "Spooler", "TrkWks", "WSearch"})
    EXPECT_EQ(p.services[name].state, kStopped) << name;
  EXPECT_EQ(p.services["CDPUserSvc_4f2a"].type, StartupType::Manual) << "a per-user instance keeps its type";
  EXPECT_EQ(p.services["Spooler"].type, StartupType::Manual);
  EXPECT_EQ(p.services["WSearch"].type, StartupType::Manual);
  EXPECT_EQ(p.services["TrkWks"].type, StartupType::Disabled) << "a Manual service is disabled while stopped";
  EXPECT_EQ(p.services["PhoneSvc"].state, kStopped);
  EXPECT_EQ(p.services["Themes"].state, kRunning);
  for (const auto& call : p.changes()) EXPECT_EQ(call.find("PhoneSvc"), std::string::npos) << call;

  // The game ends: every record is put back and the stored ledger goes.
  result.state.active = false;
  auto restored = run_service_reconciliation(std::move(result.state), p, store);
  EXPECT_EQ(restored.restored, 4u);
  EXPECT_EQ(restored.kept, 0u);
  EXPECT_TRUE(restored.state.ledger.empty());
  EXPECT_FALSE(store.stored) << "the last record dropped clears the key";
  const auto fresh = recommended_machine();
  for (const auto& [name, service] : fresh.services) {
    EXPECT_EQ(p.services[name].state, service.state) << name;
    EXPECT_EQ(p.services[name].type, service.type) << name;
  }
}

TEST(ServiceControlReconcile, FailedWriteAheadSaveChangesNoService) {
  auto p = recommended_machine();
  FakeLedgerStore store;
  store.fail_saves = true;
  auto result = run_service_reconciliation(targeted(ServiceControlMode::Recommended), p, store);
  EXPECT_TRUE(result.state.ledger.empty()) << "the ledger in memory equals the stored one";
  EXPECT_TRUE(p.changes().empty()) << p.changes().front();
}

TEST(ServiceControlReconcile, FailedStopPutsTheTypeBackDropsTheRecordAndIsNotRetriedWhileSkipped) {
  auto p = recommended_machine();
  p.failing.insert("stop:Spooler");
  FakeLedgerStore store;
  auto first = run_service_reconciliation(targeted(ServiceControlMode::Recommended), p, store);
  EXPECT_EQ(p.services["Spooler"].type, StartupType::Auto);
  EXPECT_EQ(p.services["Spooler"].state, kRunning);
  for (const auto& r : first.state.ledger) EXPECT_NE(r.name, "Spooler");
  ASSERT_EQ(first.state.skipped_services, std::vector<std::string>{"Spooler"});

  p.calls.clear();
  auto second = run_service_reconciliation(std::move(first.state), p, store);
  for (const auto& call : p.changes()) EXPECT_EQ(call.find("Spooler"), std::string::npos) << call;
}

TEST(ServiceControlReconcile, RestorationCountsWhatWentBackAndKeepsWhatCouldNotStart) {
  FakeServicePlatform p;
  p.services = {{"A", {kStopped, StartupType::Manual}},
                {"B", {kStopped, StartupType::Manual}},
                {"C", {kStopped, StartupType::Manual}}};
  p.failing.insert("start:C");
  FakeLedgerStore store;
  ServiceControlState s;
  s.ledger_ready = true;
  s.ledger = {record("A", StartupType::Auto, StopPhase::Verified),
              record("B", StartupType::Manual, StopPhase::Verified),
              record("C", StartupType::Manual, StopPhase::Verified)};
  store.stored = s.ledger;
  auto result = run_service_reconciliation(std::move(s), p, store);
  EXPECT_EQ(result.restored, 2u);
  EXPECT_EQ(result.kept, 1u);
  const std::vector<StoppedService> left = {record("C", StartupType::Manual, StopPhase::Restoring)};
  EXPECT_EQ(result.state.ledger, left);
  EXPECT_EQ(*store.stored, left);
  EXPECT_EQ(p.services["A"].type, StartupType::Auto);
  EXPECT_EQ(p.services["A"].state, kRunning);
}

TEST(ServiceControlReconcile, RecordsThatNeedNothingAreDroppedWithoutAction) {
  FakeServicePlatform p;
  p.services = {{"Spooler", {kRunning, StartupType::Auto}}};
  FakeLedgerStore store;
  ServiceControlState s;
  s.ledger_ready = true;
  // A per-user instance that no longer exists, and a service whose stop never happened.
  s.ledger = {record("CDPUserSvc_gone", StartupType::Manual, StopPhase::Verified, true),
              record("Spooler", StartupType::Auto, StopPhase::Pending)};
  store.stored = s.ledger;
  auto result = run_service_reconciliation(std::move(s), p, store);
  EXPECT_TRUE(result.state.ledger.empty());
  EXPECT_EQ(result.restored, 0u);
  EXPECT_EQ(result.kept, 0u);
  EXPECT_TRUE(p.changes().empty());
  EXPECT_FALSE(store.stored);
}

TEST(ServiceControlReconcile, RestorationThatFinishesAfterItsPassCountsWhenItIsFoundBack) {
  FakeServicePlatform p;
  p.services = {{"WSearch", {kRunning, StartupType::AutoDelayed}}};
  FakeLedgerStore store;
  ServiceControlState s;
  s.ledger_ready = true;
  // The last pass started it while it was still START_PENDING.
  s.ledger = {record("WSearch", StartupType::AutoDelayed, StopPhase::Restoring)};
  auto result = run_service_reconciliation(std::move(s), p, store);
  EXPECT_EQ(result.restored, 1u);
  EXPECT_EQ(result.kept, 0u);
  EXPECT_TRUE(p.changes().empty());
}

TEST(ServiceControlReconcile, ServiceThatReportsItsStopLateIsStartedAgainWhenTheGameEnds) {
  auto p = recommended_machine();
  p.late_stops = {"Spooler"};
  FakeLedgerStore store;
  auto result = run_service_reconciliation(targeted(ServiceControlMode::Recommended), p, store);
  EXPECT_EQ(p.services["Spooler"].type, StartupType::Auto) << "its type went back at once";
  const auto kept = std::find_if(result.state.ledger.begin(), result.state.ledger.end(),
                                 [](const StoppedService& r) { return r.name == "Spooler"; });
  ASSERT_NE(kept, result.state.ledger.end()) << "the record stays while the service may still end";
  EXPECT_EQ(kept->phase, StopPhase::Pending);

  p.finish_late_stops();  // it did end after all
  result = run_service_reconciliation(std::move(result.state), p, store);
  EXPECT_EQ(p.services["Spooler"].state, kStopped) << "left alone while the game runs";

  result.state.active = false;
  result = run_service_reconciliation(std::move(result.state), p, store);
  EXPECT_EQ(p.services["Spooler"].state, kRunning);
  EXPECT_EQ(p.services["Spooler"].type, StartupType::Auto);
  EXPECT_TRUE(result.state.ledger.empty());
}

TEST(ServiceControlReconcile, DisabledServiceThatRanIsStartedAndLeftDisabled) {
  FakeServicePlatform p;
  p.services = {{"Fax", {kStopped, StartupType::Disabled}}};
  FakeLedgerStore store;
  ServiceControlState s;
  s.ledger_ready = true;
  s.ledger = {record("Fax", StartupType::Disabled, StopPhase::Verified)};
  auto result = run_service_reconciliation(std::move(s), p, store);
  EXPECT_EQ(result.restored, 1u);
  EXPECT_EQ(p.changes(), (std::vector<std::string>{"set Fax 1", "start Fax", "set Fax 3"}));
  EXPECT_EQ(p.services["Fax"].state, kRunning);
}

TEST(ServiceControlReconcile, ProtectedNamesAreNeverStoppedAndTheirOldRecordsAreRestored) {
  FakeServicePlatform p;
  p.services = {{"Spooler", {kRunning, StartupType::Auto}},
                {"VEXAService", {kRunning, StartupType::Auto}},
                {"Winmgmt", {kStopped, StartupType::Manual}}};
  FakeLedgerStore store;
  auto s = targeted(ServiceControlMode::Custom, {"VEXAService", "winmgmt", "Spooler"});
  s.ledger = {record("Winmgmt", StartupType::Auto, StopPhase::Verified)};  // stopped before it was protected
  auto result = run_service_reconciliation(std::move(s), p, store);
  EXPECT_EQ(p.services["VEXAService"].state, kRunning);
  EXPECT_EQ(p.services["Winmgmt"].state, kRunning);
  EXPECT_EQ(p.services["Winmgmt"].type, StartupType::Auto);
  EXPECT_EQ(p.services["Spooler"].state, kStopped);
  ASSERT_EQ(result.state.ledger.size(), 1u);
  EXPECT_EQ(result.state.ledger[0].name, "Spooler");
}

TEST(ServiceControlReconcile, FailedListingEndsTheTargetedPassUntouched) {
  auto p = recommended_machine();
  p.failing.insert("list");
  FakeLedgerStore store;
  auto s = targeted(ServiceControlMode::Recommended);
  s.ledger = {record("Fax", StartupType::Manual, StopPhase::Verified)};
  auto result = run_service_reconciliation(s, p, store);
  EXPECT_EQ(result.state.ledger, s.ledger);
  EXPECT_TRUE(p.changes().empty());
}

TEST(ServiceControlCustomList, TrimmedSortedWithoutCaseFreeDuplicates) {
  EXPECT_EQ(normalize_custom_services({" Spooler ", "\xE2\x80\x83WSearch", "", "  ", "spooler", "Fax"}),
            (std::vector<std::string>{"Fax", "Spooler", "WSearch"}));  // ties: exact text, upper case first
  EXPECT_EQ(normalize_custom_services({" one "}), std::vector<std::string>{"one"});
}

// The actor over an inline pass runner and a manual clock.
class ServiceControlActorTest : public ::testing::Test {
 protected:
  void start() {
    ReconcileRunner inline_runner =
        [](std::function<ReconcileResult()> pass) -> asio::awaitable<std::expected<ReconcileResult, std::string>> {
      co_return pass();
    };
    task_ = asio::co_spawn(io_,
                           service_control_actor_shell(ServiceControlInputs{.shutdown = shutdown_,
                                                                            .games = games_.second,
                                                                            .requests = std::move(requests_.second),
                                                                            .loopback = loopback_.first,
                                                                            .platform = platform_,
                                                                            .store = store_,
                                                                            .clock = clock_,
                                                                            .runner = std::move(inline_runner)}),
                           asio::use_future);
    io_.poll();
  }
  std::vector<ipc::ServiceControlUpdatePayload> updates() {
    io_.poll();
    std::vector<ipc::ServiceControlUpdatePayload> out;
    while (auto frame = loopback_.second.try_recv()) {
      auto message = ipc::decode_server_message(*frame);
      EXPECT_TRUE(message);
      if (auto* u = std::get_if<ipc::server::ServiceControlUpdate>(&*message)) out.push_back(u->state);
    }
    return out;
  }
  void tick() {
    clock_->advance(kServiceReconcileInterval);
    io_.poll();
  }
  void finish() {
    shutdown_.cancel();
    io_.run();
    task_.get();
  }

  asio::io_context io_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<FakeServicePlatform> platform_ = std::make_shared<FakeServicePlatform>(recommended_machine());
  std::shared_ptr<FakeLedgerStore> store_ = std::make_shared<FakeLedgerStore>();
  runtime::CancellationToken shutdown_;
  std::pair<runtime::WatchSender<process_monitor::TrackedGames>, runtime::WatchReceiver<process_monitor::TrackedGames>>
      games_ = runtime::make_watch(process_monitor::TrackedGames{});
  std::pair<runtime::Sender<std::vector<std::uint8_t>>, runtime::Receiver<std::vector<std::uint8_t>>> loopback_ =
      runtime::make_channel<std::vector<std::uint8_t>>(64);
  std::pair<runtime::Sender<ipc::client::ServiceControl>, runtime::Receiver<ipc::client::ServiceControl>> requests_ =
      runtime::make_channel<ipc::client::ServiceControl>(8);
  std::future<void> task_;
};

TEST_F(ServiceControlActorTest, LedgerLeftByAnEarlierRunIsRestoredAtStart) {
  platform_->services["Spooler"] = {kStopped, StartupType::Manual};
  store_->stored = std::vector{record("Spooler", StartupType::Auto, StopPhase::Verified)};
  start();
  const auto got = updates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (ipc::ServiceControlUpdatePayload{false, {}, true, 0}));
  EXPECT_EQ(platform_->services["Spooler"].state, kRunning);
  EXPECT_EQ(platform_->services["Spooler"].type, StartupType::Auto);
  finish();
}

TEST_F(ServiceControlActorTest, UnreadableLedgerStopsNothingAndIsRetriedOnEveryTick) {
  store_->fail_loads = true;
  start();
  EXPECT_EQ(updates(), std::vector{(ipc::ServiceControlUpdatePayload{false, {}, false, 1})});
  ASSERT_TRUE(requests_.first.try_send(ipc::client::ServiceControl{ServiceControlMode::Recommended, {}}));
  ASSERT_TRUE(games_.first.send(process_monitor::TrackedGames{{4242, "quake3", 1, false}}));
  tick();
  EXPECT_FALSE(updates().empty());
  EXPECT_TRUE(platform_->changes().empty()) << platform_->changes().front();

  store_->fail_loads = false;  // the database came back
  tick();
  const auto got = updates();
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got.back().active);
  EXPECT_EQ(platform_->services["Spooler"].state, kStopped);
  finish();
}

TEST_F(ServiceControlActorTest, GameRunStopsRestoresAndRepeatsOnlyWhatChanged) {
  start();
  EXPECT_TRUE(updates().empty()) << "a ready, empty ledger sends nothing at start";
  ASSERT_TRUE(requests_.first.try_send(ipc::client::ServiceControl{ServiceControlMode::Recommended, {}}));
  ASSERT_TRUE(games_.first.send(process_monitor::TrackedGames{{4242, "quake3", 1, false}}));
  auto got = updates();
  ASSERT_FALSE(got.empty());
  const std::vector<std::string> stopped = {"CDPUserSvc_4f2a", "Spooler", "TrkWks", "WSearch"};
  EXPECT_EQ(got.back(), (ipc::ServiceControlUpdatePayload{true, stopped, false, 0}));

  // The same request again: no pass, one forced update.
  const auto calls = platform_->calls.size();
  ASSERT_TRUE(requests_.first.try_send(ipc::client::ServiceControl{ServiceControlMode::Recommended, {}}));
  EXPECT_EQ(updates().size(), 1u);
  EXPECT_EQ(platform_->calls.size(), calls);

  tick();
  EXPECT_TRUE(updates().empty()) << "a tick with nothing changed is not sent";

  ASSERT_TRUE(games_.first.send(process_monitor::TrackedGames{}));
  got = updates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (ipc::ServiceControlUpdatePayload{false, {}, true, 0}));
  EXPECT_EQ(platform_->services["WSearch"].type, StartupType::AutoDelayed);
  EXPECT_EQ(platform_->services["WSearch"].state, kRunning);
  finish();
}

TEST_F(ServiceControlActorTest, ShutdownWhileAGameRunsRestoresEveryService) {
  start();
  ASSERT_TRUE(requests_.first.try_send(ipc::client::ServiceControl{ServiceControlMode::Recommended, {}}));
  ASSERT_TRUE(games_.first.send(process_monitor::TrackedGames{{4242, "quake3", 1, false}}));
  (void)updates();
  ASSERT_EQ(platform_->services["Spooler"].state, kStopped);
  finish();
  EXPECT_EQ(platform_->services["Spooler"].state, kRunning);
  EXPECT_EQ(platform_->services["Spooler"].type, StartupType::Auto);
  EXPECT_FALSE(store_->stored);
}

}  // namespace
}  // namespace vexa::service::background_control
