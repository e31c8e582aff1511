#pragma once
// The current user's registry keys that the settings writers and the status readers share (all
// under HKEY_CURRENT_USER unless the name says Machine).

#include <string_view>

namespace vexa::app::personalize::keys {

inline constexpr std::string_view kStart = "Software\\Microsoft\\Windows\\CurrentVersion\\Start";
inline constexpr std::string_view kPhoneLink =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Start\\Companions\\Microsoft.YourPhone_8wekyb3d8bbwe";
inline constexpr std::string_view kDeveloperSettings =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\TaskbarDeveloperSettings";
inline constexpr std::string_view kSearchSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\SearchSettings";
inline constexpr std::string_view kFeedsDsb = "Software\\Microsoft\\Windows\\CurrentVersion\\Feeds\\DSB";
inline constexpr std::string_view kResume =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CrossDeviceResume\\Configuration";
inline constexpr std::string_view kOperationStatus =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\OperationStatusManager";
inline constexpr std::string_view kExplorerRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
inline constexpr std::string_view kNamingTemplates =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\NamingTemplates";
inline constexpr std::string_view kFolderBags =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\Bags\\AllFolders\\Shell";
inline constexpr std::string_view kHomePin = "Software\\Classes\\CLSID\\{f874310e-b6b7-47dc-bc84-b9e6b38f5903}";
inline constexpr std::string_view kGalleryPin = "Software\\Classes\\CLSID\\{e88865ea-0e1c-4e20-9aa6-edcd0212c87c}";
inline constexpr std::string_view kPersonalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr std::string_view kDwm = "Software\\Microsoft\\Windows\\DWM";
inline constexpr std::string_view kContentDelivery =
    "Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager";
inline constexpr std::string_view kNewStartPanel =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel";
inline constexpr std::string_view kSearch = "Software\\Microsoft\\Windows\\CurrentVersion\\Search";
inline constexpr std::string_view kUserExplorerPolicy = "Software\\Policies\\Microsoft\\Windows\\Explorer";
inline constexpr std::string_view kMachineExplorerPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\Explorer";
inline constexpr std::string_view kControlPanel =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ControlPanel";

}  // namespace vexa::app::personalize::keys
