// The tweaks' plans (the verification contract) and their appliers against the host's registry:
// every applier leaves what its plan expects, and failures stop or pass as each tweak's rules say.

#include "common/optimizer/tweaks.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "libs/platform/host/host_packages.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {
namespace {

using ipc::OptimizerTweak;
using platform::PredefinedKey;
using platform::RegistryKey;
using platform::RegistryValue;
namespace ev = ipc::expected_value;
namespace rv = ipc::registry_value;

constexpr std::string_view kSid = "S-1-5-21-1000-2000-3000-1001";

ipc::ExpectedRegistryValue dword(std::uint32_t v) { return ev::Present{rv::Dword{v}}; }

class Tweaks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::host::HostRegistry::open(root_.path());
    ASSERT_TRUE(opened.has_value());
    registry_ = std::move(*opened);
  }

  // Whether the machine is in the state the check expects (what the later scan decides).
  ::testing::AssertionResult holds(const ipc::check::Registry& check) {
    const auto root = RegistryKey::predefined(
        check.location.hive == ipc::RegistryHive::LocalMachine ? PredefinedKey::LocalMachine : PredefinedKey::Users);
    std::optional<RegistryValue> value;
    if (auto key = registry_->open_key(root, check.location.path, platform::reg::kKeyRead)) {
      if (auto v = registry_->query_value(*key, check.location.value_name)) value = *v;
    }
    const std::string where = check.location.path + "\\" + check.location.value_name;
    return std::visit(
        [&](const auto& want) -> ::testing::AssertionResult {
          using T = std::decay_t<decltype(want)>;
          if constexpr (std::is_same_v<T, ev::Absent>) {
            return value ? ::testing::AssertionFailure() << where << " present" : ::testing::AssertionSuccess();
          } else if constexpr (std::is_same_v<T, ev::Present>) {
            if (!value) return ::testing::AssertionFailure() << where << " absent";
            const RegistryValue expected = std::visit(
                [](const auto& v) -> RegistryValue {
                  using V = std::decay_t<decltype(v)>;
                  if constexpr (std::is_same_v<V, rv::Dword>) return RegistryValue::dword(v.value);
                  if constexpr (std::is_same_v<V, rv::String>) return RegistryValue::string(v.value);
                  if constexpr (std::is_same_v<V, rv::Binary>) return RegistryValue::binary(v.value);
                },
                want.value);
            return *value == expected ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << where;
          } else {
            if (!value) return ::testing::AssertionFailure() << where << " absent";
            const std::string text = platform::registry_value_as_text(*value).value_or("");
            const bool contains = text.find(want.text) != std::string::npos;
            const bool ok = std::is_same_v<T, ev::StringContains> ? contains : !contains;
            return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << where << " = " << text;
          }
        },
        check.expected);
  }
  void expect_plan_holds(const TweakPlanRequest& request) {
    const auto plan = build_tweak_registry_ops(request, kSid);
    ASSERT_FALSE(plan.checks.empty());
    for (const auto& check : plan.checks) EXPECT_TRUE(holds(check));
  }
  void set_user_gpu_preferences(std::string_view text) {
    auto key = registry_->create_key(RegistryKey::predefined(PredefinedKey::Users),
                                     std::string(kSid) + R"(\Software\Microsoft\DirectX\UserGpuPreferences)",
                                     platform::reg::kKeyAllAccess);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(registry_->set_value(key->key, "DirectXUserGlobalSettings", RegistryValue::string(text)).has_value());
  }
  std::string user_gpu_preferences() {
    auto key = registry_->open_key(RegistryKey::predefined(PredefinedKey::Users),
                                   std::string(kSid) + R"(\Software\Microsoft\DirectX\UserGpuPreferences)",
                                   platform::reg::kKeyRead);
    if (!key) return "<no key>";
    auto value = registry_->query_value(*key, "DirectXUserGlobalSettings");
    return value ? platform::registry_value_as_text(*value).value_or("<not text>") : "<absent>";
  }

  platform::host::testing::TempRoot root_;
  std::unique_ptr<platform::host::HostRegistry> registry_;
};

