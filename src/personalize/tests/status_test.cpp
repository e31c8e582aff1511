/*
 * Checks how registry values and shell state become settings records, and how display ids are
 * parsed and printed. The tests on RegistryFixture put values in place first, then hand p_ to a
 * read_* function and compare the returned fields. The display id test needs neither the fixture
 * nor a registry.
 */
#include <gtest/gtest.h>

#include "libs/platform/host/host_shell_settings.h"
#include "src/personalize/display_list.h"
#include "src/personalize/status_readers.h"
#include "src/personalize/tests/registry_fixture.h"

namespace vexa::app::personalize {
namespace {

class StatusReadersTest : public RegistryFixture {};

// Nothing is written beforehand, so every expected field here is the fallback a reader supplies
// for an absent value.
TEST_F(StatusReadersTest, AnEmptyRegistryGivesTheDefaults) {
  const auto start = read_start_settings(p_);
  EXPECT_TRUE(start.recently_added_apps && start.recommended_files && start.recommended_section && start.phone_link);
  EXPECT_FALSE(start.most_used_apps || start.show_all_pins || start.hide_user_info || start.folders.music);
  EXPECT_EQ(start.menu_size, 0);
  EXPECT_FALSE(start.layout_options_supported);

  const auto taskbar = read_taskbar_settings(p_);
  // These fallbacks are not zero, so a merely zero-initialised record would fail. read_defaults in
  // windows_commands.cpp repeats the same 2, 3, 1 and 2, and 47 for the night light strength;
  // change both together.
  EXPECT_EQ(taskbar.search_mode, 2);
  EXPECT_EQ(taskbar.location, 3);
  EXPECT_EQ(taskbar.taskbar_size, 1);
  EXPECT_EQ(taskbar.smaller_icons, 2);
  EXPECT_TRUE(taskbar.widgets && taskbar.task_view && taskbar.resume);
  EXPECT_FALSE(taskbar.left_align || taskbar.auto_hide || taskbar.search_hover || taskbar.location_supported);

  const auto look = read_look_settings(p_);
  EXPECT_TRUE(look.transparency && look.window_animations && look.peek_desktop);
  EXPECT_FALSE(look.dark_windows || look.dark_apps || look.accent_on_title_bars);

  const auto multitasking = read_multitasking_settings(p_);
  EXPECT_EQ(multitasking.alt_tab_mode, 2);
  EXPECT_FALSE(multitasking.title_bar_shake);

  const auto lock = read_lock_screen_settings(p_);
  EXPECT_TRUE(lock.fun_facts && lock.spotlight);
  EXPECT_FALSE(lock.widgets);
  const auto display = read_display_settings(p_);
  EXPECT_EQ(display.night_light_strength, 47);
  EXPECT_FALSE(display.night_light);
  EXPECT_TRUE(read_privacy_settings(p_).location_services);
  EXPECT_TRUE(read_suggestions_settings(p_).settings_home);
}

TEST_F(StatusReadersTest, ValuesFollowTheirReadingRules) {
  // A menu size of 5 is not passed through: it reads as 0, the same as an absent value.
  set_dword("Software\\Microsoft\\Windows\\CurrentVersion\\Start", "StartMenuSize", 5);
  set_dword(kAdvanced, "TaskbarLocation", 4);
  set_dword(kAdvanced, "TaskbarAl", 0);
  set_dword(kAdvanced, "MultiTaskingAltTabFilter", 4);
  set_dword("SOFTWARE\\Policies\\Microsoft\\Windows\\Explorer", "HideRecommendedSection", 1, Hive::LocalMachine);
  // The two widget values disagree on purpose: the policy's 0 must win over the user's TaskbarDa
  // of 1.
  set_dword("Software\\Policies\\Microsoft\\Windows\\Windows Feeds", "EnableFeeds", 0);
  set_dword(kAdvanced, "TaskbarDa", 1);
  set_dword(kAdvanced, "Hidden", 1);
  EXPECT_EQ(read_start_settings(p_).menu_size, 0);
  EXPECT_FALSE(read_start_settings(p_).recommended_section);
  const auto taskbar = read_taskbar_settings(p_);
  EXPECT_EQ(taskbar.location, 3);
  EXPECT_TRUE(taskbar.left_align);
  EXPECT_FALSE(taskbar.widgets);
  EXPECT_TRUE(taskbar.location_supported);  // a TaskbarLocation value exists
  // The stored 4 gives 3, while an absent value gives 2, so this is not the plain fallback.
  EXPECT_EQ(read_multitasking_settings(p_).alt_tab_mode, 3);
  EXPECT_TRUE(read_explorer_settings(p_).hidden_files);
}

// The string "0" must not pass for the number 0 that means left aligned, nor 0x80000001 for the 1
// that shows hidden files.
TEST_F(StatusReadersTest, OddValuesReadAsAbsent) {
  set(Hive::CurrentUser, kAdvanced, "TaskbarAl", platform::RegistryValue::string("0"));
  set(Hive::CurrentUser, kAdvanced, "Hidden", platform::RegistryValue::dword(0x80000001u));
  set(Hive::CurrentUser, kAdvanced, "LaunchTo", platform::RegistryValue{platform::reg::kDwordBigEndian, {0, 0, 0, 1}});
  EXPECT_FALSE(read_taskbar_settings(p_).left_align);
  EXPECT_FALSE(read_explorer_settings(p_).hidden_files);
  EXPECT_TRUE(read_explorer_settings(p_).open_to_this_pc);
}

// These two fields come from the shell's own state, so the test changes that state and writes no
// registry value.
TEST_F(StatusReadersTest, ShellStateComesFromTheShell) {
  ASSERT_TRUE(platform::host::set_app_bar_state(root_.path(), platform::kAppBarAutoHide));
  EXPECT_TRUE(read_taskbar_settings(p_).auto_hide);
  ASSERT_TRUE(p_.shell_settings->set_window_animations(false).has_value());
  EXPECT_FALSE(read_look_settings(p_).window_animations);
}

TEST(DisplayIdTest, ParsesThreeNumbersAndRefusesOtherForms) {
  // The first number is signed and the other two are unsigned 32-bit; 4294967295 is the largest
  // that fits.
  EXPECT_EQ(parse_display_id("-1:4294967295:7").value(), (DisplayId{-1, 4294967295u, 7}));
  EXPECT_EQ(parse_display_id("+5:+6:+7").value(), (DisplayId{5, 6, 7}));
  // The refused forms cover too few and too many parts, an empty part, a minus sign outside the
  // first number, an inner space, empty text, and 4294967296, one past the 32-bit range.
  for (std::string_view bad : {"1:2", "1:2:3:4", ":2:3", "1:-2:3", "1: 2:3", "", "1:2:4294967296"}) {
    SCOPED_TRACE(bad);
    auto parsed = parse_display_id(bad);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(customize_error_code(parsed.error()), "unknown_display");
  }
  EXPECT_EQ(display_id_text({-1, 4294967295u, 7}), "-1:4294967295:7");
}

}  // namespace
}  // namespace vexa::app::personalize
