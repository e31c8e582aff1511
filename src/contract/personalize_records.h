/*
 * Declares the records behind the personalise page and how each maps to JSON keys. Most records
 * carry a static template `fields` that hands every key and member to a visitor in output order,
 * so the writers need no code per record. `WindowsCustomizeStatus` and `WindowsCustomizeSections`
 * collect the same section types, the first with all of them present, the second with each one
 * optional. Neither has `fields`, nor does `Monitors`: their layout is set by hand in the writers,
 * which have to be changed together with them.
 */
#pragma once
// The personalise page's records: the Windows shell settings by section, the status record
// (`get_windows_customize_status`, `get_windows_customize_defaults`), the sections record
// (`get_windows_customize_sections`), the section names the front-end asks by, the
// picture-in-picture window candidate and the native window visibility. Members are camelCase and
// always written in the listed order; only the six power time-outs and `monitorsError` are ever
// null. Each record lists its members once in `fields`, which the one writer walks.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract {

// Sits inside `StartSettings` and is written there as a nested object under "folders".
struct StartFolders {
  bool settings = false, file_explorer = false, documents = false, downloads = false, music = false, pictures = false,
       videos = false, network = false, personal = false;
  // `V` is whatever can be called with a key and a member. `Self` is deduced, so a const record
  // passes const members and a mutable one would pass members the visitor can change.
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    // These strings are the names the front-end sees, so renaming a C++ member leaves the output
    // alone, while changing a key here changes the record's form.
    v("settings", r.settings);
    v("fileExplorer", r.file_explorer);
    v("documents", r.documents);
    v("downloads", r.downloads);
    v("music", r.music);
    v("pictures", r.pictures);
    v("videos", r.videos);
    v("network", r.network);
    v("personal", r.personal);
  }
};

// The mode and size members are plain numbers passed on without a range check. Their default 0
// looks the same in the output as a 0 that was read.
struct StartSettings {
  bool recently_added_apps = false, recommended_files = false, tips_recommendations = false, most_used_apps = false,
       account_notifications = false, recommended_section = false;
  std::int32_t all_apps_view_mode = 0;
  bool phone_link = false;
  std::int32_t layout_mode = 0;
  bool show_all_pins = false;
  std::int32_t menu_size = 0;
  // `layout_options_supported` only informs the receiver: the layout members are written whether
  // it is true or false.
  bool layout_options_supported = false, show_pinned_section = false, show_recent_section = false,
       show_all_apps_section = false, hide_user_info = false;
  StartFolders folders;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("recentlyAddedApps", r.recently_added_apps);
    v("recommendedFiles", r.recommended_files);
    v("tipsRecommendations", r.tips_recommendations);
    v("mostUsedApps", r.most_used_apps);
    v("accountNotifications", r.account_notifications);
    v("recommendedSection", r.recommended_section);
    v("allAppsViewMode", r.all_apps_view_mode);
    v("phoneLink", r.phone_link);
    v("layoutMode", r.layout_mode);
    v("showAllPins", r.show_all_pins);
    v("menuSize", r.menu_size);
    v("layoutOptionsSupported", r.layout_options_supported);
    v("showPinnedSection", r.show_pinned_section);
    v("showRecentSection", r.show_recent_section);
    v("showAllAppsSection", r.show_all_apps_section);
    v("hideUserInfo", r.hide_user_info);
    // Passing a record as a member works because its type is a class with its own `fields`; the
    // visitor then writes it as an object.
    v("folders", r.folders);
  }
};

