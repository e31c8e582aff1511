#pragma once
// The desktop side of the overlay's hotkeys: merging the overlay actor's own bindings with the
// ones the front-end registered (`registered_hotkeys`), resolving them against the foreground
// window's keyboard layout, and the codes hotkey commands answer the front-end with.
//
// `registered_hotkeys` is a watch of `HotkeyTable` (id → binding; an id mapped to none removes
// that id from the actor's own bindings); the hotkey commands publish it only when it really
// changed. The resolution runs on the overlay actor's task.
//
// `HotkeyReports` is what the overlay program reported of its RegisterHotKey calls on the current
// connection: the overlay actor records each report, forgets an id it unsets and empties it at the
// start of every connection; `register_hotkey` waits on it, so a combination another program
// holds is answered "hotkey_in_use" rather than success.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <asio/awaitable.hpp>

#include "libs/hotkey/hotkey.h"
#include "libs/json/value.h"
#include "libs/platform/window_manager.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "src/state/channel_items.h"

namespace vexa::app {

// `HotkeyMap` (the items of the hotkey table's watch) is in src/state/channel_items.h.
using ResolvedHotkeyMap = std::map<std::int32_t, hotkey::ResolvedHotkey>;

struct HotkeyResolution {
  ResolvedHotkeyMap resolved;
  std::set<std::int32_t> unavailable;
};

// Own bindings (ids not in `registered`) then registered ones, ascending; an id whose binding does
// not resolve is left out and logged WARN "overlay hotkey id={} unavailable: {}" once, while it
// stays in the unavailable set. The keyboard layout is the foreground window's, looked up once a
// resolution and only when a binding names a key by its position: a virtual-key binding is the
// same in every layout.
[[nodiscard]] HotkeyResolution resolve_overlay_hotkeys(const HotkeyMap& own, const HotkeyMap& registered,
                                                       const std::set<std::int32_t>& previously_unavailable,
                                                       platform::WindowManager& windows);
// The same with the layout from `foreground_layout`, which is called at most once.
[[nodiscard]] HotkeyResolution resolve_overlay_hotkeys(
    const HotkeyMap& own, const HotkeyMap& registered, const std::set<std::int32_t>& previously_unavailable,
    platform::WindowManager& windows, const std::function<platform::KeyboardLayout()>& foreground_layout);

enum class HotkeyErrorCode : std::uint8_t {
  UnsupportedKey,
  InvalidHotkey,
  ReservedShortcut,
  OverlayUnavailable,
  HotkeyInUse
};
[[nodiscard]] HotkeyErrorCode hotkey_error_kind(const hotkey::HotkeyError& error);
// The code of a registration the overlay program refused with Windows error `error`: 1409 (another
// program holds the combination) is HotkeyInUse, any other refusal InvalidHotkey.
[[nodiscard]] HotkeyErrorCode refused_registration_kind(std::uint32_t error);
// "unsupported_key", "invalid_hotkey", "reserved_shortcut", "overlay_unavailable" or
// "hotkey_in_use" as a JSON string.
[[nodiscard]] json::Value hotkey_error_code(HotkeyErrorCode kind);

// Shared through the shell; any thread.
class HotkeyReports {
 public:
  HotkeyReports();
  // The overlay program's answer for `asked` under `id`: the Windows error, 0 when registered.
  void record(std::int32_t id, hotkey::ResolvedHotkey asked, std::uint32_t error);
  void forget(std::int32_t id);
  void clear();
  // The error reported for `asked` under `id` (0: registered), waiting for it at most `limit` of
  // `clock`; nullopt when no such report came. A report for another combination is not the answer.
  [[nodiscard]] asio::awaitable<std::optional<std::uint32_t>> wait_for(std::int32_t id, hotkey::ResolvedHotkey asked,
                                                                       std::chrono::milliseconds limit,
                                                                       runtime::TimeSource& clock);

 private:
  struct Report {
    hotkey::ResolvedHotkey asked;
    std::uint32_t error = 0;
  };
  runtime::WatchSender<std::map<std::int32_t, Report>> reports_by_id_;
};

}  // namespace vexa::app
