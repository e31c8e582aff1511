#include "service/vexa-service/src/optimizer_host/validation.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/optimizer/catalogues.h"
#include "common/optimizer/tweaks.h"
#include "libs/codec/record.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/white_space.h"

namespace vexa::service::optimizer_host {
namespace {

using ipc::OptimizerTweak;

constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxSchemeGuidBytes = 64;

bool plain_name(std::string_view name) {
  return name.size() <= kMaxNameBytes && name.find('\0') == std::string_view::npos &&
         !text::trim_white_space(name).empty();
}

bool known_task_path(std::string_view path) {
  return std::ranges::any_of(optimizer::kScheduledTaskCatalogue,
                             [&](std::string_view known) { return platform::iequals(known, path); });
}

bool has_registry_plan(OptimizerTweak tweak) {
  switch (tweak) {
    case OptimizerTweak::PrioritySeparation:
    case OptimizerTweak::Hibernation:
    case OptimizerTweak::Telemetry:
    case OptimizerTweak::Copilot:
    case OptimizerTweak::NewsAndInterests:
    case OptimizerTweak::Widgets:
    case OptimizerTweak::FullscreenOptimizations:
    case OptimizerTweak::MemoryIntegrity:
    case OptimizerTweak::GameModeDvr:
    case OptimizerTweak::Hags:
    case OptimizerTweak::Vrr:
    case OptimizerTweak::WindowedOptimizations:
    case OptimizerTweak::InputLagOptimizations: return true;
    default: return false;
  }
}

bool same_expected_value(const ipc::ExpectedRegistryValue& a, const ipc::ExpectedRegistryValue& b) {
  namespace ev = ipc::expected_value;
  namespace rv = ipc::registry_value;
  if (a.index() != b.index()) return false;
  if (const auto* pa = std::get_if<ev::Present>(&a)) {
    const auto& pb = std::get<ev::Present>(b);
    if (pa->value.index() != pb.value.index()) return false;
    if (std::holds_alternative<rv::Dword>(pa->value)) return true;  // the number is the user's choice
    return pa->value == pb.value;
  }
  return a == b;
}

bool matches(const ipc::check::Registry& check, const std::vector<ipc::check::Registry>& plan) {
  return std::ranges::any_of(plan, [&](const ipc::check::Registry& planned) {
    return planned.location.hive == check.location.hive && planned.location.path == check.location.path &&
           planned.location.value_name == check.location.value_name &&
           same_expected_value(planned.expected, check.expected);
  });
}

// The tweak's plan for one state; the input-lag tweak's optional values are planned too, so that
// a check of either of them can be matched.
std::vector<ipc::check::Registry> plan_for(OptimizerTweak tweak, bool on, std::string_view user_sid) {
  optimizer::TweakPlanRequest request{.tweak = tweak, .enabled = on};
  request.input_lag.enabled = on;
  request.input_lag.timer_coalescing = on;
  request.input_lag.max_prerendered_frames = on;
  return optimizer::build_tweak_registry_ops(request, user_sid).checks;
}

// The plans a contract's checks are matched against, each built once for the whole contract (a
// contract may hold the same tweak many times): (tweak, on) -> its planned checks.
class TweakPlans {
 public:
  explicit TweakPlans(std::string_view user_sid) : user_sid_(user_sid) {}
  const std::vector<ipc::check::Registry>& of(OptimizerTweak tweak, bool on) {
    auto [at, made] = by_state_.try_emplace({tweak, on});
    if (made) at->second = plan_for(tweak, on, user_sid_);
    return at->second;
  }

 private:
  std::string_view user_sid_;
  std::map<std::pair<OptimizerTweak, bool>, std::vector<ipc::check::Registry>> by_state_;
};

bool valid_tweak(const ipc::expectation::Tweak& tweak, TweakPlans& plans) {
  if (tweak.tweak == OptimizerTweak::CustomPowerPlan) {
    if (tweak.checks.size() != 1) return false;
    const auto* plan = std::get_if<ipc::check::PowerPlan>(&tweak.checks.front());
    return plan != nullptr && !plan->scheme_guid.empty() && plan->scheme_guid.size() <= kMaxSchemeGuidBytes;
  }
  if (!has_registry_plan(tweak.tweak)) return false;
  for (const auto& check : tweak.checks) {
    const auto* registry = std::get_if<ipc::check::Registry>(&check);
    if (registry == nullptr) return false;
    if (!matches(*registry, plans.of(tweak.tweak, true)) && !matches(*registry, plans.of(tweak.tweak, false)))
      return false;
  }
  return true;
}

bool valid_expectation(const ipc::VerificationExpectation& expectation, TweakPlans& plans) {
  if (const auto* service = std::get_if<ipc::expectation::Service>(&expectation))
    return plain_name(service->name) && optimizer::is_known_service_name(service->name);
  if (const auto* task = std::get_if<ipc::expectation::Task>(&expectation))
    return plain_name(task->name) && known_task_path(task->name);
  return valid_tweak(std::get<ipc::expectation::Tweak>(expectation), plans);
}

}  // namespace

bool validate_verification_contract(std::span<const ipc::VerificationExpectation> expectations,
                                    std::string_view user_sid) {
  if (expectations.empty() || expectations.size() > kMaxContractExpectations) return false;
  std::size_t total = 0;
  for (const auto& expectation : expectations) {
    std::size_t checks = 1;
    if (const auto* tweak = std::get_if<ipc::expectation::Tweak>(&expectation)) {
      checks = tweak->checks.size();
      if (checks == 0 || checks > kMaxTweakChecks) return false;
    }
    total += checks;
    if (total > kMaxContractChecks) return false;
  }
  TweakPlans plans(user_sid);
  for (const auto& expectation : expectations)
    if (!valid_expectation(expectation, plans)) return false;
  // No expectation twice: their encodings side by side in one buffer, sorted, compared with the
  // next.
  std::vector<std::uint8_t> encoded;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, size in `encoded`
  spans.reserve(expectations.size());
  for (const auto& expectation : expectations) {
    const std::size_t at = encoded.size();
    codec::encode_append(encoded, expectation);
    spans.emplace_back(at, encoded.size() - at);
  }
  const auto bytes_of = [&](const std::pair<std::size_t, std::size_t>& span) {
    return std::string_view(reinterpret_cast<const char*>(encoded.data()) + span.first, span.second);
  };
  std::ranges::sort(spans, {}, bytes_of);
  return std::ranges::adjacent_find(spans, {}, bytes_of) == spans.end();
}

std::optional<std::string> refused_optimizer_item(const ipc::OptimizerConfig& config) {
  for (const auto& task : config.scheduler)
    if (!known_task_path(task.task_path))
      return "scheduler task '" + task.task_path + "' is not in the optimizer's catalogue";
  for (const auto& name : config.debloat)
    if (std::ranges::find(optimizer::kDebloatCatalogue, name) == optimizer::kDebloatCatalogue.end())
      return "debloat package '" + name + "' is not in the optimizer's catalogue";
  for (const auto& [key, choice] : config.services) {
    (void)choice;
    if (key.size() > kMaxNameBytes || key.find('\0') != std::string::npos ||
        !optimizer::find_service_catalogue_entry(key))
      return "service '" + key + "' is not in the optimizer's catalogue";
  }
  return std::nullopt;
}

}  // namespace vexa::service::optimizer_host
