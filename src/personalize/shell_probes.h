#pragma once
// Yes/no questions about the running Windows that the settings writers and the status readers ask
// first: a feature switched on, the taskbar movable, the taskbar hiding itself, God Mode set up, a
// policy hiding the Settings Home page, the classic context menu on. They never fail (a failure
// reads as no) and write nothing. Any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"

namespace vexa::app::personalize {

inline constexpr std::uint32_t kStartLayoutFeature = 61754985;
inline constexpr std::uint32_t kTaskbarLocationFeature = 59213768;
inline constexpr std::uint32_t kTaskbarLocationFeatureAlt = 61161244;

inline constexpr std::string_view kAdvancedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
inline constexpr std::string_view kStuckRects3Key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects3";
inline constexpr std::string_view kGodModeClsid = "{ED7BA470-8E54-465E-825C-99712043E01C}";
inline constexpr std::string_view kGodModeNamespaceKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\{ED7BA470-8E54-465E-825C-"
    "99712043E01C}";
inline constexpr std::string_view kClassicMenuServerKey =
    "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32";

// Enabled only when the query exists, its status is not negative and the enabled state is 2.
[[nodiscard]] bool windows_feature_enabled(const platform::Platform& p, std::uint32_t feature_id);
[[nodiscard]] bool taskbar_location_supported(const platform::Platform& p);
[[nodiscard]] bool taskbar_auto_hide_enabled(const platform::Platform& p);
[[nodiscard]] std::vector<platform::WinPath> list_god_mode_folders(const platform::Platform& p);
[[nodiscard]] bool god_mode_present(const platform::Platform& p);
[[nodiscard]] bool settings_home_hidden_by_policy(platform::Registry& registry);
// The default value of the classic menu's InprocServer32 key under `root` is an empty text.
[[nodiscard]] bool classic_menu_active(platform::Registry& registry, const platform::RegistryKey& root);

}  // namespace vexa::app::personalize