// Adding a setting takes two steps, the member and its line in `fields`. With the second forgotten
// the code still compiles, and the setting is simply missing from the JSON.
struct TaskbarSettings {
  bool left_align = false;
  std::int32_t search_mode = 0;
  bool task_view = false, widgets = false, copilot = false, chat = false, badges = false, seconds_in_clock = false,
       end_task = false, search_highlights = false;
  std::int32_t combine_mode = 0;
  bool flashing = false, show_desktop_corner = false, all_displays = false, last_active_click = false,
       clock_in_notification_center = false, auto_hide = false;
  std::int32_t taskbar_size = 0;
  bool share_any_window = false, search_hover = false, resume = false;
  std::int32_t location = 0;
  // `location` is written even when this is false, so a receiver needs the flag to tell whether
  // the number means anything.
  bool location_supported = false;
  std::int32_t smaller_icons = 0;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("leftAlign", r.left_align);
    v("searchMode", r.search_mode);
    v("taskView", r.task_view);
    v("widgets", r.widgets);
    v("copilot", r.copilot);
    v("chat", r.chat);
    v("badges", r.badges);
    v("secondsInClock", r.seconds_in_clock);
    v("endTask", r.end_task);
    v("searchHighlights", r.search_highlights);
    v("combineMode", r.combine_mode);
    v("flashing", r.flashing);
    v("showDesktopCorner", r.show_desktop_corner);
    v("allDisplays", r.all_displays);
    v("lastActiveClick", r.last_active_click);
    v("clockInNotificationCenter", r.clock_in_notification_center);
    v("autoHide", r.auto_hide);
    v("taskbarSize", r.taskbar_size);
    v("shareAnyWindow", r.share_any_window);
    v("searchHover", r.search_hover);
    v("resume", r.resume);
    v("location", r.location);
    v("locationSupported", r.location_supported);
    v("smallerIcons", r.smaller_icons);
  }
};

// All members are bool, so a key paired with the wrong member still compiles. Check each line of
// `fields` by name when editing.
struct ExplorerSettings {
  bool hidden_files = false, compact_view = false, open_to_this_pc = false, classic_context_menu = false,
       show_home = false, show_gallery = false, sync_provider_ads = false, detailed_copy_dialog = false,
       restore_folder_windows = false, shortcut_suffix = false, show_all_folders = false, show_thumbnails = false,
       recycle_confirm = false, folder_type_discovery = false;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("hiddenFiles", r.hidden_files);
    v("compactView", r.compact_view);
    v("openToThisPc", r.open_to_this_pc);
    v("classicContextMenu", r.classic_context_menu);
    v("showHome", r.show_home);
    v("showGallery", r.show_gallery);
    v("syncProviderAds", r.sync_provider_ads);
    v("detailedCopyDialog", r.detailed_copy_dialog);
    v("restoreFolderWindows", r.restore_folder_windows);
    v("shortcutSuffix", r.shortcut_suffix);
    v("showAllFolders", r.show_all_folders);
    v("showThumbnails", r.show_thumbnails);
    v("recycleConfirm", r.recycle_confirm);
    v("folderTypeDiscovery", r.folder_type_discovery);
  }
};

// The order of the lines in `fields` alone decides the output order; the declaration order has no
// part in it.
struct LookSettings {
  bool dark_windows = false, dark_apps = false, transparency = false, accent_on_start_and_taskbar = false,
       always_show_scrollbars = false, window_animations = false, peek_desktop = false, accent_on_title_bars = false;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("darkWindows", r.dark_windows);
    v("darkApps", r.dark_apps);
    v("transparency", r.transparency);
    v("accentOnStartAndTaskbar", r.accent_on_start_and_taskbar);
    v("alwaysShowScrollbars", r.always_show_scrollbars);
    v("windowAnimations", r.window_animations);
    v("peekDesktop", r.peek_desktop);
    v("accentOnTitleBars", r.accent_on_title_bars);
  }
};

// "network" is also a key in `StartFolders`. The two do not clash because each record is written
// as its own object.
struct DesktopSettings {
  bool this_pc = false, user_files = false, network = false, recycle_bin = false, control_panel = false,
       god_mode = false, show_desktop_icons = false;
  // The one number among the flags; the signed overload of the writer takes it.
  std::int32_t control_panel_view = 0;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("thisPc", r.this_pc);
    v("userFiles", r.user_files);
    v("network", r.network);
    v("recycleBin", r.recycle_bin);
    v("controlPanel", r.control_panel);
    v("godMode", r.god_mode);
    v("showDesktopIcons", r.show_desktop_icons);
    v("controlPanelView", r.control_panel_view);
  }
};

