// The custom power plan and the scheme switch against the host's power table, registry and WMI;
// the active-scheme query through the host's powercfg.exe stand-in.

#include "common/optimizer/custom_power_plan.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/optimizer/maintenance.h"
#include "common/optimizer/scan.h"
#include "common/optimizer/tests/tool_test_support.h"
#include "libs/platform/host/deferred_open.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_power_schemes.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/host/wmi.h"

namespace vexa::optimizer {
namespace {

using Json = nlohmann::ordered_json;
using platform::PowerSource;
using platform::PredefinedKey;
using platform::RegistryKey;
using platform::RegistryValue;
using Kind = CustomPowerPlanOutcome::Kind;

constexpr std::string_view kVideo = "7516b95f-f776-4464-8c53-06167f40cc99/3c0bc021-c8a8-4e07-a973-6b14cbcb2b7e";
constexpr std::string_view kSleep = "238c9fa8-0aad-41ed-83f4-97be242c8f20/29f6c1db-86da-48c5-9fdb-f2b67b1f44da";
constexpr std::string_view kHibernate = "238c9fa8-0aad-41ed-83f4-97be242c8f20/9d7815a6-7ee4-497e-8888-515a05f02364";
constexpr std::string_view kActive = "11111111-1111-1111-1111-111111111111";
constexpr std::string_view kTarget = "22222222-2222-2222-2222-222222222222";

platform::Guid guid(std::string_view text) { return *platform::parse_guid(text); }

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_tests::use_root_for_tools(root_.path());
    auto opened = platform::host::HostRegistry::open(root_.path());
    ASSERT_TRUE(opened.has_value());
    registry_ = std::move(*opened);
  }
  void TearDown() override { log::shutdown(); }

  Json table() { return Json::parse(platform::host::read_power_table(root_.path())); }
  void write(const Json& t) { ASSERT_TRUE(platform::host::write_power_table(root_.path(), t.dump())); }
  std::string log_text() { return tool_tests::logged_text(root_.path()); }
  // A fault line of faults.h for power.<op>.
  void fault(const std::string& op, std::string_view line) {
    std::filesystem::create_directories(root_.path() / "faults");
    std::ofstream(root_.path() / "faults" / ("power." + op)) << line << "\n";
  }

  // Two schemes with the given time-outs (ScreenOff, Sleep, Hibernate; AC then DC), the first active.
  void two_schemes(const std::array<std::uint32_t, 6>& active, const std::array<std::uint32_t, 6>& target) {
    const auto values = [](const std::array<std::uint32_t, 6>& v) {
      return Json{{kVideo, {{"ac", v[0]}, {"dc", v[1]}}},
                  {kSleep, {{"ac", v[2]}, {"dc", v[3]}}},
                  {kHibernate, {{"ac", v[4]}, {"dc", v[5]}}}};
    };
    Json t = table();
    t["active"] = kActive;
    t["schemes"] = {{kActive, {{"name", "Mine"}, {"values", values(active)}}},
                    {kTarget, {{"name", "Target"}, {"values", values(target)}}}};
    write(t);
  }
  std::array<std::uint32_t, 6> timeouts_of(std::string_view scheme) {
    const Json v = table()["schemes"][std::string(scheme)]["values"];
    return {v[kVideo]["ac"], v[kVideo]["dc"],     v[kSleep]["ac"],
            v[kSleep]["dc"], v[kHibernate]["ac"], v[kHibernate]["dc"]};
  }
  std::string active() { return table()["active"].get<std::string>(); }

  // An Ultimate Performance copy, as Windows' duplicate makes it.
  std::string add_copy() {
    auto made = power_->duplicate_scheme(guid(kUltimatePerformanceScheme));
    EXPECT_TRUE(made && *made);
    return power_scheme_text(**made);
  }
  std::vector<std::string> scheme_names() {
    std::vector<std::string> out;
    const Json t = table();
    for (const auto& [key, value] : t["schemes"].items()) out.push_back(key);
    return out;
  }
  std::optional<RegistryValue> state_value(std::string_view name) {
    auto key = registry_->open_key(RegistryKey::predefined(PredefinedKey::LocalMachine), kOptimizerStateKey,
                                   platform::reg::kKeyRead);
    if (!key) return std::nullopt;
    auto value = registry_->query_value(*key, name);
    if (!value) return std::nullopt;
    return *value;
  }
  void set_state_value(std::string_view name, const RegistryValue& value) {
    auto key = registry_->create_key(RegistryKey::predefined(PredefinedKey::LocalMachine), kOptimizerStateKey,
                                     platform::reg::kKeyAllAccess);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(registry_->set_value(key->key, name, value).has_value());
  }
  CustomPowerPlanOutcome apply(bool enabled) {
    return apply_custom_power_plan(CustomPowerPlanTools{*registry_, *power_, wmi_}, enabled);
  }

