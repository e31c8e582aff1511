#include "libs/platform/host/install.h"

#include <vector>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/machine_seed.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/log.h"

namespace vexa::platform::host {
namespace {
constexpr std::string_view kLogTarget = "vexa_platform::host::install";

// Windows services of a real machine that the optimizer and background control touch; each runs
// the host's test service program, so starting and stopping them are real processes.
constexpr std::string_view kWindowsServices[] = {"W32Time",          "DiagTrack",  "WSearch",         "BITS",
                                                 "MsKeyboardFilter", "CDPUserSvc", "CDPUserSvc_4f2a1"};
// Scheduled tasks Windows ships (below the Task Scheduler's root folder).
const std::vector<std::string> kWindowsTasks = {
    R"(Microsoft\Windows\Application Experience\Microsoft Compatibility Appraiser)",
    R"(Microsoft\Windows\Application Experience\ProgramDataUpdater)",
    R"(Microsoft\Windows\Autochk\Proxy)",
    R"(Microsoft\Windows\Customer Experience Improvement Program\Consolidator)",
    R"(Microsoft\Windows\Customer Experience Improvement Program\UsbCeip)",
    R"(Microsoft\Windows\DiskDiagnostic\Microsoft-Windows-DiskDiagnosticDataCollector)",
    R"(Microsoft\Windows\Feedback\Siuf\DmClient)",
    R"(Microsoft\Windows\Feedback\Siuf\DmClientOnScenarioDownload)",
    R"(Microsoft\Windows\Windows Error Reporting\QueueReporting)",
    R"(Microsoft\Windows\Application Experience\MareBackup)",
    R"(Microsoft\Windows\Application Experience\StartupAppTask)",
    R"(Microsoft\Windows\Application Experience\PcaPatchDbTask)",
    R"(Microsoft\Windows\Maps\MapsUpdateTask)",
};

}  // namespace

WinResult<void> seed_windows_services(const std::filesystem::path& root, const WinPath& image) {
  auto scm = HostServiceControlManager::open(root);
  if (!scm) return std::unexpected(scm.error());
  auto manager = (*scm)->open_manager(svc::kScManagerConnect | svc::kScManagerCreateService);
  if (!manager) return std::unexpected(manager.error());
  for (const std::string_view name : kWindowsServices) {
    NewService service;
    service.name = std::string(name);
    service.service_type = svc::kWin32OwnProcess;
    service.start_type = svc::kDemandStart;
    service.binary_path_name = "\"" + image.text() + "\"";
    auto created = (*scm)->create_service(*manager, service);
    if (!created && created.error().code != win::kServiceExists) return std::unexpected(created.error());
  }
  return {};
}
WinResult<void> register_service_in_service_table(const std::filesystem::path& root, std::string_view service_name,
                                                  const WinPath& image_path) {
  auto scm = HostServiceControlManager::open(root);
  if (!scm) return std::unexpected(scm.error());
  auto manager = (*scm)->open_manager(svc::kScManagerConnect | svc::kScManagerCreateService);
  if (!manager) return std::unexpected(manager.error());
  const std::string command_line =
      image_path.text().find(' ') == std::string::npos ? image_path.text() : "\"" + image_path.text() + "\"";
  NewService service;
  service.name = std::string(service_name);
  service.display_name = iequals(service_name, kServiceName) ? std::string(kServiceDisplayName) : std::string();
  service.service_type = svc::kWin32OwnProcess;
  service.start_type = svc::kAutoStart;
  service.binary_path_name = command_line;
  auto created = (*scm)->create_service(*manager, service);
  if (created) {
    log::info(kLogTarget, "registered service {} with image {}", service_name, command_line);
    return {};
  }
  if (created.error().code != win::kServiceExists) return std::unexpected(created.error());
  auto existing = (*scm)->open_service(*manager, service_name, svc::kServiceChangeConfig);
  if (!existing) return std::unexpected(existing.error());
  ServiceConfigChange change;
  change.binary_path_name = command_line;
  if (auto changed = (*scm)->change_service_config(*existing, change); !changed) return changed;
  log::info(kLogTarget, "service {} exists; image set to {}", service_name, command_line);
  return {};
}

WinResult<InstallResult> install_product(const InstallOptions& options) {
  const std::string user = options.user_name.empty() ? linux_user_name() : options.user_name;
  if (auto prepared = prepare_host_root(options.root, user); !prepared) return std::unexpected(prepared.error());
  // The machine's own facts (Windows version keys, BIOS, processor, WMI classes) come from this
  // machine where it has them; existing values are kept.
  if (auto seeded = seed_host_root(options.root); !seeded) return std::unexpected(seeded.error());
  // The simulated IP stack starts as a copy of this machine's interfaces and routes.
  if (auto seeded = seed_network_stack(options.root); !seeded) return std::unexpected(seeded.error());
  HostFileSystem files(options.root);
  InstallResult result{WinPath(kProductFolder),
                       default_known_folder_path(KnownFolder::LocalAppData, user).join(kMakerFolderName), std::nullopt};
  for (const WinPath& folder : {result.product_folder, result.maker_folder, WinPath(kDriversFolder)})
    if (auto made = files.create_directories(folder); !made) return std::unexpected(made.error());
  if (!options.service_executable.empty()) {
    const WinPath image = files.drives().to_windows(std::filesystem::absolute(options.service_executable));
    if (auto registered = options.register_service(options.root, kServiceName, image); !registered)
      return std::unexpected(registered.error());
    result.service_image = image;
  }
  if (!options.system_tools_folder.empty()) {
    auto system = files.drives().to_host(WinPath(kSystemFolder));
    if (!system) return std::unexpected(system.error());
    if (auto made = files.create_directories(WinPath(kSystemFolder)); !made) return std::unexpected(made.error());
    auto windows = files.drives().to_host(WinPath(kWindowsFolder));
    if (!windows) return std::unexpected(windows.error());
    std::vector<std::pair<std::string_view, std::filesystem::path>> placed;
    for (const std::string_view tool : kSystemTools) placed.emplace_back(tool, system->path);
    placed.emplace_back(kShellProcess, windows->path);
    for (const auto& [tool, folder] : placed) {
      const auto source = options.system_tools_folder / tool;
      const auto target = folder / tool;
      std::error_code ec;
      if (!std::filesystem::exists(source, ec)) continue;
      std::filesystem::remove(target, ec);
      // A hard link where the file system allows one, else a copy.
      std::filesystem::create_hard_link(source, target, ec);
      if (ec) std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(win_error_for_path(ec.value(), target));
    }
  }
  if (auto tasks = seed_scheduled_tasks(options.root, kWindowsTasks); !tasks) return std::unexpected(tasks.error());
  return result;
}

}  // namespace vexa::platform::host
