/*
 * Turns wanted hotkey bindings into virtual-key combinations, maps failures to the codes the
 * front-end receives, and keeps the overlay program's registration answers. A resolution pass
 * sorts each bound id into resolved or unavailable, and takes the previous pass's unavailable set
 * so that a standing failure is not logged again. The answers live in a map inside a watch, so
 * recording one wakes a command that is waiting for it.
 */
#include "src/overlay/overlay_hotkeys.h"

#include "libs/runtime/log.h"

namespace vexa::app {
namespace {
constexpr std::string_view kTarget = "VEXA::overlay::windows";
}  // namespace

HotkeyResolution resolve_overlay_hotkeys(const HotkeyMap& own, const HotkeyMap& registered,
                                         const std::set<std::int32_t>& previously_unavailable,
                                         platform::WindowManager& windows) {
  return resolve_overlay_hotkeys(own, registered, previously_unavailable, windows,
                                 [&windows] { return hotkey::foreground_keyboard_layout(windows); });
}

HotkeyResolution resolve_overlay_hotkeys(const HotkeyMap& own, const HotkeyMap& registered,
                                         const std::set<std::int32_t>& previously_unavailable,
                                         platform::WindowManager& windows,
                                         const std::function<platform::KeyboardLayout()>& foreground_layout) {
  std::optional<platform::KeyboardLayout> layout;
  HotkeyResolution out;
  auto visit = [&](std::int32_t id, const std::optional<hotkey::Hotkey>& binding) {
    // An id bound to none lands in neither output, so it is not counted as unavailable.
    if (!binding) return;
    if (binding->key.kind == hotkey::HotkeyKey::Kind::Physical && !layout) layout = foreground_layout();
    // A virtual-key binding never reads the layout.
    auto resolved = hotkey::scan_code_to_virtual_key(*binding, layout.value_or(platform::KeyboardLayout{}), windows);
    if (resolved) {
      out.resolved[id] = *resolved;
      return;
    }
    out.unavailable.insert(id);
    // Only the previous pass is compared: an id that resolves once and then fails again is logged
    // again.
    if (!previously_unavailable.contains(id))
      log::warn(kTarget, "overlay hotkey id={} unavailable: {}", id, hotkey::hotkey_error_text(resolved.error()));
  };
  // An id in `registered` hides the own binding even when it maps to none. With own {1: A, 2: B}
  // and registered {2: none, 3: C}, only 1 and 3 are resolved.
  for (const auto& [id, binding] : own)
    if (!registered.contains(id)) visit(id, binding);
  for (const auto& [id, binding] : registered) visit(id, binding);
  return out;
}

HotkeyErrorCode hotkey_error_kind(const hotkey::HotkeyError& error) {
  switch (error.kind) {
    case hotkey::HotkeyError::Kind::UnmappedKey: return HotkeyErrorCode::UnsupportedKey;
    case hotkey::HotkeyError::Kind::ReservedShortcut: return HotkeyErrorCode::ReservedShortcut;
    case hotkey::HotkeyError::Kind::Parse: break;
  }
  return error.parse.kind == hotkey::HotkeyParseError::Kind::UnsupportedKey ? HotkeyErrorCode::UnsupportedKey
                                                                            : HotkeyErrorCode::InvalidHotkey;
}

HotkeyErrorCode refused_registration_kind(std::uint32_t error) {
  return error == platform::kErrorHotkeyAlreadyRegistered ? HotkeyErrorCode::HotkeyInUse
                                                          : HotkeyErrorCode::InvalidHotkey;
}

json::Value hotkey_error_code(HotkeyErrorCode kind) {
  switch (kind) {
    case HotkeyErrorCode::UnsupportedKey: return "unsupported_key";
    case HotkeyErrorCode::InvalidHotkey: return "invalid_hotkey";
    case HotkeyErrorCode::ReservedShortcut: return "reserved_shortcut";
    case HotkeyErrorCode::OverlayUnavailable: return "overlay_unavailable";
    case HotkeyErrorCode::HotkeyInUse: return "hotkey_in_use";
  }
  return "invalid_hotkey";
}

HotkeyReports::HotkeyReports() : reports_by_id_(runtime::make_watch<std::map<std::int32_t, Report>>({}).first) {}

void HotkeyReports::record(std::int32_t id, hotkey::ResolvedHotkey asked, std::uint32_t error) {
  // One report is kept per id, so a later answer replaces the earlier one even when it is for
  // another combination.
  reports_by_id_.modify([&](auto& reports) { reports[id] = Report{asked, error}; });
}

void HotkeyReports::forget(std::int32_t id) {
  reports_by_id_.modify([&](auto& reports) { reports.erase(id); });
}

void HotkeyReports::clear() {
  reports_by_id_.modify([](auto& reports) { reports.clear(); });
}

asio::awaitable<std::optional<std::uint32_t>> HotkeyReports::wait_for(std::int32_t id, hotkey::ResolvedHotkey asked,
                                                                      std::chrono::milliseconds limit,
                                                                      runtime::TimeSource& clock) {
  // Subscribing comes before the first read, and each read marks its version as seen, so a report
  // recorded between the check and the wait still wakes the loop.
  auto watching = reports_by_id_.subscribe();
  // The deadline is fixed once, so reports for other ids do not extend it: with a limit of 2000
  // ms, an unrelated change after 500 ms leaves 1500 ms.
  const auto until = clock.now() + limit;
  while (true) {
    {
      // The inner scope drops what was read before the coroutine suspends. The map is checked
      // before the clock, so a report already present is returned even with a limit of zero.
      const auto reports = watching.get_and_mark_seen();
      if (auto it = reports.find(id); it != reports.end() && it->second.asked == asked) co_return it->second.error;
    }
    const auto now = clock.now();
    if (now >= until) co_return std::nullopt;
    auto changed = co_await runtime::with_timeout(clock, until - now, watching.on_changed());
    // An empty outer result is the timeout, a false inner one the end of the watch; both mean that
    // no answer came.
    if (!changed || !*changed) co_return std::nullopt;
  }
}

}  // namespace vexa::app