  platform::host::testing::TempRoot root_;
  std::unique_ptr<platform::host::HostRegistry> registry_;
  std::shared_ptr<platform::PowerSchemes> power_ = platform::host::make_power_schemes(root_.path());
  platform::host::HostWmi wmi_{root_.path()};
};

// ---- the switch keeping the time-outs ---------------------------------------------------------

TEST_F(PowerTest, SwitchCopiesOnlyTheTimeoutsThatDifferThenActivates) {
  struct Case {
    const char* name;
    std::array<std::uint32_t, 6> active, target;
  };
  const Case cases[] = {
      {"identical: activation only", {600, 300, 1800, 900, 0, 0}, {600, 300, 1800, 900, 0, 0}},
      {"display-off 600/300 against 0/0", {600, 300, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"every value differs", {1, 2, 3, 4, 5, 6}, {10, 20, 30, 40, 50, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    two_schemes(c.active, c.target);
    ASSERT_TRUE(switch_power_scheme_keeping_timeouts(*power_, guid(kTarget)).has_value());
    EXPECT_EQ(active(), kTarget);
    EXPECT_EQ(timeouts_of(kTarget), c.active);
    EXPECT_EQ(timeouts_of(kActive), c.active);
  }
}

TEST_F(PowerTest, SwitchToTheActiveSchemeReadsAndWritesNothing) {
  two_schemes({1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0});
  fault("read_value_index", "5");
  fault("set_active_scheme", "5");
  EXPECT_TRUE(switch_power_scheme_keeping_timeouts(*power_, guid(kActive)).has_value());
}

TEST_F(PowerTest, SwitchWithoutAnActiveSchemeOrWithAFailedReadChangesNothing) {
  two_schemes({1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0});
  fault("read_value_index", "31 1 3");
  auto failed = switch_power_scheme_keeping_timeouts(*power_, guid(kTarget));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().os_code, 31u);
  EXPECT_EQ(active(), kActive);
  EXPECT_EQ(timeouts_of(kTarget), (std::array<std::uint32_t, 6>{}));

  Json t = table();
  t["active"] = nullptr;
  write(t);
  auto none = switch_power_scheme_keeping_timeouts(*power_, guid(kTarget));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "no active power plan");
}

TEST_F(PowerTest, AFailedThirdWritePutsBackTheFirstTwoAndLeavesTheOldSchemeActive) {
  two_schemes({600, 300, 1800, 900, 0, 0}, {0, 0, 0, 0, 0, 0});
  fault("write_value_index", "5 1 2");
  auto failed = switch_power_scheme_keeping_timeouts(*power_, guid(kTarget));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().os_code, 5u);
  EXPECT_EQ(active(), kActive);
  EXPECT_EQ(timeouts_of(kTarget), (std::array<std::uint32_t, 6>{}));
  EXPECT_EQ(log_text().find("Could not restore"), std::string::npos);
}

TEST_F(PowerTest, EveryFailedRestoreIsOneWarnLineAndTheWalkGoesOn) {
  two_schemes({600, 300, 1800, 900, 0, 0}, {0, 0, 0, 0, 0, 0});
  fault("write_value_index", "5 * 2");
  ASSERT_FALSE(switch_power_scheme_keeping_timeouts(*power_, guid(kTarget)).has_value());
  EXPECT_EQ(timeouts_of(kTarget), (std::array<std::uint32_t, 6>{600, 300, 0, 0, 0, 0}));
  const std::string log = log_text();
  const auto battery = log.find("Could not restore Battery ScreenOff timeout on power plan " + std::string(kTarget) +
                                ": Access is denied. (os error 5)");
  const auto plugged = log.find("Could not restore PluggedIn ScreenOff timeout on power plan " + std::string(kTarget));
  ASSERT_NE(battery, std::string::npos) << log;
  ASSERT_NE(plugged, std::string::npos) << log;
  EXPECT_LT(battery, plugged);
  EXPECT_NE(log.find("WARN"), std::string::npos);
}

