#include "src/overlay/overlay_values.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "common/text/ascii_case.h"
#include "common/text/white_space.h"
#include "libs/system/telemetry.h"
#include "src/options/option_store.h"

namespace vexa::app {
namespace {

using overlay::OverlayDataSource;
using overlay::OverlayValue;
namespace value = overlay::value;

bool fahrenheit_wanted(const store::Tree& options) {
  auto unit = get_option_text(options, "temperatureUnit");
  if (!unit) return false;
  // Only ASCII letters differ in case among the spellings ("\u00b0" has none).
  const std::string_view text = text::trim_white_space(*unit);
  constexpr std::array<std::string_view, 6> kSpellings = {"f",     "\u00b0f",    "degf",
                                                          "deg f", "fahrenheit", "degrees fahrenheit"};
  return std::any_of(kSpellings.begin(), kSpellings.end(),
                     [&](std::string_view s) { return text::equals_ignoring_ascii_case(s, text); });
}

std::string whole(double v) { return fmt::format("{}", static_cast<long long>(std::round(v))); }

std::string temperature_text(std::optional<double> celsius, bool fahrenheit) {
  if (!celsius) return "\u2014";
  const double shown = fahrenheit ? *celsius * 1.8 + 32.0 : *celsius;
  return whole(shown) + (fahrenheit ? "\u00b0F" : "\u00b0C");
}

std::string frequency_text(double mhz) { return fmt::format("{:.2f} GHz", mhz / 1000.0); }
std::string voltage_text(double volts) { return fmt::format("{:.2f} V", volts); }

// The value written back in lower-case hexadecimal, when it fits 64 bits and is not 0.
std::optional<std::string> usable_mask_text(codec::u128 mask) {
  if (mask == 0 || (mask >> 64) != 0) return std::nullopt;
  return fmt::format("{:x}", static_cast<std::uint64_t>(mask));
}

overlay::LiveBoostStatus live_boost_status(const LiveBoostInputs& in) {
  using S = overlay::LiveBoostStatus;
  const auto& control = in.service_control;
  const auto& isolation = in.isolation;
  const bool boosted = std::any_of(in.games.begin(), in.games.end(), [](const auto& g) { return g.is_boosted; });
  const bool engaged = boosted || control.active || isolation.active;
  if (!control.active && !control.stopped.empty()) return in.enabled && engaged ? S::Active : S::Releasing;
  if (isolation.active) return in.enabled ? S::Active : S::Disabled;
  if (isolation.cleared_failed != 0 || !isolation.isolated.empty())
    return in.enabled && engaged ? S::Active : S::Releasing;
  if (in.enabled) {
    if (engaged) return S::Active;
    return isolation.unresolved_count != 0 ? S::Releasing : S::Inactive;
  }
  return isolation.unresolved_count != 0 ? S::Releasing : S::Disabled;
}

}  // namespace

std::optional<std::string> format_overlay_sensor_value(OverlayDataSource source, const store::Tree& options,
                                                       const system::System& telemetry, const system::Gpu* gpu) {
  const auto& cpu = telemetry.cpu;
  switch (source) {
    case OverlayDataSource::CpuTemperature:
      return temperature_text(cpu.current_temperature, fahrenheit_wanted(options));
    case OverlayDataSource::CpuLoad: return whole(cpu.current_load);
    case OverlayDataSource::CpuFrequency: return frequency_text(cpu.current_maximum_frequency);
    case OverlayDataSource::CpuVoltage: return voltage_text(cpu.current_voltage);
    case OverlayDataSource::RamLoad: return whole(telemetry.ram.usage);
    case OverlayDataSource::GpuTemperature:
      return temperature_text(gpu != nullptr ? gpu->temperature : std::nullopt, fahrenheit_wanted(options));
    case OverlayDataSource::GpuLoad:
      if (gpu == nullptr) return std::nullopt;
      return whole(gpu->load.core);
    case OverlayDataSource::GpuFrequency:
      if (gpu == nullptr) return std::nullopt;
      return frequency_text(gpu->clock.core);
    case OverlayDataSource::GpuVoltage:
      if (gpu == nullptr) return std::nullopt;
      return voltage_text(gpu->core_voltage);
    default: return std::nullopt;
  }
}

const NamedMask* find_named_mask(const std::vector<NamedMask>& masks, std::string_view mask_text) {
  for (const auto& named : masks)
    if (fmt::format("{:x}", named.second) == mask_text) return &named;
  return nullptr;
}

std::vector<overlay::CoreDirectorApplication> core_director_applications(
    const std::vector<const contract::GameBoostStatus*>& games, const std::vector<NamedMask>& masks) {
  std::vector<overlay::CoreDirectorApplication> out;
  out.reserve(4);
  for (const auto* game : games) {
    if (!game->is_boosted || !game->mask_kind || !game->mask) continue;
    auto text = usable_mask_text(*game->mask);
    if (!text) continue;
    overlay::CoreDirectorApplication line;
    line.mode = *game->mask_kind == contract::MaskKind::CpuSet ? overlay::CoreDirectorMode::CpuSet
                                                               : overlay::CoreDirectorMode::Affinity;
    if (const auto* named = find_named_mask(masks, *text)) line.topology_name = named->first;
    line.mask = std::move(*text);
    out.push_back(std::move(line));
  }
  return out;
}

OverlaySourceSnapshot build_live_boost_overlay_values(const LiveBoostInputs& in) {
  OverlaySourceSnapshot snapshot;
  snapshot.live_boost = live_boost_status(in);
  snapshot.background_control.isolated_processes = in.isolation.isolated.size();
  snapshot.background_control.paused_services = in.service_control.stopped.size();
  std::vector<const contract::GameBoostStatus*> sorted;
  sorted.reserve(in.games.size());
  for (const auto& game : in.games) sorted.push_back(&game);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->game_id < b->game_id; });
  snapshot.core_director.applications = core_director_applications(sorted, in.named_masks);
  return snapshot;
}

