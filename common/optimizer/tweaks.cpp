/*
 * Switches Windows tweaks on or off through the registry and, separately, lists the values a tweak
 * should leave behind so that the outcome can be verified. build_tweak_registry_ops collects those
 * values in a Checks and plan_tweak_expectation wraps them, while the apply functions do the
 * writing, where nullopt stands for deleting a value. Both sides spell out keys and data on their
 * own, so a change to one has to be repeated in the other. Machine values go below HKLM and user
 * values below the user's SID in HKU. Each write either ends its function on failure or goes
 * through best_effort.
 */
#include "common/optimizer/tweaks.h"

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "common/optimizer/app_packages.h"
#include "common/optimizer/registry.h"
#include "common/optimizer/scrambled_texts.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {

namespace {

using ipc::OptimizerTweak;
using ipc::RegistryHive;
namespace ev = ipc::expected_value;
namespace rv = ipc::registry_value;

// A text kept scrambled: scrambled at compile time, unscrambled where it is used.
template <std::size_t N>
consteval auto stored(const char (&text)[N]) {
  return scramble(kServiceScrambleKey, text);
}

// Key paths and value names, by the role the plan catalogue gives them.
namespace texts {
// Paths name no hive and have no leading backslash, so one constant can serve both: kCopilotPolicy
// is used as it is below HKLM and behind the SID below HKU.
constexpr auto kPriorityControl = stored(R"(System\CurrentControlSet\Control\PriorityControl)");
constexpr auto kWin32PrioritySeparation = stored("Win32PrioritySeparation");
constexpr auto kSessionPower = stored(R"(System\CurrentControlSet\Control\Session Manager\Power)");
// Written below both kSessionPower and kPowerControl, whereas kHibernateEnabledDefault is used
// only with the latter.
constexpr auto kHibernateEnabled = stored("HibernateEnabled");
constexpr auto kPowerControl = stored(R"(System\CurrentControlSet\Control\Power)");
constexpr auto kHibernateEnabledDefault = stored("HibernateEnabledDefault");
constexpr auto kFlyoutMenu = stored(R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\FlyoutMenuSettings)");
constexpr auto kShowHibernateOption = stored("ShowHibernateOption");
constexpr auto kDataCollectionPolicy = stored(R"(Software\Policies\Microsoft\Windows\DataCollection)");
constexpr auto kAllowTelemetry = stored("AllowTelemetry");
constexpr auto kEnableDeviceName = stored("EnableDeviceNameInTelemetry");
constexpr auto kDataCollection = stored(R"(Software\Microsoft\Windows\CurrentVersion\Policies\DataCollection)");
// The 32-bit view of the key above, addressed by its full path because it is a separate key with
// its own value.
constexpr auto kDataCollection32 =
    stored(R"(Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Policies\DataCollection)");
constexpr auto kDiagTrack = stored(R"(System\CurrentControlSet\Services\DiagTrack)");
constexpr auto kStart = stored("Start");
constexpr auto kCopilotPolicy = stored(R"(Software\Policies\Microsoft\Windows\WindowsCopilot)");
constexpr auto kTurnOffCopilot = stored("TurnOffWindowsCopilot");
constexpr auto kAppxPolicy = stored(R"(Software\Policies\Microsoft\Windows\Appx)");
constexpr auto kRemoveCopilotApp = stored("RemoveMicrosoftCopilotApp");
constexpr auto kCopilotPackage = stored("Microsoft.Copilot");
constexpr auto kFeedsPolicy = stored(R"(Software\Policies\Microsoft\Windows\Windows Feeds)");
constexpr auto kEnableFeeds = stored("EnableFeeds");
constexpr auto kFeeds = stored(R"(Software\Microsoft\Windows\CurrentVersion\Feeds)");
constexpr auto kFeedsViewMode = stored("ShellFeedsTaskbarViewMode");
constexpr auto kDshPolicy = stored(R"(Software\Policies\Microsoft\Dsh)");
constexpr auto kAllowNewsAndInterests = stored("AllowNewsAndInterests");
// Starts with "System" but belongs to the user: it is used behind the SID, not below HKLM. The
// fullscreen and the game DVR tweaks both keep values in it.
constexpr auto kGameConfigStore = stored(R"(System\GameConfigStore)");
constexpr auto kFseCompatible = stored("GameDVR_DXGIHonorFSEWindowsCompatible");
constexpr auto kEfseFlags = stored("GameDVR_EFSEFeatureFlags");
constexpr auto kFseBehavior = stored("GameDVR_FSEBehavior");
constexpr auto kFseBehaviorMode = stored("GameDVR_FSEBehaviorMode");
constexpr auto kHonorUserFse = stored("GameDVR_HonorUserFSEBehaviorMode");
constexpr auto kHvci =
    stored(R"(SYSTEM\CurrentControlSet\Control\DeviceGuard\Scenarios\HypervisorEnforcedCodeIntegrity)");
constexpr auto kEnabled = stored("Enabled");
constexpr auto kGameBar = stored(R"(Software\Microsoft\GameBar)");
constexpr auto kAllowAutoGameMode = stored("AllowAutoGameMode");
constexpr auto kAutoGameModeEnabled = stored("AutoGameModeEnabled");
constexpr auto kUseNexus = stored("UseNexusForGameBarEnabled");
constexpr auto kShowStartupPanel = stored("ShowStartupPanel");
constexpr auto kShowGameModeNotifications = stored("ShowGameModeNotifications");
constexpr auto kAllowGameDvrManagement =
    stored(R"(Software\Microsoft\PolicyManager\default\ApplicationManagement\AllowGameDVR)");
constexpr auto kValue = stored("value");
constexpr auto kGameDvrPolicy = stored(R"(Software\Policies\Microsoft\Windows\GameDVR)");
constexpr auto kAllowGameDvr = stored("AllowGameDVR");
constexpr auto kGameDvr = stored(R"(Software\Microsoft\Windows\CurrentVersion\GameDVR)");
constexpr auto kAppCaptureEnabled = stored("AppCaptureEnabled");
constexpr auto kGameDvrEnabled = stored("GameDVR_Enabled");
constexpr auto kGraphicsDrivers = stored(R"(System\CurrentControlSet\Control\GraphicsDrivers)");
constexpr auto kHwSchMode = stored("HwSchMode");
constexpr auto kUserGpuPreferences = stored(R"(Software\Microsoft\DirectX\UserGpuPreferences)");
constexpr auto kDirectXUserGlobalSettings = stored("DirectXUserGlobalSettings");
// This and the next text are not value names. They are entry names inside the single string stored
// in kDirectXUserGlobalSettings.
constexpr auto kVrrToken = stored("VRROptimizeEnable");
constexpr auto kSwapEffectToken = stored("SwapEffectUpgradeEnable");
constexpr auto kCurrentVersion = stored(R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)");
constexpr auto kCurrentBuildNumber = stored("CurrentBuildNumber");
// Input lag.
constexpr auto kKernel = stored(R"(System\CurrentControlSet\Control\Session Manager\kernel)");
constexpr auto kGlobalTimerResolution = stored("GlobalTimerResolutionRequests");
constexpr auto kPowerThrottling = stored(R"(System\CurrentControlSet\Control\Power\PowerThrottling)");
constexpr auto kPowerThrottlingOff = stored("PowerThrottlingOff");
constexpr auto kSystemProfile = stored(R"(Software\Microsoft\Windows NT\CurrentVersion\Multimedia\SystemProfile)");
constexpr auto kGamesTask =
    stored(R"(Software\Microsoft\Windows NT\CurrentVersion\Multimedia\SystemProfile\Tasks\Games)");
constexpr auto kNetworkThrottlingIndex = stored("NetworkThrottlingIndex");
constexpr auto kSystemResponsiveness = stored("SystemResponsiveness");
constexpr auto kNoLazyMode = stored("NoLazyMode");
constexpr auto kAffinity = stored("Affinity");
// The spaces here and in the names below are part of the value names. A name without them would
// create a different value.
constexpr auto kBackgroundOnly = stored("Background Only");
constexpr auto kClockRate = stored("Clock Rate");
constexpr auto kGpuPriority = stored("GPU Priority");
constexpr auto kPriority = stored("Priority");
constexpr auto kBackgroundPriority = stored("Background Priority");
constexpr auto kSfioRate = stored("SFIO Rate");
constexpr auto kSchedulingCategory = stored("Scheduling Category");
constexpr auto kSfioPriority = stored("SFIO Priority");
constexpr auto kTimerCoalescingKey = stored(R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Windows)");
constexpr auto kTimerCoalescing = stored("TimerCoalescing");
constexpr auto kDirect3D = stored(R"(SOFTWARE\WOW6432Node\Microsoft\Direct3D)");
constexpr auto kMaxPreRenderedFrames = stored("MaxPreRenderedFrames");
// The games task keeps some settings as words, so this is written as the string "False" and not as
// a number 0.
constexpr auto kFalse = stored("False");
constexpr auto kHigh = stored("High");
constexpr auto kMedium = stored("Medium");
constexpr auto kNormal = stored("Normal");
}  // namespace texts

template <std::size_t N>
std::string text(const ScrambledText<N>& t) {
  // Every call builds a new string, which is why functions that need a path several times keep it
  // in a local variable.
  return unscramble_str(t);
}

// HKEY_USERS holds one subkey per loaded user, named by SID: "S-1-5-21-1000" and
// "Software\Microsoft\GameBar" become "S-1-5-21-1000\Software\Microsoft\GameBar". The SID must not
// be empty, or the path would start with a backslash.
std::string user_path(std::string_view sid, std::string_view path) { return fmt::format("{}\\{}", sid, path); }

platform::RegistryKey hklm() { return platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine); }
platform::RegistryKey hku() { return platform::RegistryKey::predefined(platform::PredefinedKey::Users); }

