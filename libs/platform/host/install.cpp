/*
 * Builds a simulated Windows installation below a host folder: directories, registry values,
 * services, scheduled tasks and tool programs. install_product drives it: it prepares the root,
 * seeds the machine and network data, calls seed_fresh_windows, registers the product's service,
 * places the tools, and ends with the tasks and seed_windows_services. The steps share no objects
 * in memory beyond what is passed to them; each opens its store again from the root path, so the
 * state they have in common is what lies on disk below it. The first error ends the run and leaves
 * the finished steps in place, and a later run passes over the entries it finds.
 */
#include "libs/platform/host/install.h"

#include <fstream>
#include <vector>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/machine_seed.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/log.h"

namespace vexa::platform::host {
namespace {
constexpr std::string_view kLogTarget = "vexa_platform::host::install";

// The Windows services a fresh Windows 10/11 installation has, with the start types it gives them
// (per-user services by their template, and one instance of CDPUserSvc). Each runs the host's test
// service program, so starting and stopping them are real processes.
enum FreshStart : std::uint8_t { kAuto, kDelayed, kManual, kDisabled };
// One row of the table below. seed_windows_services unpacks it by position into name and start, so
// the order of the two members matters.
struct FreshService {
  std::string_view name;
  FreshStart start;
};
// Services are registered in the order of this table. A name listed twice would do no harm: the
// second creation reports that the service exists and is passed over, so the first row's start
// type would stand.
constexpr FreshService kWindowsServices[] = {
    {"ALG", kManual},
    {"AppMgmt", kManual},
    {"AppReadiness", kManual},
    {"AppVClient", kDisabled},
    {"AppXSvc", kManual},
    {"AssignedAccessManagerSvc", kManual},
    {"AudioEndpointBuilder", kAuto},
    {"Audiosrv", kAuto},
    {"autotimesvc", kManual},
    {"AxInstSV", kManual},
    {"BcastDVRUserService", kManual},
    {"BDESVC", kManual},
    {"BFE", kAuto},
    {"BITS", kDelayed},
    {"BluetoothUserService", kManual},
    {"BrokerInfrastructure", kAuto},
    {"BTAGService", kManual},
    {"BthAvctpSvc", kManual},
    {"BthHFSrv", kAuto},
    {"bthserv", kManual},
    {"camsvc", kManual},
    {"CaptureService", kManual},
    {"cbdhsvc", kAuto},
    {"CDPUserSvc", kAuto},
    {"CDPUserSvc_4f2a1", kAuto},
    {"CertPropSvc", kManual},
    {"cloudidsvc", kManual},
    {"COMSysApp", kManual},
    {"ConsentUxUserSvc", kManual},
    {"CoreMessagingRegistrar", kAuto},
    {"CredentialEnrollmentManagerUserSvc", kManual},
    {"CscService", kManual},
    {"DcomLaunch", kAuto},
    {"dcsvc", kManual},
    {"defragsvc", kManual},
    {"DeviceAssociationBrokerSvc", kManual},
    {"DeviceInstall", kManual},
    {"DevicePickerUserSvc", kManual},
    {"DevicesFlowUserSvc", kManual},
    {"DevQueryBroker", kManual},
    {"Dhcp", kAuto},
    {"diagnosticshub.standardcollector.service", kManual},
    {"diagsvc", kManual},
    {"DiagTrack", kAuto},
    {"DialogBlockingService", kDisabled},
    {"DispBrokerDesktopSvc", kDelayed},
    {"DisplayEnhancementService", kManual},
    {"DmEnrollmentSvc", kManual},
    {"dmwappushservice", kManual},
    {"Dnscache", kAuto},
    {"dot3svc", kManual},
    {"DPS", kAuto},
    {"DsmSvc", kManual},
    {"DsSvc", kManual},
    {"DusmSvc", kAuto},
    {"EapHost", kManual},
    {"edgeupdatem", kManual},
    {"EFS", kManual},
    {"embeddedmode", kManual},
    {"EntAppSvc", kManual},
    {"EventLog", kAuto},
    {"EventSystem", kAuto},
    {"Fax", kManual},
    {"fdPHost", kManual},
    {"FDResPub", kManual},
    {"fhsvc", kManual},
    {"FontCache", kAuto},
    {"FrameServer", kManual},
    {"FrameServerMonitor", kManual},
    {"gpsvc", kAuto},
    {"GraphicsPerfSvc", kManual},
    {"hidserv", kManual},
    {"HvHost", kManual},
    {"icssvc", kManual},
    {"IKEEXT", kManual},
    {"InstallService", kManual},
    {"InventorySvc", kManual},
    {"iphlpsvc", kAuto},
    {"IpxlatCfgSvc", kManual},
    {"KeyIso", kManual},
    {"KtmRm", kManual},
    {"LanmanServer", kAuto},
    {"LanmanWorkstation", kAuto},
    {"lfsvc", kManual},
    {"LicenseManager", kManual},
    {"lltdsvc", kManual},
    {"lmhosts", kManual},
    {"LSM", kAuto},
    {"LxpSvc", kManual},
    {"MapsBroker", kDelayed},
    {"McpManagementService", kManual},
    {"MessagingService", kManual},
    {"MicrosoftEdgeElevationService", kManual},
    {"MixedRealityOpenXRSvc", kManual},
    {"mpssvc", kAuto},
    {"MSDTC", kManual},
    {"MSiSCSI", kManual},
    {"msiserver", kManual},
    {"MsKeyboardFilter", kDisabled},
    {"NaturalAuthentication", kManual},
    {"NcaSvc", kManual},
    {"NcbService", kManual},
    {"NcdAutoSetup", kManual},
    {"Netlogon", kManual},
    {"Netman", kManual},
    {"netprofm", kManual},
    {"NetSetupSvc", kManual},
    {"NetTcpPortSharing", kDisabled},
    {"NgcCtnrSvc", kManual},
    {"NgcSvc", kManual},
    {"NlaSvc", kManual},
    {"NPSMSvc", kManual},
    {"nsi", kAuto},
    {"OneSyncSvc", kDelayed},
    {"p2pimsvc", kManual},
    {"p2psvc", kManual},
    {"P9RdrService", kManual},
    {"PeerDistSvc", kManual},
    {"PenService", kManual},
    {"perceptionsimulation", kManual},
    {"PerfHost", kManual},
    {"PhoneSvc", kManual},
    {"PimIndexMaintenanceSvc", kManual},
    {"pla", kManual},
    {"PlugPlay", kManual},
    {"PNRPAutoReg", kManual},
    {"PNRPsvc", kManual},
    {"PolicyAgent", kManual},
    {"Power", kAuto},
    {"PrintNotify", kManual},
    {"PrintWorkflowUserSvc", kManual},
    {"ProfSvc", kAuto},
    {"PushToInstall", kManual},
    {"QWAVE", kManual},
    {"RasMan", kManual},
    {"RemoteAccess", kDisabled},
    {"RemoteRegistry", kDisabled},
    {"RetailDemo", kManual},
    {"RmSvc", kManual},
    {"RpcEptMapper", kAuto},
    {"RpcLocator", kManual},
    {"RpcSs", kAuto},
    {"SamSs", kAuto},
    {"SCardSvr", kManual},
    {"ScDeviceEnum", kManual},
    {"Schedule", kAuto},
    {"SCPolicySvc", kManual},
    {"SDRSVC", kManual},
    {"seclogon", kManual},
    {"SecurityHealthService", kManual},
    {"SEMgrSvc", kManual},
    {"SENS", kAuto},
    {"Sense", kManual},
    {"SensorDataService", kManual},
    {"SensorService", kManual},
    {"SensrSvc", kManual},
    {"SessionEnv", kManual},
    {"SharedAccess", kManual},
    {"SharedRealitySvc", kManual},
    {"ShellHWDetection", kAuto},
    {"shpamsvc", kDisabled},
    {"smphost", kManual},
    {"SmsRouter", kManual},
    {"SNMPTRAP", kManual},
    {"spectrum", kManual},
    {"Spooler", kAuto},
    {"SSDPSRV", kManual},
    {"ssh-agent", kDisabled},
    {"SstpSvc", kManual},
    {"StateRepository", kManual},
    {"StiSvc", kManual},
    {"svsvc", kManual},
    {"swprv", kManual},
    {"SysMain", kAuto},
    {"SystemEventsBroker", kAuto},
    {"TabletInputService", kManual},
    {"TapiSrv", kManual},
    {"TermService", kManual},
    {"TextInputManagementService", kManual},
    {"Themes", kAuto},
    {"TieringEngineService", kManual},
    {"TimeBroker", kManual},
    {"TimeBrokerSvc", kManual},
    {"TokenBroker", kManual},
    {"TrkWks", kAuto},
    {"TroubleshootingSvc", kManual},
    {"TrustedInstaller", kManual},
    {"tzautoupdate", kDisabled},
    {"UdkUserSvc", kManual},
    {"UevAgentService", kDisabled},
    {"uhssvc", kDisabled},
    {"UmRdpService", kManual},
    {"UnistoreSvc", kManual},
    {"upnphost", kManual},
    {"UserDataSvc", kManual},
    {"UserManager", kAuto},
    {"VacSvc", kManual},
    {"VaultSvc", kManual},
    {"vds", kManual},
    {"vmicguestinterface", kManual},
    {"vmicheartbeat", kManual},
    {"vmickvpexchange", kManual},
    {"vmicrdv", kManual},
    {"vmicshutdown", kManual},
    {"vmictimesync", kManual},
    {"vmicvmsession", kManual},
    {"vmicvss", kManual},
    {"VSS", kManual},
    {"W32Time", kManual},
    {"WalletService", kManual},
    {"WarpJITSvc", kManual},
    {"wbengine", kManual},
    {"WbioSrvc", kManual},
    {"Wcmsvc", kAuto},
    {"wcncsvc", kManual},
    {"WcsPlugInService", kManual},
    {"WdiServiceHost", kManual},
    {"WdiSystemHost", kManual},
    {"WdNisSvc", kManual},
    {"WebClient", kManual},
    {"webthreatdefsvc", kManual},
    {"webthreatdefusersvc", kAuto},
    {"Wecsvc", kManual},
    {"WEPHOSTSVC", kManual},
    {"wercplsupport", kManual},
    {"WerSvc", kManual},
    {"WFDSConMgrSvc", kManual},
    {"WiaRpc", kManual},
    {"WinDefend", kAuto},
    {"WinHttpAutoProxySvc", kManual},
    {"Winmgmt", kAuto},
    {"WinRM", kManual},
    {"wisvc", kManual},
    {"WlanSvc", kAuto},
    {"wlidsvc", kManual},
    {"wlpasvc", kManual},
    {"WManSvc", kManual},
    {"wmiApSrv", kManual},
    {"WMPNetworkSvc", kManual},
    {"workfolderssvc", kManual},
    {"WpcMonSvc", kManual},
    {"WPDBusEnum", kManual},
    {"WpnUserService", kAuto},
    {"wscsvc", kDelayed},
    {"WSearch", kDelayed},
    {"wuauserv", kManual},
    {"wudfsvc", kManual},
    {"XblAuthManager", kManual},
    {"XblGameSave", kManual},
    {"XboxGipSvc", kManual},
    {"XboxNetApiSvc", kManual},
};
// Joined to the tools folder in install_product. One program stands behind all the table's
// services, and the --name argument on each command line tells it which one it is.
constexpr std::string_view kTestServiceProgram = "scm_test_service.exe";
// The image given to the services when the install options name no tools folder.
constexpr std::string_view kServiceHostImage = R"(C:\Windows\System32\svchost.exe)";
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

// Disk Cleanup's handlers as a fresh installation lists them below VolumeCaches, each with the
// class of the cleaner that serves it as its default value.
constexpr std::string_view kVolumeCachesKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\VolumeCaches)";
constexpr std::string_view kDataDrivenCleaner = "{C0E13E61-0CC6-11d1-BBB6-0060978B2AE6}";
// Each entry is used as the name of a subkey directly below kVolumeCachesKey, so the spelling,
// blanks included, is what a reader of the registry finds.
constexpr std::string_view kCleanupHandlers[] = {
    "Active Setup Temp Folders",
    "BranchCache",
    "D3D Shader Cache",
    "Delivery Optimization Files",
    "Device Driver Packages",
    "Diagnostic Data Viewer database files",
    "Downloaded Program Files",
    "DownloadsFolder",
    "Internet Cache Files",
    "Language Pack",
    "Old ChkDsk Files",
    "Recycle Bin",
    "RetailDemo Offline Content",
    "Setup Log Files",
    "System error memory dump files",
    "System error minidump files",
    "Temporary Files",
    "Temporary Setup Files",
    "Thumbnail Cache",
    "Update Cleanup",
    "User file versions",
    "Windows Defender",
    "Windows Error Reporting Files",
    "Windows ESD installation files",
    "Windows Upgrade Log Files",
};
// The per-user DirectX settings value, present (empty) on a fresh installation.
constexpr std::string_view kUserGpuPreferencesKey = R"(Software\Microsoft\DirectX\UserGpuPreferences)";
constexpr std::string_view kDirectXUserGlobalSettings = "DirectXUserGlobalSettings";
// Folders a fresh installation has that the programs read.
constexpr std::string_view kFreshFolders[] = {R"(C:\Windows\Logs\CBS)", R"(C:\Windows\Temp)",
                                              R"(C:\Windows\SoftwareDistribution\Download)"};
// The servicing log, which a fresh installation already writes to (System File Checker appends
// its verdict there).
constexpr std::string_view kServicingLog = R"(C:\Windows\Logs\CBS\CBS.log)";
// Ends in an explicit CR LF; the log is opened in binary mode so that these two bytes reach the
// file unchanged.
constexpr std::string_view kServicingLogFirstLine =
    "2026-12-01 03:12:45, Info                  CBS    TI: --- Initializing Trusted Installer ---\r\n";

}  // namespace

