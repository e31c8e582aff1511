#include "common/optimizer/power_helpers.h"

#include <algorithm>

namespace vexa::optimizer {
namespace {

platform::Guid guid(std::string_view text) { return *platform::parse_guid(text); }

}  // namespace

platform::Guid power_setting_guid(PowerTimeoutKind kind) {
  switch (kind) {
    case PowerTimeoutKind::ScreenOff: return guid("3C0BC021-C8A8-4E07-A973-6B14CBCB2B7E");
    case PowerTimeoutKind::Sleep: return guid("29F6C1DB-86DA-48C5-9FDB-F2B67B1F44DA");
    case PowerTimeoutKind::Hibernate: break;
  }
  return guid("9D7815A6-7EE4-497E-8888-515A05F02364");
}

platform::Guid power_subgroup_guid(PowerTimeoutKind kind) {
  if (kind == PowerTimeoutKind::ScreenOff) return guid("7516B95F-F776-4464-8C53-06167F40CC99");
  return guid("238C9FA8-0AAD-41ED-83F4-97BE242C8F20");
}

std::optional<std::uint32_t> read_power_policy_index(platform::Registry& registry, PowerTimeoutKind kind,
                                                     platform::PowerSource source) {
  const std::string text = platform::guid_text(power_setting_guid(kind));
  const std::string path = "SOFTWARE\\Policies\\Microsoft\\Power\\PowerSettings\\" + text.substr(1, 36);
  auto key = registry.open_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine), path,
                               platform::reg::kKeyRead);
  if (!key) return std::nullopt;
  auto value = registry.query_value(*key, source == platform::PowerSource::Ac ? "ACSettingIndex" : "DCSettingIndex");
  if (!value) return std::nullopt;
  if (value->type != platform::reg::kDword && value->type != platform::reg::kDwordBigEndian) return std::nullopt;
  auto number = platform::registry_value_as_dword(*value);
  if (!number) return std::nullopt;
  return *number;
}

platform::WinResult<void> check_power_setting_access(platform::PowerSchemes& power, PowerTimeoutKind kind,
                                                     platform::PowerSource source) {
  const std::uint32_t code = power.setting_access_check(source, power_setting_guid(kind));
  if (code != 0) return std::unexpected(platform::WinError{code});
  return {};
}

std::expected<platform::Guid, diagnostics::IoError> get_active_power_scheme(platform::PowerSchemes& power) {
  auto active = power.active_scheme();
  if (!active) return std::unexpected(diagnostics::IoError::from_os(active.error()));
  if (!*active)
    return std::unexpected(diagnostics::IoError::custom(diagnostics::IoErrorKind::Other, "no active power plan"));
  return **active;
}

platform::WinResult<void> write_power_setting_index(platform::PowerSchemes& power, const platform::Guid& scheme,
                                                    PowerTimeoutKind kind, platform::PowerSource source,
                                                    std::uint32_t value) {
  return power.write_value_index(source, scheme, power_subgroup_guid(kind), power_setting_guid(kind), value);
}

platform::WinResult<void> set_active_power_scheme(platform::PowerSchemes& power, const platform::Guid& scheme) {
  return power.set_active_scheme(scheme);
}

std::string power_scheme_text(const platform::Guid& scheme) {
  std::string t = platform::guid_text(scheme).substr(1, 36);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

}  // namespace vexa::optimizer
