#include "src/personalize/bool_settings.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "common/optimizer/registry.h"
#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/shell_settings.h"
#include "src/personalize/logged_reads.h"
#include "src/personalize/night_light.h"
#include "src/personalize/setting_keys.h"
#include "src/personalize/shell_probes.h"

namespace vexa::app::personalize {
namespace {

using namespace keys;

constexpr std::string_view kClassicMenu = "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}";
constexpr std::string_view kAccessibility = "Control Panel\\Accessibility";
constexpr std::string_view kLockScreen = "Software\\Microsoft\\Windows\\CurrentVersion\\Lock Screen";
constexpr std::string_view kDesktopMetrics = "Control Panel\\Desktop";
constexpr std::string_view kCursors = "Control Panel\\Cursors";
constexpr std::string_view kClipboard = "Software\\Microsoft\\Clipboard";
constexpr std::string_view kAutoplay = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";

// One REG_DWORD write of a plain row: `on` when enabled, `off` otherwise.
struct DwordWrite {
  std::string_view key;
  std::string_view name;
  std::uint32_t on = 1;
  std::uint32_t off = 0;
};
// A plain row; `feature_gated` rows ask for the start layout feature first.
struct PlainRow {
  std::string_view id;
  std::vector<DwordWrite> writes;
  bool feature_gated = false;
};

const std::vector<PlainRow>& plain_rows() {
  static const std::vector<PlainRow> rows = {
      {"start.recentlyAddedApps", {{kStart, "ShowRecentList"}}},
      {"start.recommendedFiles", {{kAdvancedKey, "Start_TrackDocs"}}},
      {"start.tipsRecommendations", {{kAdvancedKey, "Start_IrisRecommendations"}}},
      {"start.mostUsedApps", {{kStart, "ShowFrequentList"}}},
      {"start.accountNotifications", {{kAdvancedKey, "Start_AccountNotifications"}}},
      {"start.phoneLink", {{kPhoneLink, "IsEnabled"}}},
      {"start.showAllPins", {{kStart, "ShowAllPinsList"}}},
      {"start.showPinnedSection", {{kStart, "ShowPinnedSection"}}, true},
      {"start.showRecentSection", {{kStart, "ShowRecentSection"}}, true},
      {"start.showAllAppsSection", {{kStart, "ShowAllAppsSection"}}, true},
      {"start.hideUserInfo", {{kStart, "HideUserInformation"}}, true},
      {"taskbar.leftAlign", {{kAdvancedKey, "TaskbarAl", 0, 1}}},
      {"taskbar.copilot", {{kAdvancedKey, "ShowCopilotButton"}}},
      {"taskbar.chat", {{kAdvancedKey, "TaskbarMn"}}},
      {"taskbar.badges", {{kAdvancedKey, "TaskbarBadges"}}},
      {"taskbar.secondsInClock", {{kAdvancedKey, "ShowSecondsInSystemClock"}}},
      {"taskbar.endTask", {{kDeveloperSettings, "TaskbarEndTask"}}},
      {"taskbar.searchHighlights", {{kSearchSettings, "IsDynamicSearchBoxEnabled"}}},
      {"taskbar.showDesktopCorner", {{kAdvancedKey, "TaskbarSd"}}},
      {"taskbar.allDisplays", {{kAdvancedKey, "MMTaskbarEnabled"}}},
      {"taskbar.lastActiveClick", {{kAdvancedKey, "LastActiveClick"}}},
      {"taskbar.clockInNotificationCenter", {{kAdvancedKey, "ShowClockInNotificationCenter"}}},
      {"taskbar.shareAnyWindow", {{kAdvancedKey, "TaskbarSn"}}},
      {"taskbar.searchHover", {{kAdvancedKey, "TaskbarSh"}, {kFeedsDsb, "OpenOnHover"}}},
      {"taskbar.resume",
       {{kAdvancedKey, "IsEnabled"}, {kResume, "IsResumeAllowed"}, {kResume, "IsOneDriveResumeAllowed"}}},
      {"taskbar.taskView", {{kAdvancedKey, "ShowTaskViewButton"}}},
      {"taskbar.flashing", {{kAdvancedKey, "TaskbarFlashing"}}},
      {"explorer.hiddenFiles", {{kAdvancedKey, "Hidden", 1, 2}}},
      {"explorer.compactView", {{kAdvancedKey, "UseCompactMode"}}},
      {"explorer.openToThisPc", {{kAdvancedKey, "LaunchTo", 1, 2}}},
      {"explorer.showHome", {{kHomePin, "System.IsPinnedToNameSpaceTree"}}},
      {"explorer.showGallery", {{kGalleryPin, "System.IsPinnedToNameSpaceTree"}}},
      {"explorer.syncProviderAds", {{kAdvancedKey, "ShowSyncProviderNotifications"}}},
      {"explorer.detailedCopyDialog", {{kOperationStatus, "EnthusiastMode"}}},
      {"explorer.restoreFolderWindows", {{kAdvancedKey, "PersistBrowsers"}}},
      {"explorer.showAllFolders", {{kAdvancedKey, "NavPaneShowAllFolders"}}},
      {"explorer.showThumbnails", {{kAdvancedKey, "IconsOnly", 0, 1}}},
      {"look.darkApps", {{kPersonalize, "AppsUseLightTheme", 0, 1}}},
      {"look.darkWindows", {{kPersonalize, "SystemUsesLightTheme", 0, 1}}},
      {"look.transparency", {{kPersonalize, "EnableTransparency"}}},
      {"look.accentOnStartAndTaskbar", {{kPersonalize, "ColorPrevalence"}}},
      {"look.alwaysShowScrollbars", {{kAccessibility, "DynamicScrollbars", 0, 1}}},
      {"look.accentOnTitleBars", {{kDwm, "ColorPrevalence"}}},
      {"multitasking.snapLayoutsFlyout", {{kAdvancedKey, "EnableSnapAssistFlyout"}}},
      {"multitasking.snapLayoutsAtTop", {{kAdvancedKey, "EnableSnapBar"}}},
      {"multitasking.snapAssist", {{kAdvancedKey, "SnapAssist"}}},
      {"multitasking.jointResize", {{kAdvancedKey, "JointResize"}}},
      {"multitasking.titleBarShake", {{kAdvancedKey, "DisallowShaking", 0, 1}}},
      {"lockScreen.funFacts",
       {{kContentDelivery, "RotatingLockScreenOverlayEnabled"}, {kContentDelivery, "SubscribedContent-338387Enabled"}}},
      {"lockScreen.spotlight", {{kContentDelivery, "RotatingLockScreenEnabled"}}},
      {"lockScreen.widgets", {{kLockScreen, "LockScreenWidgetsEnabled"}}},
      {"suggestions.suggestedContentInSettings",
       {{kContentDelivery, "SubscribedContent-338393Enabled"},
        {kContentDelivery, "SubscribedContent-353694Enabled"},
        {kContentDelivery, "SubscribedContent-353696Enabled"}}},
      {"suggestions.welcomeExperience", {{kContentDelivery, "SubscribedContent-310093Enabled"}}},
      {"desktop.thisPc", {{kNewStartPanel, "{20D04FE0-3AEA-1069-A2D8-08002B30309D}", 0, 1}}},
      {"desktop.userFiles", {{kNewStartPanel, "{59031a47-3f72-44a7-89c5-5595fe6b30ee}", 0, 1}}},
      {"desktop.network", {{kNewStartPanel, "{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}", 0, 1}}},
      {"desktop.recycleBin", {{kNewStartPanel, "{645FF040-5081-101B-9F08-00AA002F954E}", 0, 1}}},
      {"desktop.controlPanel", {{kNewStartPanel, "{5399E694-6B3D-4FFA-8A24-00D351B7F3B7}", 0, 1}}},
      {"desktop.showDesktopIcons", {{kAdvancedKey, "HideIcons", 0, 1}}},
      {"display.rememberWindowLocations", {{kDesktopMetrics, "RestorePreviousStateRecalcBehavior", 0, 1}}},
      {"display.minimizeOnDisconnect", {{kDesktopMetrics, "MonitorRemovalRecalcBehavior", 0, 1}}},
      {"display.easeCursorMovement", {{kCursors, "CursorDeadzoneJumpingSetting"}}},
      {"system.clipboardHistory", {{kClipboard, "EnableClipboardHistory"}}},
      {"system.autoPlay", {{kAutoplay, "DisableAutoplay", 0, 1}}},
  };
  return rows;
}

constexpr std::array<StartFolder, 9> kStartFolders = {{
    {"start.folders.settings", "52730886-51AA-4243-9F7B-2776584659D4"},
    {"start.folders.fileExplorer", "148A24BC-D60C-4289-A080-6ED9BBA24882"},
    {"start.folders.documents", "2D34D5CE-FA5A-4543-82F2-22E6EAF7773C"},
    {"start.folders.downloads", "E367B32F-89DE-4355-BFCE-61F37B18A937"},
    {"start.folders.music", "B00B0620-7F51-4C32-AA1E-34CC547F7315"},
    {"start.folders.pictures", "383F07A0-E80A-4C80-B05A-86DB845DBC4D"},
    {"start.folders.videos", "42B3A5C5-7D86-42F4-80A4-93FACA7A88B5"},
    {"start.folders.network", "FE758144-080D-42AE-8BDA-34ED97B66394"},
    {"start.folders.personal", "74BDB04A-F94A-4F68-8BD6-4398071DA8BC"},
}};

CustomizeResult registry_result(optimizer::RegistryResult r) {
  if (!r) return std::unexpected(CustomizeError(std::move(r.error())));
  return {};
}

CustomizeResult system_failure(platform::WinError e) { return std::unexpected(CustomizeError::system(e)); }

CustomizeResult write_plain(platform::Registry& registry, const PlainRow& row, bool enabled) {
  for (const auto& w : row.writes)
    if (auto r = registry_result(optimizer::write_hkcu_dword(registry, w.key, w.name, enabled ? w.on : w.off)); !r)
      return r;
  return {};
}

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

CustomizeResult set_start_folder_visible(platform::Registry& registry, std::string_view guid, bool enabled) {
  auto current = optimizer::read_registry_value(registry, hive_key(Hive::CurrentUser), kStart, "VisiblePlaces");
  if (!current) return std::unexpected(CustomizeError(std::move(current.error())));
  auto entries = *current ? visible_places_entries((*current)->bytes) : std::vector<std::array<std::uint8_t, 16>>{};
  auto entry = guid_bytes(guid);
  if (!entry) return std::unexpected(CustomizeError(GuidParseError{"invalid GUID text"}));
  auto it = std::find(entries.begin(), entries.end(), *entry);
  if (enabled && it == entries.end()) entries.push_back(*entry);
  if (!enabled && it != entries.end()) entries.erase(it);
  if (entries.empty()) {
    if (auto r = registry_result(optimizer::delete_hkcu_value(registry, kStart, "VisiblePlaces")); !r) return r;
  } else {
    std::vector<std::uint8_t> bytes;
    for (const auto& e : entries) bytes.insert(bytes.end(), e.begin(), e.end());
    if (auto r = write_hkcu_binary(registry, kStart, "VisiblePlaces", bytes); !r) return r;
  }
  return registry_result(optimizer::write_hkcu_dword(registry, kStart, "PlacesInitializedVersion", 2));
}

CustomizeResult set_recycle_confirm(platform::Registry& registry, bool enabled) {
  auto state = read_raw_value_logged(registry, Hive::CurrentUser, kExplorerRoot, "ShellState");
  if (!state || state->bytes.size() < 5)
    return std::unexpected(CustomizeError(CustomizeFault::RecycleConfirmUnavailable));
  auto bytes = state->bytes;
  if (enabled)
    bytes[4] &= static_cast<std::uint8_t>(~0x04);
  else
    bytes[4] |= 0x04;
  return write_hkcu_binary(registry, kExplorerRoot, "ShellState", bytes);
}

CustomizeResult set_god_mode(const platform::Platform& p, bool enabled) {
  if (enabled) {
    if (god_mode_present(p)) return {};
    auto desktop = p.known_folders ? p.known_folders->get(platform::KnownFolder::Desktop)
                                   : platform::WinResult<platform::WinPath>(std::unexpected(platform::WinError{2}));
    if (!desktop)
      return std::unexpected(CustomizeError(
          diagnostics::IoError::custom(diagnostics::IoErrorKind::NotFound, "Desktop folder was not found.")));
    auto created = p.files->create_directory(*desktop / ("God Mode." + std::string(kGodModeClsid)));
    if (!created && created.error().code != platform::win::kAlreadyExists) return system_failure(created.error());
    return {};
  }
  if (auto r = optimizer::delete_registry_tree(*p.registry, hive_key(Hive::CurrentUser), kGodModeNamespaceKey); !r)
    return std::unexpected(CustomizeError(r.error().source));
  for (const auto& folder : list_god_mode_folders(p))
    if (auto removed = p.files->remove_directory(folder); !removed) return system_failure(removed.error());
  return {};
}

}  // namespace

std::span<const StartFolder> start_folders() { return kStartFolders; }

std::optional<std::array<std::uint8_t, 16>> guid_bytes(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  std::array<std::uint8_t, 16> text_order{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    auto hi = hex_digit(text[i]);
    auto lo = hex_digit(text[i + 1]);
    if (!hi || !lo) return std::nullopt;
    text_order[n++] = static_cast<std::uint8_t>(*hi << 4 | *lo);
    ++i;
  }
  // Data1 (4 bytes), Data2 and Data3 (2 each) are little-endian in the structure; Data4 as written.
  std::array<std::uint8_t, 16> out = text_order;
  out[0] = text_order[3], out[1] = text_order[2], out[2] = text_order[1], out[3] = text_order[0];
  out[4] = text_order[5], out[5] = text_order[4];
  out[6] = text_order[7], out[7] = text_order[6];
  return out;
}

std::vector<std::array<std::uint8_t, 16>> visible_places_entries(std::span<const std::uint8_t> bytes) {
  std::vector<std::array<std::uint8_t, 16>> out;
  for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    std::array<std::uint8_t, 16> e{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 16, e.begin());
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  return out;
}

CustomizeResult write_hkcu_binary(platform::Registry& registry, std::string_view path, std::string_view name,
                                  std::span<const std::uint8_t> bytes) {
  return registry_result(optimizer::write_registry_value(registry, hive_key(Hive::CurrentUser), path, name,
                                                         platform::RegistryValue::binary(bytes)));
}

CustomizeResult set_taskbar_auto_hide(const platform::Platform& p, bool on) {
  if (p.shell_settings)
    p.shell_settings->set_app_bar_state(platform::kAppBarAlwaysOnTop | (on ? platform::kAppBarAutoHide : 0u));
  auto settings = read_raw_value_logged(*p.registry, Hive::CurrentUser, kStuckRects3Key, "Settings");
  if (!settings) return {};
  auto bytes = settings->bytes;
  if (bytes.size() > 8) bytes[8] = static_cast<std::uint8_t>((bytes[8] & ~0x1) | (on ? 1 : 0));
  return write_hkcu_binary(*p.registry, kStuckRects3Key, "Settings", bytes);
}

CustomizeResult write_bool_setting(const platform::Platform& p, std::string_view id, bool enabled) {
  platform::Registry& registry = *p.registry;
  for (const auto& row : plain_rows()) {
    if (row.id != id) continue;
    if (row.feature_gated && !windows_feature_enabled(p, kStartLayoutFeature))
      return std::unexpected(CustomizeError(CustomizeFault::UnsupportedOnThisWindows));
    return write_plain(registry, row, enabled);
  }
  for (const auto& folder : kStartFolders)
    if (folder.id == id) return set_start_folder_visible(registry, folder.guid, enabled);

  if (id == "taskbar.autoHide") {
    auto location = read_registry_value_logged(registry, Hive::CurrentUser, kAdvancedKey, "TaskbarLocation");
    if (enabled && location && *location <= 2)
      return std::unexpected(CustomizeError(CustomizeFault::TaskbarAutoHideNeedsBottom));
    return set_taskbar_auto_hide(p, enabled);
  }
  if (id == "explorer.classicContextMenu") {
    if (enabled) return registry_result(optimizer::write_hkcu_string(registry, kClassicMenuServerKey, "", ""));
    return registry_result(optimizer::delete_registry_tree(registry, hive_key(Hive::CurrentUser), kClassicMenu));
  }
  if (id == "explorer.shortcutSuffix") {
    if (enabled)
      return registry_result(optimizer::delete_hkcu_value(registry, kNamingTemplates, "ShortcutNameTemplate"));
    return registry_result(optimizer::write_hkcu_string(registry, kNamingTemplates, "ShortcutNameTemplate", "%s.lnk"));
  }
  if (id == "explorer.recycleConfirm") return set_recycle_confirm(registry, enabled);
  if (id == "explorer.folderTypeDiscovery") {
    if (enabled) return registry_result(optimizer::delete_hkcu_value(registry, kFolderBags, "FolderType"));
    return registry_result(optimizer::write_hkcu_string(registry, kFolderBags, "FolderType", "NotSpecified"));
  }
  if (id == "look.peekDesktop") {
    if (auto r = registry_result(
            optimizer::write_hkcu_dword(registry, kAdvancedKey, "DisablePreviewDesktop", enabled ? 0 : 1));
        !r || !enabled)
      return r;
    return registry_result(optimizer::write_hkcu_dword(registry, kDwm, "EnableAeroPeek", 1));
  }
  if (id == "look.windowAnimations" || id == "multitasking.snapWindows") {
    if (!p.shell_settings) return system_failure(platform::WinError{platform::win::kCallNotImplemented});
    auto set = id == "look.windowAnimations" ? p.shell_settings->set_window_animations(enabled)
                                             : p.shell_settings->set_window_arranging(enabled);
    if (!set) return system_failure(set.error());
    return {};
  }
  if (id == "desktop.godMode") return set_god_mode(p, enabled);
  if (id == "display.nightLight") return set_night_light(registry, enabled, unix_seconds_now());
  return std::unexpected(CustomizeError(CustomizeFault::UnknownSetting));
}

}  // namespace vexa::app::personalize
