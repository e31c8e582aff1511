/*
 * Fills the settings records from registry values, plus a few answers from the shell and from
 * helper probes. A group function makes short-lived Reader objects over the platform's registry, a
 * second one where machine-wide policies count, and assigns the record field by field. The choice
 * of Reader predicate is what decides the meaning of an absent value, so a new field needs the
 * predicate whose default fits. Nothing is kept between calls, and the values of one record are
 * read one after another, so a change made meanwhile can show in some fields and not in others.
 */
#include "src/personalize/status_readers.h"

#include <algorithm>

#include "libs/platform/shell_settings.h"
#include "src/personalize/bool_settings.h"
#include "src/personalize/logged_reads.h"
#include "src/personalize/night_light.h"
#include "src/personalize/setting_keys.h"
#include "src/personalize/shell_probes.h"

namespace vexa::app::personalize {
namespace {

using namespace keys;

// Readings of one DWORD, by the rules the status tables name.
class Reader {
 public:
  // The registry is held by reference and must outlive the Reader. The hive is fixed here, so code
  // that weighs a user value against a machine policy needs two Readers.
  Reader(platform::Registry& registry, Hive hive = Hive::CurrentUser) : registry_(registry), hive_(hive) {}
  // The predicates below all read through here, so whatever comes back empty is handled like an
  // absent value.
  std::optional<std::uint32_t> get(std::string_view key, std::string_view name) const {
    return read_registry_value_logged(registry_, hive_, key, name);
  }
  // True unless present and 0.
  bool on_unless_0(std::string_view key, std::string_view name) const { return get(key, name).value_or(1) != 0; }
  // True only when present and not 0.
  bool on_if_set(std::string_view key, std::string_view name) const { return get(key, name).value_or(0) != 0; }
  // True only when present and 0.
  bool on_if_0(std::string_view key, std::string_view name) const {
    // The exact opposite of on_unless_0: an absent value gives false here and true there, and a
    // stored 2 does the same.
    auto v = get(key, name);
    return v && *v == 0;
  }
  // True unless present and 1.
  bool off_if_1(std::string_view key, std::string_view name) const {
    // The opposite of is_1. A stored 2 still counts as on, because nothing but an exact 1 switches
    // the setting off.
    auto v = get(key, name);
    return !(v && *v == 1);
  }
  // True only when present and exactly 1. This is stricter than on_if_set: a stored 2 is false
  // here and true there.
  bool is_1(std::string_view key, std::string_view name) const {
    auto v = get(key, name);
    return v && *v == 1;
  }

