#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/json/writer.h"
#include "src/optimizer/report.h"
#include "src/optimizer/scheduler_state.h"
#include "src/options/tests/app_shell_support.h"
#include "src/personalize/pip/watchdog/argument_modes.h"
#include "src/router/command_router.h"
#include "src/router/default_dispatcher.h"
#include "src/setup/scheduler_startup.h"
#include "src/shutdown/run_events.h"
#include "src/stores/tests/frontend_stores_support.h"

namespace vexa::app {
namespace {

TEST(ArgumentModes, OnlyAWellFormedProcessIdAfterAnExactFlagIsAMode) {
  struct Case {
    std::vector<std::string> args;
    ArgumentMode mode;
    std::uint32_t pid;
  };
  const Case cases[] = {
      {{"VEXA.exe"}, ArgumentMode::Normal, 0},
      {{"VEXA.exe", "--pip-watchdog"}, ArgumentMode::Normal, 0},
      {{"VEXA.exe", "--pip-watchdog", "abc"}, ArgumentMode::Normal, 0},
      {{"VEXA.exe", "--pip-watchdog", "-5"}, ArgumentMode::Normal, 0},
      {{"VEXA.exe", "--pip-watchdog", ""}, ArgumentMode::Normal, 0},
      {{"VEXA.exe", "--pip-watchdog", "+"}, ArgumentMode::Normal, 0},
      {{"VEXA.exe", "--pip-watchdog", "4294967296"}, ArgumentMode::Normal, 0},
      {{"VEXA.exe", "--pip-watchdog", " 12"}, ArgumentMode::Normal, 0},
      {{"VEXA.exe", "--PIP-WATCHDOG", "1234"}, ArgumentMode::Normal, 0},
      {{"VEXA.exe", "--shutdown", "1234"}, ArgumentMode::Normal, 0},
      {{"VEXA.exe", "--pip-watchdog", "+1234"}, ArgumentMode::PipWatchdog, 1234},
      {{"VEXA.exe", "--pip-watchdog", "4294967295", "extra"}, ArgumentMode::PipWatchdog, 4294967295u},
      {{"VEXA.exe", "--pip-watchdog-launch", "0"}, ArgumentMode::PipWatchdogLaunch, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args[1] + " " + c.args[2] : "short");
    const auto got = decide_mode(c.args);
    EXPECT_EQ(got.mode, c.mode);
    if (c.mode != ArgumentMode::Normal) {
      EXPECT_EQ(got.pid, c.pid);
    }
  }
}

TEST(CommandRouter, GroupsHoldNinetySixDistinctNamesAndTheDispatcherSeventyFourOthers) {
  const auto listed = CommandRouter::standard().group_names();
  const std::set<std::string_view> names(listed.begin(), listed.end());
  EXPECT_EQ(listed.size(), 96u);
  EXPECT_EQ(names.size(), 96u);
  const auto defaults = default_command_names();
  EXPECT_EQ(defaults.size(), 74u);
  for (auto name : defaults) {
    EXPECT_FALSE(names.contains(name)) << name;
    EXPECT_GE(name.size(), kShortestCommand);
    EXPECT_LE(name.size(), kLongestCommand);
  }
}

TEST(CommandRouter, FirstListingGroupTakesTheCallAndItsFlagIsReturned) {
  static constexpr std::array<std::string_view, 1> kFirst = {"same"};
  static constexpr std::array<std::string_view, 2> kSecond = {"same", "other"};
  std::vector<std::string> seen;
  auto handler = [&seen](std::string tag, bool flag) {
    return [&seen, tag, flag](shell::Invocation inv) {
      seen.push_back(tag + ":" + inv.command);
      return flag;
    };
  };
  CommandRouter router({{kFirst, handler("first", false)}, {kSecond, handler("second", true)}},
                       handler("default", true));
  auto call = [&](std::string name) {
    shell::Invocation inv;
    inv.command = std::move(name);
    return router.route(std::move(inv));
  };
  EXPECT_FALSE(call("same"));
  EXPECT_TRUE(call("other"));
  EXPECT_TRUE(call("Same"));
  EXPECT_EQ(seen, (std::vector<std::string>{"first:same", "second:other", "default:Same"}));
}

// The shell's map hands each installed name to the handler the router's scan would pick: the
// first group listing it (its refusal becomes "Command NAME not found"), else the fallback for a
// default name; a name nobody installed is the shell's own refusal.
TEST(CommandRouter, InstalledNamesReachTheHandlerTheRouterWouldPick) {
  static constexpr std::array<std::string_view, 1> kFirst = {"same"};
  static constexpr std::array<std::string_view, 2> kSecond = {"same", "other"};
  static constexpr std::array<std::string_view, 2> kDefaults = {"fallback_name", "other"};
  testing::TempAppShell shell("vexa-router-install");
  ASSERT_TRUE(shell);
  std::vector<std::string> seen;
  auto handler = [&seen](std::string tag, bool flag) {
    return [&seen, tag, flag](shell::Invocation inv) {
      seen.push_back(tag + ":" + inv.command);
      if (flag) inv.resolve_null();
      return flag;
    };
  };
  CommandRouter::install(
      *shell,
      std::make_shared<const CommandRouter>(
          std::vector<CommandGroup>{{kFirst, handler("first", false)}, {kSecond, handler("second", true)}},
          handler("default", true)),
      kDefaults);
  struct Case {
    std::string name;
    bool ok;
    std::string rendered;
  };
  const std::vector<Case> cases = {
      {"same", false, R"("Command same not found")"},
      {"other", true, "null"},
      {"fallback_name", true, "null"},
      {"unlisted", false, R"("Command unlisted not found")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::pair<bool, std::string>> answer;
    shell::Invocation inv;
    inv.command = c.name;
    inv.window_label = "main";
    inv.responder =
        shell::Responder([&answer](bool ok, std::string rendered) { answer.emplace(ok, std::move(rendered)); });
    shell->dispatch(std::move(inv));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, c.ok);
    EXPECT_EQ(answer->second, c.rendered);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first:same", "second:other", "default:fallback_name"}));
}

TEST(DefaultDispatcher, NamesOutsideTheLengthsAreNeverHandled) {
  for (std::string name : {std::string("abcde"), std::string(42, 'a'), std::string("Get_flag")}) {
    shell::Invocation inv;
    inv.command = name;
    EXPECT_FALSE(invoke_dispatcher(std::move(inv))) << name;
  }
}

TEST(DefaultDispatcher, SmallCommandsHaveTheirShapes) {
  EXPECT_EQ(json::render(capabilities()),
            R"({"platform":"windows","serviceIpc":true,"systemMonitor":true,"latencyMonitor":true,)"
            R"("authentication":true,"frameAnalyzer":true,"processMonitor":true,"liveBoost":true,"optimizer":true,)"
            R"("vpn":true,"overlay":true,"tray":true,"gameTools":true,"diskUsage":true,"personalize":true})");
  const auto presets = background_control_preset_definitions();
  // No preset stops a protected service, and each service-control tier stops what the one below
  // it stops.
  const auto names = [](const json::Value& list) {
    std::set<std::string> out;
    for (const auto& name : list) {
      std::string folded = name.get<std::string>();
      for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      out.insert(folded);
    }
    return out;
  };
  const auto protected_names = names(presets["serviceControl"]["protected"]);
  std::vector<std::set<std::string>> stop_lists;
  for (const char* tier : {"recommended", "aggressive", "maximum"})
    stop_lists.push_back(names(presets["serviceControl"][tier]));
  for (const char* preset : {"standard", "creator", "extreme"})
    stop_lists.push_back(names(presets["isolation"][preset]["services"]));
  for (const auto& list : stop_lists)
    for (const auto& name : list) EXPECT_FALSE(protected_names.contains(name)) << name << " is protected";
  for (std::size_t tier = 1; tier < 3; ++tier)
    for (const auto& name : stop_lists[tier - 1])
      EXPECT_TRUE(stop_lists[tier].contains(name)) << name << " tier " << tier;
  EXPECT_EQ(presets["serviceControl"]["protected"].size(), 39u);
  EXPECT_EQ(presets["isolation"]["extreme"]["processes"].size(), 125u);
  std::vector<std::string> keys;
  for (auto it = presets["serviceControl"].begin(); it != presets["serviceControl"].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"recommended", "aggressive", "maximum", "protected"}));
  const auto info = build_info();
  EXPECT_EQ(info["version"], "1.2.3");
  EXPECT_EQ(info["branch"], "stable");
  EXPECT_EQ(info.size(), 4u);
}

TEST(DefaultDispatcher, BootTimeAndLocaleTexts) {
  using namespace std::chrono;
  const auto when = sys_days(year{2026} / 12 / 15) + hours(8) + minutes(12) + seconds(3) + milliseconds(456);
  EXPECT_EQ(rfc3339_millis(when), "2026-12-15T08:12:03.456Z");
  EXPECT_EQ(rfc3339_millis(sys_days(year{2026} / 1 / 2) + milliseconds(5)), "2026-01-02T00:00:00.005Z");
  EXPECT_EQ(locale_name_text(u"en-US"), "en-US");
  EXPECT_EQ(locale_name_text(std::u16string(u"de-DE\0xx", 8)), "de-DE");
  EXPECT_FALSE(locale_name_text(std::u16string(1, char16_t(0xD800))).has_value());
  EXPECT_FALSE(locale_name_text(std::u16string(85, u'a')).has_value());
}

TEST(RunEvents, ExitLineNamesTheCodeAndTheMainWindow) {
  EXPECT_EQ(exit_request_line(std::nullopt, false), "exit, code: None main_window_exists=false");
  EXPECT_EQ(exit_request_line(69, true), "exit, code: Some(69) main_window_exists=true");
}

TEST(SchedulerStartup, DefaultStateIsExact) {
  EXPECT_EQ(
      json::render(contract::optimizer_scheduler_state_value(optimizer::default_scheduler_state())),
      R"({"enabled":false,"cycleHours":24,"metadata":{"lastRanAt":null,"nextDueAt":null,"lastResult":null,"pendingDrift":false}})");
}

// An obsolete item leaves the stored baseline at start; the user's drift notice and the last
// result stand while current checks remain, and the schedule is switched off only when none do.
TEST(SchedulerStartup, PruningObsoleteItemsKeepsTheDriftNoticeWhileChecksRemain) {
  const auto now = std::chrono::sys_days(std::chrono::year{2026} / 12 / 1);
  const auto service = [](std::string name) {
    return ipc::VerificationExpectation{
        ipc::expectation::Service{std::move(name), ipc::OptimizerServiceStartupType::Disabled}};
  };
  const auto retired = ipc::VerificationExpectation{
      ipc::expectation::Service{"HomeGroupProvider", ipc::OptimizerServiceStartupType::Disabled}};
  optimizer::OptimizerSchedulerState drifted = optimizer::default_scheduler_state();
  drifted.enabled = true;
  drifted.metadata.pending_drift = true;
  drifted.metadata.last_result = contract::DriftStatus::DriftDetected;

  testing::MemoryStores stores;
  ASSERT_TRUE(optimizer::store_verification_contract(stores, {retired, service("Spooler")}));
  ASSERT_TRUE(optimizer::save_optimizer_scheduler_state(stores, drifted));
  std::atomic<std::uint64_t> revision{0};
  ASSERT_TRUE(prune_stored_baseline(stores, revision, now).has_value());
  EXPECT_EQ(revision.load(), 0u);
  auto kept = optimizer::load_scheduler_baseline(stores);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, std::vector<ipc::VerificationExpectation>{service("Spooler")});
  auto state = optimizer::load_optimizer_scheduler_state(stores);
  ASSERT_TRUE(state && *state);
  EXPECT_TRUE((*state)->enabled);
  EXPECT_TRUE((*state)->metadata.pending_drift);
  EXPECT_EQ((*state)->metadata.last_result, contract::DriftStatus::DriftDetected);

  // Nothing current left: switched off, nothing can drift; the last result stays.
  ASSERT_TRUE(optimizer::store_verification_contract(stores, {retired}));
  ASSERT_TRUE(prune_stored_baseline(stores, revision, now).has_value());
  EXPECT_EQ(revision.load(), 1u);
  state = optimizer::load_optimizer_scheduler_state(stores);
  ASSERT_TRUE(state && *state);
  EXPECT_FALSE((*state)->enabled);
  EXPECT_FALSE((*state)->metadata.pending_drift);
  EXPECT_EQ((*state)->metadata.last_result, contract::DriftStatus::DriftDetected);
}

}  // namespace
}  // namespace vexa::app
