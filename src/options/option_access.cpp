/*
 * Turns stored options and the latest hardware readings into the values other areas show or use.
 * The overlay text picks a reading by its source and passes it to a small formatter for its unit;
 * only temperatures also read an option. Nothing is cached, so a changed option counts from the
 * next call.
 */
#include "src/options/option_access.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <fmt/core.h>

#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/white_space.h"
#include "src/options/option_store.h"

namespace vexa::app {
namespace {

// Spaces and case do not matter: " °F " becomes "°f" and matches. A missing option or any other
// text means Celsius.
bool fahrenheit_chosen(const store::Tree& tree) {
  static constexpr std::array<std::string_view, 6> kFahrenheit = {"f",     "°f",         "degf",
                                                                  "deg f", "fahrenheit", "degrees fahrenheit"};
  auto text = get_option_text(tree, "temperatureUnit");
  if (!text) return false;
  const std::string unit = unicode_lower(text::trim_white_space(*text));
  return std::find(kFahrenheit.begin(), kFahrenheit.end(), unit) != kFahrenheit.end();
}

// Rounded half away from zero (54.5 shows 55); -0.4 shows 0.
std::string whole(double v) {
  // Rounding -0.4 gives negative zero, which would print as "-0". It compares equal to 0 and is
  // replaced by plain 0.0.
  const double rounded = std::round(v);
  return fmt::format("{:.0f}", rounded == 0 ? 0.0 : rounded);
}

std::string temperature_text(std::optional<double> celsius, bool fahrenheit) {
  if (!celsius) return "\u2014";
  // Converted before rounding: 36.6 °C is 97.88 and shows 98°F, where rounding to 37 first would
  // show 99.
  const double shown = fahrenheit ? *celsius * 1.8 + 32 : *celsius;
  return fmt::format("{}°{}", whole(shown), fahrenheit ? 'F' : 'C');
}

std::string gigahertz(double megahertz) { return fmt::format("{:.2f} GHz", megahertz / 1000); }
std::string volts(double v) { return fmt::format("{:.2f} V", v); }

}  // namespace

// There is no fallback between the two keys: if the chosen one is missing or is not four bytes
// long, the result is none.
std::optional<std::uint32_t> read_selected_vpn_server(const store::Tree& tree) {
  const bool automatic = get_option_flag(tree, "vpnSelectAutomatic").value_or(false);
  return get_option_unsigned(tree, automatic ? "automaticSelectedVpnServer" : "selectedVpnServer");
}

std::optional<std::string> format_overlay_statistic_text(overlay::OverlayDataSource source, const store::Tree& tree,
                                                         const system::System& latest, const system::Gpu* gpu) {
  using S = overlay::OverlayDataSource;
  switch (source) {
    case S::CpuTemperature: return temperature_text(latest.cpu.current_temperature, fahrenheit_chosen(tree));
    case S::CpuLoad: return whole(latest.cpu.current_load);
    case S::CpuFrequency: return gigahertz(latest.cpu.current_maximum_frequency);
    case S::CpuVoltage: return volts(latest.cpu.current_voltage);
    case S::GpuTemperature:
      // Without a GPU this still gives the dash, because the missing temperature is passed on; the
      // other GPU sources give none.
      return temperature_text(gpu != nullptr ? gpu->temperature : std::nullopt, fahrenheit_chosen(tree));
    case S::GpuLoad: return gpu != nullptr ? std::optional(whole(gpu->load.core)) : std::nullopt;
    case S::GpuFrequency: return gpu != nullptr ? std::optional(gigahertz(gpu->clock.core)) : std::nullopt;
    case S::RamLoad: return whole(latest.ram.usage);
    case S::GpuVoltage: return gpu != nullptr ? std::optional(volts(gpu->core_voltage)) : std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace vexa::app
