#pragma once
// Hotkey bindings: the text form the user and the options hold ("Ctrl+Shift+Y", "Ctrl+Shift+KeyY"),
// parsed into a `Hotkey` (modifier flags and a key), refused when it is a reserved system shortcut,
// and resolved into the (modifiers, virtual key) pair that the system's global-hotkey registration
// takes. A key named by position ("KeyY", "Digit1", "Comma", ...) is a scan code and resolves
// through the keyboard layout of the foreground window's thread, so it follows the layout the user
// types with; every other key name is a virtual key and resolves unchanged.
//
// Pure functions, except `foreground_keyboard_layout` and `scan_code_to_virtual_key`, which ask
// the window manager.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/window_manager.h"

namespace vexa::debug {
class DebugWriter;
}

namespace vexa::hotkey {

// Modifier flags as the system's hotkey registration takes them.
inline constexpr std::uint32_t kModAlt = 0x1;
inline constexpr std::uint32_t kModControl = 0x2;
inline constexpr std::uint32_t kModShift = 0x4;
inline constexpr std::uint32_t kModWin = 0x8;

struct HotkeyKey {
  enum class Kind : std::uint8_t {
    Virtual,   // a virtual-key code, the same in every layout
    Physical,  // a scan code (set 1 make code), mapped through a layout
  };
  Kind kind = Kind::Virtual;
  std::uint32_t code = 0;
  friend bool operator==(const HotkeyKey&, const HotkeyKey&) = default;
};

struct Hotkey {
  std::uint32_t modifiers = 0;
  HotkeyKey key;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

struct ResolvedHotkey {
  std::uint32_t modifiers = 0;
  std::uint32_t virtual_key = 0;
  friend bool operator==(const ResolvedHotkey&, const ResolvedHotkey&) = default;
};

struct HotkeyParseError {
  enum class Kind : std::uint8_t {
    UnsupportedKey,  // `text`: the key token, trimmed, in the caller's letter case
    EmptyToken,      // `text`: the whole binding
    InvalidFormat,   // `text`: the whole binding (a token after the key, or no key)
  };
  Kind kind;
  std::string text;
  friend bool operator==(const HotkeyParseError&, const HotkeyParseError&) = default;
};

struct HotkeyError {
  enum class Kind : std::uint8_t { Parse, UnmappedKey, ReservedShortcut };
  Kind kind;
  HotkeyParseError parse{HotkeyParseError::Kind::InvalidFormat, {}};  // Parse only
  friend bool operator==(const HotkeyError&, const HotkeyError&) = default;
};
// `Parse(UnsupportedKey("Meta"))`, `UnmappedKey`, `ReservedShortcut`.
void debug_text(debug::DebugWriter& w, const HotkeyError& e);
[[nodiscard]] std::string hotkey_error_text(const HotkeyError& e);

[[nodiscard]] std::expected<Hotkey, HotkeyError> parse_hotkey(std::string_view binding);
// The virtual-key code of a key name (any letter case), or UnsupportedKey with `token` as given.
[[nodiscard]] std::expected<std::uint32_t, HotkeyParseError> parse_key_name(std::string_view token);
// The scan code of a physical key name (already trimmed and upper-cased), if it is one.
[[nodiscard]] std::optional<std::uint32_t> physical_key_scan_code(std::string_view upper_name);
[[nodiscard]] bool is_reserved_shortcut(std::uint32_t modifiers, std::uint32_t virtual_key);

// GetKeyboardLayout of the thread that owns the foreground window (the caller's layout when no
// window is in front).
[[nodiscard]] platform::KeyboardLayout foreground_keyboard_layout(platform::WindowManager& windows);
// Virtual keys unchanged; scan codes through `layout` (UnmappedKey when it has no key for the
// code, ReservedShortcut when the mapped combination is reserved).
[[nodiscard]] std::expected<ResolvedHotkey, HotkeyError> scan_code_to_virtual_key(const Hotkey& hotkey,
                                                                                  platform::KeyboardLayout layout,
                                                                                  platform::WindowManager& windows);

}  // namespace vexa::hotkey