ipc::ExpectedRegistryValue dword(std::uint32_t v) { return ev::Present{rv::Dword{v}}; }
// The plan's counterpart of passing nullopt to set_or_delete_dword: the value must not exist,
// which is not the same as holding 0.
ipc::ExpectedRegistryValue absent() { return ev::Absent{}; }
ipc::ExpectedRegistryValue string_value(std::string v) { return ev::Present{rv::String{std::move(v)}}; }

// The plan under construction.
struct Checks {
  std::vector<ipc::check::Registry> list;
  // Only a view, so the caller's SID has to outlive this object. The finished list does not depend
  // on it, as each path is a string of its own.
  std::string_view sid;
  void machine(std::string path, std::string name, ipc::ExpectedRegistryValue want) {
    list.push_back({{RegistryHive::LocalMachine, std::move(path), std::move(name)}, std::move(want)});
  }
  // Takes the path without the SID and adds it here. A path that already went through user_path
  // would get the SID twice.
  void user(const std::string& path, std::string name, ipc::ExpectedRegistryValue want) {
    list.push_back({{RegistryHive::Users, user_path(sid, path), std::move(name)}, std::move(want)});
  }
};

// Keeps the kind next to the text, so callers can still tell errors such as NotFound apart after
// the conversion.
TweakError tweak_error(const RegistryError& e) { return diagnostics::IoError::custom(e.kind(), e.text()); }

