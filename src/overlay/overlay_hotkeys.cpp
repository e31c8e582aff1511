#include "src/overlay/overlay_hotkeys.h"

#include "libs/runtime/log.h"

namespace vexa::app {
namespace {
constexpr std::string_view kTarget = "VEXA::overlay::windows";
}  // namespace

HotkeyResolution resolve_overlay_hotkeys(const HotkeyMap& own, const HotkeyMap& registered,
                                         const std::set<std::int32_t>& previously_unavailable,
                                         platform::WindowManager& windows) {
  const auto layout = hotkey::foreground_keyboard_layout(windows);
  HotkeyResolution out;
  auto visit = [&](std::int32_t id, const std::optional<hotkey::Hotkey>& binding) {
    if (!binding) return;
    auto resolved = hotkey::scan_code_to_virtual_key(*binding, layout, windows);
    if (resolved) {
      out.resolved[id] = *resolved;
      return;
    }
    out.unavailable.insert(id);
    if (!previously_unavailable.contains(id))
      log::warn(kTarget, "overlay hotkey id={} unavailable: {}", id, hotkey::hotkey_error_text(resolved.error()));
  };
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

json::Value hotkey_error_code(HotkeyErrorCode kind) {
  switch (kind) {
    case HotkeyErrorCode::UnsupportedKey: return "unsupported_key";
    case HotkeyErrorCode::InvalidHotkey: return "invalid_hotkey";
    case HotkeyErrorCode::ReservedShortcut: return "reserved_shortcut";
    case HotkeyErrorCode::OverlayUnavailable: return "overlay_unavailable";
  }
  return "invalid_hotkey";
}

}  // namespace vexa::app
