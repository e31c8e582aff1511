#pragma once
// Switching a registry or folder startup item on or off through its approval value, never by
// touching the item: `StartupApproved\<subkey>\<name>` = 2 and eleven zero bytes (on), or 3, three
// zero bytes and the FILETIME of the switch (off; never earlier than 1970). The item must still be
// registered (`startup_entry_exists`) before anything is written. Blocking registry and file calls;
// the commands run them on the blocking pool.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "libs/platform/platform.h"
#include "libs/platform/win_time.h"
#include "src/personalize/customize_error.h"
#include "src/personalize/startup/startup_source.h"

namespace vexa::app::personalize::startup {

// The 12 bytes for the wanted state; a clock before 1970 stamps 1970-01-01.
[[nodiscard]] std::array<std::uint8_t, 12> approval_bytes(bool enabled, platform::FileTime now);

// A Run source: a value of that name of type REG_SZ or REG_EXPAND_SZ (a missing key is "no"). A
// folder source: a plain file name (no drive, separator, "." or ".."), not "desktop.ini", naming a
// regular file directly in the folder. Looked up in `hive`. Not for `Packaged`.
[[nodiscard]] std::expected<bool, CustomizeError> startup_entry_exists(const platform::Platform& platform, Hive hive,
                                                                       StartupSource source, std::string_view name);

// "unknown_startup_item" (nothing written) when the item is not registered.
[[nodiscard]] std::expected<void, CustomizeError> set_startup_approved_state(const platform::Platform& platform,
                                                                             StartupSource source,
                                                                             std::string_view name, bool enabled,
                                                                             platform::FileTime now);
// The approval rule on the stored value.
[[nodiscard]] std::expected<bool, CustomizeError> read_startup_approved_enabled(const platform::Platform& platform,
                                                                                StartupSource source,
                                                                                std::string_view name);

}  // namespace vexa::app::personalize::startup
