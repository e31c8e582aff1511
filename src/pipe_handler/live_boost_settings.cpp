/*
 * Turns the stored live-boost settings into requests for the service, and two of those requests
 * into text. Each builder reads the store afresh through one helper and checks the JSON type of
 * what it uses, so a malformed setting ends in a fallback and not in an error. The service-control
 * and isolation builders first ask a common gate, then resolve a built-in name or a "custom:"
 * preset, and last measure the result against the frame limit. The tracked-key builder works
 * without the gate and trims its list to fixed caps.
 */
#include "src/pipe_handler/live_boost_settings.h"

#include <algorithm>
#include <limits>

#include <fmt/core.h>

#include "libs/codec/frame.h"
#include "libs/runtime/log.h"
#include "src/stores/live_boost.h"

namespace vexa::app::pipe_handler {
namespace {

using ipc::BackgroundIsolationPreset;
using ipc::ServiceControlMode;

// A get that yields no result becomes nullopt without a log line, so callers cannot tell why a
// setting is unavailable and simply take their fallback.
std::optional<json::Value> read(FrontendStores& stores, std::string_view key) {
  auto value = stores.get(kLiveBoostStore, key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Both flags must be stored as JSON booleans and be true; a missing flag, the text "true" or the
// number 1 keeps the gate closed.
bool gate_open(FrontendStores& stores) {
  auto enabled = read(stores, "enabled");
  auto setup = read(stores, "hasCompletedSetup");
  const bool on = enabled && enabled->is_boolean() && enabled->get<bool>();
  return on && setup && setup->is_boolean() && setup->get<bool>();
}

// All or nothing: ["a", 1] gives nullopt, while [] gives an empty list that callers accept as
// valid.
std::optional<std::vector<std::string>> texts(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// "custom:<id>" with a non-empty id.
std::optional<std::string> custom_id(const std::string& text) {
  constexpr std::string_view kPrefix = "custom:";
  // The prefix has 7 characters: "custom:a1" gives "a1", and "custom:" alone fails the size test.
  // The match is case-sensitive.
  if (text.size() <= kPrefix.size() || !text.starts_with(kPrefix)) return std::nullopt;
  return text.substr(kPrefix.size());
}

// The preset must repeat, in its own "id", the key it is filed under; an entry whose two ids
// differ counts as absent.
std::optional<json::Value> custom_preset(FrontendStores& stores, std::string_view key, const std::string& id) {
  auto all = read(stores, key);
  if (!all || !all->is_object() || !all->contains(id)) return std::nullopt;
  const auto& preset = (*all)[id];
  if (!preset.is_object() || !preset.contains("id") || !preset["id"].is_string() ||
      preset["id"].get<std::string>() != id)
    return std::nullopt;
  // Returned as a copy, since the reference points into the local `all`.
  return preset;
}

template <typename T>
bool fits_frame(const T& request) {
  auto size = ipc::client_message_size(ipc::ClientMessage(request));
  // A request whose size cannot be computed counts as not fitting; one of exactly max_payload
  // bytes still fits.
  return size && *size <= codec::kClientToServiceFrames.max_payload;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
  return out + "]";
}

}  // namespace

ipc::client::ServiceControl build_service_control_config(FrontendStores& stores) {
  const ipc::client::ServiceControl closed{ServiceControlMode::Disabled, {}};
  if (!gate_open(stores)) return closed;
  auto profile = read(stores, "serviceOptimizerProfile");
  if (!profile || !profile->is_string()) return {ServiceControlMode::Recommended, {}};
  const auto text = profile->get<std::string>();
  // Starting from closed makes an unknown name, a missing preset or a bad services list end as
  // Disabled. Only an absent or non-string profile, handled above, means Recommended.
  ipc::client::ServiceControl result = closed;
  if (text.empty() || text == "recommended")
    result = {ServiceControlMode::Recommended, {}};
  else if (text == "aggressive")
    result = {ServiceControlMode::Aggressive, {}};
  else if (text == "maximum")
    result = {ServiceControlMode::Maximum, {}};
  else if (auto id = custom_id(text)) {
    if (auto preset = custom_preset(stores, "customServiceControlPresetsById", *id)) {
      if (preset->contains("services")) {
        if (auto services = texts((*preset)["services"])) result = {ServiceControlMode::Custom, std::move(*services)};
      }
    }
  }
  // An oversized custom list is not cut short: the whole request is replaced by the disabled one.
  return fits_frame(result) ? result : closed;
}

ipc::client::BackgroundIsolation build_background_isolation_config(FrontendStores& stores) {
  const ipc::client::BackgroundIsolation closed{};
  if (!gate_open(stores)) return closed;
  auto name = read(stores, "backgroundIsolationPreset");
  if (!name || !name->is_string()) return closed;
  const auto text = name->get<std::string>();
  if (text == "standard") return {BackgroundIsolationPreset::Standard, {}, {}, {}, {}};
  if (text == "creator") return {BackgroundIsolationPreset::Creator, {}, {}, {}, {}};
  if (text == "extreme") return {BackgroundIsolationPreset::Extreme, {}, {}, {}, {}};
  auto id = custom_id(text);
  if (!id) return closed;
  auto preset = custom_preset(stores, "customIsolationPresetsById", *id);
  if (!preset) return closed;
  ipc::client::BackgroundIsolation result{BackgroundIsolationPreset::Custom, {}, {}, {}, {}};
  // Both lists are required, though either may be empty. The exclusions and anchors below are
  // optional, but a malformed one closes the whole preset.
  if (!preset->contains("processes") || !preset->contains("services")) return closed;
  auto processes = texts((*preset)["processes"]);
  auto services = texts((*preset)["services"]);
  if (!processes || !services) return closed;
  result.processes = std::move(*processes);
  result.services = std::move(*services);
  if (preset->contains("excludedProcesses")) {
    auto excluded = texts((*preset)["excludedProcesses"]);
    if (!excluded) return closed;
    result.excluded_processes = std::move(*excluded);
  }
  // A null here means the same as no anchors, whereas a null "excludedProcesses" is refused by
  // texts().
  if (preset->contains("cpuCoreAnchors") && !(*preset)["cpuCoreAnchors"].is_null()) {
    const auto& anchors = (*preset)["cpuCoreAnchors"];
    if (!anchors.is_array()) return closed;
    for (const auto& a : anchors) {
      // A whole number written with a decimal point parses as a float and is refused.
      if (!a.is_number_integer()) return closed;
      if (a.is_number_unsigned()) {
        const auto n = a.get<std::uint64_t>();
        // The range is checked before the cast, which would otherwise wrap: 4294967295 is kept,
        // while 4294967296 would become core 0.
        if (n > std::numeric_limits<std::uint32_t>::max()) return closed;
        result.cpu_core_anchors.push_back(static_cast<std::uint32_t>(n));
      } else {
        const auto n = a.get<std::int64_t>();
        if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return closed;
        result.cpu_core_anchors.push_back(static_cast<std::uint32_t>(n));
      }
    }
  }
  return fits_frame(result) ? result : closed;
}

ipc::client::SetTrackedProcessKeys build_tracked_process_keys(FrontendStores& stores) {
  auto profiles = read(stores, "customProfilesByGameId");
  if (!profiles || !profiles->is_object()) return {};
  std::vector<std::string> taken;
  for (auto it = profiles->begin(); it != profiles->end(); ++it) {
    const auto& v = it.value();
    if (v.is_object() && v.contains("arbitraryProcess") && v["arbitraryProcess"].is_boolean() &&
        v["arbitraryProcess"].get<bool>())
      taken.push_back(it.key());
  }
  // Counted before either cap applies, so the warning covers keys lost to length as well as to
  // number.
  const std::size_t total = taken.size();
  std::erase_if(taken, [](const std::string& k) { return k.size() > kMaxTrackedKeyBytes; });
  // Overlong keys are already gone and take up no slot. Sorting before the cut makes the surviving
  // keys depend on the set of keys alone, not on the order of iteration.
  std::sort(taken.begin(), taken.end());
  if (taken.size() > kMaxTrackedKeys) taken.resize(kMaxTrackedKeys);
  if (taken.size() < total)
    log::warn("VEXA::pipe_handler", "tracking {} of {}: arbitrary process overrides; the rest exceed the key caps",
              taken.size(), total);
  return {std::move(taken)};
}

LiveBoostSettings build_live_boost_settings(FrontendStores* stores) {
  // Without a store the result is the default-constructed settings.
  if (stores == nullptr) return {};
  return {build_service_control_config(*stores), build_background_isolation_config(*stores),
          build_tracked_process_keys(*stores)};
}

std::string service_control_debug_text(const ipc::client::ServiceControl& c) {
  // The names must stand in the enum's numeric order. The modulo keeps the index inside the table:
  // a value of 7 would print "Custom".
  static constexpr std::string_view kNames[] = {"Recommended", "Disabled", "Custom", "Aggressive", "Maximum"};
  return fmt::format("ServiceControlConfig {{ mode: {}, custom_services: {} }}",
                     kNames[static_cast<std::size_t>(c.mode) % 5], quoted_list(c.custom_services));
}

std::string background_isolation_debug_text(const ipc::client::BackgroundIsolation& c) {
  // This order differs from the service-control table, with "Disabled" first and "Custom" last, so
  // the two cannot be shared.
  static constexpr std::string_view kNames[] = {"Disabled", "Standard", "Creator", "Extreme", "Custom"};
  std::string anchors = "[";
  for (std::size_t i = 0; i < c.cpu_core_anchors.size(); ++i)
    anchors += fmt::format("{}{}", i ? ", " : "", c.cpu_core_anchors[i]);
  anchors += "]";
  return fmt::format(
      "BackgroundIsolationConfig {{ preset: {}, custom_processes: {}, custom_services: {}, custom_excluded_processes: "
      "{}, custom_cpu_core_anchors: {} }}",
      kNames[static_cast<std::size_t>(c.preset) % 5], quoted_list(c.processes), quoted_list(c.services),
      quoted_list(c.excluded_processes), anchors);
}

}  // namespace vexa::app::pipe_handler
