// The drift scan against the host's registry, service manager and Task Scheduler: statuses, the
// diagnostics each kind of check gives, value conversions, and one power query per scan.

#include "common/optimizer/scan.h"

#include <gtest/gtest.h>

#include "common/optimizer/tweaks.h"
#include "libs/platform/host/deferred_open.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::optimizer {
namespace {

using ipc::OptimizerScanStatus;
using platform::PredefinedKey;
using platform::RegistryKey;
using platform::RegistryValue;
namespace ev = ipc::expected_value;
namespace rv = ipc::registry_value;

constexpr std::string_view kKey = R"(SOFTWARE\VEXA\ScanTest)";

ipc::check::Registry machine_check(std::string name, ipc::ExpectedRegistryValue want) {
  return {{ipc::RegistryHive::LocalMachine, std::string(kKey), std::move(name)}, std::move(want)};
}
ipc::VerificationExpectation tweak(std::vector<ipc::VerificationCheck> checks) {
  return ipc::expectation::Tweak{ipc::OptimizerTweak::Hibernation, std::move(checks)};
}

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::host::HostRegistry::open(root_.path());
    ASSERT_TRUE(opened.has_value());
    registry_ = std::move(*opened);
    scm_ = platform::host::make_service_control_manager(root_.path());
    tasks_ = platform::host::make_task_scheduler(root_.path());
    ASSERT_TRUE(platform::host::put_scheduled_task(root_.path(), {R"(Microsoft\Windows\Autochk\Proxy)", false}));
    auto manager = scm_->open_manager(platform::svc::kScManagerAllAccess);
    ASSERT_TRUE(manager.has_value());
    ASSERT_TRUE(scm_->create_service(*manager, {.name = "WSearch",
                                                .start_type = platform::svc::kAutoStart,
                                                .binary_path_name = R"(C:\Windows\system32\SearchIndexer.exe)"})
                    .has_value());
  }
  void set(std::string_view name, const RegistryValue& value) {
    auto key =
        registry_->create_key(RegistryKey::predefined(PredefinedKey::LocalMachine), kKey, platform::reg::kKeyAllAccess);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(registry_->set_value(key->key, name, value).has_value());
  }
  ipc::VerificationObservations scan(std::span<const ipc::VerificationExpectation> expectations) {
    return run_optimizer_scan(ScanFacilities{*registry_, *scm_, *tasks_, power_}, expectations);
  }

  platform::host::testing::TempRoot root_;
  std::unique_ptr<platform::host::HostRegistry> registry_;
  std::unique_ptr<platform::ServiceControlManager> scm_;
  std::unique_ptr<platform::TaskScheduler> tasks_;
  int power_queries_ = 0;
  ActivePowerSchemeQuery power_ = [this]() -> std::expected<std::string, std::string> {
    ++power_queries_;
    return std::string("e9a42b02-d5df-448d-aa00-03f14749eb61");
  };
};

