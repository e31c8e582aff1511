#include "src/frame_monitor/obsolete_tweaks.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vexa::app::frame_monitor {
namespace {

constexpr std::array<std::string_view, 2> kRetiredCopilotValues = {"ShowCopilotButton", "DisableSearchBoxSuggestions"};
constexpr std::array<std::string_view, 2> kRetiredServices = {"HomeGroupListener", "HomeGroupProvider"};

bool is_one_of(std::string_view name, const std::array<std::string_view, 2>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A registry check names its value; the other checks name none and always stay.
bool checks_retired_copilot_value(const ipc::VerificationCheck& check) {
  const auto* registry = std::get_if<ipc::check::Registry>(&check);
  return registry != nullptr && is_one_of(registry->location.value_name, kRetiredCopilotValues);
}

}  // namespace

bool optimizer_tweak_is_current(ipc::VerificationExpectation& item) {
  if (auto* tweak = std::get_if<ipc::expectation::Tweak>(&item)) {
    const auto code = static_cast<std::uint32_t>(tweak->tweak);
    if (code >= 1 && code <= 32 && ((kObsoleteTweakMask >> (code - 1)) & 1) != 0) return false;
    if (tweak->checks.empty()) return false;
    if (tweak->tweak != ipc::OptimizerTweak::Copilot) return true;
    std::erase_if(tweak->checks, checks_retired_copilot_value);
    return !tweak->checks.empty();
  }
  if (const auto* service = std::get_if<ipc::expectation::Service>(&item))
    return !is_one_of(service->name, kRetiredServices);
  return true;
}

std::vector<ipc::VerificationExpectation> filter_obsolete_optimizer_tweaks(
    std::vector<ipc::VerificationExpectation> items) {
  std::erase_if(items, [](ipc::VerificationExpectation& item) { return !optimizer_tweak_is_current(item); });
  return items;
}

}  // namespace vexa::app::frame_monitor
