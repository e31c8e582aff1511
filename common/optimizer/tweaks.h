#pragma once
// The optimizer's registry tweaks. For each tweak:
// - its plan (`build_tweak_registry_ops`): the registry state it leaves for a chosen setting, as the
//   registry checks of a verification expectation. The plan is the contract between the pass, which
//   records it, and the later drift scan, which checks it; it reads nothing from the machine;
// - its applier: the writes that bring the machine into that state, in a fixed order, stopping at
//   the first failed write unless that write is best effort (its "[Registry] " line is then the only
//   trace).
// Key paths, value names and tokens are kept scrambled in the program and unscrambled at each use.
// Appliers are synchronous and run on the pass's worker thread. Log target
// common::optimizer::run::platform_impl (input lag: ...::tweaks).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics/io_error.h"
#include "common/ipc/optimizer_events.h"
#include "common/ipc/verification_contract.h"
#include "libs/platform/packages.h"
#include "libs/platform/registry.h"

namespace vexa::optimizer {

inline constexpr std::string_view kRunLogTarget = "common::optimizer::run::platform_impl";
inline constexpr std::string_view kTweaksLogTarget = "common::optimizer::run::platform_impl::tweaks";

// "priority_separation", "game_mode_dvr", ...
[[nodiscard]] std::string_view tweak_log_name(ipc::OptimizerTweak tweak);

// The input-lag tweak's settings (from the run's configuration).
struct InputLagSettings {
  std::optional<std::uint32_t> system_responsiveness;
  std::optional<std::uint32_t> game_priority;
  std::optional<std::uint32_t> background_priority;
  bool enabled = false;
  std::optional<bool> timer_coalescing;
  std::optional<bool> max_prerendered_frames;
};

// Which tweak to plan and with which setting. `enabled` is the wanted state of the Windows feature
// itself (Hibernation true: hibernation on); `dword` serves PrioritySeparation, `input_lag` the
// input-lag tweak.
struct TweakPlanRequest {
  ipc::OptimizerTweak tweak = ipc::OptimizerTweak::Hibernation;
  bool enabled = false;
  std::uint32_t dword = 0;
  InputLagSettings input_lag;
};

struct TweakRegistryPlan {
  ipc::OptimizerTweak tweak = ipc::OptimizerTweak::Hibernation;
  std::vector<ipc::check::Registry> checks;
};

// The plan of one of the 13 planned tweaks (others give no checks). `user_sid` builds the paths
// under HKEY_USERS ("<SID>\<path>").
[[nodiscard]] TweakRegistryPlan build_tweak_registry_ops(const TweakPlanRequest& request, std::string_view user_sid);
[[nodiscard]] ipc::VerificationExpectation plan_tweak_expectation(const TweakPlanRequest& request,
                                                                  std::string_view user_sid);

// The effective input-lag values (the plan and the applier agree on them).
[[nodiscard]] std::uint32_t effective_system_responsiveness(const InputLagSettings& s);
[[nodiscard]] std::uint32_t effective_game_priority(const InputLagSettings& s);
[[nodiscard]] std::uint32_t effective_background_priority(const InputLagSettings& s);

// An applier's failure: the kind of the operating-system error and the text recorded.
using TweakError = diagnostics::IoError;
using TweakResult = std::expected<void, TweakError>;

// Logs "{} tweak failed: {}" and appends the tweak's diagnostic.
void record_tweak_failure(ipc::OptimizerRuntimeResults& results, ipc::OptimizerTweak tweak, const TweakError& error);

// True when the machine's CurrentBuildNumber is above 22000; false when it cannot be read.
[[nodiscard]] bool read_windows_11_flag(platform::Registry& registry);
// The same, computed once per process.
[[nodiscard]] bool windows_11_flag(platform::Registry& registry);

// Sets `token=1` (enabling) or `token=0` in the user's DirectXUserGlobalSettings text. The value must
// exist. A pair is appended with ";" after it, and a ";" is put before it when the text does not end
// in one; a token present with any other value is set to the wanted one.
[[nodiscard]] TweakResult edit_user_gpu_preference(platform::Registry& registry, std::string_view token, bool enabled,
                                                   std::string_view user_sid);

[[nodiscard]] TweakResult apply_priority_separation(platform::Registry& registry, std::uint32_t value);
[[nodiscard]] TweakResult apply_hibernation(platform::Registry& registry, bool enabled);
// Never fails; the names of the packages it removed.
[[nodiscard]] std::vector<std::string> apply_copilot(platform::Registry& registry, platform::PackageManager& packages,
                                                     bool enabled, std::string_view user_sid);
void apply_news_and_interests(platform::Registry& registry, bool enabled, std::string_view user_sid);
[[nodiscard]] TweakResult apply_widgets(platform::Registry& registry, bool enabled);
[[nodiscard]] TweakResult apply_fullscreen_optimizations(platform::Registry& registry, bool enabled,
                                                         std::string_view user_sid);
[[nodiscard]] TweakResult apply_memory_integrity(platform::Registry& registry, bool enabled);
[[nodiscard]] TweakResult apply_game_mode_dvr(platform::Registry& registry, bool enabled, std::string_view user_sid);
[[nodiscard]] TweakResult apply_hags(platform::Registry& registry, bool enabled);
[[nodiscard]] TweakResult apply_vrr(platform::Registry& registry, bool enabled, std::string_view user_sid);
[[nodiscard]] TweakResult apply_windowed_optimizations(platform::Registry& registry, bool enabled,
                                                       std::string_view user_sid);
[[nodiscard]] TweakResult apply_game_scheduling_profile(platform::Registry& registry, const InputLagSettings& s);

}  // namespace vexa::optimizer