TweakResult from(RegistryResult r) {
  if (!r) return std::unexpected(tweak_error(r.error()));
  return {};
}

// A write whose failure is dropped: its "[Registry] " line is its trace.
void best_effort(RegistryResult r) { (void)r; }

// Only for values where on is 1 and off is 0. Several values in this file run the other way or use
// other numbers and spell out their choice.
std::uint32_t on_off(bool enabled) { return enabled ? 1 : 0; }

// Lists what apply_game_scheduling_profile should leave behind, so the two must be changed
// together. Off does not mean that all values disappear: some get a fixed off value, such as 10
// for the throttling index or "Medium" for the scheduling category, and others, such as
// NoLazyMode, are expected to be absent.
void input_lag_checks(Checks& c, const InputLagSettings& s) {
  const bool on = s.enabled;
  const std::string profile = text(texts::kSystemProfile);
  const std::string games = text(texts::kGamesTask);
  c.machine(text(texts::kKernel), text(texts::kGlobalTimerResolution), on ? dword(1) : absent());
  c.machine(text(texts::kPowerThrottling), text(texts::kPowerThrottlingOff), on ? dword(1) : absent());
  c.machine(profile, text(texts::kNetworkThrottlingIndex), dword(on ? 0xFFFFFFFFu : 10));
  // Uses the same effective_ functions as the writing side, so an override outside its range leads
  // to the same fallback in the plan and in the registry.
  c.machine(profile, text(texts::kSystemResponsiveness), dword(effective_system_responsiveness(s)));
  c.machine(profile, text(texts::kNoLazyMode), on ? dword(1) : absent());
  // Affinity, Background Only, Clock Rate and GPU Priority are the same whether the tweak is on or
  // off.
  c.machine(games, text(texts::kAffinity), dword(0));
  c.machine(games, text(texts::kBackgroundOnly), string_value(text(texts::kFalse)));
  c.machine(games, text(texts::kClockRate), dword(10000));
  c.machine(games, text(texts::kGpuPriority), dword(8));
  c.machine(games, text(texts::kPriority), dword(effective_game_priority(s)));
  c.machine(games, text(texts::kBackgroundPriority), dword(effective_background_priority(s)));
  c.machine(games, text(texts::kSfioRate), on ? dword(6) : absent());
  c.machine(games, text(texts::kSchedulingCategory), string_value(on ? text(texts::kHigh) : text(texts::kMedium)));
  c.machine(games, text(texts::kSfioPriority), string_value(on ? text(texts::kHigh) : text(texts::kNormal)));
  // Three cases: without a setting the value is not checked at all, with true and the tweak on it
  // must be eight zero bytes, and otherwise it must be absent.
  if (s.timer_coalescing) {
    c.machine(text(texts::kTimerCoalescingKey), text(texts::kTimerCoalescing),
              on && *s.timer_coalescing
                  ? ipc::ExpectedRegistryValue(ev::Present{rv::Binary{std::vector<std::uint8_t>(8, 0)}})
                  : absent());
  }
  if (s.max_prerendered_frames) {
    c.machine(text(texts::kDirect3D), text(texts::kMaxPreRenderedFrames),
              on && *s.max_prerendered_frames ? dword(1) : absent());
  }
}

// Both bounds are allowed values: a game_priority of 8 passes with the range 1 to 8, while 9 is
// logged and replaced by 6. The fallback given here has to match the one in the effective_
// function for the same setting, or the written value would differ from the planned one.
std::uint32_t check_scheduling_override(std::string_view name, std::uint32_t value, std::uint32_t minimum,
                                        std::uint32_t maximum, std::uint32_t fallback) {
  if (value >= minimum && value <= maximum) return value;
  log::warn(kTweaksLogTarget, "{} override out of range (got {}, expected {}..={}); falling back to safe default {}",
            name, value, minimum, maximum, fallback);
  return fallback;
}

}  // namespace

