#pragma once
// The reads the Windows-customise status is built from. A status always comes back complete, so a
// value that cannot be read is never an error here: a missing key or value is absent silently, any
// other failure is absent with one WARN "Windows customization status: {registry error}" under
// VEXA::personalize::windows. Blocking registry calls; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/optimizer/registry.h"
#include "libs/platform/registry.h"

namespace vexa::app::personalize {

enum class Hive : std::uint8_t { CurrentUser, LocalMachine };
[[nodiscard]] platform::RegistryKey hive_key(Hive hive);

// Logs the error as the status warning; always absent.
std::nullopt_t log_status_error(const optimizer::RegistryError& error);

// A REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN of exactly 4 bytes below 2^31; another type
// (222) or length (13) is a logged read failure; a value with its top bit set is absent unlogged.
[[nodiscard]] std::optional<std::uint32_t> read_registry_value_logged(platform::Registry& registry, Hive hive,
                                                                      std::string_view path, std::string_view name);
// REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ as text; another type is a logged read failure.
[[nodiscard]] std::optional<std::string> read_registry_text_logged(platform::Registry& registry, Hive hive,
                                                                   std::string_view path, std::string_view name);
// The raw value; a failure is logged and reads as absent.
[[nodiscard]] std::optional<optimizer::RawRegistryValue> read_raw_value_logged(platform::Registry& registry, Hive hive,
                                                                               std::string_view path,
                                                                               std::string_view name);

}  // namespace vexa::app::personalize
