/*
 * Checks the parser against tables of accepted and refused bindings, then the lookup functions,
 * then resolution through a host window manager. Expected modifiers are written as the sum of
 * their flags, Alt 1, Control 2, Shift 4 and Windows 8, so 6 stands for Ctrl+Shift. The resolution
 * tests change windows and layouts through host functions and read them back through the window
 * manager; the two see the same state because they are given the same temporary root.
 */
#include "libs/hotkey/hotkey.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/keyboard_layouts.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/debug_text.h"

namespace vexa::hotkey {
namespace {

using Kind = HotkeyKey::Kind;

// The kind is part of the comparison, so a key that has the right code but was read as the wrong
// sort of name fails.
struct ParsedCase {
  std::string_view binding;
  Hotkey want;
};

TEST(ParseHotkey, AcceptsBindings) {
  // Several pairs differ only in how the key is named: "Shift+Comma" is a position with scan code
  // 51, while "Shift+," is the virtual key 0xBC.
  const ParsedCase cases[] = {
      {"Ctrl+Shift+Y", {6, {Kind::Virtual, 0x59}}},
      {"ctrl + shift + y", {6, {Kind::Virtual, 0x59}}},
      {"Ctrl+Shift+KeyY", {6, {Kind::Physical, 21}}},
      {"F11", {0, {Kind::Virtual, 0x7A}}},
      {"Ctrl+Shift+F8", {6, {Kind::Virtual, 0x77}}},
      {"Ctrl+ F11", {2, {Kind::Virtual, 0x7A}}},
      {"Ctrl+Alt+Tab", {3, {Kind::Virtual, 0x09}}},
      {"Ctrl+Shift+A", {6, {Kind::Virtual, 0x41}}},
      {"Ctrl+Ctrl+Q", {2, {Kind::Virtual, 0x51}}},
      {"Alt+NumpadEnter", {1, {Kind::Virtual, 0x0D}}},
      {"Alt+Enter", {1, {Kind::Virtual, 0x0D}}},
      {"Super+MediaPause", {8, {Kind::Virtual, 0xB3}}},
      {"Super+MediaPlay", {8, {Kind::Virtual, 0xB3}}},
      {"Option+Digit0", {1, {Kind::Physical, 11}}},
      {"Shift+Comma", {4, {Kind::Physical, 51}}},
      {"Shift+,", {4, {Kind::Virtual, 0xBC}}},
      {"CmdOrCtrl+IntlBackslash", {2, {Kind::Physical, 86}}},
      {"\xC5\xBFhift+F24", {4, {Kind::Virtual, 0x87}}},  // long s upper-cases to S
      {"Command+Num7", {8, {Kind::Virtual, 0x67}}},
      {"Ctrl+Shift+\xE3\x80\x80Y\xE2\x80\xA8", {6, {Kind::Virtual, 0x59}}},  // ideographic space, line separator
      {"\xC2\xA0"
       "Ctrl+Shift+KeyY\xC2\x85",
       {6, {Kind::Physical, 21}}},  // no-break space, next line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binding);
    auto got = parse_hotkey(c.binding);
    // The check has to end the test, because the next line reads the value, which an error does
    // not have.
    ASSERT_TRUE(got.has_value()) << hotkey_error_text(got.error());
    EXPECT_EQ(*got, c.want);
  }
}

// The expected text shows the kind of error together with the quoted input, so one string
// comparison covers both.
struct RefusedCase {
  std::string_view binding;
  std::string_view want;  // debug form
};

TEST(ParseHotkey, RefusesBindingsWithTheirError) {
  // The quoted text shows what was trimmed: " F11" has no plus and keeps its space, while "Ctrl+
  // Meta " reports a bare "Meta". Format and empty-token errors quote the whole binding instead.
  const RefusedCase cases[] = {
      {" F11", R"(Parse(UnsupportedKey(" F11")))"},
      {"Ctrl", R"(Parse(UnsupportedKey("Ctrl")))"},
      {"Ctrl+Shift", R"(Parse(InvalidFormat("Ctrl+Shift")))"},
      {"Ctrl+A+B", R"(Parse(InvalidFormat("Ctrl+A+B")))"},
      {"A+Ctrl", R"(Parse(InvalidFormat("A+Ctrl")))"},
      {"Ctrl+", R"(Parse(EmptyToken("Ctrl+")))"},
      {"+A", R"(Parse(EmptyToken("+A")))"},
      {"Ctrl++A", R"(Parse(EmptyToken("Ctrl++A")))"},
      {"", R"(Parse(UnsupportedKey("")))"},
      {"Meta+A", R"(Parse(UnsupportedKey("Meta")))"},
      {"Ctrl+ Meta ", R"(Parse(UnsupportedKey("Meta")))"},
      {"Ctrl+F25", R"(Parse(UnsupportedKey("F25")))"},
      {"Ctrl+\xC0\xA0Y", R"(Parse(UnsupportedKey("\xc0\xa0Y")))"},   // an overlong space is no space
      {"\xC1\x83trl+Y", R"(Parse(UnsupportedKey("\xc1\x83trl")))"},  // nor an overlong letter a letter
      {"Alt+F4", "ReservedShortcut"},
      {"Alt+Tab", "ReservedShortcut"},
      {"Ctrl+C", "ReservedShortcut"},
      {"Ctrl+KeyC", "ReservedShortcut"},
      {"Super+L", "ReservedShortcut"},
      {"Super+Shift+Equal", "ReservedShortcut"},
      {"Ctrl+Shift+Tab", "ReservedShortcut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binding);
    auto got = parse_hotkey(c.binding);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(hotkey_error_text(got.error()), c.want);
  }
}

// Comparing the result with a number also proves success, since an expected that holds an error
// equals no value.
TEST(ParseKeyName, KnowsExactlyTheTableNames) {
  EXPECT_EQ(parse_key_name("numpadsubtract"), 0x6Du);
  EXPECT_EQ(parse_key_name("`"), 0xC0u);
  EXPECT_EQ(parse_key_name("\\"), 0xDCu);
  EXPECT_EQ(parse_key_name("MediaTrackPrevious"), 0xB1u);
  EXPECT_EQ(parse_key_name("F1"), 0x70u);
  // These are near misses: a number out of range, a leading zero, or one character more than a
  // known form allows.
  for (const std::string_view unknown : {"LShift", "BrowserBack", "F0", "F01", "Num10", "KeyAA", "Digit10"}) {
    SCOPED_TRACE(unknown);
    auto got = parse_key_name(unknown);
    ASSERT_FALSE(got.has_value());
    // The error must give the name back in its own letter case, not the upper-cased form used for
    // the lookup.
    EXPECT_EQ(got.error().text, unknown);
  }
}

// An added modifier can lift the reservation: 0x6B is reserved with the Windows key, but not with
// Windows and Shift, although that set has a row of its own. With no modifiers nothing is
// reserved.
TEST(ReservedShortcut, DependsOnTheExactModifierSet) {
  EXPECT_TRUE(is_reserved_shortcut(kModControl, 'V'));
  EXPECT_FALSE(is_reserved_shortcut(kModControl | kModAlt, 'V'));
  EXPECT_TRUE(is_reserved_shortcut(kModWin, 0x6B));
  EXPECT_FALSE(is_reserved_shortcut(kModWin | kModShift, 0x6B));
  EXPECT_FALSE(is_reserved_shortcut(0, 0x09));
}

class HotkeyLayouts : public ::testing::Test {
 protected:
  platform::WindowHandle window_in_front() {
    auto window =
        platform::host::create_window(root_.path(), {.pid = 4242, .thread_id = 4243, .process_name = "game.exe"});
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_TRUE(window.has_value());
    EXPECT_TRUE(platform::host::set_foreground_window(root_.path(), *window).has_value());
    return *window;
  }
  // Must be declared before windows_, whose initialiser reads its path; members are initialised in
  // order of declaration.
  platform::host::testing::TempRoot root_;
  std::shared_ptr<platform::WindowManager> windows_ = platform::host::make_window_manager(root_.path());
};

TEST_F(HotkeyLayouts, PhysicalKeysFollowTheForegroundLayout) {
  const auto window = window_in_front();
  // The same letter is bound once by position and once by name; only the first may change with the
  // layout.
  const Hotkey key_y = *parse_hotkey("Ctrl+Shift+KeyY");
  const Hotkey letter_y = *parse_hotkey("Ctrl+Shift+Y");
  auto us = scan_code_to_virtual_key(key_y, foreground_keyboard_layout(*windows_), *windows_);
  ASSERT_TRUE(us.has_value());
  EXPECT_EQ(*us, (ResolvedHotkey{6, 0x59}));

  ASSERT_TRUE(platform::host::set_window_keyboard_layout(root_.path(), window, "00000407").has_value());
  // Read again after the change, because the layout is passed to the resolution as an argument.
  const auto german = foreground_keyboard_layout(*windows_);
  EXPECT_EQ(german, 0x04070407u);
  // The German layout swaps Y and Z: the position of KeyY, scan code 21, now gives Z, 0x5A, and
  // that of KeyZ gives Y, 0x59.
  EXPECT_EQ(scan_code_to_virtual_key(key_y, german, *windows_), (ResolvedHotkey{6, 0x5A}));
  EXPECT_EQ(scan_code_to_virtual_key(*parse_hotkey("Alt+KeyZ"), german, *windows_), (ResolvedHotkey{1, 0x59}));
  // A virtual key is the same in every layout.
  EXPECT_EQ(scan_code_to_virtual_key(letter_y, german, *windows_), (ResolvedHotkey{6, 0x59}));
}

TEST_F(HotkeyLayouts, UnmappedAndNewlyReservedKeysFailAtResolution) {
  window_in_front();
  // A layout this machine has no table for maps nothing.
  ASSERT_TRUE(platform::host::set_default_keyboard_layout(root_.path(), "0000040C").has_value());
  // Parsing succeeds here, since it needs no layout; the failure comes from the mapping alone.
  auto unmapped =
      scan_code_to_virtual_key(*parse_hotkey("Ctrl+Shift+KeyY"), foreground_keyboard_layout(*windows_), *windows_);
  ASSERT_FALSE(unmapped.has_value());
  EXPECT_EQ(unmapped.error().kind, HotkeyError::Kind::UnmappedKey);
  // Super+Slash is Win+"-" on the German layout: reserved once resolved, though the binding parsed.
  auto german = *platform::host::layout_from_id("00000407");
  auto binding = parse_hotkey("Super+Slash");
  ASSERT_TRUE(binding.has_value());
  // The US layout resolves the same binding without an error, which shows that the refusal below
  // comes from the German mapping.
  EXPECT_EQ(scan_code_to_virtual_key(*binding, *platform::host::layout_from_id("00000409"), *windows_),
            (ResolvedHotkey{8, 0xBF}));
  auto reserved = scan_code_to_virtual_key(*binding, german, *windows_);
  ASSERT_FALSE(reserved.has_value());
  EXPECT_EQ(reserved.error().kind, HotkeyError::Kind::ReservedShortcut);
}

TEST_F(HotkeyLayouts, RefusesALayoutIdThatIsNotEightHexDigits) {
  const auto window = window_in_front();
  // One id is too short, one has a letter that is no hex digit, and one is a digit too long.
  for (const std::string_view bad : {"407", "0000040G", "000004071"}) {
    SCOPED_TRACE(bad);
    auto set = platform::host::set_window_keyboard_layout(root_.path(), window, bad);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().code, 87u);
  }
}

}  // namespace
}  // namespace vexa::hotkey