std::optional<OverlayValue> overlay_item_value(OverlayDataSource source, const OverlayValueInputs& in) {
  switch (source) {
    case OverlayDataSource::RecordingIndicator:
      return OverlayValue(value::String{in.recording ? "Active" : "Inactive"});
    case OverlayDataSource::VpnIndicator: return OverlayValue(value::String{in.vpn_connected ? "Active" : "Inactive"});
    case OverlayDataSource::LiveBoostIndicator:
      if (in.snapshot == nullptr) return std::nullopt;
      return OverlayValue(value::LiveBoost{in.snapshot->live_boost});
    case OverlayDataSource::BackgroundControl:
      if (in.snapshot == nullptr) return std::nullopt;
      return OverlayValue(value::BackgroundControl{in.snapshot->background_control});
    case OverlayDataSource::CoreDirector:
      if (in.snapshot == nullptr) return std::nullopt;
      return OverlayValue(value::CoreDirector{in.snapshot->core_director});
    case OverlayDataSource::Fps:
    case OverlayDataSource::GameLatency: return std::nullopt;
    default: break;
  }
  if (!in.sensors_wanted || in.telemetry == nullptr || in.options == nullptr) return std::nullopt;
  auto text = format_overlay_sensor_value(source, *in.options, *in.telemetry, system::primary_gpu(*in.telemetry));
  if (!text) return std::nullopt;
  return OverlayValue(value::String{std::move(*text)});
}

std::vector<overlay::OverlayItemEntry> build_overlay_item_entries(const std::vector<overlay::OverlayItem>& items,
                                                                  const OverlayValueInputs& in) {
  std::vector<overlay::OverlayItemEntry> entries;
  entries.reserve(items.size());
  for (const auto& item : items)
    entries.push_back(overlay::OverlayItemEntry{item, overlay_item_value(item.data_source, in)});
  return entries;
}

}  // namespace vexa::app