// Works in three stages: folders, then the servicing log, then the registry. The folders come
// first because opening an output stream does not create a missing directory, and the log lies in
// one of them. Each stage tests for what is already there, so a run that stopped halfway can be
// repeated.
WinResult<void> seed_fresh_windows(const std::filesystem::path& root) {
  HostFileSystem files(root);
  for (const std::string_view folder : kFreshFolders)
    if (auto made = files.create_directories(WinPath(folder)); !made) return std::unexpected(made.error());
  // The log is written with the standard library, which needs the host path behind the Windows
  // one.
  auto log = files.drives().to_host(WinPath(kServicingLog));
  if (!log) return std::unexpected(log.error());
  std::error_code ec;
  // Written just when the file is missing. Opening an output stream truncates, so without this
  // test a second installation would erase the lines that were appended since the first.
  if (!std::filesystem::exists(log->path, ec)) {
    std::ofstream out(log->path, std::ios::binary);
    out << kServicingLogFirstLine;
    // A stream carries no Windows error code, so a failure seen here is reported as access denied
    // whatever its cause was.
    if (!out) return std::unexpected(WinError{win::kAccessDenied});
  }
  auto registry = HostRegistry::open(root);
  if (!registry) return std::unexpected(registry.error());
  auto& reg = **registry;
  const auto machine = RegistryKey::predefined(PredefinedKey::LocalMachine);
  for (const std::string_view handler : kCleanupHandlers) {
    // create_key also succeeds on a key that is already there; the disposition it returns tells
    // the two cases apart.
    auto key = reg.create_key(machine, std::string(kVolumeCachesKey) + "\\" + std::string(handler), reg::kKeyAllAccess);
    if (!key) return std::unexpected(key.error());
    // Suppose "Recycle Bin" exists and "Thumbnail Cache" does not: the first is left with its
    // present default value, even a different class, and the second is created and given
    // kDataDrivenCleaner.
    if (key->disposition != reg::kCreatedNewKey) continue;  // an existing handler keeps what it holds
    // The empty value name addresses the key's default value.
    if (auto set = reg.set_value(key->key, "", RegistryValue::string(kDataDrivenCleaner)); !set) return set;
  }
  // Unlike the cleanup handlers, this step does not look at the disposition: the key may exist
  // without the value, so the value itself is queried next.
  auto gpu =
      reg.create_key(RegistryKey::predefined(PredefinedKey::CurrentUser), kUserGpuPreferencesKey, reg::kKeyAllAccess);
  if (!gpu) return std::unexpected(gpu.error());
  if (auto current = reg.query_value(gpu->key, kDirectXUserGlobalSettings); !current) {
    // A failed query has two meanings. File-not-found says the value is absent and may be written;
    // another error says nothing about the value, so it is returned instead of risking an
    // overwrite. A value that is present is left alone, whatever it holds.
    if (current.error().code != win::kFileNotFound) return std::unexpected(current.error());
    if (auto set = reg.set_value(gpu->key, kDirectXUserGlobalSettings, RegistryValue::string("")); !set) return set;
  }
  return {};
}