TEST_F(Scan, RegistryChecksHoldOrSayWhatWasFound) {
  set("Dword", RegistryValue::dword(0));
  set("Text", RegistryValue::string("0"));
  set("Settings", RegistryValue::string("SwapEffectUpgradeEnable=1;"));
  set("Long", RegistryValue{platform::reg::kDword, std::vector<std::uint8_t>(8, 0)});
  set("Expand", RegistryValue::string("%x%", platform::reg::kExpandSz));
  set("Lone", RegistryValue{platform::reg::kSz, {0x00, 0xD8, 0x00, 0x00}});

  struct Case {
    const char* name;
    ipc::check::Registry check;
    OptimizerScanStatus status;
    std::optional<ipc::VerificationDiagnostic> diagnostic;
  };
  const auto c = [](std::string name, ipc::ExpectedRegistryValue want) { return machine_check(std::move(name), want); };
  const ipc::ExpectedRegistryValue zero = ev::Present{rv::Dword{0}};
  const Case cases[] = {
      {"dword_holds", c("Dword", zero), OptimizerScanStatus::Applied, std::nullopt},
      {"string_for_dword", c("Text", zero), OptimizerScanStatus::Failed,
       ipc::diagnostic::Mismatch{c("Text", zero), ipc::actual::Registry{rv::String{"0"}}}},
      {"absent_value", c("Gone", ev::Absent{}), OptimizerScanStatus::Applied, std::nullopt},
      {"missing_value", c("Gone", zero), OptimizerScanStatus::Failed, ipc::diagnostic::Missing{c("Gone", zero)}},
      {"contains", c("Settings", ev::StringContains{"SwapEffectUpgradeEnable=1"}), OptimizerScanStatus::Applied,
       std::nullopt},
      {"does_not_contain_absent", c("Gone", ev::StringDoesNotContain{"x"}), OptimizerScanStatus::Applied, std::nullopt},
      {"does_not_contain_dword", c("Dword", ev::StringDoesNotContain{"x"}), OptimizerScanStatus::Failed,
       ipc::diagnostic::Mismatch{c("Dword", ev::StringDoesNotContain{"x"}), ipc::actual::Registry{rv::Dword{0}}}},
      {"long_dword", c("Long", zero), OptimizerScanStatus::Uncertain,
       ipc::diagnostic::ReadError{c("Long", zero), "invalid registry DWORD length"}},
      {"expand_sz", c("Expand", zero), OptimizerScanStatus::Uncertain,
       ipc::diagnostic::ReadError{c("Expand", zero), "unsupported registry value type"}},
      {"lone_surrogate", c("Lone", zero), OptimizerScanStatus::Uncertain,
       ipc::diagnostic::ReadError{c("Lone", zero), "invalid utf-16: lone surrogate found"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<ipc::VerificationExpectation> one{tweak({k.check})};
    const auto got = scan(one);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, k.status);
    if (k.diagnostic) {
      ASSERT_EQ(got[0].diagnostics.size(), 1u);
      EXPECT_EQ(got[0].diagnostics[0], *k.diagnostic);
    } else {
      EXPECT_TRUE(got[0].diagnostics.empty());
    }
  }
  // A key that does not exist at all holds for Absent.
  const std::vector<ipc::VerificationExpectation> no_key{
      tweak({ipc::check::Registry{{ipc::RegistryHive::Users, R"(S-1-5-21-9\Software\Nothing)", "X"}, ev::Absent{}}})};
  EXPECT_EQ(scan(no_key)[0].status, OptimizerScanStatus::Applied);
}

TEST_F(Scan, AKeyThatCannotBeOpenedIsAReadErrorWithoutTheValueName) {
  set("Dword", RegistryValue::dword(0));
  ASSERT_TRUE(registry_->inject_fault({.operation = "OpenKey", .error = platform::win::kAccessDenied}).has_value());
  const std::vector<ipc::VerificationExpectation> one{tweak({machine_check("Dword", ev::Present{rv::Dword{0}})})};
  const auto got = scan(one);
  ASSERT_EQ(got[0].diagnostics.size(), 1u);
  const auto* error = std::get_if<ipc::diagnostic::ReadError>(&got[0].diagnostics[0]);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, R"(could not open SOFTWARE\VEXA\ScanTest: Access is denied. (os error 5))");
}

TEST_F(Scan, ServicesTasksAndPowerPlans) {
  const std::vector<ipc::VerificationExpectation> expectations{
      ipc::expectation::Service{"WSearch", ipc::OptimizerServiceStartupType::Auto},
      ipc::expectation::Service{"WSearch", ipc::OptimizerServiceStartupType::Disabled},
      ipc::expectation::Service{"Spooler", ipc::OptimizerServiceStartupType::Manual},
      tweak({ipc::check::Service{"WSearch", ipc::OptimizerServiceStartupType::Auto,
                                 ipc::OptimizerServiceState::Stopped}}),
      ipc::expectation::Task{R"(Microsoft\Windows\Autochk\Proxy)", false},
      ipc::expectation::Task{R"(Microsoft\Windows\Autochk\Proxy)", true},
      ipc::expectation::Task{R"(Microsoft\Windows\Gone)", false},
      tweak({ipc::check::PowerPlan{"e9a42b02-d5df-448d-aa00-03f14749eb61"}}),
      tweak({ipc::check::PowerPlan{"E9A42B02-D5DF-448D-AA00-03F14749EB61"}}),
      tweak({}),
  };
  const auto got = scan(expectations);
  ASSERT_EQ(got.size(), expectations.size());
  const OptimizerScanStatus want[] = {
      OptimizerScanStatus::Applied,   OptimizerScanStatus::Failed,  OptimizerScanStatus::Failed,
      OptimizerScanStatus::Applied,   OptimizerScanStatus::Applied, OptimizerScanStatus::Failed,
      OptimizerScanStatus::Failed,    OptimizerScanStatus::Applied, OptimizerScanStatus::Failed,
      OptimizerScanStatus::Uncertain,
  };
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].status, want[i]) << i;
  EXPECT_EQ(got[1].diagnostics[0],
            ipc::VerificationDiagnostic(ipc::diagnostic::Mismatch{
                ipc::check::Service{"WSearch", ipc::OptimizerServiceStartupType::Disabled, std::nullopt},
                ipc::actual::Service{ipc::OptimizerServiceStartupType::Auto, ipc::OptimizerServiceState::Other}}));
  EXPECT_TRUE(std::holds_alternative<ipc::diagnostic::Missing>(got[2].diagnostics[0]));
  EXPECT_TRUE(std::holds_alternative<ipc::diagnostic::Missing>(got[6].diagnostics[0]));
  EXPECT_EQ(power_queries_, 1);
  EXPECT_TRUE(scan({}).empty());
}