// The names are looked up by the enum's numeric value, so their order must follow OptimizerTweak
// exactly. A tweak inserted in the middle needs its name at the same place, or all later tweaks
// are logged under a wrong name. Values past the 23 names give "unknown".
std::string_view tweak_log_name(OptimizerTweak tweak) {
  static constexpr std::string_view kNames[] = {"priority_separation",
                                                "homegroup",
                                                "clipboard_history",
                                                "hibernation",
                                                "location_tracking",
                                                "telemetry",
                                                "storage_sense",
                                                "wifi_sense",
                                                "copilot",
                                                "classic_right_click",
                                                "end_task_with_right_click",
                                                "folder_type_discovery",
                                                "news_and_interests",
                                                "widgets",
                                                "fullscreen_optimizations",
                                                "consumer_experiences",
                                                "memory_integrity",
                                                "game_mode_dvr",
                                                "hags",
                                                "vrr",
                                                "windowed_optimizations",
                                                "input_lag_optimizations",
                                                "custom_power_plan"};
  const auto index = static_cast<std::size_t>(tweak);
  return index < std::size(kNames) ? kNames[index] : "unknown";
}

// Off gives 20 whatever the override says. When on, an override from 0 to 100 is used, and a
// missing or larger one gives 0, so 100 stays 100 and 101 becomes 0. Nothing is logged here, which
// lets the planner call it silently.
std::uint32_t effective_system_responsiveness(const InputLagSettings& s) {
  if (!s.enabled) return 20;
  return s.system_responsiveness && *s.system_responsiveness <= 100 ? *s.system_responsiveness : 0;
}
// Zero is outside the range here, so overrides of 0 and 9 both become 6, as does a missing one.
// Off gives 2.
std::uint32_t effective_game_priority(const InputLagSettings& s) {
  if (!s.enabled) return 2;
  return s.game_priority && *s.game_priority >= 1 && *s.game_priority <= 8 ? *s.game_priority : 6;
}
// Unlike the game priority, 0 is a valid override here and is kept. A missing one or anything
// above 8 becomes 1.
std::uint32_t effective_background_priority(const InputLagSettings& s) {
  if (!s.enabled) return 0;
  return s.background_priority && *s.background_priority <= 8 ? *s.background_priority : 1;
}

