#pragma once
// Known folders (SHGetKnownFolderPath with default flags): the Windows defaults on drive C:,
// per user for the user running the process. A lookup fails when the folder does not exist
// (error: the HRESULT 0x80070002, i.e. hresult_from_win32(2)), as with default flags on Windows.
// Thread-safe.

#include <cstdint>
#include <string_view>

#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::platform {

enum class KnownFolder : std::uint8_t {
  ProgramData,      // C:\ProgramData
  LocalAppData,     // C:\Users\<name>\AppData\Local
  RoamingAppData,   // C:\Users\<name>\AppData\Roaming
  Profile,          // C:\Users\<name>
  Desktop,          // C:\Users\<name>\Desktop
  Documents,        // C:\Users\<name>\Documents
  StartMenu,        // ...\AppData\Roaming\Microsoft\Windows\Start Menu
  Programs,         // ...\Start Menu\Programs
  Startup,          // ...\Start Menu\Programs\Startup
  CommonStartMenu,  // C:\ProgramData\Microsoft\Windows\Start Menu
  CommonPrograms,   // C:\ProgramData\Microsoft\Windows\Start Menu\Programs
  CommonStartup,    // C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp
  PublicDesktop,    // C:\Users\Public\Desktop
  Windows,          // C:\Windows
  System32,         // C:\Windows\System32
  ProgramFiles,     // C:\Program Files
  ProgramFilesX86,  // C:\Program Files (x86)
  Temp,             // C:\Users\<name>\AppData\Local\Temp (GetTempPath, not a known folder id)
  LocalAppDataLow,  // C:\Users\<name>\AppData\LocalLow
  Pictures,         // C:\Users\<name>\Pictures
  Videos,           // C:\Users\<name>\Videos
  Music,            // C:\Users\<name>\Music
  Downloads,        // C:\Users\<name>\Downloads
  SavedGames,       // C:\Users\<name>\Saved Games
  OneDrive,         // C:\Users\<name>\OneDrive
};

// "ProgramData", "LocalAppData", ... (the enumerator's name; also the fault qualifier).
[[nodiscard]] std::string_view known_folder_name(KnownFolder folder);

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  [[nodiscard]] virtual WinResult<WinPath> get(KnownFolder folder) = 0;
  // The don't-verify form (KF_FLAG_DONT_VERIFY): the folder's path also when it does not exist.
  // Facilities that keep no folder state of their own answer as `get` does.
  [[nodiscard]] virtual WinResult<WinPath> get_unverified(KnownFolder folder) { return get(folder); }
};

}  // namespace vexa::platform

namespace vexa::platform {
// The Windows default location of `folder` for the user `user_name` (no I/O).
[[nodiscard]] WinPath default_known_folder_path(KnownFolder folder, std::string_view user_name);
inline constexpr KnownFolder kAllKnownFolders[] = {
    KnownFolder::ProgramData,     KnownFolder::LocalAppData,    KnownFolder::RoamingAppData,
    KnownFolder::Profile,         KnownFolder::Desktop,         KnownFolder::Documents,
    KnownFolder::StartMenu,       KnownFolder::Programs,        KnownFolder::Startup,
    KnownFolder::CommonStartMenu, KnownFolder::CommonPrograms,  KnownFolder::CommonStartup,
    KnownFolder::PublicDesktop,   KnownFolder::Windows,         KnownFolder::System32,
    KnownFolder::ProgramFiles,    KnownFolder::ProgramFilesX86, KnownFolder::Temp,
};
}  // namespace vexa::platform
