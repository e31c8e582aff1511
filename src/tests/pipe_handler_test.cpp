// The pipe client's pure parts: the restart schedule, the mismatch banner and the three
// live-boost requests built from the front-end store.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <random>

#include "libs/runtime/poison_mutex.h"
#include "libs/runtime/watch.h"
#include "src/app/process_commands.h"
#include "src/commands/state_commands.h"
#include "src/contract/system_record.h"
#include "src/events/emit.h"
#include "src/optimizer/action_lifecycle.h"
#include "src/options/tests/app_shell_support.h"
#include "src/pipe_handler/dispatch.h"
#include "src/pipe_handler/live_boost_settings.h"
#include "src/pipe_handler/pipe_client.h"
#include "src/state/shared_state.h"
#include "src/tests/pipe_handler_objects_support.h"

namespace vexa::app::pipe_handler {
namespace {

using ipc::BackgroundIsolationPreset;
using ipc::ServiceControlMode;

// The store "live_boost" as a map of keys to JSON values.
class FakeStores final : public FrontendStores {
 public:
  explicit FakeStores(json::Value live_boost) : live_boost_(std::move(live_boost)) {}
  std::expected<json::Value, std::string> get(std::string_view store, std::string_view key) override {
    if (store != "live_boost" || !live_boost_.contains(key))
      return std::unexpected("key not found: " + std::string(key));
    return live_boost_[std::string(key)];
  }
  std::expected<void, std::string> set(std::string_view, std::string_view, json::Value) override { return {}; }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override {
    return std::filesystem::path();
  }
  void deny_save(std::string_view) override {}
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override { return 0; }

