/*
 * Pins down which registry values the switch and choice settings write, and when they refuse. A
 * test passes a setting id with a state or number, then reads the raw value back from the
 * temporary host, so a changed key, name or encoding shows up here. Refusals are compared by error
 * code, and several tests first show the refusal and then add the missing condition to show the
 * same write succeeding.
 */
#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_shell_settings.h"
#include "src/personalize/bool_settings.h"
#include "src/personalize/choice_settings.h"
#include "src/personalize/customize_error.h"
#include "src/personalize/night_light.h"
#include "src/personalize/tests/registry_fixture.h"

namespace vexa::app::personalize {
namespace {

// Success gives an empty string, so a write that should have been refused shows up as a plain
// mismatch.
std::string code_of(const CustomizeResult& r) { return r ? "" : std::string(customize_error_code(r.error())); }

class BoolSettingsTest : public RegistryFixture {};

TEST_F(BoolSettingsTest, PlainRowsWriteTheirValuesForEachState) {
  struct Case {
    std::string_view id;
    bool enabled;
    std::string_view key, name;
    std::uint32_t want;
  };
  // The stored number often runs against the switch: left alignment on is 0, dark windows on is 0,
  // and AutoPlay off is 1 because the value disables it. The rows share one registry, so the
  // second hiddenFiles row also shows 2 being overwritten by 1.
  const Case cases[] = {
      {"explorer.hiddenFiles", false, kAdvanced, "Hidden", 2},
      {"explorer.hiddenFiles", true, kAdvanced, "Hidden", 1},
      {"explorer.openToThisPc", false, kAdvanced, "LaunchTo", 2},
      {"taskbar.leftAlign", true, kAdvanced, "TaskbarAl", 0},
      {"taskbar.leftAlign", false, kAdvanced, "TaskbarAl", 1},
      {"desktop.recycleBin", true,
       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel",
       "{645FF040-5081-101B-9F08-00AA002F954E}", 0},
      {"look.darkWindows", true, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
       "SystemUsesLightTheme", 0},
      {"system.autoPlay", false, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
       "DisableAutoplay", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.enabled ? " on" : " off"));
    ASSERT_TRUE(write_bool_setting(p_, c.id, c.enabled).has_value());
    // Comparing the optional directly makes a missing value a failed check instead of an invalid
    // dereference.
    EXPECT_EQ(get_dword(c.key, c.name), c.want);
  }
}

TEST_F(BoolSettingsTest, IdsOutsideTheUserTableAreUnknown) {
  // Ids must match exactly, so a capital letter or a trailing space is enough to refuse one.
  // "taskbar.location" is refused too, because it is a choice setting and takes a number.
  for (std::string_view id :
       {"Taskbar.chat", "taskbar.chat ", "start.recommendedSection", "taskbar.location", "privacy.recall", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(code_of(write_bool_setting(p_, id, true)), "unknown_setting");
  }
}

TEST_F(BoolSettingsTest, SeveralWritesStopAtTheFirstFailure) {
  // One switch can stand for several values: turning this off writes 0 under two different keys.
  ASSERT_TRUE(write_bool_setting(p_, "taskbar.resume", false).has_value());
  EXPECT_EQ(get_dword(kAdvanced, "IsEnabled"), 0u);
  EXPECT_EQ(get_dword("Software\\Microsoft\\Windows\\CurrentVersion\\CrossDeviceResume\\Configuration",
                      "IsOneDriveResumeAllowed"),
            0u);
  // Turning peek off writes the Explorer value, inverted to 1, and leaves no readable
  // EnableAeroPeek value behind.
  ASSERT_TRUE(write_bool_setting(p_, "look.peekDesktop", false).has_value());
  EXPECT_EQ(get_dword(kAdvanced, "DisablePreviewDesktop"), 1u);
  EXPECT_FALSE(get_dword("Software\\Microsoft\\Windows\\DWM", "EnableAeroPeek").has_value());
}

TEST_F(BoolSettingsTest, AutoHideNeedsABottomTaskbarOnlyWhenSwitchedOn) {
  // Location 1 is not the bottom, so switching auto-hide on is refused and the app bar state stays
  // as it was. Switching it off is allowed at this location.
  set_dword(kAdvanced, "TaskbarLocation", 1);
  EXPECT_EQ(code_of(write_bool_setting(p_, "taskbar.autoHide", true)), "taskbar_auto_hide_needs_bottom");
  EXPECT_EQ(p_.shell_settings->app_bar_state(), platform::kAppBarAlwaysOnTop);
  EXPECT_TRUE(write_bool_setting(p_, "taskbar.autoHide", false).has_value());

  // Location 3 is the bottom, where auto-hide may be switched on.
  set_dword(kAdvanced, "TaskbarLocation", 3);
  const std::vector<std::uint8_t> settings = {1, 2, 3, 4, 5, 6, 7, 8, 0xF0, 10};
  set(Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects3", "Settings",
      platform::RegistryValue::binary(settings));
  ASSERT_TRUE(write_bool_setting(p_, "taskbar.autoHide", true).has_value());
  EXPECT_EQ(p_.shell_settings->app_bar_state(), platform::kAppBarAlwaysOnTop | platform::kAppBarAutoHide);
  auto written = get("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects3", "Settings");
  ASSERT_TRUE(written.has_value());
  // Only the low bit of byte 8 is expected to be set, turning 0xF0 into 0xF1; the upper bits have
  // to survive.
  EXPECT_EQ(written->bytes[8], 0xF1);
}

TEST_F(BoolSettingsTest, ClassicMenuWritesAnEmptyServerAndRemovesTheWholeKey) {
  constexpr std::string_view kServer =
      "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32";
  EXPECT_TRUE(write_bool_setting(p_, "explorer.classicContextMenu", false).has_value());  // nothing there yet
  ASSERT_TRUE(write_bool_setting(p_, "explorer.classicContextMenu", true).has_value());
  auto server = get(kServer, "");
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->type, platform::reg::kSz);
  // An empty string value is still stored with its UTF-16 terminator, hence two zero bytes and not
  // an empty buffer.
  EXPECT_EQ(server->bytes, (std::vector<std::uint8_t>{0, 0}));
  ASSERT_TRUE(write_bool_setting(p_, "explorer.classicContextMenu", false).has_value());
  // Opens the parent CLSID key, not the InprocServer32 key below it, so removing only the inner
  // key would fail this check. The get helper can't be used, as it does not tell a missing key
  // from a missing value.
  EXPECT_FALSE(registry()
                   .open_key(hive_key(Hive::CurrentUser),
                             "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}",
                             platform::reg::kKeyRead)
                   .has_value());
}

TEST_F(BoolSettingsTest, StartFoldersKeepEachEntryOnceAndDropTheValueWhenEmpty) {
  constexpr std::string_view kStart = "Software\\Microsoft\\Windows\\CurrentVersion\\Start";
  ASSERT_TRUE(write_bool_setting(p_, "start.folders.music", true).has_value());
  // The second write must not add another entry; the value is still one 16-byte GUID afterwards.
  ASSERT_TRUE(write_bool_setting(p_, "start.folders.music", true).has_value());
  auto places = get(kStart, "VisiblePlaces");
  ASSERT_TRUE(places.has_value());
  // B00B0620-7F51-4C32-AA1E-34CC547F7315 in the structure's layout.
  EXPECT_EQ(places->bytes, (std::vector<std::uint8_t>{0x20, 0x06, 0x0B, 0xB0, 0x51, 0x7F, 0x32, 0x4C, 0xAA, 0x1E, 0x34,
                                                      0xCC, 0x54, 0x7F, 0x73, 0x15}));
  ASSERT_TRUE(write_bool_setting(p_, "start.folders.music", false).has_value());
  EXPECT_FALSE(get(kStart, "VisiblePlaces").has_value());
  // The version value stays at 2 even after the list itself has been deleted.
  EXPECT_EQ(get_dword(kStart, "PlacesInitializedVersion"), 2u);
}

TEST_F(BoolSettingsTest, RecycleConfirmNeedsFiveBytesOfShellState) {
  constexpr std::string_view kExplorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
  // Refused when ShellState is absent, and again below when it has four bytes, because the flag
  // lives in the fifth.
  EXPECT_EQ(code_of(write_bool_setting(p_, "explorer.recycleConfirm", true)), "recycle_confirm_unavailable");
  set(Hive::CurrentUser, kExplorer, "ShellState",
      platform::RegistryValue::binary(std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(code_of(write_bool_setting(p_, "explorer.recycleConfirm", true)), "recycle_confirm_unavailable");
  set(Hive::CurrentUser, kExplorer, "ShellState",
      platform::RegistryValue::binary(std::vector<std::uint8_t>{0, 0, 0, 0, 0x25}));
  ASSERT_TRUE(write_bool_setting(p_, "explorer.recycleConfirm", true).has_value());
  // Switching confirmation on clears bit 0x04, so 0x25 becomes 0x21 and the other bits of the byte
  // are kept.
  EXPECT_EQ(get(kExplorer, "ShellState")->bytes[4], 0x21);
}

TEST_F(BoolSettingsTest, StartLayoutRowsNeedTheWindowsFeature) {
  EXPECT_EQ(code_of(write_bool_setting(p_, "start.showPinnedSection", true)), "unsupported_on_this_windows");
  // Set after the platform was built and after a refusal, so the feature state must not be cached
  // from the first attempt.
  ASSERT_TRUE(platform::host::set_shell_feature(root_.path(), 61754985, 2));
  EXPECT_TRUE(write_bool_setting(p_, "start.showPinnedSection", true).has_value());
}

TEST_F(BoolSettingsTest, RegistryFailuresCarryTheirKind) {
  // Makes registry writes fail with system error 5. The result must carry both a code for that
  // kind of failure and a message with the full key path, the value name and the system's text.
  ASSERT_TRUE(platform::host::FaultTable(root_.path()).set("registry", "SetValue", 5));
  auto failed = write_bool_setting(p_, "taskbar.chat", true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(customize_error_code(failed.error()), "access_denied");
  EXPECT_EQ(customize_error_message(failed.error()),
            "could not write Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\TaskbarMn: Access is "
            "denied. (os error 5)");
}

class ChoiceSettingsTest : public RegistryFixture {};

TEST_F(ChoiceSettingsTest, ValuesAreClampedToTheirRange) {
  struct Case {
    std::string_view id;
    std::int32_t value;
    std::string_view key, name;
    std::uint32_t want;
  };
  // Numbers outside the range are moved to the nearest end and not refused: 7 becomes 3 and -1
  // becomes 0 for the search mode, and 9 becomes 2 for combining. The layout mode of 1 is in range
  // and is written as given.
  const Case cases[] = {
      {"taskbar.searchMode", 7, "Software\\Microsoft\\Windows\\CurrentVersion\\Search", "SearchboxTaskbarMode", 3},
      {"taskbar.searchMode", -1, "Software\\Microsoft\\Windows\\CurrentVersion\\Search", "SearchboxTaskbarMode", 0},
      {"taskbar.combineMode", 9, kAdvanced, "TaskbarGlomLevel", 2},
      {"start.layoutMode", 1, kAdvanced, "Start_Layout", 1},
      {"taskbar.taskbarSize", 5, kAdvanced, "TaskbarSi", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(set_choice_setting(p_, c.id, c.value, std::nullopt).has_value());
    EXPECT_EQ(get_dword(c.key, c.name), c.want);
  }
}

TEST_F(ChoiceSettingsTest, ControlPanelViewWritesBothValues) {
  constexpr std::string_view kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ControlPanel";
  // Each row is the view, then the expected StartupPage and AllItemsIconView. View 0 must write
  // both zeros explicitly, since a missing value would not equal 0, and the out-of-range 5 ends up
  // with both set to 1.
  const std::tuple<std::int32_t, std::uint32_t, std::uint32_t> cases[] = {{0, 0, 0}, {1, 1, 0}, {5, 1, 1}};
  for (auto [value, page, icons] : cases) {
    ASSERT_TRUE(set_choice_setting(p_, "desktop.controlPanelView", value, std::nullopt).has_value());
    EXPECT_EQ(get_dword(kKey, "StartupPage"), page) << value;
    EXPECT_EQ(get_dword(kKey, "AllItemsIconView"), icons) << value;
  }
}

TEST_F(ChoiceSettingsTest, LocationNeedsTheCapabilityAndSwitchesAutoHideOff) {
  // With no TaskbarLocation value present, the location counts as unsupported and the write is
  // refused.
  EXPECT_EQ(code_of(set_choice_setting(p_, "taskbar.location", 1, std::nullopt)), "unsupported_on_this_windows");
  set_dword(kAdvanced, "TaskbarLocation", 3);  // an existing value makes the location settable
  set_dword(kAdvanced, "TaskbarSize", 1);
  ASSERT_TRUE(
      platform::host::set_app_bar_state(root_.path(), platform::kAppBarAutoHide | platform::kAppBarAlwaysOnTop));
  // Moving away from the bottom has side effects: TaskbarSize goes from 1 to 0, and the auto-hide
  // flag is dropped while always-on-top stays. This keeps the rule that auto-hide needs a bottom
  // taskbar.
  ASSERT_TRUE(set_choice_setting(p_, "taskbar.location", 2, std::nullopt).has_value());
  EXPECT_EQ(get_dword(kAdvanced, "TaskbarLocation"), 2u);
  EXPECT_EQ(get_dword(kAdvanced, "TaskbarSize"), 0u);
  EXPECT_EQ(p_.shell_settings->app_bar_state(), platform::kAppBarAlwaysOnTop);
}

TEST_F(ChoiceSettingsTest, UnknownIdsAndCaseVariantsAreRefused) {
  // A near miss in case, a bare "power." prefix and a switch id are all unknown here. A plan id is
  // passed as well, yet the misspelt power id is reported as unknown and not as a changed plan.
  for (std::string_view id : {"power.sleepbattery", "power.", "Taskbar.searchMode", "taskbar.autoHide"})
    EXPECT_EQ(code_of(set_choice_setting(p_, id, 1, "x")), "unknown_setting") << id;
}

}  // namespace
}  // namespace vexa::app::personalize
