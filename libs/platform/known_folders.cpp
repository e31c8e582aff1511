#include "libs/platform/known_folders.h"

namespace vexa::platform {

std::string_view known_folder_name(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::ProgramData: return "ProgramData";
    case KnownFolder::LocalAppData: return "LocalAppData";
    case KnownFolder::RoamingAppData: return "RoamingAppData";
    case KnownFolder::Profile: return "Profile";
    case KnownFolder::Desktop: return "Desktop";
    case KnownFolder::Documents: return "Documents";
    case KnownFolder::StartMenu: return "StartMenu";
    case KnownFolder::Programs: return "Programs";
    case KnownFolder::Startup: return "Startup";
    case KnownFolder::CommonStartMenu: return "CommonStartMenu";
    case KnownFolder::CommonPrograms: return "CommonPrograms";
    case KnownFolder::CommonStartup: return "CommonStartup";
    case KnownFolder::PublicDesktop: return "PublicDesktop";
    case KnownFolder::Windows: return "Windows";
    case KnownFolder::System32: return "System32";
    case KnownFolder::ProgramFiles: return "ProgramFiles";
    case KnownFolder::ProgramFilesX86: return "ProgramFilesX86";
    case KnownFolder::Temp: return "Temp";
    case KnownFolder::LocalAppDataLow: return "LocalAppDataLow";
    case KnownFolder::Pictures: return "Pictures";
    case KnownFolder::Videos: return "Videos";
    case KnownFolder::Music: return "Music";
    case KnownFolder::Downloads: return "Downloads";
    case KnownFolder::SavedGames: return "SavedGames";
    case KnownFolder::OneDrive: return "OneDrive";
  }
  return "Unknown";
}

}  // namespace vexa::platform

namespace vexa::platform {

WinPath default_known_folder_path(KnownFolder folder, std::string_view user_name) {
  const WinPath profile = WinPath("C:\\Users").join(user_name);
  const WinPath roaming = profile / "AppData\\Roaming";
  const WinPath start_menu = roaming / "Microsoft\\Windows\\Start Menu";
  const WinPath common_start_menu("C:\\ProgramData\\Microsoft\\Windows\\Start Menu");
  switch (folder) {
    case KnownFolder::ProgramData: return WinPath("C:\\ProgramData");
    case KnownFolder::LocalAppData: return profile / "AppData\\Local";
    case KnownFolder::RoamingAppData: return roaming;
    case KnownFolder::Profile: return profile;
    case KnownFolder::Desktop: return profile / "Desktop";
    case KnownFolder::Documents: return profile / "Documents";
    case KnownFolder::StartMenu: return start_menu;
    case KnownFolder::Programs: return start_menu / "Programs";
    case KnownFolder::Startup: return start_menu / "Programs\\Startup";
    case KnownFolder::CommonStartMenu: return common_start_menu;
    case KnownFolder::CommonPrograms: return common_start_menu / "Programs";
    case KnownFolder::CommonStartup: return common_start_menu / "Programs\\StartUp";
    case KnownFolder::PublicDesktop: return WinPath("C:\\Users\\Public\\Desktop");
    case KnownFolder::Windows: return WinPath("C:\\Windows");
    case KnownFolder::System32: return WinPath("C:\\Windows\\System32");
    case KnownFolder::ProgramFiles: return WinPath("C:\\Program Files");
    case KnownFolder::ProgramFilesX86: return WinPath("C:\\Program Files (x86)");
    case KnownFolder::Temp: return profile / "AppData\\Local\\Temp";
    case KnownFolder::LocalAppDataLow: return profile / "AppData\\LocalLow";
    case KnownFolder::Pictures: return profile / "Pictures";
    case KnownFolder::Videos: return profile / "Videos";
    case KnownFolder::Music: return profile / "Music";
    case KnownFolder::Downloads: return profile / "Downloads";
    case KnownFolder::SavedGames: return profile / "Saved Games";
    case KnownFolder::OneDrive: return profile / "OneDrive";
  }
  return WinPath();
}

}  // namespace vexa::platform