 private:
  json::Value live_boost_;
};

json::Value open_gate(json::Value extra) {
  json::Value v = {{"enabled", true}, {"hasCompletedSetup", true}};
  for (auto it = extra.begin(); it != extra.end(); ++it) v[it.key()] = it.value();
  return v;
}

// Dispatches `record` as the service's system update, then waits until the events it posted are
// delivered (events are delivered on the UI thread: a round trip there has delivered every earlier
// one).
void dispatch_system_update(shell::Shell& shell, DispatchState& state, const system::System& record) {
  auto flow = dispatch_server_message(testing::pipe_handler_objects_of(shell), state,
                                      ipc::ServerMessage{ipc::server::SystemUpdate{system::IncomingSystem{record}}});
  ASSERT_TRUE(flow.has_value()) << flow.error();
  std::promise<void> turned;
  auto done = turned.get_future();
  ASSERT_TRUE(shell.run_on_ui([&turned] { turned.set_value(); }).has_value());
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// The main window's system events as they are told: name and payload, in order.
struct ToldSystem {
  explicit ToldSystem(shell::Shell& shell) {
    for (std::string event : {"system_update", "system_change"})
      shell.listen(event, [this](std::string_view name, const std::string& payload) {
        std::lock_guard lock(mu);
        events.emplace_back(std::string(name), json::Value::parse(payload));
      });
  }
  std::mutex mu;
  std::vector<std::pair<std::string, json::Value>> events;
};

// A shell with the record as last told and a listener of the main window's system events.
class PipeClientSystemDispatch : public ::testing::Test {
 protected:
  void update(const system::System& record) { dispatch_system_update(*shell, state, record); }

  testing::TempAppShell shell{"vexa-dispatch-system"};
  std::shared_ptr<LastSystemSnapshot> snapshot = std::make_shared<LastSystemSnapshot>();
  std::optional<ToldSystem> main_window;
  DispatchState state;

  void SetUp() override {
    ASSERT_TRUE(shell);
    shell->manage(snapshot);
    main_window.emplace(*shell);
  }
};

// Recommended profiles match on the CPU facts: they are announced when a record first carries a
// CPU name, which need not be the first record.
TEST(PipeClientDispatch, RecommendedProfilesAreAnnouncedWhenCpuFactsFirstArrive) {
  testing::TempAppShell shell("vexa-dispatch");
  ASSERT_TRUE(shell);
  shell->manage(std::make_shared<LastSystemSnapshot>());
  std::atomic<int> announced{0};
  shell->listen("recommended_profiles_changed", [&](std::string_view, const std::string&) { ++announced; });
  DispatchState state;
  const auto system_update = [&](std::optional<std::string> cpu_name) {
    system::System record;
    record.cpu.name = std::move(cpu_name);
    dispatch_system_update(*shell, state, record);
  };
  system_update(std::nullopt);
  EXPECT_EQ(announced.load(), 0) << "no CPU facts yet";
  system_update("Eight Core");
  EXPECT_EQ(announced.load(), 1);
  system_update("Eight Core");
  EXPECT_EQ(announced.load(), 1) << "only the first record with the facts";
}

// The main window is told the record whole once, then only its numbered changes: the changes
// applied in order to the whole give each record, an equal record sends nothing, and the record a
// page reads carries the number of the last change told.
TEST_F(PipeClientSystemDispatch, TheMainWindowIsToldTheSystemRecordOnceThenOnlyWhatChanged) {
  system::System record;
  record.cpu.name = "Eight Core";
  update(record);
  update(record);
  record.cpu.name = "Sixteen Core";
  update(record);
  std::lock_guard lock(main_window->mu);
  const auto& told = main_window->events;
  ASSERT_EQ(told.size(), 2u) << "the whole, then one change; the equal record sends nothing";
  EXPECT_EQ(told[0].first, "system_update");
  EXPECT_EQ(told[0].second["changeSeq"], 0);
  EXPECT_EQ(told[1].first, "system_change");
  EXPECT_EQ(told[1].second["seq"], 1);
  json::Value page = told[0].second;
  page.erase("changeSeq");
  page = page.patch(told[1].second["ops"]);
  EXPECT_EQ(page, json::Value::parse(contract::system_json(*snapshot->system)));
  EXPECT_LT(json::render(told[1].second).size(), json::render(page).size() / 4) << "a compact change";
  EXPECT_EQ(*snapshot->shown, page);
  EXPECT_EQ(snapshot->change, 1u);
}

// No page shows a CPU thread's own readings: a change of them alone is not told, and beside a
// change of the package's load they stay as the page was told them; a new number of threads is.
TEST_F(PipeClientSystemDispatch, AChangeOfTheCpuThreadsReadingsAloneIsNotTold) {
  system::System record;
  record.cpu.name = "Eight Core";
  record.cpu.cores.resize(2);
  for (auto& core : record.cpu.cores) core.threads.resize(1);
  record.cpu.cores[0].threads[0].load = 10;
  update(record);
  record.cpu.cores[0].threads[0].load = 55;
  record.cpu.cores[1].threads[0].frequency = 4200;
  update(record);
  record.cpu.current_load = 30;
  record.cpu.cores[0].threads[0].load = 70;
  update(record);
  record.cpu.cores[1].threads.resize(2);
  update(record);

  std::lock_guard lock(main_window->mu);
  const auto& told = main_window->events;
  ASSERT_EQ(told.size(), 3u) << "the whole, the package's load, the new thread";
  json::Value page = told[0].second;
  page.erase("changeSeq");
  page = page.patch(told[1].second["ops"]);
  EXPECT_EQ(page["cpu"]["current_load"], 30.0);
  EXPECT_EQ(page["cpu"]["cores"][0]["threads"][0]["load"], 10.0) << "held as told";
  EXPECT_EQ(page["cpu"]["cores"][1]["threads"][0]["frequency"], 0.0) << "held as told";
  page = page.patch(told[2].second["ops"]);
  EXPECT_EQ(page["cpu"]["cores"][1]["threads"].size(), 2u);
  EXPECT_EQ(page["cpu"]["cores"][1]["threads"][0]["frequency"], 4200.0) << "a new number of threads is told whole";
  EXPECT_EQ(*snapshot->shown, page) << "the record a page reads is the one it follows";
}

// Counts what is written; holds nothing.
class CountingStores final : public FrontendStores {
 public:
  std::expected<json::Value, std::string> get(std::string_view, std::string_view key) override {
    return std::unexpected("key not found: " + std::string(key));
  }
  std::expected<void, std::string> set(std::string_view, std::string_view, json::Value) override {
    ++writes;
    return {};
  }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override {
    return std::filesystem::path();
  }
  void deny_save(std::string_view) override {}
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override { return 0; }
  std::atomic<int> writes{0};
};

// A verified report that is not of this connection's active run (a late one) stores nothing: it
// must not replace the drift-check contract of the run in force.
TEST(PipeClientDispatch, AReportOfNoActiveRunIsDropped) {
  testing::TempAppShell shell("vexa-dispatch");
  ASSERT_TRUE(shell);
  auto stores = std::make_shared<CountingStores>();
  shell->manage(std::shared_ptr<FrontendStores>(stores));
  shell->manage(std::make_shared<OptimizerReportStoreLock>());
  shell->manage(std::make_shared<optimizer::ActionRunTable>(
      [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; }));
  DispatchState state;
  state.service_generation = 3;
  ipc::server::VerifiedOptimizerReport report;
  report.run_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  report.user_sid = "S-1-5-21-1";
  report.outcome = ipc::OptimizerVerifiedRunOutcome{ipc::run_outcome::Completed{}};
  auto flow =
      dispatch_server_message(testing::pipe_handler_objects_of(*shell), state, ipc::ServerMessage{std::move(report)});
  ASSERT_TRUE(flow.has_value()) << flow.error();
  EXPECT_EQ(*flow, DispatchFlow::Continue);
  EXPECT_EQ(stores->writes.load(), 0);
}

// The clear result's members keep their order; an emission failure's text is the shell's own.
TEST(PipeClientDispatch, ClearResultMembersAreInOrderAndEmissionErrorsKeepTheirText) {
  testing::TempAppShell shell("vexa-dispatch");
  ASSERT_TRUE(shell);
  shell->manage(std::make_shared<IsolationClearRequests>());
  std::promise<std::string> payload;
  auto got = payload.get_future();
  shell->listen("background_isolation_clear_result",
                [&](std::string_view, const std::string& text) { payload.set_value(text); });
  DispatchState state;
  auto flow = dispatch_server_message(
      testing::pipe_handler_objects_of(*shell), state,
      ipc::ServerMessage{ipc::server::BackgroundIsolationClearResult{
          ipc::BackgroundIsolationClearResult{7, ipc::BackgroundIsolationClearStatus::Completed, 2}}});
  ASSERT_TRUE(flow.has_value()) << flow.error();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(got.get(), R"({"requestId":7,"status":"completed","clearedFailed":2})");

  EXPECT_EQ(emit_error_text(std::expected<void, shell::ShellError>(std::unexpect, shell::ShellError{"window gone"})),
            "window gone");
  EXPECT_EQ(emit_error_text(std::expected<void, shell::ShellError>()), std::nullopt);
}

// Leaves a report poisoned, as a holder that failed while holding it does.
template <class Report>
void poison(PoisonMutex<Report>& slot) {
  try {
    auto held = slot.lock();
    throw std::runtime_error("failed while holding the report");
  } catch (const std::runtime_error&) {}
  ASSERT_TRUE(slot.is_poisoned());
}

// Answers a state command as the front-end sees it: ok or not, and the rendered answer.
std::pair<bool, std::string> answer_of(shell::Shell& shell, std::string command, void (*handler)(shell::Invocation)) {
  std::promise<std::pair<bool, std::string>> answered;
  auto answer = answered.get_future();
  shell::Invocation inv;
  inv.command = std::move(command);
  inv.args = json::Value::object();
  inv.window_label = "main";
  inv.shell = &shell;
  inv.responder = shell::Responder([&answered](bool ok, std::string rendered) { answered.set_value({ok, rendered}); });
  handler(std::move(inv));
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
  return answer.get();
}

// A live-boost report left poisoned by a failed holder keeps what it holds: a later report is not
// stored but its event still reaches the windows, and the state command answers why it cannot read.
TEST(PipeClientDispatch, APoisonedReportIsNotStoredButItsEventStillGoesOut) {
  testing::TempAppShell shell("vexa-dispatch-poison");
  ASSERT_TRUE(shell);
  auto control = std::make_shared<ServiceControlUpdatePayload>();
  auto isolation = std::make_shared<BackgroundIsolationUpdatePayload>();
  shell->manage(control);
  shell->manage(isolation);
  auto [refresh, refreshed] = runtime::make_watch<bool>(false);
  shell->manage(std::make_shared<LiveBoostRefreshSender>(LiveBoostRefreshSender{refresh}));
  std::mutex mu;
  std::vector<std::string> told;
  for (std::string event : {"service_control_update", "background_isolation_update"})
    shell->listen(event, [&](std::string_view name, const std::string& payload) {
      std::lock_guard lock(mu);
      told.push_back(std::string(name) + " " + payload);
    });
  const auto report = [&](bool active) {
    ipc::ServiceControlUpdatePayload control_report;
    control_report.active = active;
    control_report.stopped = {active ? "SysMain" : "WSearch"};
    ipc::BackgroundIsolationUpdatePayload isolation_report;
    isolation_report.active = active;
    isolation_report.isolated = {active ? "launcher.exe" : "browser.exe"};
    DispatchState state;
    for (auto message : {ipc::ServerMessage{ipc::server::ServiceControlUpdate{control_report}},
                         ipc::ServerMessage{ipc::server::BackgroundIsolationUpdate{isolation_report}}}) {
      auto flow = dispatch_server_message(testing::pipe_handler_objects_of(*shell), state, std::move(message));
      ASSERT_TRUE(flow.has_value()) << flow.error();
    }
    std::promise<void> turned;
    auto done = turned.get_future();
    ASSERT_TRUE(shell->run_on_ui([&turned] { turned.set_value(); }).has_value());
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  };
  report(true);
  poison(control->report);
  poison(isolation->report);
  report(false);

  {
    std::lock_guard lock(mu);
    ASSERT_EQ(told.size(), 4u) << "every report is told, the ones not stored too";
    EXPECT_NE(told[2].find(R"("stopped":["WSearch"])"), std::string::npos) << told[2];
    EXPECT_NE(told[3].find(R"("isolated":["browser.exe"])"), std::string::npos) << told[3];
  }
  EXPECT_EQ(control->report.lock()->stopped, std::vector<std::string>{"SysMain"}) << "the older report stays";
  EXPECT_EQ(isolation->report.lock()->isolated, std::vector<std::string>{"launcher.exe"});

  const auto [control_ok, control_answer] =
      answer_of(*shell, "get_service_control_state", &get_service_control_state_command);
  EXPECT_FALSE(control_ok);
  EXPECT_EQ(
      control_answer,
      json::render(json::Value("service_control state mutex poisoned: poisoned lock: another task failed inside")));
  const auto [isolation_ok, isolation_answer] =
      answer_of(*shell, "get_background_isolation_state", &get_background_isolation_state_command);
  EXPECT_FALSE(isolation_ok);
  EXPECT_EQ(isolation_answer, json::render(json::Value("background_isolation state mutex poisoned: poisoned lock: "
                                                       "another task failed inside")));
}

// A connection's end forgets the isolation masks its service reported and keeps the rest; with the
// report poisoned the masks stay, and the windows are told the connection is down all the same.
TEST(PipeClientDisconnect, MasksAreForgottenUnlessTheReportIsPoisoned) {
  for (const bool poisoned : {false, true}) {
    SCOPED_TRACE(poisoned);
    testing::TempAppShell shell("vexa-disconnect");
    ASSERT_TRUE(shell);
    auto isolation = std::make_shared<BackgroundIsolationUpdatePayload>();
    {
      auto report = isolation->report.lock();
      report->isolated = {"launcher.exe"};
      report->cpu_set_masks = {"0x0f"};
      report->service_cpu_set_masks = {"0xf0"};
    }
    shell->manage(isolation);
    auto [watch, watched] = runtime::make_watch(ServiceConnectionState{4, true});
    shell->manage(std::make_shared<ServiceConnectionWatch>(ServiceConnectionWatch{watch}));
    std::promise<std::string> told;
    auto down = told.get_future();
    shell->listen("service_connection_changed",
                  [&](std::string_view, const std::string& text) { told.set_value(text); });
    if (poisoned) poison(isolation->report);

    withdraw_service_connection_state(testing::pipe_handler_objects_of(*shell), 4);

    ASSERT_EQ(down.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(down.get(), R"({"connected":false})");
    EXPECT_FALSE(watched.get().connected);
    auto report = isolation->report.lock();
    EXPECT_EQ(report->isolated, std::vector<std::string>{"launcher.exe"});
    EXPECT_EQ(report->cpu_set_masks.empty(), !poisoned);
    EXPECT_EQ(report->service_cpu_set_masks.empty(), !poisoned);
  }
}

TEST(ExeNameMatchKey, LowerCasesFullyAndTheExeEndingInAnyCase) {
  const std::pair<std::string_view, std::string_view> cases[] = {{"Game.EXE", "game.exe"},
                                                                 {"ÜBER.exe", "über.exe"},
                                                                 {"İstanbul.exe", "i\u0307stanbul.exe"},
                                                                 {"Tool.Exe2", "tool.exe2"},
                                                                 {"NoDot", "nodot"},
                                                                 {"Spaces In.ExE", "spaces in.exe"},
                                                                 {".exe", ".exe"}};
  for (const auto& [name, want] : cases) EXPECT_EQ(exe_name_match_key(name), want) << name;
}

TEST(PipeClientBackoff, DoublesFromOneSecondAndStaysAtSixtyFromTheSeventhFailure) {
  const std::pair<std::uint32_t, std::uint32_t> kSchedule[] = {
      {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 32}, {7, 60}, {8, 60}, {4'294'967'295u, 60}};
  for (auto [failures, seconds] : kSchedule) {
    SCOPED_TRACE(failures);
    EXPECT_EQ(backoff_seconds(failures), seconds);
  }
}

// A handler's failure (an event that did not reach the windows) never ends the connection; only
// the service's own shutdown notice does.
TEST(PipeClientDispatch, AFailedEmissionIsLoggedAndTheConnectionGoesOn) {
  EXPECT_FALSE(outcome_of_dispatch(std::unexpected(std::string("failed to emit"))).has_value());
  EXPECT_FALSE(outcome_of_dispatch(DispatchFlow::Continue).has_value());
  const auto ended = outcome_of_dispatch(DispatchFlow::ServiceShutdown);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, ConnectionOutcome::Kind::Stopped);
  EXPECT_FALSE(ended->internal);
}

TEST(PipeClientMismatch, BannerNamesBothSidesInBoldRed) {
  const MismatchTexts m{"1.2.3", "aa", "bb", "", "", ""};
  EXPECT_EQ(mismatch_banner(m),
            "\n\x1b[1;31m=== VEXA IPC SIGNATURE MISMATCH ===\nLocal  pkg=1.2.3 client_sig=aa server_sig=bb\n"
            "Remote pkg= client_sig= server_sig=\nThe desktop program and the service were built from different IPC "
            "schemas. Exiting without restart or backoff.\x1b[0m\n\n");
}

TEST(LiveBoostSettings, ServiceControlModeFollowsTheGateAndTheProfile) {
  struct Case {
    const char* name;
    json::Value store;
    ServiceControlMode mode;
    std::vector<std::string> services;
  };
  const json::Value presets = {{"p1", {{"id", "p1"}, {"services", {"a", "b"}}}},
                               {"empty", {{"id", "empty"}, {"services", json::Value::array()}}},
                               {"mixed", {{"id", "mixed"}, {"services", {"a", 1}}}},
                               {"other", {{"id", "p1"}, {"services", {"a"}}}}};
  const Case kCases[] = {
      {"setup missing", {{"enabled", true}}, ServiceControlMode::Disabled, {}},
      {"enabled as text", {{"enabled", "true"}, {"hasCompletedSetup", true}}, ServiceControlMode::Disabled, {}},
      {"profile missing", open_gate(json::Value::object()), ServiceControlMode::Recommended, {}},
      {"empty profile", open_gate({{"serviceOptimizerProfile", ""}}), ServiceControlMode::Recommended, {}},
      {"capitalised", open_gate({{"serviceOptimizerProfile", "Recommended"}}), ServiceControlMode::Disabled, {}},
      {"maximum", open_gate({{"serviceOptimizerProfile", "maximum"}}), ServiceControlMode::Maximum, {}},
      {"prefix alone", open_gate({{"serviceOptimizerProfile", "custom:"}}), ServiceControlMode::Disabled, {}},
      {"custom",
       open_gate({{"serviceOptimizerProfile", "custom:p1"}, {"customServiceControlPresetsById", presets}}),
       ServiceControlMode::Custom,
       {"a", "b"}},
      {"custom empty",
       open_gate({{"serviceOptimizerProfile", "custom:empty"}, {"customServiceControlPresetsById", presets}}),
       ServiceControlMode::Custom,
       {}},
      {"custom with a number",
       open_gate({{"serviceOptimizerProfile", "custom:mixed"}, {"customServiceControlPresetsById", presets}}),
       ServiceControlMode::Disabled,
       {}},
      {"id member differs",
       open_gate({{"serviceOptimizerProfile", "custom:other"}, {"customServiceControlPresetsById", presets}}),
       ServiceControlMode::Disabled,
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeStores stores(c.store);
    const auto got = build_service_control_config(stores);
    EXPECT_EQ(got.mode, c.mode);
    EXPECT_EQ(got.custom_services, c.services);
  }
}

TEST(LiveBoostSettings, CustomIsolationPresetReadsItsOptionalListsStrictly) {
  const auto with = [](json::Value preset) {
    preset["id"] = "p";
    return open_gate({{"backgroundIsolationPreset", "custom:p"}, {"customIsolationPresetsById", {{"p", preset}}}});
  };
  struct Case {
    const char* name;
    json::Value store;
    BackgroundIsolationPreset preset;
    std::vector<std::uint32_t> anchors;
  };
  const Case kCases[] = {
      {"preset missing", open_gate(json::Value::object()), BackgroundIsolationPreset::Disabled, {}},
      {"creator", open_gate({{"backgroundIsolationPreset", "creator"}}), BackgroundIsolationPreset::Creator, {}},
      {"anchors null, no exclusions",
       with({{"processes", {"x"}}, {"services", json::Value::array()}, {"cpuCoreAnchors", nullptr}}),
       BackgroundIsolationPreset::Custom,
       {}},
      {"exclusions null",
       with({{"processes", {"x"}}, {"services", json::Value::array()}, {"excludedProcesses", nullptr}}),
       BackgroundIsolationPreset::Disabled,
       {}},
      {"anchor 4.0",
       with({{"processes", {"x"}}, {"services", json::Value::array()}, {"cpuCoreAnchors", {4.0}}}),
       BackgroundIsolationPreset::Disabled,
       {}},
      {"negative anchor",
       with({{"processes", {"x"}}, {"services", json::Value::array()}, {"cpuCoreAnchors", {-1}}}),
       BackgroundIsolationPreset::Disabled,
       {}},
      {"anchors at both ends",
       with({{"processes", {"x"}}, {"services", json::Value::array()}, {"cpuCoreAnchors", {0, 4294967295u}}}),
       BackgroundIsolationPreset::Custom,
       {0, 4294967295u}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeStores stores(c.store);
    const auto got = build_background_isolation_config(stores);
    EXPECT_EQ(got.preset, c.preset);
    EXPECT_EQ(got.cpu_core_anchors, c.anchors);
  }
}

TEST(LiveBoostSettings, OversizedCustomListFallsBackToTheClosedGate) {
  json::Value services = json::Value::array();
  for (int i = 0; i < 1100; ++i) services.push_back(std::string(1000, 'a'));
  FakeStores stores(
      open_gate({{"serviceOptimizerProfile", "custom:big"},
                 {"customServiceControlPresetsById", {{"big", {{"id", "big"}, {"services", services}}}}}}));
  const auto got = build_service_control_config(stores);
  EXPECT_EQ(got.mode, ServiceControlMode::Disabled);
  EXPECT_TRUE(got.custom_services.empty());
}

TEST(LiveBoostSettings, TrackedKeysAreSortedCappedAndIndependentOfTheGate) {
  json::Value profiles = json::Value::object();
  for (int i = 1500; i > 0; --i) profiles[fmt::format("game{:04}", i)] = {{"arbitraryProcess", true}};
  profiles["Game"] = {{"arbitraryProcess", true}};
  profiles["text"] = {{"arbitraryProcess", "true"}};
  FakeStores stores(json::Value{{"customProfilesByGameId", profiles}});
  const auto got = build_tracked_process_keys(stores).keys;
  ASSERT_EQ(got.size(), kMaxTrackedKeys);
  EXPECT_EQ(got.front(), "Game");
  EXPECT_EQ(got[1], "game0001");
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));

  FakeStores long_key(json::Value{{"customProfilesByGameId", {{std::string(261, 'k'), {{"arbitraryProcess", true}}}}}});
  EXPECT_TRUE(build_tracked_process_keys(long_key).keys.empty());
}

}  // namespace
}  // namespace vexa::app::pipe_handler