// Only describes the wanted state and does not touch the registry. Each case has to list the same
// keys, names and data as the code that carries out the tweak.
TweakRegistryPlan build_tweak_registry_ops(const TweakPlanRequest& request, std::string_view user_sid) {
  Checks c{{}, user_sid};
  const bool on = request.enabled;
  switch (request.tweak) {
    case OptimizerTweak::PrioritySeparation:
      // The one tweak here that ignores enabled: the number to expect comes with the request.
      c.machine(text(texts::kPriorityControl), text(texts::kWin32PrioritySeparation), dword(request.dword));
      break;
    case OptimizerTweak::Hibernation:
      c.machine(text(texts::kSessionPower), text(texts::kHibernateEnabled), dword(on_off(on)));
      c.machine(text(texts::kPowerControl), text(texts::kHibernateEnabledDefault), dword(on_off(on)));
      c.machine(text(texts::kPowerControl), text(texts::kHibernateEnabled), dword(on_off(on)));
      c.machine(text(texts::kFlyoutMenu), text(texts::kShowHibernateOption), dword(on_off(on)));
      break;
    case OptimizerTweak::Telemetry:
      // On means that no policy is in the way, so the value must be gone; off means an explicit 0.
      // The same rule covers the next three checks.
      c.machine(text(texts::kDataCollectionPolicy), text(texts::kAllowTelemetry), on ? absent() : dword(0));
      c.machine(text(texts::kDataCollectionPolicy), text(texts::kEnableDeviceName), on ? absent() : dword(0));
      c.machine(text(texts::kDataCollection), text(texts::kAllowTelemetry), on ? absent() : dword(0));
      c.machine(text(texts::kDataCollection32), text(texts::kAllowTelemetry), on ? absent() : dword(0));
      // The service's Start value is never expected to be absent: it is 3 when on and 4 when off.
      c.machine(text(texts::kDiagTrack), text(texts::kStart), dword(on ? 3 : 4));
      break;
    case OptimizerTweak::Copilot:
      // These policies are worded as prohibitions, so switching Copilot off stores 1 and switching
      // it on removes them. The user and the machine each have their own copy of the first one.
      c.user(text(texts::kCopilotPolicy), text(texts::kTurnOffCopilot), on ? absent() : dword(1));
      c.machine(text(texts::kCopilotPolicy), text(texts::kTurnOffCopilot), on ? absent() : dword(1));
      c.machine(text(texts::kAppxPolicy), text(texts::kRemoveCopilotApp), on ? absent() : dword(1));
      break;
    case OptimizerTweak::NewsAndInterests:
      // The policy is removed when on, while the view mode below is an ordinary setting that holds
      // 1 or 0 in both states.
      c.user(text(texts::kFeedsPolicy), text(texts::kEnableFeeds), on ? absent() : dword(0));
      c.user(text(texts::kFeeds), text(texts::kFeedsViewMode), dword(on_off(on)));
      break;
    case OptimizerTweak::Widgets:
      c.machine(text(texts::kDshPolicy), text(texts::kAllowNewsAndInterests), on ? absent() : dword(0));
      break;
    case OptimizerTweak::FullscreenOptimizations: {
      const std::string store = text(texts::kGameConfigStore);
      // The five values do not point the same way: this one and the last are 1 when the tweak is
      // off, the other three are 0 then.
      c.user(store, text(texts::kFseCompatible), dword(on ? 0 : 1));
      c.user(store, text(texts::kEfseFlags), dword(on ? 2 : 0));
      c.user(store, text(texts::kFseBehavior), dword(on ? 1 : 0));
      c.user(store, text(texts::kFseBehaviorMode), dword(on ? 1 : 0));
      c.user(store, text(texts::kHonorUserFse), dword(on ? 0 : 1));
      break;
    }
    case OptimizerTweak::MemoryIntegrity:
      c.machine(text(texts::kHvci), text(texts::kEnabled), dword(on_off(on)));
      break;
    case OptimizerTweak::GameModeDvr: {
      const std::string bar = text(texts::kGameBar);
      c.user(bar, text(texts::kAllowAutoGameMode), dword(on_off(on)));
      c.user(bar, text(texts::kAutoGameModeEnabled), dword(on_off(on)));
      c.user(bar, text(texts::kUseNexus), dword(on_off(on)));
      c.user(bar, text(texts::kShowStartupPanel), dword(on_off(on)));
      c.user(bar, text(texts::kShowGameModeNotifications), dword(on_off(on)));
      // The two machine policies are absent when on and 0 when off, while the user values around
      // them hold 1 or 0 in both states.
      c.machine(text(texts::kAllowGameDvrManagement), text(texts::kValue), on ? absent() : dword(0));
      c.machine(text(texts::kGameDvrPolicy), text(texts::kAllowGameDvr), on ? absent() : dword(0));
      c.user(text(texts::kGameDvr), text(texts::kAppCaptureEnabled), dword(on_off(on)));
      c.user(text(texts::kGameConfigStore), text(texts::kGameDvrEnabled), dword(on_off(on)));
      break;
    }
    case OptimizerTweak::Hags:
      // On is 2 and off is 1, so on_off would give wrong data here.
      c.machine(text(texts::kGraphicsDrivers), text(texts::kHwSchMode), dword(on ? 2 : 1));
      break;
    case OptimizerTweak::Vrr:
    case OptimizerTweak::WindowedOptimizations: {
      const std::string token =
          request.tweak == OptimizerTweak::Vrr ? text(texts::kVrrToken) : text(texts::kSwapEffectToken);
      // Both tweaks live in one string value, so the check looks for a piece of it and not for the
      // whole text. With "VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;" the first tweak counts
      // as off and the second as on.
      const std::string pair = fmt::format("{}=1", token);
      c.user(text(texts::kUserGpuPreferences), text(texts::kDirectXUserGlobalSettings),
             on ? ipc::ExpectedRegistryValue(ev::StringContains{pair}) : ev::StringDoesNotContain{pair});
      break;
    }
    case OptimizerTweak::InputLagOptimizations: input_lag_checks(c, request.input_lag); break;
    // Tweaks without a case get a plan with no checks, which is a valid result and not an error.
    default: break;
  }
  return TweakRegistryPlan{request.tweak, std::move(c.list)};
}

// Moves each check into the more general list of the expectation, keeping the order in which the
// plan added them.
ipc::VerificationExpectation plan_tweak_expectation(const TweakPlanRequest& request, std::string_view user_sid) {
  TweakRegistryPlan plan = build_tweak_registry_ops(request, user_sid);
  ipc::expectation::Tweak expectation{plan.tweak, {}};
  for (auto& check : plan.checks) expectation.checks.emplace_back(std::move(check));
  return expectation;
}

void record_tweak_failure(ipc::OptimizerRuntimeResults& results, OptimizerTweak tweak, const TweakError& error) {
  // The text is built once, so the log line and the entry kept in the results carry the same
  // message. The function returns nothing, and the caller can go on with other tweaks.
  const std::string message = error.text();
  log::error(kRunLogTarget, "{} tweak failed: {}", tweak_log_name(tweak), message);
  results.application_diagnostics.push_back({ipc::diagnostic_target::Tweak{tweak}, message});
}

// Decides from the build number, which the registry stores as text. A read error, a missing value
// and text that is not a whole number all give false.
bool read_windows_11_flag(platform::Registry& registry) {
  auto value =
      read_string_value_if_present(registry, hklm(), text(texts::kCurrentVersion), text(texts::kCurrentBuildNumber));
  if (!value || !*value) {
    log::debug(kRunLogTarget, "windows build number unreadable: {}",
               value ? std::string("CurrentBuildNumber is missing") : value.error().text());
    return false;
  }
  std::string_view digits = **value;
  // from_chars does not accept a plus sign, so a single leading one is dropped: "+19045" is read
  // as 19045.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t build = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), build);
  // Comparing end with the end of the text refuses trailing characters: "19045a" would otherwise
  // pass as 19045. Numbers too large for 32 bits are refused through ec.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return false;
  return build > 22000;
}