TEST(TweakPlans, CatalogueEntriesForTheChosenSetting) {
  const auto telemetry_on = build_tweak_registry_ops({OptimizerTweak::Telemetry, true}, kSid);
  ASSERT_EQ(telemetry_on.checks.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::holds_alternative<ev::Absent>(telemetry_on.checks[i].expected));
  EXPECT_EQ(telemetry_on.checks[4].location.path, R"(System\CurrentControlSet\Services\DiagTrack)");
  EXPECT_EQ(telemetry_on.checks[4].expected, dword(3));
  const auto telemetry_off = build_tweak_registry_ops({OptimizerTweak::Telemetry, false}, kSid);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(telemetry_off.checks[i].expected, dword(0));
  EXPECT_EQ(telemetry_off.checks[4].expected, dword(4));

  EXPECT_EQ(build_tweak_registry_ops({OptimizerTweak::Hags, true}, kSid).checks[0].expected, dword(2));
  EXPECT_EQ(build_tweak_registry_ops({OptimizerTweak::Hags, false}, kSid).checks[0].expected, dword(1));

  const auto fse_off = build_tweak_registry_ops({OptimizerTweak::FullscreenOptimizations, false}, kSid);
  std::vector<ipc::ExpectedRegistryValue> want{dword(1), dword(0), dword(0), dword(0), dword(1)};
  ASSERT_EQ(fse_off.checks.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(fse_off.checks[i].expected, want[i]);

  const auto copilot = build_tweak_registry_ops({OptimizerTweak::Copilot, false}, kSid);
  EXPECT_EQ(copilot.checks[0].location.hive, ipc::RegistryHive::Users);
  EXPECT_EQ(copilot.checks[0].location.path,
            R"(S-1-5-21-1000-2000-3000-1001\Software\Policies\Microsoft\Windows\WindowsCopilot)");

  const auto hibernation = build_tweak_registry_ops({OptimizerTweak::Hibernation, false}, kSid);
  ASSERT_EQ(hibernation.checks.size(), 4u);
  EXPECT_EQ(hibernation.checks[0].location.path, R"(System\CurrentControlSet\Control\Session Manager\Power)");
  EXPECT_EQ(hibernation.checks[0].location.value_name, "HibernateEnabled");

  const auto vrr = build_tweak_registry_ops({OptimizerTweak::Vrr, false}, kSid);
  EXPECT_EQ(vrr.checks[0].expected, ipc::ExpectedRegistryValue(ev::StringDoesNotContain{"VRROptimizeEnable=1"}));
  EXPECT_TRUE(build_tweak_registry_ops({OptimizerTweak::Homegroup, true}, kSid).checks.empty());
}

TEST(TweakPlans, InputLagEffectiveValuesAndOptionalEntries) {
  struct Case {
    const char* name;
    InputLagSettings settings;
    std::uint32_t responsiveness, priority, background;
    std::size_t checks;
  };
  const Case cases[] = {
      {"enabled_defaults", {.enabled = true}, 0, 6, 1, 14},
      {"disabled_ignores_overrides", {100, 3, 4, false, true, true}, 20, 2, 0, 16},
      {"kept_at_limits", {100, 8, 0, true}, 100, 8, 0, 14},
      {"out_of_range", {101, 9, 9, true}, 0, 6, 1, 14},
      {"priority_zero", {std::nullopt, 0, std::nullopt, true}, 0, 6, 1, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan =
        build_tweak_registry_ops({.tweak = OptimizerTweak::InputLagOptimizations, .input_lag = c.settings}, kSid);
    ASSERT_EQ(plan.checks.size(), c.checks);
    EXPECT_EQ(plan.checks[3].expected, dword(c.responsiveness));
    EXPECT_EQ(plan.checks[9].expected, dword(c.priority));
    EXPECT_EQ(plan.checks[10].expected, dword(c.background));
  }
  // Timer coalescing asked for while the tweak is off: the value must be gone.
  const auto off = build_tweak_registry_ops(
      {.tweak = OptimizerTweak::InputLagOptimizations, .input_lag = {.enabled = false, .timer_coalescing = true}},
      kSid);
  ASSERT_EQ(off.checks.size(), 15u);
  EXPECT_TRUE(std::holds_alternative<ev::Absent>(off.checks[14].expected));
}

TEST_F(Tweaks, AppliersLeaveWhatTheirPlansExpectInBothSettings) {
  auto packages = platform::host::make_package_manager(root_.path());
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    ASSERT_TRUE(apply_priority_separation(*registry_, 38).has_value());
    expect_plan_holds({OptimizerTweak::PrioritySeparation, on, 38});
    ASSERT_TRUE(apply_hibernation(*registry_, on).has_value());
    expect_plan_holds({OptimizerTweak::Hibernation, on});
    EXPECT_TRUE(apply_copilot(*registry_, *packages, on, kSid).empty());
    expect_plan_holds({OptimizerTweak::Copilot, on});
    apply_news_and_interests(*registry_, on, kSid);
    expect_plan_holds({OptimizerTweak::NewsAndInterests, on});
    ASSERT_TRUE(apply_widgets(*registry_, on).has_value());
    expect_plan_holds({OptimizerTweak::Widgets, on});
    ASSERT_TRUE(apply_fullscreen_optimizations(*registry_, on, kSid).has_value());
    expect_plan_holds({OptimizerTweak::FullscreenOptimizations, on});
    ASSERT_TRUE(apply_memory_integrity(*registry_, on).has_value());
    expect_plan_holds({OptimizerTweak::MemoryIntegrity, on});
    ASSERT_TRUE(apply_game_mode_dvr(*registry_, on, kSid).has_value());
    expect_plan_holds({OptimizerTweak::GameModeDvr, on});
    ASSERT_TRUE(apply_hags(*registry_, on).has_value());
    expect_plan_holds({OptimizerTweak::Hags, on});
    set_user_gpu_preferences("");
    ASSERT_TRUE(apply_vrr(*registry_, on, kSid).has_value());
    expect_plan_holds({OptimizerTweak::Vrr, on});
    ASSERT_TRUE(apply_windowed_optimizations(*registry_, on, kSid).has_value());
    expect_plan_holds({OptimizerTweak::WindowedOptimizations, on});
    const InputLagSettings lag{50, 7, 2, on, true, true};
    ASSERT_TRUE(apply_game_scheduling_profile(*registry_, lag).has_value());
    expect_plan_holds({.tweak = OptimizerTweak::InputLagOptimizations, .input_lag = lag});
  }
}

TEST_F(Tweaks, CopilotOffRemovesItsPackage) {
  ASSERT_TRUE(platform::host::add_package(
      root_.path(), platform::host::HostPackage{.full_name = "Microsoft.Copilot_1.0.0.0_x64__8wekyb3d8bbwe"}));
  auto packages = platform::host::make_package_manager(root_.path());
  EXPECT_EQ(apply_copilot(*registry_, *packages, false, kSid), std::vector<std::string>{"Microsoft.Copilot"});
  EXPECT_TRUE(platform::host::listed_package_full_names(root_.path()).empty());
}

TEST_F(Tweaks, UserGpuPreferenceEdits) {
  struct Case {
    const char* name;
    const char* before;
    std::string_view token;
    bool enabled;
    const char* after;
  };
  const Case cases[] = {
      {"append_after_pair", "SwapEffectUpgradeEnable=1;", "VRROptimizeEnable", true,
       "SwapEffectUpgradeEnable=1;VRROptimizeEnable=1;"},
      {"separator_added", "SwapEffectUpgradeEnable=1", "VRROptimizeEnable", true,
       "SwapEffectUpgradeEnable=1;VRROptimizeEnable=1;"},
      {"empty", "", "VRROptimizeEnable", false, "VRROptimizeEnable=0;"},
      {"zero_to_one", "VRROptimizeEnable=0;", "VRROptimizeEnable", true, "VRROptimizeEnable=1;"},
      {"one_to_zero", "VRROptimizeEnable=1;", "VRROptimizeEnable", false, "VRROptimizeEnable=0;"},
      {"other_value", "VRROptimizeEnable=2;AutoHDREnable=1;", "VRROptimizeEnable", true,
       "VRROptimizeEnable=1;AutoHDREnable=1;"},
      {"similar_name_kept", "XVRROptimizeEnable=1;", "VRROptimizeEnable", false,
       "XVRROptimizeEnable=1;VRROptimizeEnable=0;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_user_gpu_preferences(c.before);
    ASSERT_TRUE(edit_user_gpu_preference(*registry_, c.token, c.enabled, kSid).has_value());
    EXPECT_EQ(user_gpu_preferences(), c.after);
  }
}

TEST_F(Tweaks, FailuresStopOrPassAsEachTweakSays) {
  // No DirectXUserGlobalSettings yet: the edit fails with not found and creates nothing.
  auto vrr = apply_vrr(*registry_, true, kSid);
  ASSERT_FALSE(vrr.has_value());
  EXPECT_EQ(vrr.error().kind, diagnostics::IoErrorKind::NotFound);
  EXPECT_EQ(vrr.error().text(), "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(user_gpu_preferences(), "<absent>");

  // Widgets on with no policy value is already done.
  EXPECT_TRUE(apply_widgets(*registry_, true).has_value());

  // Hibernation stops at its first failed write: the later values stay unwritten.
  ASSERT_TRUE(registry_
                  ->inject_fault({.operation = "SetValue",
                                  .key_path = R"(HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Power)",
                                  .detail = "HibernateEnabledDefault",
                                  .error = platform::win::kAccessDenied})
                  .has_value());
  auto hibernation = apply_hibernation(*registry_, false);
  ASSERT_FALSE(hibernation.has_value());
  EXPECT_TRUE(hibernation.error().text().starts_with(
      R"(could not write System\CurrentControlSet\Control\Power\HibernateEnabledDefault: )"));
  const auto plan = build_tweak_registry_ops({OptimizerTweak::Hibernation, false}, kSid);
  EXPECT_TRUE(holds(plan.checks[0]));
  EXPECT_FALSE(holds(plan.checks[2]));
  EXPECT_FALSE(holds(plan.checks[3]));

  ipc::OptimizerRuntimeResults results;
  record_tweak_failure(results, OptimizerTweak::Hibernation, hibernation.error());
  ASSERT_EQ(results.application_diagnostics.size(), 1u);
  EXPECT_EQ(results.application_diagnostics[0].target,
            ipc::OptimizerApplicationDiagnosticTarget(ipc::diagnostic_target::Tweak{OptimizerTweak::Hibernation}));
  EXPECT_EQ(results.application_diagnostics[0].message, hibernation.error().text());
}

TEST_F(Tweaks, Windows11FlagFromTheBuildNumber) {
  struct Case {
    const char* name;
    std::optional<RegistryValue> build;
    bool want;
  };
  const Case cases[] = {
      {"22000", RegistryValue::string("22000"), false},         {"22631", RegistryValue::string("22631"), true},
      {"plus_sign", RegistryValue::string("+22621"), true},     {"missing", std::nullopt, false},
      {"not_a_number", RegistryValue::string("22631a"), false}, {"dword", RegistryValue::dword(22631), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = registry_->create_key(RegistryKey::predefined(PredefinedKey::LocalMachine),
                                     R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)", platform::reg::kKeyAllAccess);
    ASSERT_TRUE(key.has_value());
    (void)registry_->delete_value(key->key, "CurrentBuildNumber");
    if (c.build) {
      ASSERT_TRUE(registry_->set_value(key->key, "CurrentBuildNumber", *c.build).has_value());
    }
    EXPECT_EQ(read_windows_11_flag(*registry_), c.want);
  }
}

}  // namespace
}  // namespace vexa::optimizer
