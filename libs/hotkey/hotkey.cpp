/*
 * Splits a binding at its plus signs, looks each token up as a modifier or a key, and yields a
 * hotkey or an error that says what was refused. A key named by position is looked up twice, as a
 * virtual key and as a scan code, and the scan code goes into the result. It becomes a virtual key
 * only at resolution, through a keyboard layout, so reserved combinations are tested both when
 * parsing and after that mapping. The name tables are in upper case, and text must be upper-cased
 * before it is compared with them.
 */
#include "libs/hotkey/hotkey.h"

#include <array>
#include <utility>
#include <vector>

#include "libs/runtime/debug_text.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"

namespace vexa::hotkey {
namespace {

using ParseKind = HotkeyParseError::Kind;

// The code is a virtual key in kNamedKeys but a scan code in kPhysicalPunctuation, so the two
// tables must not be mixed.
struct KeyName {
  std::string_view name;
  std::uint32_t code;
};

// Named keys besides letters, digits, function keys and the numeric pad digits (built in code).
constexpr std::array<KeyName, 78> kNamedKeys = {{
    {"NUMADD", 0x6B},
    {"NUMPLUS", 0x6B},
    {"NUMPADADD", 0x6B},
    {"NUMPADPLUS", 0x6B},
    {"NUMSUBTRACT", 0x6D},
    {"NUMPADSUBTRACT", 0x6D},
    {"NUMMULTIPLY", 0x6A},
    {"NUMPADMULTIPLY", 0x6A},
    {"NUMDIVIDE", 0x6F},
    {"NUMPADDIVIDE", 0x6F},
    {"NUMDECIMAL", 0x6E},
    {"NUMPADDECIMAL", 0x6E},
    {"NUMENTER", 0x0D},
    {"NUMPADENTER", 0x0D},
    {"NUMEQUAL", 0x8D},
    {"NUMPADEQUAL", 0x8D},
    {"`", 0xC0},
    {"BACKQUOTE", 0xC0},
    {"-", 0xBD},
    {"MINUS", 0xBD},
    {"=", 0xBB},
    {"EQUAL", 0xBB},
    {"[", 0xDB},
    {"BRACKETLEFT", 0xDB},
    {"]", 0xDD},
    {"BRACKETRIGHT", 0xDD},
    {"\\", 0xDC},
    {"BACKSLASH", 0xDC},
    {";", 0xBA},
    {"SEMICOLON", 0xBA},
    {"'", 0xDE},
    {"QUOTE", 0xDE},
    {",", 0xBC},
    {"COMMA", 0xBC},
    {".", 0xBE},
    {"PERIOD", 0xBE},
    {"/", 0xBF},
    {"SLASH", 0xBF},
    {"INTLBACKSLASH", 0xE2},
    {"UP", 0x26},
    {"ARROWUP", 0x26},
    {"DOWN", 0x28},
    {"ARROWDOWN", 0x28},
    {"LEFT", 0x25},
    {"ARROWLEFT", 0x25},
    {"RIGHT", 0x27},
    {"ARROWRIGHT", 0x27},
    {"BACKSPACE", 0x08},
    {"TAB", 0x09},
    {"ENTER", 0x0D},
    {"ESC", 0x1B},
    {"ESCAPE", 0x1B},
    {"SPACE", 0x20},
    {"PAGEUP", 0x21},
    {"PAGEDOWN", 0x22},
    {"END", 0x23},
    {"HOME", 0x24},
    {"INSERT", 0x2D},
    {"DELETE", 0x2E},
    {"PAUSE", 0x13},
    {"PAUSEBREAK", 0x13},
    {"CAPSLOCK", 0x14},
    {"PRINTSCREEN", 0x2C},
    {"NUMLOCK", 0x90},
    {"SCROLLLOCK", 0x91},
    {"VOLUMEMUTE", 0xAD},
    {"AUDIOVOLUMEMUTE", 0xAD},
    {"VOLUMEDOWN", 0xAE},
    {"AUDIOVOLUMEDOWN", 0xAE},
    {"VOLUMEUP", 0xAF},
    {"AUDIOVOLUMEUP", 0xAF},
    {"MEDIATRACKNEXT", 0xB0},
    {"MEDIATRACKPREV", 0xB1},
    {"MEDIATRACKPREVIOUS", 0xB1},
    {"MEDIASTOP", 0xB2},
    {"MEDIAPLAY", 0xB3},
    {"MEDIAPAUSE", 0xB3},
    {"MEDIAPLAYPAUSE", 0xB3},
}};

// Scan codes of the keys that have a positional name.
constexpr std::array<std::uint8_t, 26> kLetterScanCodes = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                           49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
// Each name here also stands in kNamedKeys. parse_hotkey needs both entries: a name found only
// here would be refused as an unsupported key.
constexpr std::array<KeyName, 12> kPhysicalPunctuation = {{
    {"MINUS", 12},
    {"EQUAL", 13},
    {"BRACKETLEFT", 26},
    {"BRACKETRIGHT", 27},
    {"SEMICOLON", 39},
    {"QUOTE", 40},
    {"BACKQUOTE", 41},
    {"BACKSLASH", 43},
    {"COMMA", 51},
    {"PERIOD", 52},
    {"SLASH", 53},
    {"INTLBACKSLASH", 86},
}};

// One row covers one exact set of modifiers. Letters have their upper-case ASCII code as virtual
// key, so they can be written as themselves.
struct Reserved {
  std::uint32_t modifiers;
  std::string_view keys;  // virtual-key codes as characters
};
// Keep the tab escape in a literal of its own: a hex escape takes in every hex digit that follows,
// so A, C and F would become part of it. A modifier set may have one row only, because the lookup
// stops at the first match.
constexpr std::array<Reserved, 5> kReserved = {{
    {kModAlt, "\x09\x73"},
    {kModControl,
     "\x09"
     "ACFHNOPSTVWXYZ"},
    {kModControl | kModShift,
     "\x09"
     "NPT"},
    {kModWin, "DELU\x6B\x6D\xBB\xBD"},
    {kModWin | kModShift, "\xBB"},
}};

// Used for the scan code lookup, and narrower than unicode_upper: "slash" written with a long s is
// still found as a virtual key, but not as a position.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The Unicode upper-case form as far as it can match an ASCII name: ASCII letters, and the few
// characters whose upper case is ASCII (dotless i, long s, sharp s, the Latin ligatures); every
// other character is kept, so it matches no name.
std::string unicode_upper(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    // Marks where the character begins, since next_utf8 moves i past it.
    const std::size_t start = i;
    const char32_t c = next_utf8(s, i, U'\uFFFD');
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c == 0x131) {
      out += 'I';
    } else if (c == 0x17F) {
      out += 'S';
    } else if (c == 0xDF) {
      out += "SS";
    } else if (c >= 0xFB00 && c <= 0xFB06) {
      // The array follows the code points from 0xFB00 to 0xFB06, and the last two both become ST.
      constexpr std::array<std::string_view, 7> kLigatures = {"FF", "FI", "FL", "FFI", "FFL", "ST", "ST"};
      out += kLigatures[c - 0xFB00];
    } else {
      // Copies the source bytes and not the decoded character, so malformed input is kept as it
      // was instead of turning into the replacement character.
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// The combined names such as CMDORCTRL mean Control here, while CMD alone means the Windows key.
std::optional<std::uint32_t> modifier_flag(std::string_view upper) {
  if (upper == "ALT" || upper == "OPTION") return kModAlt;
  if (upper == "CTRL" || upper == "CONTROL" || upper == "CMDORCTRL" || upper == "CMDORCONTROL" ||
      upper == "COMMANDORCTRL" || upper == "COMMANDORCONTROL")
    return kModControl;
  if (upper == "SHIFT") return kModShift;
  if (upper == "SUPER" || upper == "CMD" || upper == "COMMAND") return kModWin;
  return std::nullopt;
}

// Reads a prefix followed by a number of one or two digits and maps it onto consecutive codes.
// "F11" with first 1 and base 0x70 gives 0x70 + 10 = 0x7A.
std::optional<std::uint32_t> numbered(std::string_view upper, std::string_view prefix, std::uint32_t first,
                                      std::uint32_t count, std::uint32_t base) {
  if (!upper.starts_with(prefix)) return std::nullopt;
  const auto rest = upper.substr(prefix.size());
  // Refuses a leading zero, so "F01" is no key. Two digits at most also keep n from overflowing.
  if (rest.empty() || rest.size() > 2 || (rest.size() == 2 && rest[0] == '0')) return std::nullopt;
  std::uint32_t n = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // The upper bound is exclusive: with first 1 and count 24, F24 is accepted and F25 is not.
  if (n < first || n >= first + count) return std::nullopt;
  return base + (n - first);
}

// Positional names give the same code as the plain ones: "KEYY" and "Y" both yield 0x59. The
// difference between them is made in parse_hotkey alone.
std::optional<std::uint32_t> key_code(std::string_view upper) {
  if (upper.size() == 1 && upper[0] >= 'A' && upper[0] <= 'Z') return static_cast<std::uint32_t>(upper[0]);
  if (upper.size() == 4 && upper.starts_with("KEY") && upper[3] >= 'A' && upper[3] <= 'Z')
    return static_cast<std::uint32_t>(upper[3]);
  if (upper.size() == 1 && upper[0] >= '0' && upper[0] <= '9') return static_cast<std::uint32_t>(upper[0]);
  if (upper.size() == 6 && upper.starts_with("DIGIT") && upper[5] >= '0' && upper[5] <= '9')
    return static_cast<std::uint32_t>(upper[5]);
  if (auto f = numbered(upper, "F", 1, 24, 0x70)) return f;
  // The exact length matters: "NUM7" gives 0x67, while "NUM10" is too long, matches no table name
  // either and is refused.
  if (upper.size() == 4 && upper.starts_with("NUM") && upper[3] >= '0' && upper[3] <= '9')
    return 0x60u + static_cast<std::uint32_t>(upper[3] - '0');
  if (upper.size() == 7 && upper.starts_with("NUMPAD") && upper[6] >= '0' && upper[6] <= '9')
    return 0x60u + static_cast<std::uint32_t>(upper[6] - '0');
  for (const auto& k : kNamedKeys)
    if (k.name == upper) return k.code;
  return std::nullopt;
}

HotkeyError parse_error(ParseKind kind, std::string_view text) {
  return HotkeyError{HotkeyError::Kind::Parse, HotkeyParseError{kind, std::string(text)}};
}

std::string_view parse_kind_name(ParseKind kind) {
  switch (kind) {
    case ParseKind::UnsupportedKey: return "UnsupportedKey";
    case ParseKind::EmptyToken: return "EmptyToken";
    case ParseKind::InvalidFormat: return "InvalidFormat";
  }
  return "?";
}

}  // namespace

// The parse details are written for the Parse kind only; the other kinds ignore that field.
void debug_text(debug::DebugWriter& w, const HotkeyError& e) {
  switch (e.kind) {
    case HotkeyError::Kind::UnmappedKey: w.raw("UnmappedKey"); return;
    case HotkeyError::Kind::ReservedShortcut: w.raw("ReservedShortcut"); return;
    case HotkeyError::Kind::Parse: {
      std::string text = "Parse(";
      text += parse_kind_name(e.parse.kind);
      text += '(';
      debug::append_quoted(text, e.parse.text);
      text += "))";
      w.raw(text);
      return;
    }
  }
}

std::string hotkey_error_text(const HotkeyError& e) { return debug::debug_string(e); }

// Does not trim, so a name with a space around it is unsupported. The caller trims where spaces
// are allowed.
std::expected<std::uint32_t, HotkeyParseError> parse_key_name(std::string_view token) {
  if (auto code = key_code(unicode_upper(token))) return *code;
  return std::unexpected(HotkeyParseError{ParseKind::UnsupportedKey, std::string(token)});
}

std::optional<std::uint32_t> physical_key_scan_code(std::string_view upper) {
  // The table runs from A to Z: "KEYY" is index 24, which holds 21.
  if (upper.size() == 4 && upper.starts_with("KEY") && upper[3] >= 'A' && upper[3] <= 'Z')
    return kLetterScanCodes[static_cast<std::size_t>(upper[3] - 'A')];
  // The digit row starts at 2 for the key 1 and reaches 10 for 9; 0 follows 9 and gets 11.
  if (upper.size() == 6 && upper.starts_with("DIGIT") && upper[5] >= '0' && upper[5] <= '9')
    return upper[5] == '0' ? 11u : 1u + static_cast<std::uint32_t>(upper[5] - '0');
  for (const auto& k : kPhysicalPunctuation)
    if (k.name == upper) return k.code;
  return std::nullopt;
}

// The modifiers must match a row exactly, so Ctrl+V is reserved and Ctrl+Alt+V is not.
bool is_reserved_shortcut(std::uint32_t modifiers, std::uint32_t virtual_key) {
  for (const auto& r : kReserved) {
    if (r.modifiers != modifiers) continue;
    // Where char is signed, 0xBB would read as -69 and never equal the code; the cast prevents
    // that.
    for (const char c : r.keys)
      if (static_cast<unsigned char>(c) == virtual_key) return true;
    return false;
  }
  return false;
}

std::expected<Hotkey, HotkeyError> parse_hotkey(std::string_view binding) {
  // Only the last token can be the key, as the loop below enforces, so it alone is looked up as a
  // position.
  const auto last_plus = binding.rfind('+');
  const auto last = last_plus == std::string_view::npos ? binding : binding.substr(last_plus + 1);
  const auto scan_code = physical_key_scan_code(ascii_upper(text::trim_white_space(last)));

  std::uint32_t modifiers = 0;
  std::optional<std::uint32_t> key;
  if (last_plus == std::string_view::npos) {
    // A binding without a plus is taken as a key name, untrimmed and without a look at the
    // modifiers. "Ctrl" alone is therefore an unsupported key and not a format error.
    auto code = parse_key_name(binding);
    if (!code) return std::unexpected(HotkeyError{HotkeyError::Kind::Parse, std::move(code.error())});
    key = *code;
  } else {
    std::size_t start = 0;
    while (true) {
      const auto plus = binding.find('+', start);
      const auto token =
          text::trim_white_space(binding.substr(start, plus == std::string_view::npos ? plus : plus - start));
      // Tested before the key, so "A++" reports an empty token. A trailing plus ends here too:
      // start then equals the length and the rest is empty.
      if (token.empty()) return std::unexpected(parse_error(ParseKind::EmptyToken, binding));
      // A second token after the key is refused before it is looked up, whether it is a modifier
      // or not.
      if (key) return std::unexpected(parse_error(ParseKind::InvalidFormat, binding));
      if (auto flag = modifier_flag(unicode_upper(token))) {
        // Setting a flag twice changes nothing: "Ctrl+Ctrl+Q" is the same as "Ctrl+Q".
        modifiers |= *flag;
      } else {
        auto code = parse_key_name(token);
        if (!code) return std::unexpected(HotkeyError{HotkeyError::Kind::Parse, std::move(code.error())});
        key = *code;
      }
      if (plus == std::string_view::npos) break;
      start = plus + 1;
    }
    if (!key) return std::unexpected(parse_error(ParseKind::InvalidFormat, binding));
  }
  // For a positional name this tests the code its name stands for, so "Ctrl+KeyC" is refused
  // before any layout is known.
  if (is_reserved_shortcut(modifiers, *key)) return std::unexpected(HotkeyError{HotkeyError::Kind::ReservedShortcut});
  if (scan_code) return Hotkey{modifiers, HotkeyKey{HotkeyKey::Kind::Physical, *scan_code}};
  return Hotkey{modifiers, HotkeyKey{HotkeyKey::Kind::Virtual, *key}};
}

platform::KeyboardLayout foreground_keyboard_layout(platform::WindowManager& windows) {
  const auto window = windows.foreground_window();
  // Stays 0, meaning the calling thread, when there is no window and also when its owner cannot be
  // found.
  std::uint32_t thread = 0;
  if (window != 0) {
    if (auto owner = windows.window_thread_process_id(window)) thread = owner->thread_id;
  }
  return windows.keyboard_layout(thread);
}

std::expected<ResolvedHotkey, HotkeyError> scan_code_to_virtual_key(const Hotkey& hotkey,
                                                                    platform::KeyboardLayout layout,
                                                                    platform::WindowManager& windows) {
  // Virtual keys are not tested against the reserved list again; this relies on parse_hotkey
  // having done so.
  if (hotkey.key.kind == HotkeyKey::Kind::Virtual) return ResolvedHotkey{hotkey.modifiers, hotkey.key.code};
  const std::uint32_t vk = windows.map_virtual_key_ex(hotkey.key.code, platform::kMapVkVscToVkEx, layout);
  if (vk == 0) return std::unexpected(HotkeyError{HotkeyError::Kind::UnmappedKey});
  // The layout can turn an accepted position into a reserved key: "Super+Slash" passes as 0xBF,
  // but becomes the reserved 0xBD where that position maps to minus.
  if (is_reserved_shortcut(hotkey.modifiers, vk))
    return std::unexpected(HotkeyError{HotkeyError::Kind::ReservedShortcut});
  return ResolvedHotkey{hotkey.modifiers, vk};
}

}  // namespace vexa::hotkey