// Snap options and title bar shake are independent flags here: nothing ties, say, `snap_assist` to
// `snap_windows`, and each is written as it stands.
struct MultitaskingSettings {
  bool snap_windows = false, snap_layouts_flyout = false, snap_layouts_at_top = false, snap_assist = false,
       joint_resize = false, title_bar_shake = false;
  // A mode number rather than a flag, passed through unchanged.
  std::int32_t alt_tab_mode = 0;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("snapWindows", r.snap_windows);
    v("snapLayoutsFlyout", r.snap_layouts_flyout);
    v("snapLayoutsAtTop", r.snap_layouts_at_top);
    v("snapAssist", r.snap_assist);
    v("jointResize", r.joint_resize);
    v("titleBarShake", r.title_bar_shake);
    v("altTabMode", r.alt_tab_mode);
  }
};

// `widgets` here is separate from the taskbar's: the status record holds them as "lockScreen" /
// "widgets" and "taskbar" / "widgets".
struct LockScreenSettings {
  bool fun_facts = false, spotlight = false, widgets = false;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("funFacts", r.fun_facts);
    v("spotlight", r.spotlight);
    v("widgets", r.widgets);
  }
};

// A default-constructed record is complete and valid, with every flag false, so a value that was
// never filled in cannot be told from one read as false.
struct SuggestionsSettings {
  bool suggested_content_in_settings = false, web_search_suggestions = false, settings_home = false,
       desktop_spotlight = false, welcome_experience = false;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("suggestedContentInSettings", r.suggested_content_in_settings);
    v("webSearchSuggestions", r.web_search_suggestions);
    v("settingsHome", r.settings_home);
    v("desktopSpotlight", r.desktop_spotlight);
    v("welcomeExperience", r.welcome_experience);
  }
};

// Written even with both flags false, as {"locationServices":false,"recall":false} in compact
// style.
struct PrivacySettings {
  bool location_services = false, recall = false;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("locationServices", r.location_services);
    v("recall", r.recall);
  }
};

// A flag added here reaches both the status and the sections record, since both writers end up in
// this `fields`.
struct SystemSettings {
  bool clipboard_history = false, auto_play = false, delay_feature_updates = false, block_auto_restart = false,
       storage_sense = false;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("clipboardHistory", r.clipboard_history);
    v("autoPlay", r.auto_play);
    v("delayFeatureUpdates", r.delay_feature_updates);
    v("blockAutoRestart", r.block_auto_restart);
    v("storageSense", r.storage_sense);
  }
};

// The active power scheme. `managed` names the time-outs the reader reports as managed; a time-out
// (the scheme's value index, seconds) is null when it could not be read.
struct PowerSettings {
  std::string plan_id, plan_name;
  // These flags do not hold anything back: the battery time-outs are written even when
  // `has_battery` is false.
  bool plan_readable = false, sleep_supported = false, hibernate_supported = false, has_battery = false;
  // Strings, not flags, so the list may be of any length; an empty one is written as an empty
  // array and not as null.
  std::vector<std::string> managed;
  // An unset time-out and a 0 are different: unset is written null, while 0 is a real setting,
  // which Windows takes as never. Ten minutes is written 600.
  std::optional<std::uint32_t> screen_off_plugged_in, screen_off_battery, sleep_plugged_in, sleep_battery,
      hibernate_plugged_in, hibernate_battery;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("planId", r.plan_id);
    v("planName", r.plan_name);
    v("planReadable", r.plan_readable);
    v("sleepSupported", r.sleep_supported);
    v("hibernateSupported", r.hibernate_supported);
    v("hasBattery", r.has_battery);
    v("managed", r.managed);
    v("screenOffPluggedIn", r.screen_off_plugged_in);
    v("screenOffBattery", r.screen_off_battery);
    v("sleepPluggedIn", r.sleep_plugged_in);
    v("sleepBattery", r.sleep_battery);
    v("hibernatePluggedIn", r.hibernate_plugged_in);
    v("hibernateBattery", r.hibernate_battery);
  }
};

