#include "common/optimizer/power_timeouts.h"

#include <algorithm>
#include <array>

#include "libs/runtime/log.h"

namespace vexa::optimizer {
namespace {

using platform::PowerSource;

constexpr std::array kKinds{PowerTimeoutKind::ScreenOff, PowerTimeoutKind::Sleep, PowerTimeoutKind::Hibernate};
constexpr std::array kSources{PowerSource::Ac, PowerSource::Dc};

platform::WinResult<std::uint32_t> read_timeout(platform::PowerSchemes& power, const platform::Guid& scheme,
                                                PowerTimeoutKind kind, PowerSource source) {
  return power.read_value_index(source, scheme, power_subgroup_guid(kind), power_setting_guid(kind));
}

platform::Guid guid_from_bytes(const std::vector<std::uint8_t>& b) {
  platform::Guid g;
  g.data1 = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
            static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  g.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  g.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
  std::copy(b.begin() + 8, b.begin() + 16, g.data4.begin());
  return g;
}

}  // namespace

std::string_view power_source_text(PowerSource source) { return source == PowerSource::Ac ? "PluggedIn" : "Battery"; }

std::string_view power_timeout_kind_text(PowerTimeoutKind kind) {
  switch (kind) {
    case PowerTimeoutKind::ScreenOff: return "ScreenOff";
    case PowerTimeoutKind::Sleep: return "Sleep";
    case PowerTimeoutKind::Hibernate: break;
  }
  return "Hibernate";
}

PowerResult switch_power_scheme_keeping_timeouts(platform::PowerSchemes& power, const platform::Guid& target) {
  auto active = get_active_power_scheme(power);
  if (!active) return std::unexpected(active.error());
  if (*active == target) return {};

  std::vector<TimeoutChange> changes;
  changes.reserve(kKinds.size() * kSources.size());
  for (const auto kind : kKinds)
    for (const auto source : kSources) {
      auto current = read_timeout(power, *active, kind, source);
      if (!current) return std::unexpected(diagnostics::IoError::from_os(current.error()));
      auto before = read_timeout(power, target, kind, source);
      if (!before) return std::unexpected(diagnostics::IoError::from_os(before.error()));
      if (*current != *before) changes.push_back({kind, source, *before, *current});
    }

  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& change = changes[i];
    auto written = write_power_setting_index(power, target, change.kind, change.source, change.new_value);
    if (written) continue;
    for (std::size_t j = i; j-- > 0;) {
      const auto& undo = changes[j];
      auto restored = write_power_setting_index(power, target, undo.kind, undo.source, undo.old_value);
      if (!restored)
        log::warn(kPowerTimeoutsLogTarget, "Could not restore {} {} timeout on power plan {}: {}",
                  power_source_text(undo.source), power_timeout_kind_text(undo.kind), power_scheme_text(target),
                  diagnostics::IoError::from_os(restored.error()).text());
    }
    return std::unexpected(diagnostics::IoError::from_os(written.error()));
  }

  if (auto activated = set_active_power_scheme(power, target); !activated)
    return std::unexpected(diagnostics::IoError::from_os(activated.error()));
  return {};
}

std::expected<std::vector<platform::Guid>, diagnostics::IoError> enumerate_power_schemes(
    platform::PowerSchemes& power) {
  std::vector<platform::Guid> schemes;
  for (std::uint32_t index = 0;; ++index) {
    auto bytes = power.enumerate_scheme(index);
    if (!bytes) {
      if (bytes.error().code == platform::win::kNoMoreItems) return schemes;
      return std::unexpected(diagnostics::IoError::from_os(bytes.error()));
    }
    if (bytes->size() != 16)
      return std::unexpected(
          diagnostics::IoError::custom(diagnostics::IoErrorKind::InvalidData, "invalid enumerated power plan GUID"));
    schemes.push_back(guid_from_bytes(*bytes));
  }
}

std::expected<std::string, diagnostics::IoError> read_power_scheme_name(platform::PowerSchemes& power,
                                                                        const platform::Guid& scheme) {
  auto name = power.friendly_name(scheme);
  if (!name) return std::unexpected(diagnostics::IoError::from_os(name.error()));
  return std::move(*name);
}

std::expected<std::string, diagnostics::IoError> read_power_scheme_description(platform::PowerSchemes& power,
                                                                               const platform::Guid& scheme) {
  auto text = power.description(scheme);
  if (!text) return std::unexpected(diagnostics::IoError::from_os(text.error()));
  return std::move(*text);
}

}  // namespace vexa::optimizer