// The first call reads the registry and its answer stays for the life of the process, whether true
// or false. Later calls ignore their registry argument, and calls made at the same time wait for
// the first read.
bool windows_11_flag(platform::Registry& registry) {
  static std::once_flag once;
  static bool flag = false;
  std::call_once(once, [&] { flag = read_windows_11_flag(registry); });
  return flag;
}

// Changes one token inside the user's DirectX settings string and keeps the other entries. With
// the VRR token and enabled set, "VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;" becomes
// "VRROptimizeEnable=1;SwapEffectUpgradeEnable=1;".
TweakResult edit_user_gpu_preference(platform::Registry& registry, std::string_view token, bool enabled,
                                     std::string_view user_sid) {
  const std::string path = fmt::format("{}\\{}", user_sid, text(texts::kUserGpuPreferences));
  auto created = create_registry_key(registry, hku(), path, platform::reg::kKeyAllAccess);
  if (!created) return std::unexpected(diagnostics::IoError::from_os(created.error()));
  const std::string name = text(texts::kDirectXUserGlobalSettings);
  auto value = registry.query_value(created->key, name);
  if (!value) return std::unexpected(diagnostics::IoError::from_os(value.error()));
  // REG_QWORD has the highest number among the standard registry types, so anything above it is
  // refused before its bytes are read as text.
  if (value->type > platform::reg::kQword) {
    return std::unexpected(diagnostics::IoError::from_os(platform::WinError{platform::win::kBadFileType}));
  }
  auto current = platform::registry_value_as_text(*value);
  if (!current) return std::unexpected(diagnostics::IoError::from_os(current.error()));

  // Switching off writes "=0" and keeps the entry; that also satisfies the plan, which only asks
  // that "=1" does not occur.
  const std::string wanted = fmt::format("{}={}", token, enabled ? 1 : 0);
  // Entries are "name=value" separated by ";": the token's entries take the wanted value.
  std::string edited;
  bool found = false;
  std::size_t start = 0;
  const std::string& text_now = *current;
  // The comparison includes the size so that an empty text and the empty piece after a final ";"
  // still get a turn. For "A=1;" the first turn copies "A=1" and the separator, and the second, at
  // position 4, copies nothing and ends the loop.
  while (start <= text_now.size()) {
    // Without a further ";" find returns npos, and min turns that into the end of the text.
    const std::size_t end = std::min(text_now.find(';', start), text_now.size());
    const std::string_view entry(text_now.data() + start, end - start);
    const std::size_t equals = entry.find('=');
    // The name before "=" must match exactly, including case and spaces, so a longer name that
    // starts with the token is left alone. If the token occurs more than once, each entry is
    // rewritten.
    if (equals != std::string_view::npos && entry.substr(0, equals) == token) {
      edited += wanted;
      found = true;
    } else {
      edited += entry;
    }
    // Leaving before the separator is added keeps a text without a final ";" as it was.
    if (end == text_now.size()) break;
    edited += ';';
    start = end + 1;
  }
  // A new entry goes to the end with one separator before it: both "A=1" and "A=1;" become
  // "A=1;VRROptimizeEnable=1;". An empty text gets no leading ";".
  if (!found) {
    if (!edited.empty() && !edited.ends_with(';')) edited += ';';
    edited += wanted;
    edited += ';';
  }
  if (auto set = set_raw_registry_value(registry, created->key, name, platform::RegistryValue::string(edited)); !set) {
    return std::unexpected(diagnostics::IoError::from_os(set.error()));
  }
  return {};
}

TweakResult apply_priority_separation(platform::Registry& registry, std::uint32_t value) {
  return from(set_or_delete_dword(registry, hklm(), text(texts::kPriorityControl),
                                  text(texts::kWin32PrioritySeparation), value));
}

// Writes the four values in the order of the plan and stops at the first failure. Values already
// written stay, so after an error the registry can hold a mix of old and new settings.
TweakResult apply_hibernation(platform::Registry& registry, bool enabled) {
  const std::uint32_t v = on_off(enabled);
  if (auto r = set_or_delete_dword(registry, hklm(), text(texts::kSessionPower), text(texts::kHibernateEnabled), v); !r)
    return from(r);
  if (auto r =
          set_or_delete_dword(registry, hklm(), text(texts::kPowerControl), text(texts::kHibernateEnabledDefault), v);
      !r)
    return from(r);
  if (auto r = set_or_delete_dword(registry, hklm(), text(texts::kPowerControl), text(texts::kHibernateEnabled), v); !r)
    return from(r);
  return from(set_or_delete_dword(registry, hklm(), text(texts::kFlyoutMenu), text(texts::kShowHibernateOption), v));
}

