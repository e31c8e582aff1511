#pragma once
// The on/off settings of the personalisation catalogue that the current user writes directly
// (83 ids; the ten machine-wide and policy ids go through the service instead). Each id names one
// or more writes under HKEY_CURRENT_USER, or a routine that changes a binary value, a list, a
// system parameter, the night-light records or a folder on the desktop. Rows with several writes
// stop at the first failure and undo nothing. Only writes: the caller broadcasts the change and
// restarts Explorer. Synchronous; the caller's thread.

#include <cstdint>
#include <expected>
#include <string_view>

#include "libs/platform/platform.h"
#include "src/personalize/customize_error.h"

namespace vexa::app::personalize {

using CustomizeResult = std::expected<void, CustomizeError>;

// "unknown_setting" for any text that is not exactly one of the ids.
[[nodiscard]] CustomizeResult write_bool_setting(const platform::Platform& p, std::string_view id, bool enabled);

// REG_BINARY under HKEY_CURRENT_USER (key created when missing).
[[nodiscard]] CustomizeResult write_hkcu_binary(platform::Registry& registry, std::string_view path,
                                                std::string_view name, std::span<const std::uint8_t> bytes);
// ABM_SETSTATE (always on top, plus auto-hide when on), then bit 0 of byte 8 of StuckRects3
// "Settings" when that value has more than 8 bytes.
[[nodiscard]] CustomizeResult set_taskbar_auto_hide(const platform::Platform& p, bool on);

// The 16 bytes of a GUID text (8-4-4-4-12, no braces) in Windows' structure layout.
[[nodiscard]] std::optional<std::array<std::uint8_t, 16>> guid_bytes(std::string_view text);
// The distinct 16-byte entries of a VisiblePlaces value (a trailing shorter piece dropped).
[[nodiscard]] std::vector<std::array<std::uint8_t, 16>> visible_places_entries(std::span<const std::uint8_t> bytes);

struct StartFolder {
  std::string_view id;    // "start.folders.music"
  std::string_view guid;  // without braces
};
[[nodiscard]] std::span<const StartFolder> start_folders();

}  // namespace vexa::app::personalize
