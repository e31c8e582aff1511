#pragma once
// The power-plan helpers shared by the desktop's personalisation area and the service: the three
// idle time-outs by kind, the policy value a machine policy sets for one of them, the active
// scheme, and writing a value index of a scheme. Synchronous; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/diagnostics/io_error.h"
#include "libs/platform/guid.h"
#include "libs/platform/power_schemes.h"
#include "libs/platform/registry.h"

namespace vexa::optimizer {

enum class PowerTimeoutKind : std::uint8_t { ScreenOff, Sleep, Hibernate };

[[nodiscard]] platform::Guid power_setting_guid(PowerTimeoutKind kind);
[[nodiscard]] platform::Guid power_subgroup_guid(PowerTimeoutKind kind);

// "SOFTWARE\Policies\Microsoft\Power\PowerSettings\<setting GUID>" under HKLM, "ACSettingIndex" or
// "DCSettingIndex": a 4-byte REG_DWORD or REG_DWORD_BIG_ENDIAN; anything else or any failure absent.
[[nodiscard]] std::optional<std::uint32_t> read_power_policy_index(platform::Registry& registry, PowerTimeoutKind kind,
                                                                   platform::PowerSource source);
// PowerSettingAccessCheck; the error number when refused (1260: by policy).
[[nodiscard]] platform::WinResult<void> check_power_setting_access(platform::PowerSchemes& power, PowerTimeoutKind kind,
                                                                   platform::PowerSource source);
// The active scheme; a success without one is the error "no active power plan".
[[nodiscard]] std::expected<platform::Guid, diagnostics::IoError> get_active_power_scheme(
    platform::PowerSchemes& power);
[[nodiscard]] platform::WinResult<void> write_power_setting_index(platform::PowerSchemes& power,
                                                                  const platform::Guid& scheme, PowerTimeoutKind kind,
                                                                  platform::PowerSource source, std::uint32_t value);
[[nodiscard]] platform::WinResult<void> set_active_power_scheme(platform::PowerSchemes& power,
                                                                const platform::Guid& scheme);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
[[nodiscard]] std::string power_scheme_text(const platform::Guid& scheme);

}  // namespace vexa::optimizer