// Returns the packages that were removed, and nothing else: failed removals and failed registry
// writes do not reach the caller.
std::vector<std::string> apply_copilot(platform::Registry& registry, platform::PackageManager& packages, bool enabled,
                                       std::string_view user_sid) {
  std::vector<std::string> removed;
  if (!enabled) {
    // Packages are removed only when switching off; switching on deletes the policies but installs
    // nothing. If the removal fails, the list stays empty and the policies are still written.
    if (auto outcome = remove_app_packages(packages, text(texts::kCopilotPackage)))
      removed = std::move(outcome->removed);
  }
  const std::optional<std::uint32_t> value = enabled ? std::nullopt : std::optional<std::uint32_t>(1);
  best_effort(set_or_delete_dword(registry, hku(), user_path(user_sid, text(texts::kCopilotPolicy)),
                                  text(texts::kTurnOffCopilot), value));
  best_effort(set_or_delete_dword(registry, hklm(), text(texts::kCopilotPolicy), text(texts::kTurnOffCopilot), value));
  best_effort(set_or_delete_dword(registry, hklm(), text(texts::kAppxPolicy), text(texts::kRemoveCopilotApp), value));
  return removed;
}

// Both writes are independent of each other, so a refused policy does not keep the view mode from
// being set.
void apply_news_and_interests(platform::Registry& registry, bool enabled, std::string_view user_sid) {
  best_effort(set_or_delete_dword(registry, hku(), user_path(user_sid, text(texts::kFeedsPolicy)),
                                  text(texts::kEnableFeeds), enabled ? std::nullopt : std::optional<std::uint32_t>(0)));
  best_effort(set_or_delete_dword(registry, hku(), user_path(user_sid, text(texts::kFeeds)),
                                  text(texts::kFeedsViewMode), on_off(enabled)));
}

TweakResult apply_widgets(platform::Registry& registry, bool enabled) {
  auto r = set_or_delete_dword(registry, hklm(), text(texts::kDshPolicy), text(texts::kAllowNewsAndInterests),
                               enabled ? std::nullopt : std::optional<std::uint32_t>(0));
  // Switching on means deleting the policy, so NotFound says that the goal is already met. When
  // switching off, the same error means that the 0 was not stored, and it is returned.
  if (!r && enabled && r.error().kind() == diagnostics::IoErrorKind::NotFound) return {};
  return from(r);
}

TweakResult apply_fullscreen_optimizations(platform::Registry& registry, bool enabled, std::string_view user_sid) {
  const std::string store = user_path(user_sid, text(texts::kGameConfigStore));
  // Must stay equal to the five checks of the fullscreen tweak in the plan, including the two
  // values that run the opposite way.
  const std::pair<std::string, std::uint32_t> writes[] = {
      {text(texts::kFseCompatible), enabled ? 0u : 1u}, {text(texts::kEfseFlags), enabled ? 2u : 0u},
      {text(texts::kFseBehavior), enabled ? 1u : 0u},   {text(texts::kFseBehaviorMode), enabled ? 1u : 0u},
      {text(texts::kHonorUserFse), enabled ? 0u : 1u},
  };
  for (const auto& [name, value] : writes) {
    if (auto r = set_or_delete_dword(registry, hku(), store, name, value); !r) return from(r);
  }
  return {};
}

TweakResult apply_memory_integrity(platform::Registry& registry, bool enabled) {
  return from(set_or_delete_dword(registry, hklm(), text(texts::kHvci), text(texts::kEnabled), on_off(enabled)));
}

// The user's settings decide the outcome, and the first one that fails ends the function. The two
// machine policies in between may fail without stopping the rest, so the capture values after them
// are still written.
TweakResult apply_game_mode_dvr(platform::Registry& registry, bool enabled, std::string_view user_sid) {
  const std::uint32_t v = on_off(enabled);
  const std::string bar = user_path(user_sid, text(texts::kGameBar));
  const std::string names[] = {text(texts::kAllowAutoGameMode), text(texts::kAutoGameModeEnabled),
                               text(texts::kUseNexus), text(texts::kShowStartupPanel),
                               text(texts::kShowGameModeNotifications)};
  for (const auto& name : names) {
    if (auto r = set_or_delete_dword(registry, hku(), bar, name, v); !r) return from(r);
  }
  // nullopt deletes the policies when switching on, matching the absent checks in the plan; off
  // stores 0.
  const std::optional<std::uint32_t> policy = enabled ? std::nullopt : std::optional<std::uint32_t>(0);
  best_effort(set_or_delete_dword(registry, hklm(), text(texts::kAllowGameDvrManagement), text(texts::kValue), policy));
  best_effort(set_or_delete_dword(registry, hklm(), text(texts::kGameDvrPolicy), text(texts::kAllowGameDvr), policy));
  if (auto r = set_or_delete_dword(registry, hku(), user_path(user_sid, text(texts::kGameDvr)),
                                   text(texts::kAppCaptureEnabled), v);
      !r)
    return from(r);
  // Shares its key with the fullscreen tweak but uses a name of its own, so neither tweak
  // overwrites the other.
  return from(set_or_delete_dword(registry, hku(), user_path(user_sid, text(texts::kGameConfigStore)),
                                  text(texts::kGameDvrEnabled), v));
}

TweakResult apply_hags(platform::Registry& registry, bool enabled) {
  return from(
      set_or_delete_dword(registry, hklm(), text(texts::kGraphicsDrivers), text(texts::kHwSchMode), enabled ? 2 : 1));
}

// Reads, edits and writes back the same string as apply_windowed_optimizations, so the two have to
// run one after the other. If they overlapped, the later write could drop the earlier change.
TweakResult apply_vrr(platform::Registry& registry, bool enabled, std::string_view user_sid) {
  return edit_user_gpu_preference(registry, text(texts::kVrrToken), enabled, user_sid);
}