TEST_F(PowerTest, TheStandardPlansEnumerateToTheEndWithTheirNamesAndDescriptions) {
  auto schemes = enumerate_power_schemes(*power_);
  ASSERT_TRUE(schemes.has_value());
  std::vector<std::string> names;
  for (const auto& s : *schemes) names.push_back(*read_power_scheme_name(*power_, s));
  EXPECT_EQ(names, (std::vector<std::string>{"Balanced", "High performance", "Power saver", "Ultimate Performance"}));
  EXPECT_EQ(*read_power_scheme_description(*power_, guid(kUltimatePerformanceScheme)),
            "Provides ultimate performance on higher end PCs.");

  fault("enumerate", "1450 1 2");
  auto failed = enumerate_power_schemes(*power_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().os_code, 1450u);
}

// ---- the custom power plan ---------------------------------------------------------------------

TEST_F(PowerTest, AMachineWithABatteryIsLeftAlone) {
  ASSERT_TRUE(wmi_.set_class(platform::host::kCimv2Namespace,
                             {"Win32_Battery", {{"Name", platform::cim::kString}}, {Json{{"Name", "BAT0"}}}}));
  const auto before = platform::host::read_power_table(root_.path());
  EXPECT_EQ(apply(true).kind, Kind::Skipped);
  EXPECT_EQ(apply(false).kind, Kind::Skipped);
  EXPECT_EQ(platform::host::read_power_table(root_.path()), before);
  EXPECT_FALSE(registry_->open_key(RegistryKey::predefined(PredefinedKey::LocalMachine), kOptimizerStateKey,
                                   platform::reg::kKeyRead));
}

TEST_F(PowerTest, TheFirstPassOnACleanMachineCreatesRecordsAndActivatesACopy) {
  const auto outcome = apply(true);
  ASSERT_EQ(outcome.kind, Kind::Applied);
  ASSERT_TRUE(outcome.switched.has_value());
  EXPECT_EQ(scheme_names().size(), 5u);
  EXPECT_EQ(active(), outcome.scheme);
  EXPECT_NE(outcome.scheme, kUltimatePerformanceScheme);
  EXPECT_EQ(*power_->friendly_name(guid(outcome.scheme)), "Ultimate Performance");
  EXPECT_EQ(state_value(kManagedPowerSchemeValue), RegistryValue::string(outcome.scheme));
  EXPECT_EQ(state_value(kUntrackedSchemesRemovedValue), RegistryValue::dword(1));
  // Balanced's time-outs came along.
  EXPECT_EQ(timeouts_of(outcome.scheme), (std::array<std::uint32_t, 6>{600, 300, 1800, 900, 10800, 10800}));

  // The next pass reuses the copy.
  const auto again = apply(true);
  EXPECT_EQ(again.scheme, outcome.scheme);
  EXPECT_EQ(scheme_names().size(), 5u);
}

TEST_F(PowerTest, OfThreeUnrecordedCopiesTheActiveOneIsAdoptedAndTheOthersDeleted) {
  const auto first = add_copy();
  const auto second = add_copy();
  const auto third = add_copy();
  ASSERT_TRUE(power_->set_active_scheme(guid(second)));
  const auto outcome = apply(true);
  ASSERT_EQ(outcome.kind, Kind::Applied);
  EXPECT_EQ(outcome.scheme, second);
  EXPECT_EQ(state_value(kManagedPowerSchemeValue), RegistryValue::string(second));
  EXPECT_EQ(state_value(kUntrackedSchemesRemovedValue), RegistryValue::dword(1));
  const auto names = scheme_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), first), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), third), 0);
  EXPECT_EQ(names.size(), 5u);
  EXPECT_NE(log_text().find("Optimizer: removed 2 untracked Ultimate Performance copies"), std::string::npos);
}

