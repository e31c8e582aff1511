#pragma once
// Installing the product on this machine: what the installer does on Windows.
//   - the machine's own folders (prepare_host_root),
//   - C:\ProgramData\VEXA, the product folder of the service (its database and log live there;
//     the service itself never creates it),
//   - the per-user maker folder C:\Users\<name>\AppData\Local\VexaDigital (the desktop program's
//     data, logs and recordings; it is not created by the programs either),
//   - the service VEXAService ("VEXA Service", its own process, automatic start: it runs from
//     boot), registered in the service table with the Windows path of vexa_service.exe,
//   - the stand-ins of Windows' own tools that the programs run by their system path
//     (C:\Windows\System32\shutdown.exe, C:\Windows\explorer.exe), linked from the folder they
//     were built in,
//   - Windows' own scheduled tasks of the optimizer's list, enabled (host_task_scheduler.h),
//   - the services of a fresh Windows installation (seed_windows_services), stopped.
// Used by build/bin/vexa_host.exe install, scripts/run and the e2e tests.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::platform::host {

inline constexpr std::string_view kServiceName = "VEXAService";
inline constexpr std::string_view kServiceDisplayName = "VEXA Service";
inline constexpr std::string_view kProductFolder = "C:\\ProgramData\\VEXA";
inline constexpr std::string_view kMakerFolderName = "VexaDigital";

// Registers `service_name` in the service table of `root` with `image_path`.
using ServiceRegistrar = std::function<WinResult<void>(const std::filesystem::path& root, std::string_view service_name,
                                                       const WinPath& image_path)>;

// The registration through the host's service control manager: CreateService (own process,
// automatic start, display name kServiceDisplayName for VEXAService) with the image path as
// its command line, quoted when it holds a blank. A service that exists keeps its settings and
// gets the new image path (ChangeServiceConfig), so installing again is harmless.
[[nodiscard]] WinResult<void> register_service_in_service_table(const std::filesystem::path& root,
                                                                std::string_view service_name,
                                                                const WinPath& image_path);

// What a fresh Windows 10/11 installation has that the programs read and the host does not
// otherwise lay out: Disk Cleanup's handler keys below VolumeCaches, the per-user DirectX
// settings value (empty), C:\Windows\Logs\CBS with its CBS.log and the other folders of kFreshFolders. Existing
// keys and values are kept. Part of install_product.
[[nodiscard]] WinResult<void> seed_fresh_windows(const std::filesystem::path& root);

// Registers, where missing, the services of a fresh Windows 10/11 installation with the start
// types it gives them (DiagTrack automatic, W32Time manual, WSearch delayed automatic, ...;
// per-user services by their template, and the instance CDPUserSvc_4f2a1), each running `image`
// (the host's scm_test_service.exe) with "--name NAME". Existing services keep their settings.
// Part of install_product.
[[nodiscard]] WinResult<void> seed_windows_services(const std::filesystem::path& root, const WinPath& image);

struct InstallOptions {
  std::filesystem::path root;
  std::string user_name;                     // empty: the Linux user running the step
  std::filesystem::path service_executable;  // host path of vexa_service.exe; empty: no service
  ServiceRegistrar register_service = register_service_in_service_table;
  std::filesystem::path system_tools_folder;  // host folder of the tool stand-ins; empty: none placed
};

// The Windows tools the programs start by their path in C:\Windows\System32.
inline constexpr std::string_view kSystemTools[] = {"shutdown.exe",      "netsh.exe", "ipconfig.exe", "w32tm.exe",
                                                    "OneDriveSetup.exe", "DISM.exe",  "cleanmgr.exe", "taskkill.exe",
                                                    "rstrui.exe",        "cmd.exe",   "powercfg.exe", "sfc.exe"};
// The shell's own process, started by its path in C:\Windows.
inline constexpr std::string_view kWindowsFolder = "C:\\Windows";
inline constexpr std::string_view kShellProcess = "explorer.exe";
inline constexpr std::string_view kSystemFolder = "C:\\Windows\\System32";
// Where kernel driver images go; made at installation.
inline constexpr std::string_view kDriversFolder = "C:\\Windows\\System32\\drivers";

struct InstallResult {
  WinPath product_folder;
  WinPath maker_folder;
  std::optional<WinPath> service_image;  // set when the service was registered
};

// Idempotent: folders that exist are kept, with their contents.
[[nodiscard]] WinResult<InstallResult> install_product(const InstallOptions& options);

}  // namespace vexa::platform::host
