#pragma once
// The desktop side of the overlay's hotkeys: merging the overlay actor's own bindings with the
// ones the front-end registered (`registered_hotkeys`), resolving them against the foreground
// window's keyboard layout, and the codes hotkey commands answer the front-end with.
//
// `registered_hotkeys` is a watch of `HotkeyTable` (id → binding; an id mapped to none removes
// that id from the actor's own bindings); the hotkey commands publish it only when it really
// changed. The resolution runs on the overlay actor's task.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "libs/hotkey/hotkey.h"
#include "libs/json/value.h"
#include "libs/platform/window_manager.h"

namespace vexa::app {

using HotkeyMap = std::map<std::int32_t, std::optional<hotkey::Hotkey>>;
using ResolvedHotkeyMap = std::map<std::int32_t, hotkey::ResolvedHotkey>;

struct HotkeyResolution {
  ResolvedHotkeyMap resolved;
  std::set<std::int32_t> unavailable;
};

// Own bindings (ids not in `registered`) then registered ones, ascending; an id whose binding does
// not resolve is left out and logged WARN "overlay hotkey id={} unavailable: {}" once, while it
// stays in the unavailable set.
[[nodiscard]] HotkeyResolution resolve_overlay_hotkeys(const HotkeyMap& own, const HotkeyMap& registered,
                                                       const std::set<std::int32_t>& previously_unavailable,
                                                       platform::WindowManager& windows);

enum class HotkeyErrorCode : std::uint8_t { UnsupportedKey, InvalidHotkey, ReservedShortcut, OverlayUnavailable };
[[nodiscard]] HotkeyErrorCode hotkey_error_kind(const hotkey::HotkeyError& error);
// "unsupported_key", "invalid_hotkey", "reserved_shortcut" or "overlay_unavailable" as a JSON string.
[[nodiscard]] json::Value hotkey_error_code(HotkeyErrorCode kind);

}  // namespace vexa::app