TEST_F(PowerTest, WithBalancedActiveTheFirstListedCopyIsAdopted) {
  const auto first = add_copy();
  add_copy();
  add_copy();
  const auto outcome = apply(true);
  EXPECT_EQ(outcome.scheme, first);
  EXPECT_EQ(active(), first);
  EXPECT_EQ(scheme_names().size(), 5u);
}

TEST_F(PowerTest, ARecordedCopyThatIsGoneIsReplacedButACompletedCleanupDeletesNothing) {
  set_state_value(kManagedPowerSchemeValue, RegistryValue::string("{0BADC0DE-0000-4000-8000-000000000000}"));
  set_state_value(kUntrackedSchemesRemovedValue, RegistryValue::dword(1));
  const auto first = add_copy();
  const auto second = add_copy();
  const auto outcome = apply(true);
  EXPECT_EQ(outcome.scheme, first);
  EXPECT_EQ(state_value(kManagedPowerSchemeValue), RegistryValue::string(first));
  const auto names = scheme_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), second), 1);
}

TEST_F(PowerTest, AFailedDeletionLeavesTheCleanupDueForTheNextPass) {
  add_copy();
  const auto second = add_copy();
  fault("delete_scheme." + second, "5 1");
  const auto outcome = apply(true);
  ASSERT_EQ(outcome.kind, Kind::Applied);
  EXPECT_FALSE(state_value(kUntrackedSchemesRemovedValue).has_value());
  EXPECT_EQ(scheme_names().size(), 6u);

  EXPECT_EQ(apply(true).scheme, outcome.scheme);
  EXPECT_EQ(state_value(kUntrackedSchemesRemovedValue), RegistryValue::dword(1));
  EXPECT_EQ(scheme_names().size(), 5u);
  const std::string log = log_text();
  EXPECT_NE(log.find("Optimizer: failed to delete untracked power plan " + second + ": Access is denied. (os error 5)"),
            std::string::npos)
      << log;
}

TEST_F(PowerTest, FailuresBeforeAPlanIsChosenAreFailed) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"ManagedPowerScheme as a DWORD", [&] { set_state_value(kManagedPowerSchemeValue, RegistryValue::dword(7)); },
       222},
      {"no copy could be made", [&] { fault("duplicate_scheme", "8"); }, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto outcome = apply(true);
    ASSERT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.failure.os_code, c.code);
    EXPECT_EQ(active(), platform::host::kBalancedScheme);
    platform::host::FaultTable(root_.path()).clear_all("power");
    (void)registry_->delete_tree(RegistryKey::predefined(PredefinedKey::LocalMachine), kOptimizerStateKey);
  }
}

TEST_F(PowerTest, DisablingSwitchesToBalancedAndKeepsTheCopyAndItsRecord) {
  const auto enabled = apply(true);
  ASSERT_EQ(enabled.kind, Kind::Applied);
  const auto outcome = apply(false);
  ASSERT_EQ(outcome.kind, Kind::Applied);
  EXPECT_EQ(outcome.scheme, kBalancedPowerScheme);
  EXPECT_EQ(active(), kBalancedPowerScheme);
  EXPECT_EQ(scheme_names().size(), 5u);
  EXPECT_EQ(state_value(kManagedPowerSchemeValue), RegistryValue::string(enabled.scheme));
  EXPECT_EQ(state_value(kUntrackedSchemesRemovedValue), RegistryValue::dword(1));
}

TEST_F(PowerTest, AFailedSwitchIsReportedInsideAppliedAndNothingIsDeleted) {
  add_copy();
  add_copy();
  fault("set_active_scheme", "5 1");
  const auto outcome = apply(true);
  ASSERT_EQ(outcome.kind, Kind::Applied);
  ASSERT_FALSE(outcome.switched.has_value());
  EXPECT_EQ(scheme_names().size(), 6u);
  EXPECT_FALSE(state_value(kUntrackedSchemesRemovedValue).has_value());
}

TEST(SchemeGuidText, HyphenatedBracedOrPlainInEitherCase) {
  const auto want = guid("e9a42b02-d5df-448d-aa00-03f14749eb61");
  for (const std::string_view text : {"e9a42b02-d5df-448d-aa00-03f14749eb61", "{E9A42B02-D5DF-448D-AA00-03F14749EB61}",
                                      "E9A42B02D5DF448DAA0003F14749EB61"})
    EXPECT_EQ(parse_scheme_guid(text), want) << text;
  for (const std::string_view text : {"", "e9a42b02", "e9a42b02d5df448daa0003f14749eb6", "zz"})
    EXPECT_FALSE(parse_scheme_guid(text)) << text;
}