// Goes through the table and creates each service with its own process type and a command line of
// the quoted image plus its name. It does not start them. An error other than "exists" ends the
// loop, and the services created up to then stay registered.
WinResult<void> seed_windows_services(const std::filesystem::path& root, const WinPath& image) {
  auto scm = HostServiceControlManager::open(root);
  if (!scm) return std::unexpected(scm.error());
  // The create right is needed for create_service on this handle; connecting alone would not allow
  // it.
  auto manager = (*scm)->open_manager(svc::kScManagerConnect | svc::kScManagerCreateService);
  if (!manager) return std::unexpected(manager.error());
  for (const auto& [name, start] : kWindowsServices) {
    NewService service;
    service.name = std::string(name);
    service.service_type = svc::kWin32OwnProcess;
    // kAuto and kDelayed both become an automatic start here. The delay is not a start type of its
    // own but a separate setting, added after the service exists.
    service.start_type = start == kDisabled ? svc::kDisabled : start == kManual ? svc::kDemandStart : svc::kAutoStart;
    // The quotes are always placed because an argument follows: a blank in the path would
    // otherwise blur where the program ends. For Dhcp with the svchost image this gives
    // "C:\Windows\System32\svchost.exe" --name Dhcp.
    service.binary_path_name = "\"" + image.text() + "\" --name " + std::string(name);
    auto created = (*scm)->create_service(*manager, service);
    if (!created) {
      // Skips the delayed-start step below as well, so a start setting changed after an earlier
      // installation is not put back.
      if (created.error().code == win::kServiceExists) continue;  // an existing service keeps its settings
      return std::unexpected(created.error());
    }
    // Reached with the handle of a service created in this pass. BITS, for example, is created
    // with an automatic start and then marked as delayed.
    if (start == kDelayed)
      if (auto delayed = (*scm)->change_delayed_auto_start(*created, true); !delayed) return delayed;
  }
  return {};
}
// Tries to create the service first and falls back to changing it when the name is taken. This
// needs no separate lookup beforehand, and the answer of create_service decides which path is
// followed.
WinResult<void> register_service_in_service_table(const std::filesystem::path& root, std::string_view service_name,
                                                  const WinPath& image_path) {
  auto scm = HostServiceControlManager::open(root);
  if (!scm) return std::unexpected(scm.error());
  auto manager = (*scm)->open_manager(svc::kScManagerConnect | svc::kScManagerCreateService);
  if (!manager) return std::unexpected(manager.error());
  // No arguments follow the path, so quotes are needed just for a blank: C:\Tools\vexa_service.exe
  // stays as it is, while C:\My Tools\vexa_service.exe is put in quotes.
  const std::string command_line =
      image_path.text().find(' ') == std::string::npos ? image_path.text() : "\"" + image_path.text() + "\"";
  NewService service;
  service.name = std::string(service_name);
  // The name is compared without regard to case. Another service registered through this function
  // gets an empty display name.
  service.display_name = iequals(service_name, kServiceName) ? std::string(kServiceDisplayName) : std::string();
  service.service_type = svc::kWin32OwnProcess;
  service.start_type = svc::kAutoStart;
  service.binary_path_name = command_line;
  auto created = (*scm)->create_service(*manager, service);
  if (created) {
    log::info(kLogTarget, "registered service {} with image {}", service_name, command_line);
    return {};
  }
  // Just "exists" leads on to the update; other failures go back to the caller unchanged.
  if (created.error().code != win::kServiceExists) return std::unexpected(created.error());
  // Opened with the change-config right alone, which is what the call below needs.
  auto existing = (*scm)->open_service(*manager, service_name, svc::kServiceChangeConfig);
  if (!existing) return std::unexpected(existing.error());
  // Just the image path is filled in. The display name, service type and start type prepared above
  // are for a new service and are not applied to an existing one.
  ServiceConfigChange change;
  change.binary_path_name = command_line;
  if (auto changed = (*scm)->change_service_config(*existing, change); !changed) return changed;
  log::info(kLogTarget, "service {} exists; image set to {}", service_name, command_line);
  return {};
}