 private:
  platform::Registry& registry_;
  Hive hive_;
};

}  // namespace

contract::StartSettings read_start_settings(const platform::Platform& p) {
  Reader r(*p.registry);
  Reader machine(*p.registry, Hive::LocalMachine);
  contract::StartSettings s;
  s.recently_added_apps = r.on_unless_0(kStart, "ShowRecentList");
  s.recommended_files = r.on_unless_0(kAdvancedKey, "Start_TrackDocs");
  s.tips_recommendations = r.on_unless_0(kAdvancedKey, "Start_IrisRecommendations");
  s.most_used_apps = r.on_if_set(kStart, "ShowFrequentList");
  s.account_notifications = r.on_unless_0(kAdvancedKey, "Start_AccountNotifications");
  // A 1 in either hive hides the section. The machine hive is read only when the user's value is
  // not 1.
  s.recommended_section = !(r.is_1(kUserExplorerPolicy, "HideRecommendedSection") ||
                            machine.is_1(kMachineExplorerPolicy, "HideRecommendedSection"));
  // The stored number is passed through, so a stored 7 arrives as 7; menu_size below is limited to
  // 0 to 2 instead.
  s.all_apps_view_mode = static_cast<std::int32_t>(r.get(kStart, "AllAppsViewMode").value_or(0));
  s.phone_link = r.on_unless_0(kPhoneLink, "IsEnabled");
  s.layout_mode = static_cast<std::int32_t>(r.get(kAdvancedKey, "Start_Layout").value_or(0));
  s.show_all_pins = r.on_if_set(kStart, "ShowAllPinsList");
  // Absent and out-of-range values both become 0: 2 stays 2, while 3 gives 0. The comparison is
  // made on the unsigned value, before the cast, so a huge DWORD cannot slip through as a negative
  // number.
  const auto size = r.get(kStart, "StartMenuSize").value_or(0);
  s.menu_size = static_cast<std::int32_t>(size < 3 ? size : 0);
  s.layout_options_supported = windows_feature_enabled(p, kStartLayoutFeature);
  s.show_pinned_section = r.on_unless_0(kStart, "ShowPinnedSection");
  s.show_recent_section = r.on_unless_0(kStart, "ShowRecentSection");
  s.show_all_apps_section = r.on_unless_0(kStart, "ShowAllAppsSection");
  s.hide_user_info = r.on_if_set(kStart, "HideUserInformation");

  // One binary value lists the visible folders as 16-byte GUIDs. Without it the list is empty, and
  // every folder field below comes out false.
  auto places = read_raw_value_logged(*p.registry, Hive::CurrentUser, kStart, "VisiblePlaces");
  const auto entries = places ? visible_places_entries(places->bytes) : std::vector<std::array<std::uint8_t, 16>>{};
  // Goes from the id to the folder's GUID, then to its 16 bytes, and looks for those among the
  // entries. An id that start_folders() does not list gives false without any notice, so the ids
  // used below must match that table exactly.
  auto has = [&](std::string_view id) {
    for (const auto& folder : start_folders())
      if (folder.id == id) {
        // The conversion can yield nothing, so it is tested before being dereferenced; such a
        // folder reads as not shown.
        auto bytes = guid_bytes(folder.guid);
        return bytes && std::find(entries.begin(), entries.end(), *bytes) != entries.end();
      }
    return false;
  };
  s.folders.settings = has("start.folders.settings");
  s.folders.file_explorer = has("start.folders.fileExplorer");
  s.folders.documents = has("start.folders.documents");
  s.folders.downloads = has("start.folders.downloads");
  s.folders.music = has("start.folders.music");
  s.folders.pictures = has("start.folders.pictures");
  s.folders.videos = has("start.folders.videos");
  s.folders.network = has("start.folders.network");
  s.folders.personal = has("start.folders.personal");
  return s;
}

contract::TaskbarSettings read_taskbar_settings(const platform::Platform& p) {
  Reader r(*p.registry);
  Reader machine(*p.registry, Hive::LocalMachine);
  contract::TaskbarSettings t;
  // Only a stored 0 means left; an absent value gives false.
  t.left_align = r.on_if_0(kAdvancedKey, "TaskbarAl");
  // Absent means 2 here, whereas the other numeric modes in this file mostly fall back to 0.
  t.search_mode = static_cast<std::int32_t>(r.get(kSearch, "SearchboxTaskbarMode").value_or(2));
  t.task_view = r.on_unless_0(kAdvancedKey, "ShowTaskViewButton");
  // Either policy overrides the user's own switch, but only when it is present and 0. With
  // AllowNewsAndInterests 0 and TaskbarDa 1 the result is false; with all three absent it is true.
  t.widgets = !r.on_if_0("Software\\Policies\\Microsoft\\Windows\\Windows Feeds", "EnableFeeds") &&
              !machine.on_if_0("SOFTWARE\\Policies\\Microsoft\\Dsh", "AllowNewsAndInterests") &&
              r.on_unless_0(kAdvancedKey, "TaskbarDa");
  t.copilot = r.on_unless_0(kAdvancedKey, "ShowCopilotButton");
  t.chat = r.on_unless_0(kAdvancedKey, "TaskbarMn");
  t.badges = r.on_unless_0(kAdvancedKey, "TaskbarBadges");
  t.seconds_in_clock = r.on_if_set(kAdvancedKey, "ShowSecondsInSystemClock");
  t.end_task = r.on_if_set(kDeveloperSettings, "TaskbarEndTask");
  t.search_highlights = r.on_unless_0(kSearchSettings, "IsDynamicSearchBoxEnabled");
  t.combine_mode = static_cast<std::int32_t>(r.get(kAdvancedKey, "TaskbarGlomLevel").value_or(0));
  t.flashing = r.on_unless_0(kAdvancedKey, "TaskbarFlashing");
  t.show_desktop_corner = r.on_unless_0(kAdvancedKey, "TaskbarSd");
  t.all_displays = r.on_if_set(kAdvancedKey, "MMTaskbarEnabled");
  t.last_active_click = r.on_if_set(kAdvancedKey, "LastActiveClick");
  t.clock_in_notification_center = r.on_if_set(kAdvancedKey, "ShowClockInNotificationCenter");
  t.auto_hide = taskbar_auto_hide_enabled(p);
  // Asked once and used twice, for the source of the size and for the reported flag, so the two
  // agree within one record.
  const bool location_supported = taskbar_location_supported(p);
  // Read ahead of the branch because both the size rule and the location field need it.
  const auto location = r.get(kAdvancedKey, "TaskbarLocation");
  if (!location_supported) {
    // Without location support the size comes from a different value name and is passed through
    // unchanged, with 1 when absent.
    t.taskbar_size = static_cast<std::int32_t>(r.get(kAdvancedKey, "TaskbarSi").value_or(1));
  } else {
    // Locations 0 and 2 count as not horizontal; an absent location counts as horizontal.
    const bool horizontal = !location || (*location != 0 && *location != 2);
    const auto size = r.get(kAdvancedKey, "TaskbarSize");
    // The whole chain of conditions is the test of the conditional. Size 0 needs TaskbarSize 1 and
    // a horizontal bar: TaskbarSize 1 with location 0 gives 1, and with location 3 or none it
    // gives 0.
    t.taskbar_size = size && *size == 1 && horizontal ? 0 : 1;
  }
  t.share_any_window = r.on_unless_0(kAdvancedKey, "TaskbarSn");
  // Either value is enough, and the second is read only when the first is absent or 0.
  t.search_hover = r.on_if_set(kAdvancedKey, "TaskbarSh") || r.on_if_set(kFeedsDsb, "OpenOnHover");
  // Each of the two values can switch this off by being 0; with both absent the field is true.
  t.resume = !r.on_if_0(kAdvancedKey, "IsEnabled") && !r.on_if_0(kResume, "IsResumeAllowed");
  // 0 to 2 pass through; absent and anything from 3 up become 3, so the field stays within 0 to 3.
  t.location = static_cast<std::int32_t>(location && *location < 3 ? *location : 3);
  t.location_supported = location_supported;
  const auto icons = r.get(kAdvancedKey, "IconSizePreference");
  // 0 and 1 pass through; absent and anything larger become 2.
  t.smaller_icons = static_cast<std::int32_t>(icons && *icons < 2 ? *icons : 2);
  return t;
}

contract::ExplorerSettings read_explorer_settings(const platform::Platform& p) {
  Reader r(*p.registry);
  contract::ExplorerSettings e;
  // Needs an exact 1: Explorer stores 2 when hidden files are not shown, and on_if_set would
  // report that as on.
  e.hidden_files = r.is_1(kAdvancedKey, "Hidden");
  e.compact_view = r.on_if_set(kAdvancedKey, "UseCompactMode");
  // Also an exact match, since LaunchTo can hold other nonzero values for other start pages.
  e.open_to_this_pc = r.is_1(kAdvancedKey, "LaunchTo");
  e.classic_context_menu = classic_menu_active(*p.registry, hive_key(Hive::CurrentUser));
  e.show_home = r.on_unless_0(kHomePin, "System.IsPinnedToNameSpaceTree");
  e.show_gallery = r.on_unless_0(kGalleryPin, "System.IsPinnedToNameSpaceTree");
  e.sync_provider_ads = r.on_unless_0(kAdvancedKey, "ShowSyncProviderNotifications");
  e.detailed_copy_dialog = r.on_if_set(kOperationStatus, "EnthusiastMode");
  e.restore_folder_windows = r.on_if_set(kAdvancedKey, "PersistBrowsers");
  // Tests presence alone: any template text that can be read, whatever it says, turns the field
  // off.
  e.shortcut_suffix =
      !read_registry_text_logged(*p.registry, Hive::CurrentUser, kNamingTemplates, "ShortcutNameTemplate").has_value();
  e.show_all_folders = r.on_if_set(kAdvancedKey, "NavPaneShowAllFolders");
  e.show_thumbnails = r.off_if_1(kAdvancedKey, "IconsOnly");
  auto shell_state = read_raw_value_logged(*p.registry, Hive::CurrentUser, kExplorerRoot, "ShellState");
  // The bit is inverted: set means no confirmation. A fifth byte of 0x24 gives false and 0x20
  // gives true. The length check must come before the index; a missing or shorter value gives
  // false.
  e.recycle_confirm = shell_state && shell_state->bytes.size() >= 5 && (shell_state->bytes[4] & 0x04) == 0;
  // An empty optional compares unequal to the text, so discovery counts as on when the value is
  // absent.
  e.folder_type_discovery =
      read_registry_text_logged(*p.registry, Hive::CurrentUser, kFolderBags, "FolderType") != "NotSpecified";
  return e;
}

contract::LookSettings read_look_settings(const platform::Platform& p) {
  Reader r(*p.registry);
  contract::LookSettings l;
  l.dark_windows = r.on_if_0(kPersonalize, "SystemUsesLightTheme");
  l.dark_apps = r.on_if_0(kPersonalize, "AppsUseLightTheme");
  l.transparency = r.on_unless_0(kPersonalize, "EnableTransparency");
  l.accent_on_start_and_taskbar = r.on_if_set(kPersonalize, "ColorPrevalence");
  l.always_show_scrollbars = r.on_if_0("Control Panel\\Accessibility", "DynamicScrollbars");
  // A platform without shell_settings is given an error result, so it takes the same registry
  // fallback as a failed query. In that fallback an absent MinAnimate differs from "0" and counts
  // as on.
  auto animations = p.shell_settings ? p.shell_settings->window_animations()
                                     : platform::WinResult<bool>(std::unexpected(platform::WinError{120}));
  if (animations)
    l.window_animations = *animations;
  else
    l.window_animations = read_registry_text_logged(*p.registry, Hive::CurrentUser,
                                                    "Control Panel\\Desktop\\WindowMetrics", "MinAnimate") != "0";
  // Either value can switch peeking off, DisablePreviewDesktop by being 1 and EnableAeroPeek by
  // being 0; with both absent it is on.
  l.peek_desktop = !r.is_1(kAdvancedKey, "DisablePreviewDesktop") && r.on_unless_0(kDwm, "EnableAeroPeek");
  l.accent_on_title_bars = r.on_if_set(kDwm, "ColorPrevalence");
  return l;
}

contract::DesktopSettings read_desktop_settings(const platform::Platform& p) {
  Reader r(*p.registry);
  contract::DesktopSettings d;
  // The values named by class id are hide flags, so 0 means the icon is shown. An absent flag
  // counts as hidden for this icon and the others read with on_if_0.
  d.this_pc = r.on_if_0(kNewStartPanel, "{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  d.user_files = r.on_if_0(kNewStartPanel, "{59031a47-3f72-44a7-89c5-5595fe6b30ee}");
  d.network = r.on_if_0(kNewStartPanel, "{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}");
  // The recycle bin differs: an absent flag counts as shown, as on a default Windows desktop.
  d.recycle_bin = r.off_if_1(kNewStartPanel, "{645FF040-5081-101B-9F08-00AA002F954E}");
  d.control_panel = r.on_if_0(kNewStartPanel, "{5399E694-6B3D-4FFA-8A24-00D351B7F3B7}");
  d.god_mode = god_mode_present(p);
  d.show_desktop_icons = r.off_if_1(kAdvancedKey, "HideIcons");
  // With StartupPage absent or 0 the field keeps the record's own initial value. Otherwise
  // AllItemsIconView 1 gives 2, and anything else, absent included, gives 1.
  if (r.on_if_set(kControlPanel, "StartupPage"))
    d.control_panel_view = r.is_1(kControlPanel, "AllItemsIconView") ? 2 : 1;
  return d;
}

contract::DisplaySettings read_display_settings(const platform::Platform& p) {
  Reader r(*p.registry);
  contract::DisplaySettings d;
  d.remember_window_locations = r.off_if_1("Control Panel\\Desktop", "RestorePreviousStateRecalcBehavior");
  d.minimize_on_disconnect = r.off_if_1("Control Panel\\Desktop", "MonitorRemovalRecalcBehavior");
  d.ease_cursor_movement = r.on_unless_0("Control Panel\\Cursors", "CursorDeadzoneJumpingSetting");
  d.night_light = read_night_light_on(*p.registry);
  d.night_light_strength = read_night_light_strength(*p.registry);
  return d;
}

contract::MultitaskingSettings read_multitasking_settings(const platform::Platform& p) {
  Reader r(*p.registry);
  contract::MultitaskingSettings m;
  // The same scheme as window_animations: the shell's answer wins, and the registry text counts
  // only when there is none, with any text but "0" meaning on.
  auto arranging = p.shell_settings ? p.shell_settings->window_arranging()
                                    : platform::WinResult<bool>(std::unexpected(platform::WinError{120}));
  if (arranging)
    m.snap_windows = *arranging;
  else
    m.snap_windows = read_registry_text_logged(*p.registry, Hive::CurrentUser, "Control Panel\\Desktop",
                                               "WindowArrangementActive") != "0";
  m.snap_layouts_flyout = r.on_unless_0(kAdvancedKey, "EnableSnapAssistFlyout");
  m.snap_layouts_at_top = r.on_unless_0(kAdvancedKey, "EnableSnapBar");
  m.snap_assist = r.on_unless_0(kAdvancedKey, "SnapAssist");
  m.joint_resize = r.on_unless_0(kAdvancedKey, "JointResize");
  // The stored flag forbids shaking, so 0 means on. An absent flag gives false.
  m.title_bar_shake = r.on_if_0(kAdvancedKey, "DisallowShaking");
  // An AltTabSettings of 1 overrides the filter, which is then not read at all.
  if (r.is_1(kExplorerRoot, "AltTabSettings")) {
    m.alt_tab_mode = 3;
  } else {
    const auto filter = r.get(kAdvancedKey, "MultiTaskingAltTabFilter");
    // Read the nested conditionals from left to right: absent gives 2, 0 to 3 stay as they are, 4
    // becomes 3, and 5 or more gives 2. The mode therefore stays within 0 to 3.
    m.alt_tab_mode = !filter ? 2 : *filter < 4 ? static_cast<std::int32_t>(*filter) : *filter == 4 ? 3 : 2;
  }
  return m;
}

contract::LockScreenSettings read_lock_screen_settings(const platform::Platform& p) {
  Reader r(*p.registry);
  contract::LockScreenSettings l;
  l.fun_facts = r.on_unless_0(kContentDelivery, "RotatingLockScreenOverlayEnabled");
  l.spotlight = r.on_unless_0(kContentDelivery, "RotatingLockScreenEnabled");
  // Absence means off here, while the two fields above take it as on.
  l.widgets = r.on_if_set("Software\\Microsoft\\Windows\\CurrentVersion\\Lock Screen", "LockScreenWidgetsEnabled");
  return l;
}

contract::SuggestionsSettings read_suggestions_settings(const platform::Platform& p) {
  Reader r(*p.registry);
  Reader machine(*p.registry, Hive::LocalMachine);
  contract::SuggestionsSettings s;
  s.suggested_content_in_settings = r.on_unless_0(kContentDelivery, "SubscribedContent-338393Enabled");
  // A 1 in either hive turns suggestions off; other stored values have no effect.
  s.web_search_suggestions = !r.is_1(kUserExplorerPolicy, "DisableSearchBoxSuggestions") &&
                             !machine.is_1(kMachineExplorerPolicy, "DisableSearchBoxSuggestions");
  s.settings_home = !settings_home_hidden_by_policy(*p.registry);
  s.desktop_spotlight =
      !r.is_1("Software\\Policies\\Microsoft\\Windows\\CloudContent", "DisableSpotlightCollectionOnDesktop");
  s.welcome_experience = r.on_unless_0(kContentDelivery, "SubscribedContent-310093Enabled");
  return s;
}

contract::SystemSettings read_system_settings(const platform::Platform& p) {
  Reader r(*p.registry);
  Reader machine(*p.registry, Hive::LocalMachine);
  contract::SystemSettings s;
  s.clipboard_history = r.on_if_set("Software\\Microsoft\\Clipboard", "EnableClipboardHistory");
  s.auto_play =
      r.off_if_1("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers", "DisableAutoplay");
  constexpr std::string_view kUpdatePolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
  // Both conditions are needed, and the period must be exactly 365: a policy of 30 days reads as
  // false. An empty optional compares unequal to 365u, so an absent period gives false too.
  s.delay_feature_updates = machine.is_1(kUpdatePolicy, "DeferFeatureUpdates") &&
                            machine.get(kUpdatePolicy, "DeferFeatureUpdatesPeriodInDays") == 365u;
  s.block_auto_restart =
      machine.is_1("SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU", "NoAutoRebootWithLoggedOnUsers");
  // The condition tests presence, not the number. A policy of 0 therefore decides as well: it
  // gives false even when the user's own value is 1, which is then not read.
  if (auto policy = machine.get("SOFTWARE\\Policies\\Microsoft\\Windows\\StorageSense", "AllowStorageSenseGlobal"))
    s.storage_sense = *policy != 0;
  else
    s.storage_sense =
        r.on_if_set("Software\\Microsoft\\Windows\\CurrentVersion\\StorageSense\\Parameters\\StoragePolicy", "01");
  return s;
}

// Starts from on and lets any one of five machine-wide values veto it; the remaining reads are
// skipped after the first veto. With none of them stored the result is true. The comparison with
// "Deny" is exact, including case.
bool read_location_services(platform::Registry& registry) {
  if (read_registry_text_logged(
          registry, Hive::LocalMachine,
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location",
          "Value") == "Deny")
    return false;
  Reader machine(registry, Hive::LocalMachine);
  constexpr std::string_view kPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\LocationAndSensors";
  for (auto name : {"DisableLocation", "DisableLocationScripting", "DisableWindowsLocationProvider"})
    if (machine.is_1(kPolicy, name)) return false;
  return !machine.on_if_0(
      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Sensor\\Overrides\\{BFA794E4-F964-4FDB-90F6-51056BFE4B44}",
      "SensorPermissionState");
}

bool read_recall_setting(platform::Registry& registry) {
  constexpr std::string_view kPolicy = "Software\\Policies\\Microsoft\\Windows\\WindowsAI";
  Reader machine(registry, Hive::LocalMachine);
  Reader user(registry);
  // Any of the four combinations of hive and name holding 1 turns the setting off.
  for (const Reader* r : {&machine, &user})
    for (auto name : {"DisableAIDataAnalysis", "DisableClickToDo"})
      if (r->is_1(kPolicy, name)) return false;
  // The last veto comes from the machine hive alone, and an absent value allows the feature.
  return !machine.on_if_0(kPolicy, "AllowRecallEnablement");
}

contract::PrivacySettings read_privacy_settings(const platform::Platform& p) {
  contract::PrivacySettings s;
  s.location_services = read_location_services(*p.registry);
  s.recall = read_recall_setting(*p.registry);
  return s;
}

}  // namespace vexa::app::personalize