// One entry of a display's `modes`, for example {"width":1920,"height":1080,"refresh":60}.
struct DisplayMode {
  std::int32_t width = 0, height = 0, refresh = 0;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("width", r.width);
    v("height", r.height);
    v("refresh", r.refresh);
  }
};

// One connected display with its current mode.
struct DisplayInfo {
  std::string id, name;
  std::int32_t number = 0;
  bool hdr_supported = false, hdr_enabled = false;
  // The current mode lies flat in the display's own object, not as a nested `DisplayMode`,
  // although the three members are the same. Nothing here makes sure that it also appears in
  // `modes`.
  std::int32_t width = 0, height = 0, refresh = 0;
  // Written as an array of objects through the visitor's overload for vectors of records.
  std::vector<DisplayMode> modes;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("name", r.name);
    v("number", r.number);
    v("hdrSupported", r.hdr_supported);
    v("hdrEnabled", r.hdr_enabled);
    v("width", r.width);
    v("height", r.height);
    v("refresh", r.refresh);
    v("modes", r.modes);
  }
};

// The five display options (the `display` section of the sections record).
struct DisplaySettings {
  // In the status record these options share one object with "monitors" and "monitorsError", so a
  // new key here must not take either name.
  bool remember_window_locations = false, minimize_on_disconnect = false, ease_cursor_movement = false,
       night_light = false;
  std::int32_t night_light_strength = 0;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("rememberWindowLocations", r.remember_window_locations);
    v("minimizeOnDisconnect", r.minimize_on_disconnect);
    v("easeCursorMovement", r.ease_cursor_movement);
    v("nightLight", r.night_light);
    v("nightLightStrength", r.night_light_strength);
  }
};

// The display list, or the code of why it could not be read (then empty).
struct Monitors {
  // The struct has no `fields` because its two members are written straight into the surrounding
  // object, with no object of their own.
  std::vector<DisplayInfo> monitors;
  // Unset is written as null under "monitorsError". An empty list without an error therefore
  // differs from a list that could not be read.
  std::optional<std::string> error;  // "displays_unreadable"
};

// Every section is held by value, so the record is always complete. A new section also needs its
// own line in `write_windows_customize_status`, which sets the keys and their order.
struct WindowsCustomizeStatus {
  std::uint32_t windows_build = 0;
  std::vector<std::string> installed_packages;
  StartSettings start;
  TaskbarSettings taskbar;
  ExplorerSettings explorer;
  LookSettings look;
  DesktopSettings desktop;
  DisplaySettings display;
  Monitors monitors;  // inside `display` in this record
  MultitaskingSettings multitasking;
  LockScreenSettings lock_screen;
  SuggestionsSettings suggestions;
  PrivacySettings privacy;
  SystemSettings system;
  PowerSettings power;
};

// The sections asked for; the others are left out of the record.
struct WindowsCustomizeSections {
  // An unset section loses its key entirely, unlike an unset time-out inside `power`, which stays
  // as null. With only `start` set, the record has the single key "start".
  std::optional<StartSettings> start;
  std::optional<TaskbarSettings> taskbar;
  std::optional<ExplorerSettings> explorer;
  std::optional<LookSettings> look;
  std::optional<DesktopSettings> desktop;
  // Independent of `monitors` below: either can be set without the other, and then only the five
  // options or only the monitor keys appear.
  std::optional<DisplaySettings> display;
  std::optional<Monitors> monitors;  // top-level `monitors` and `monitorsError`
  std::optional<MultitaskingSettings> multitasking;
  std::optional<LockScreenSettings> lock_screen;
  std::optional<SuggestionsSettings> suggestions;
  std::optional<PrivacySettings> privacy;
  std::optional<SystemSettings> system;
  std::optional<PowerSettings> power;
};