// Runs the whole installation in a fixed order and returns where things were placed. There is no
// rollback: on an error the caller gets the first failure, and what was done before it remains.
WinResult<InstallResult> install_product(const InstallOptions& options) {
  // The same name is used for preparing the root and for the maker folder below, so both refer to
  // one user's profile.
  const std::string user = options.user_name.empty() ? linux_user_name() : options.user_name;
  if (auto prepared = prepare_host_root(options.root, user); !prepared) return std::unexpected(prepared.error());
  // The machine's own facts (Windows version keys, BIOS, processor, WMI classes) come from this
  // machine where it has them; existing values are kept.
  if (auto seeded = seed_host_root(options.root); !seeded) return std::unexpected(seeded.error());
  // The simulated IP stack starts as a copy of this machine's interfaces and routes.
  if (auto seeded = seed_network_stack(options.root); !seeded) return std::unexpected(seeded.error());
  if (auto seeded = seed_fresh_windows(options.root); !seeded) return std::unexpected(seeded.error());
  HostFileSystem files(options.root);
  // service_image starts out empty and is filled in after a successful registration, so a caller
  // can tell an installation without the service from one with it.
  InstallResult result{WinPath(kProductFolder),
                       default_known_folder_path(KnownFolder::LocalAppData, user).join(kMakerFolderName), std::nullopt};
  for (const WinPath& folder : {result.product_folder, result.maker_folder, WinPath(kDriversFolder)})
    if (auto made = files.create_directories(folder); !made) return std::unexpected(made.error());
  if (!options.service_executable.empty()) {
    // Made absolute first: a relative path would depend on the folder the installer was started
    // from, while the service table keeps the path for later starts.
    const WinPath image = files.drives().to_windows(std::filesystem::absolute(options.service_executable));
    // Goes through the function object in the options, so a caller can put in a registrar of its
    // own. The object must hold a function, since calling an empty std::function throws.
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
    // Pairs each tool with the host folder it belongs in: shutdown.exe goes to System32,
    // explorer.exe to the Windows folder itself. One loop then handles both places.
    std::vector<std::pair<std::string_view, std::filesystem::path>> placed;
    for (const std::string_view tool : kSystemTools) placed.emplace_back(tool, system->path);
    placed.emplace_back(kShellProcess, windows->path);
    for (const auto& [tool, folder] : placed) {
      const auto source = options.system_tools_folder / tool;
      const auto target = folder / tool;
      std::error_code ec;
      // A tool that was not built is passed over without an error, and a target left by an earlier
      // installation stays as it is.
      if (!std::filesystem::exists(source, ec)) continue;
      // Creating a hard link fails when the target exists, so the old one goes first. Removing it
      // also drops an old link instead of writing through it into the file it shares. The error
      // code is not read here because the next call sets it again; a target that could not be
      // removed makes the link fail and leads to the copy.
      std::filesystem::remove(target, ec);
      // A hard link where the file system allows one, else a copy.
      std::filesystem::create_hard_link(source, target, ec);
      // A link cannot cross file systems, for instance, which brings the copy into play. It reuses
      // `ec`, so the test after it sees the copy's result, or the link's success when no copy was
      // needed.
      if (ec) std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(win_error_for_path(ec.value(), target));
    }
  }
  // The tasks are seeded whether or not a service executable or a tools folder was given.
  if (auto tasks = seed_scheduled_tasks(options.root, kWindowsTasks); !tasks) return std::unexpected(tasks.error());
  // Windows' services run the host's test service program from the tools' folder; without that
  // folder they are registered as Windows has them, and starting one fails for its missing image.
  const WinPath service_host =
      options.system_tools_folder.empty()
          ? WinPath(kServiceHostImage)
          : files.drives().to_windows(std::filesystem::absolute(options.system_tools_folder / kTestServiceProgram));
  // With a tools folder, the services get the Windows form of that folder's absolute path and the
  // test program in it, not a path in System32, since the placing loop above does not copy this
  // program.
  if (auto seeded = seed_windows_services(options.root, service_host); !seeded) return std::unexpected(seeded.error());
  return result;
}

}  // namespace vexa::platform::host
