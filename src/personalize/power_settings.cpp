#include "src/personalize/power_settings.h"

#include <array>

#include "common/optimizer/power_helpers.h"
#include "libs/platform/power_schemes.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"

namespace vexa::app::personalize {
namespace {

using optimizer::PowerTimeoutKind;
using platform::PowerSource;

struct TimeoutRow {
  std::string_view key;
  PowerTimeoutKind kind;
  PowerSource source;
};
constexpr std::array<TimeoutRow, 6> kTimeouts = {{
    {"screenOffPluggedIn", PowerTimeoutKind::ScreenOff, PowerSource::Ac},
    {"screenOffBattery", PowerTimeoutKind::ScreenOff, PowerSource::Dc},
    {"sleepPluggedIn", PowerTimeoutKind::Sleep, PowerSource::Ac},
    {"sleepBattery", PowerTimeoutKind::Sleep, PowerSource::Dc},
    {"hibernatePluggedIn", PowerTimeoutKind::Hibernate, PowerSource::Ac},
    {"hibernateBattery", PowerTimeoutKind::Hibernate, PowerSource::Dc},
}};

constexpr std::string_view kNoSubgroup = "fea3413e-7e05-4911-9a71-700331f1c294";
constexpr std::string_view kPersonalitySetting = "245d8541-3943-4422-b025-13a784f679b7";

CustomizeResult plan_changed() { return std::unexpected(CustomizeError(CustomizeFault::PowerPlanChanged)); }

// Steps shared by the status and the defaults: the plan, its name and the capabilities.
std::optional<platform::Guid> read_plan(const platform::Platform& p, contract::PowerSettings& record) {
  if (!p.power) {
    log::warn(kPowerTarget, "Windows customization status: no active power plan: {}",
              diagnostics::IoError::from_os(platform::win::kCallNotImplemented).text());
    return std::nullopt;
  }
  auto active = optimizer::get_active_power_scheme(*p.power);
  if (!active) {
    log::warn(kPowerTarget, "Windows customization status: no active power plan: {}", active.error().text());
    return std::nullopt;
  }
  if (auto caps = p.power->capabilities()) {
    record.sleep_supported = caps->system_s1 || caps->system_s2 || caps->system_s3 || caps->ao_ac;
    record.hibernate_supported = caps->system_s4 && caps->hiber_file_present;
    record.has_battery = caps->batteries_present;
  }
  record.plan_id = optimizer::power_scheme_text(*active);
  record.plan_name = p.power->friendly_name(*active).value_or("");
  record.plan_readable = true;
  return *active;
}

// Adds the row to `managed` when a policy fixes it; the policy's value, if any.
std::optional<std::uint32_t> note_managed(const platform::Platform& p, const TimeoutRow& row,
                                          contract::PowerSettings& record) {
  auto policy = optimizer::read_power_policy_index(*p.registry, row.kind, row.source);
  if (policy) {
    record.managed.push_back("power." + std::string(row.key));
    return policy;
  }
  if (auto access = optimizer::check_power_setting_access(*p.power, row.kind, row.source);
      !access && access.error().code == platform::kErrorAccessDisabledByPolicy)
    record.managed.push_back("power." + std::string(row.key));
  return std::nullopt;
}

void log_timeout_failure(const TimeoutRow& row, std::string_view message) {
  log::warn(kPowerTarget, "Windows customization status: power.{}: {}", row.key, message);
}

}  // namespace

void set_power_timeout_field(contract::PowerSettings& record, std::string_view key, std::uint32_t value) {
  if (key == "screenOffPluggedIn") record.screen_off_plugged_in = value;
  if (key == "screenOffBattery") record.screen_off_battery = value;
  if (key == "sleepPluggedIn") record.sleep_plugged_in = value;
  if (key == "sleepBattery") record.sleep_battery = value;
  if (key == "hibernatePluggedIn") record.hibernate_plugged_in = value;
  if (key == "hibernateBattery") record.hibernate_battery = value;
}

contract::PowerSettings read_power_settings(const platform::Platform& p) {
  contract::PowerSettings record;
  auto plan = read_plan(p, record);
  if (!plan) return contract::PowerSettings{};
  for (const auto& row : kTimeouts) {
    if (auto policy = note_managed(p, row, record)) {
      set_power_timeout_field(record, row.key, *policy);
      continue;
    }
    auto value = p.power->read_value_index(row.source, *plan, optimizer::power_subgroup_guid(row.kind),
                                           optimizer::power_setting_guid(row.kind));
    if (!value) {
      log_timeout_failure(row, diagnostics::IoError::from_os(value.error()).text());
      continue;
    }
    set_power_timeout_field(record, row.key, *value);
  }
  return record;
}

contract::PowerSettings read_power_defaults(const platform::Platform& p) {
  contract::PowerSettings record;
  auto plan = read_plan(p, record);
  if (!plan) return contract::PowerSettings{};
  const auto no_subgroup = *platform::parse_guid(kNoSubgroup);
  const auto personality_setting = *platform::parse_guid(kPersonalitySetting);
  for (const auto& row : kTimeouts) {
    (void)note_managed(p, row, record);
    auto raw = p.power->read_value(row.source, *plan, no_subgroup, personality_setting);
    if (!raw) {
      log_timeout_failure(row, diagnostics::IoError::from_os(raw.error()).text());
      continue;
    }
    if (raw->size() != 16) {
      log_timeout_failure(row, "invalid power plan personality");
      continue;
    }
    platform::Guid personality;
    const auto& b = *raw;
    personality.data1 = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    personality.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    personality.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    std::copy(b.begin() + 8, b.end(), personality.data4.begin());
    auto value = p.power->read_default_index(row.source, personality, optimizer::power_subgroup_guid(row.kind),
                                             optimizer::power_setting_guid(row.kind));
    if (!value) {
      log_timeout_failure(row, diagnostics::IoError::from_os(value.error()).text());
      continue;
    }
    set_power_timeout_field(record, row.key, *value);
  }
  return record;
}

CustomizeResult set_power_timeout(const platform::Platform& p, std::string_view name, std::int32_t value,
                                  std::optional<std::string_view> power_plan_id) {
  const TimeoutRow* row = nullptr;
  for (const auto& r : kTimeouts)
    if (r.key == name) row = &r;
  if (row == nullptr) return std::unexpected(CustomizeError(CustomizeFault::UnknownSetting));
  if (!power_plan_id) return plan_changed();
  if (!p.power) return std::unexpected(CustomizeError::system(platform::WinError{platform::win::kCallNotImplemented}));
  auto active = optimizer::get_active_power_scheme(*p.power);
  if (!active) return std::unexpected(CustomizeError(active.error()));
  if (!platform::iequals(optimizer::power_scheme_text(*active), *power_plan_id)) return plan_changed();
  if (optimizer::read_power_policy_index(*p.registry, row->kind, row->source))
    return std::unexpected(CustomizeError(CustomizeFault::PolicyStillApplies));
  if (auto access = optimizer::check_power_setting_access(*p.power, row->kind, row->source); !access) {
    if (access.error().code == platform::kErrorAccessDisabledByPolicy)
      return std::unexpected(CustomizeError(CustomizeFault::PolicyStillApplies));
    return std::unexpected(CustomizeError::system(access.error()));
  }
  if (value < 0) return std::unexpected(CustomizeError(CustomizeFault::UnknownSetting));
  auto still_active = [&]() -> CustomizeResult {
    auto again = optimizer::get_active_power_scheme(*p.power);
    if (!again) return std::unexpected(CustomizeError(again.error()));
    if (*again != *active) return plan_changed();
    return {};
  };
  if (auto r = still_active(); !r) return r;
  if (auto w = optimizer::write_power_setting_index(*p.power, *active, row->kind, row->source,
                                                    static_cast<std::uint32_t>(value));
      !w)
    return std::unexpected(CustomizeError::system(w.error()));
  if (auto r = still_active(); !r) return r;
  if (auto s = optimizer::set_active_power_scheme(*p.power, *active); !s)
    return std::unexpected(CustomizeError::system(s.error()));
  return {};
}

}  // namespace vexa::app::personalize