TweakResult apply_windowed_optimizations(platform::Registry& registry, bool enabled, std::string_view user_sid) {
  return edit_user_gpu_preference(registry, text(texts::kSwapEffectToken), enabled, user_sid);
}

// Writes the values that input_lag_checks expects. Some writes end the function on failure and
// others go through best_effort, so success does not prove that every value is in place; the plan
// still checks the dropped ones.
TweakResult apply_game_scheduling_profile(platform::Registry& registry, const InputLagSettings& s) {
  const bool on = s.enabled;
  // Turns a condition into the argument for set_or_delete_dword: the value when it holds, or
  // nullopt to delete.
  const auto set_or_delete = [&](bool set, std::uint32_t value) {
    return set ? std::optional<std::uint32_t>(value) : std::nullopt;
  };
  const std::string profile = text(texts::kSystemProfile);
  const std::string games = text(texts::kGamesTask);
  best_effort(set_or_delete_dword(registry, hklm(), text(texts::kKernel), text(texts::kGlobalTimerResolution),
                                  set_or_delete(on, 1)));
  best_effort(set_or_delete_dword(registry, hklm(), text(texts::kPowerThrottling), text(texts::kPowerThrottlingOff),
                                  set_or_delete(on, 1)));
  if (auto r =
          set_or_delete_dword(registry, hklm(), profile, text(texts::kNetworkThrottlingIndex), on ? 0xFFFFFFFFu : 10u);
      !r)
    return from(r);
  std::uint32_t responsiveness = effective_system_responsiveness(s);
  // The number is already settled by effective_system_responsiveness, and this step adds the
  // warning. An override of 150 is 0 before the call and 0 after it, but is now logged. With the
  // tweak off an override is not used, so nothing is logged.
  if (on && s.system_responsiveness) {
    responsiveness = check_scheduling_override("system_responsiveness", *s.system_responsiveness, 0, 100, 0);
  }
  if (auto r = set_or_delete_dword(registry, hklm(), profile, text(texts::kSystemResponsiveness), responsiveness); !r)
    return from(r);
  best_effort(set_or_delete_dword(registry, hklm(), profile, text(texts::kNoLazyMode), set_or_delete(on, 1)));
  // No setting leaves the value as it is. A setting of false, or a tweak that is off, deletes it.
  if (s.timer_coalescing) {
    const std::optional<std::array<std::uint8_t, 8>> zeros =
        *s.timer_coalescing && on ? std::optional<std::array<std::uint8_t, 8>>(std::array<std::uint8_t, 8>{})
                                  : std::nullopt;
    (void)set_or_delete_binary8(registry, text(texts::kTimerCoalescingKey), text(texts::kTimerCoalescing), zeros);
  }
  // Follows the same three cases, with a DWORD of 1 instead of the zero bytes.
  if (s.max_prerendered_frames) {
    best_effort(set_or_delete_dword(registry, hklm(), text(texts::kDirect3D), text(texts::kMaxPreRenderedFrames),
                                    set_or_delete(*s.max_prerendered_frames && on, 1)));
  }
  if (auto r = set_or_delete_dword(registry, hklm(), games, text(texts::kAffinity), 0u); !r) return from(r);
  // This helper takes no hive argument, unlike set_or_delete_dword. The plan expects the games
  // strings below HKLM.
  if (auto r = set_or_delete_string(registry, games, text(texts::kBackgroundOnly), text(texts::kFalse)); !r)
    return from(r);
  if (auto r = set_or_delete_dword(registry, hklm(), games, text(texts::kClockRate), 10000u); !r) return from(r);
  if (auto r = set_or_delete_dword(registry, hklm(), games, text(texts::kGpuPriority), 8u); !r) return from(r);
  std::uint32_t priority = effective_game_priority(s);
  // The range and the fallback of 6 repeat those in effective_game_priority and have to change
  // together with them.
  if (on && s.game_priority) priority = check_scheduling_override("game_priority", *s.game_priority, 1, 8, 6);
  if (auto r = set_or_delete_dword(registry, hklm(), games, text(texts::kPriority), priority); !r) return from(r);
  std::uint32_t background = effective_background_priority(s);
  if (on && s.background_priority) {
    background = check_scheduling_override("background_priority", *s.background_priority, 0, 8, 1);
  }
  // A failure here or at SFIO Rate is dropped, so the two strings that follow are still written.
  best_effort(set_or_delete_dword(registry, hklm(), games, text(texts::kBackgroundPriority), background));
  best_effort(set_or_delete_dword(registry, hklm(), games, text(texts::kSfioRate), set_or_delete(on, 6)));
  if (auto r = set_or_delete_string(registry, games, text(texts::kSchedulingCategory),
                                    on ? text(texts::kHigh) : text(texts::kMedium));
      !r)
    return from(r);
  return from(set_or_delete_string(registry, games, text(texts::kSfioPriority),
                                   on ? text(texts::kHigh) : text(texts::kNormal)));
}

}  // namespace vexa::optimizer