TEST_F(Scan, AnUnreachableSchedulerAndAFailedPowerQueryAreReadErrorsOnce) {
  platform::host::FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("tasks", "connect", 0x80070422, 1));
  power_ = [this]() -> std::expected<std::string, std::string> {
    ++power_queries_;
    return std::unexpected(std::string("powercfg failed"));
  };
  const std::vector<ipc::VerificationExpectation> expectations{
      ipc::expectation::Task{R"(Microsoft\Windows\Autochk\Proxy)", false},
      ipc::expectation::Task{R"(Microsoft\Windows\Autochk\Proxy)", false},
      tweak({ipc::check::PowerPlan{"a"}, ipc::check::PowerPlan{"b"}}),
  };
  const auto got = scan(expectations);
  for (const auto& o : got) EXPECT_EQ(o.status, OptimizerScanStatus::Uncertain);
  // The one failed connection is kept for the second task check (the fault allowed one failure).
  EXPECT_TRUE(std::holds_alternative<ipc::diagnostic::ReadError>(got[1].diagnostics[0]));
  EXPECT_EQ(power_queries_, 1);
}

TEST(ActivePowerScheme, ParsedFromPowercfgOutput) {
  struct Case {
    const char* name;
    std::string_view output;
    std::expected<std::string, std::string> want;
  };
  const std::string guid = "381b4222-f694-41f0-9685-ff5bb260df2e";
  const Case cases[] = {
      {"plain", "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)\r\n", guid},
      {"braces", "Power Scheme GUID: {381b4222-f694-41f0-9685-ff5bb260df2e}  (Balanced)", guid},
      {"upper_case", "Power Scheme GUID: 381B4222-F694-41F0-9685-FF5BB260DF2E  (Balanced)", guid},
      {"in_parentheses", "(381b4222-f694-41f0-9685-ff5bb260df2e)", guid},
      {"none", "Power Scheme GUID: none",
       std::unexpected(std::string("active power scheme response did not contain a GUID"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_active_power_scheme(c.output), c.want);
  }
}

TEST_F(Scan, AnAppliedTweakScansApplied) {
  ASSERT_TRUE(apply_hibernation(*registry_, false).has_value());
  ASSERT_TRUE(apply_hags(*registry_, false).has_value());
  const std::vector<ipc::VerificationExpectation> expectations{
      plan_tweak_expectation({ipc::OptimizerTweak::Hibernation, false}, "S-1-5-21-9"),
      plan_tweak_expectation({ipc::OptimizerTweak::Hags, false}, "S-1-5-21-9"),
      plan_tweak_expectation({ipc::OptimizerTweak::Hags, true}, "S-1-5-21-9"),
  };
  const auto got = scan(expectations);
  EXPECT_EQ(got[0].status, OptimizerScanStatus::Applied);
  EXPECT_EQ(got[1].status, OptimizerScanStatus::Applied);
  EXPECT_EQ(got[2].status, OptimizerScanStatus::Failed);
}

}  // namespace
}  // namespace vexa::optimizer