// The values are positions in `kWindowsCustomizeSectionNames`, which is why the enumerators have
// no explicit numbers. LockScreen is 8, and entry 8 of the table is "lockScreen". Insert a new
// section at the same position in both.
enum class WindowsCustomizeSection : std::uint8_t {
  Start,
  Taskbar,
  Explorer,
  Look,
  Desktop,
  Display,
  Monitors,
  Multitasking,
  LockScreen,
  Suggestions,
  Privacy,
  System,
  Power,
};
// The size is written out, so one name too many fails to compile, but one too few leaves an empty
// name at the end without any warning. Raise the 13 together with the enum.
inline constexpr std::array<std::string_view, 13> kWindowsCustomizeSectionNames = {
    "start",        "taskbar",    "explorer",    "look",    "desktop", "display", "monitors",
    "multitasking", "lockScreen", "suggestions", "privacy", "system",  "power"};

// Describes one candidate window; `likely_pip` is carried as a hint next to the raw data, and the
// writer drops no window because of it.
struct PipWindowInfo {
  // Text also keeps large handles exact for a JavaScript receiver, whose numbers are exact only up
  // to 2^53.
  std::string hwnd;  // the handle's text form the window commands accept back
  std::uint32_t pid = 0;
  std::string process_name, title;
  std::int32_t width = 0, height = 0;
  bool likely_pip = false;
  std::string display;
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("hwnd", r.hwnd);
    v("pid", r.pid);
    v("processName", r.process_name);
    v("title", r.title);
    v("width", r.width);
    v("height", r.height);
    v("likelyPip", r.likely_pip);
    v("display", r.display);
  }
};

// Nothing in the struct ties the two members together; the code that changes `shown` has to raise
// `revision` as well.
struct WindowVisibilityState {
  bool shown = false;
  // Shows changes that `shown` alone would hide: hidden, shown and hidden again ends with the same
  // flag but a revision higher by two. As an unsigned 32-bit number it wraps to 0 after
  // 4294967295, so compare for a difference rather than for greater.
  std::uint32_t revision = 0;  // raised by one whenever `shown` changes
  template <class V, class Self>
  static void fields(V& v, Self& r) {
    v("shown", r.shown);
    v("revision", r.revision);
  }
};

// A section name: the name, or {"name": null}.
[[nodiscard]] std::expected<WindowsCustomizeSection, json::JsonError> read_windows_customize_section(
    const json::Value& v);
// Each element may take either form that the single reader accepts.
[[nodiscard]] std::expected<std::vector<WindowsCustomizeSection>, json::JsonError> read_windows_customize_sections(
    const json::Value& v);

// Like the other record writers below, writes one whole object as a value. Inside an object the
// caller has to write the key first.
void write_start_settings(json::Writer& w, const StartSettings& s);
void write_taskbar_settings(json::Writer& w, const TaskbarSettings& s);
void write_explorer_settings(json::Writer& w, const ExplorerSettings& s);
void write_look_settings(json::Writer& w, const LookSettings& s);
void write_desktop_settings(json::Writer& w, const DesktopSettings& s);
void write_multitasking_settings(json::Writer& w, const MultitaskingSettings& s);
void write_lock_screen_settings(json::Writer& w, const LockScreenSettings& s);
void write_suggestions_settings(json::Writer& w, const SuggestionsSettings& s);
void write_privacy_settings(json::Writer& w, const PrivacySettings& s);
void write_system_settings(json::Writer& w, const SystemSettings& s);
void write_power_settings(json::Writer& w, const PowerSettings& s);
// Writes a bare array, with no place for an error code; `write_display_record` adds that next to
// the list.
void write_display_list(json::Writer& w, const std::vector<DisplayInfo>& displays);
// The status's display record: the five options, then `monitors` and `monitorsError`.
void write_display_record(json::Writer& w, const DisplaySettings& s, const Monitors& monitors);
// Nests the monitors under "display", whereas the sections writer below puts them at the top
// level, so a receiver has to look in different places.
void write_windows_customize_status(json::Writer& w, const WindowsCustomizeStatus& status);
// With no section set the result is an empty object, not null.
void write_windows_customize_sections(json::Writer& w, const WindowsCustomizeSections& sections);
void write_pip_window_info(json::Writer& w, const PipWindowInfo& window);
void write_window_visibility_state(json::Writer& w, const WindowVisibilityState& state);

}  // namespace vexa::app::contract