// ---- the active scheme through powercfg.exe ---------------------------------------------------

class PowercfgQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_tests::use_root_for_tools(root_.path());
    tool_tests::place_tools(root_.drive_c(), {"powercfg.exe"});
  }
  void TearDown() override { log::shutdown(); }
  std::expected<std::string, std::string> query() { return query_active_power_scheme(*processes_, environment_); }

  platform::host::testing::TempRoot root_;
  std::shared_ptr<platform::Processes> processes_ = std::make_shared<platform::host::HostProcesses>(root_.path());
  tool_tests::FakeEnvironment environment_{"C:\\Windows"};
};

TEST_F(PowercfgQuery, TheStandInPrintsTheActiveSchemeAsWindowsDoes) {
  const std::vector<std::string> args{"/getactivescheme"};
  auto run = run_program_to_end(*processes_, platform::WinPath("C:\\Windows\\System32\\powercfg.exe"), args);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exit_code, 0);
  const std::string out(run->out.begin(), run->out.end());
  EXPECT_EQ(out, "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)\r\n");
}

TEST_F(PowercfgQuery, EveryOutputModeParsesOrFailsWithItsText) {
  struct Case {
    std::string_view mode;
    std::expected<std::string, std::string> want;
  };
  const Case cases[] = {
      {platform::host::kPowercfgPlain, std::string(platform::host::kBalancedScheme)},
      {platform::host::kPowercfgBraces, std::string(platform::host::kBalancedScheme)},
      {platform::host::kPowercfgUpperCase, std::string(platform::host::kBalancedScheme)},
      {platform::host::kPowercfgFailure,
       std::unexpected(
           std::string("An unexpected error condition has occurred.  Please contact your system administrator."))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(platform::host::set_powercfg_output_mode(root_.path(), c.mode));
    EXPECT_EQ(query(), c.want);
  }
}

TEST_F(PowercfgQuery, AScriptedAnswerWithoutAGuidAndAMissingSystemRootAreFailures) {
  ASSERT_TRUE(platform::host::set_tool_scenario(root_.path(), "powercfg",
                                                {{"runs", Json::array({platform::host::tool_run(0, "nothing\r\n")})}}));
  EXPECT_EQ(query(), std::unexpected(std::string("active power scheme response did not contain a GUID")));
  tool_tests::FakeEnvironment relative("Windows");
  EXPECT_EQ(query_active_power_scheme(*processes_, relative),
            std::unexpected(std::string("SystemRoot is missing or is not an absolute path")));
}

TEST_F(PowercfgQuery, TwoPowerPlanChecksInOneScanRunPowercfgOnce) {
  auto registry = platform::host::HostRegistry::open(root_.path());
  ASSERT_TRUE(registry.has_value());
  auto scm = platform::host::make_service_control_manager(root_.path());
  auto tasks = platform::host::make_task_scheduler(root_.path());
  ASSERT_TRUE(platform::host::set_powercfg_output_mode(root_.path(), platform::host::kPowercfgUpperCase));
  const std::vector<ipc::VerificationExpectation> expectations{
      ipc::expectation::Tweak{ipc::OptimizerTweak::CustomPowerPlan,
                              {ipc::check::PowerPlan{std::string(platform::host::kBalancedScheme)}}},
      ipc::expectation::Tweak{ipc::OptimizerTweak::CustomPowerPlan,
                              {ipc::check::PowerPlan{std::string(kUltimatePerformanceScheme)}}}};
  const auto observations =
      run_optimizer_scan(ScanFacilities{**registry, *scm, *tasks, [this] { return query(); }}, expectations);
  ASSERT_EQ(observations.size(), 2u);
  EXPECT_EQ(observations[0].status, ipc::OptimizerScanStatus::Applied);
  EXPECT_EQ(observations[1].status, ipc::OptimizerScanStatus::Failed);
  EXPECT_EQ(platform::host::tool_runs(root_.path(), "powercfg").size(), 1u);
}

}  // namespace
}  // namespace vexa::optimizer
