#pragma once
// Windows power management (powrprof): the active power scheme, its name and personality, the
// value indexes of its settings for plugged-in (AC) and battery (DC) power, the defaults of each
// personality, the machine's power capabilities, and the access check that tells whether a policy
// forbids changing a setting (1260). Errors are Windows numbers. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/guid.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

enum class PowerSource : std::uint8_t { Ac, Dc };

// GetPwrCapabilities, the members callers read.
struct PowerCapabilities {
  bool system_s1 = false, system_s2 = false, system_s3 = false, system_s4 = false;
  bool hiber_file_present = false, batteries_present = false, ao_ac = false;
};

inline constexpr std::uint32_t kErrorAccessDisabledByPolicy = 1260;

class PowerSchemes {
 public:
  virtual ~PowerSchemes() = default;
  // PowerGetActiveScheme; nullopt for a success without a scheme.
  [[nodiscard]] virtual WinResult<std::optional<Guid>> active_scheme() = 0;
  [[nodiscard]] virtual WinResult<void> set_active_scheme(const Guid& scheme) = 0;
  // PowerReadFriendlyName.
  [[nodiscard]] virtual WinResult<std::string> friendly_name(const Guid& scheme) = 0;
  // PowerReadDescription.
  [[nodiscard]] virtual WinResult<std::string> description(const Guid& scheme) = 0;
  // PowerEnumerate(ACCESS_SCHEME) at `index`: the bytes the call wrote (a scheme GUID is 16);
  // win::kNoMoreItems (259) past the last scheme.
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> enumerate_scheme(std::uint32_t index) = 0;
  // PowerDuplicateScheme: the new scheme copies the source's name, description and values;
  // nullopt for a success that returned no GUID.
  [[nodiscard]] virtual WinResult<std::optional<Guid>> duplicate_scheme(const Guid& source) = 0;
  // PowerDeleteScheme; the active scheme cannot be deleted (5).
  [[nodiscard]] virtual WinResult<void> delete_scheme(const Guid& scheme) = 0;
  [[nodiscard]] virtual WinResult<PowerCapabilities> capabilities() = 0;
  // PowerSettingAccessCheck: 0 when the setting's index may be changed, else the error number.
  [[nodiscard]] virtual std::uint32_t setting_access_check(PowerSource source, const Guid& setting) = 0;
  // PowerRead{AC,DC}ValueIndex.
  [[nodiscard]] virtual WinResult<std::uint32_t> read_value_index(PowerSource source, const Guid& scheme,
                                                                  const Guid& subgroup, const Guid& setting) = 0;
  // PowerRead{AC,DC}Value: the raw bytes (the plan personality is a 16-byte GUID).
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> read_value(PowerSource source, const Guid& scheme,
                                                                        const Guid& subgroup, const Guid& setting) = 0;
  // PowerRead{AC,DC}DefaultIndex of a personality.
  [[nodiscard]] virtual WinResult<std::uint32_t> read_default_index(PowerSource source, const Guid& personality,
                                                                    const Guid& subgroup, const Guid& setting) = 0;
  // PowerWrite{AC,DC}ValueIndex.
  [[nodiscard]] virtual WinResult<void> write_value_index(PowerSource source, const Guid& scheme, const Guid& subgroup,
                                                          const Guid& setting, std::uint32_t value) = 0;
};

}  // namespace vexa::platform
