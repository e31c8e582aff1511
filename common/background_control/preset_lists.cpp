#include "common/background_control/preset_lists.h"

#include <initializer_list>
#include <span>

namespace vexa::background_control {
namespace {

using List = std::span<const std::string_view>;

constexpr std::string_view kRecommendedServices[] = {
    "WSearch", "DiagTrack", "CDPSvc",    "MapsBroker", "PhoneSvc",      "Spooler",      "PrintNotify",
    "PcaSvc",  "TrkWks",    "defragsvc", "lfsvc",      "WMPNetworkSvc", "CDPUserSvc_*", "OneSyncSvc_*"};
constexpr std::string_view kAggressiveExtra[] = {"WerSvc", "wisvc", "RetailDemo"};
constexpr std::string_view kMaximumExtra[] = {"Fax", "WiaRpc", "stisvc", "AJRouter"};

constexpr std::string_view kStandardProcesses[] = {"chrome",
                                                   "msedge",
                                                   "msedgewebview2",
                                                   "firefox",
                                                   "brave",
                                                   "opera",
                                                   "opera_gx",
                                                   "vivaldi",
                                                   "librewolf",
                                                   "waterfox",
                                                   "discord",
                                                   "discordptb",
                                                   "discordcanary",
                                                   "slack",
                                                   "teams",
                                                   "ms-teams",
                                                   "msteams",
                                                   "zoom",
                                                   "telegram",
                                                   "signal",
                                                   "whatsapp",
                                                   "element",
                                                   "mattermost",
                                                   "spotify",
                                                   "tidal",
                                                   "foobar2000",
                                                   "vlc",
                                                   "plexamp",
                                                   "itunes",
                                                   "applemusic",
                                                   "onedrive",
                                                   "dropbox",
                                                   "googledrivefs",
                                                   "googledrivesync",
                                                   "box",
                                                   "mega",
                                                   "nextcloud",
                                                   "owncloud",
                                                   "googleupdate",
                                                   "microsoftedgeupdate",
                                                   "adobeupdater",
                                                   "adobecollabsync",
                                                   "dropboxupdate",
                                                   "onedrivesetup",
                                                   "creative cloud",
                                                   "ccxprocess",
                                                   "coresync",
                                                   "adobe desktop service",
                                                   "adobe cef helper",
                                                   "adobeipcbroker",
                                                   "lghub",
                                                   "lghub_agent",
                                                   "lghub_updater",
                                                   "ghub",
                                                   "razer synapse",
                                                   "razer synapse service",
                                                   "razercentral",
                                                   "razercentralservice",
                                                   "razerappengine",
                                                   "icue",
                                                   "icue launcher",
                                                   "icue service",
                                                   "corsair.service",
                                                   "steelseriesgg",
                                                   "steelseriesengine",
                                                   "steelseriesprism",
                                                   "steelseriessonar",
                                                   "armourycrate",
                                                   "armourycrate.user.sessionhelper",
                                                   "armourycrateservice",
                                                   "asus_framework",
                                                   "asus_framework_service",
                                                   "msi center",
                                                   "msicenter",
                                                   "nzxt cam",
                                                   "elgato control center",
                                                   "streamdeck",
                                                   "streamdeckhelper"};
constexpr std::string_view kCaptureProcesses[] = {"obs64",
                                                  "obs32",
                                                  "streamlabs desktop",
                                                  "streamlabs obs",
                                                  "xsplit.core",
                                                  "xsplit broadcaster",
                                                  "xsplitvcam",
                                                  "nvidia broadcast",
                                                  "elgato capture",
                                                  "elgato game capture",
                                                  "wave link",
                                                  "sharex",
                                                  "greenshot",
                                                  "snippingtool",
                                                  "screenclip",
                                                  "screenclippinghost",
                                                  "krisp",
                                                  "nvidia broadcast ui",
                                                  "mmhmm",
                                                  "logitune"};
constexpr std::string_view kSecurityProcesses[] = {"mpdefendercoreservice",
                                                   "msmpeng",
                                                   "nisrv",
                                                   "mpcmdrun",
                                                   "configsecuritypolicy",
                                                   "mpdlpservice",
                                                   "mpdlpcmd",
                                                   "mbamservice",
                                                   "malwarebytes",
                                                   "mbamtray",
                                                   "avastsvc",
                                                   "avastui",
                                                   "avgsvc",
                                                   "avgui",
                                                   "bdservicehost",
                                                   "avp",
                                                   "ekrn",
                                                   "egui",
                                                   "mcshield",
                                                   "mfemms",
                                                   "mfevtps",
                                                   "sophoshealth",
                                                   "sophosui",
                                                   "sentinelagent",
                                                   "csfalconservice",
                                                   "ntrtscan",
                                                   "pccntmon"};

constexpr std::string_view kStandardServices[] = {"WSearch", "DiagTrack", "MapsBroker", "WMPNetworkSvc", "TrkWks"};
constexpr std::string_view kCreatorServicesExtra[] = {
    "CDPSvc",        "SSDPSRV",     "upnphost", "fdPHost",      "FDResPub",    "SCardSvr",
    "ScDeviceEnum",  "SCPolicySvc", "lfsvc",    "icssvc",       "WiaRpc",      "WalletService",
    "WFDSConMgrSvc", "TapiSrv",     "lmhosts",  "CDPUserSvc_*", "OneSyncSvc_*"};
constexpr std::string_view kExtremeServicesExtra[] = {"UsoSvc", "WaaSMedicSvc", "TrustedInstaller"};

std::vector<std::string> chain(std::initializer_list<List> lists) {
  std::vector<std::string> out;
  for (const auto& list : lists)
    for (auto name : list) out.emplace_back(name);
  return out;
}

}  // namespace

std::vector<std::string> service_control_stop_list(ServiceControlMode mode) {
  switch (mode) {
    case ServiceControlMode::Recommended: return chain({kRecommendedServices});
    case ServiceControlMode::Aggressive: return chain({kRecommendedServices, kAggressiveExtra});
    case ServiceControlMode::Maximum: return chain({kRecommendedServices, kAggressiveExtra, kMaximumExtra});
    case ServiceControlMode::Disabled:
    case ServiceControlMode::Custom: break;
  }
  return {};
}

std::vector<std::string> background_isolation_process_lists(BackgroundIsolationPreset preset) {
  switch (preset) {
    case BackgroundIsolationPreset::Standard: return chain({kStandardProcesses});
    case BackgroundIsolationPreset::Creator: return chain({kStandardProcesses, kCaptureProcesses});
    default: return chain({kStandardProcesses, kCaptureProcesses, kSecurityProcesses});
  }
}

std::vector<std::string> background_isolation_service_lists(BackgroundIsolationPreset preset) {
  switch (preset) {
    case BackgroundIsolationPreset::Standard: return chain({kStandardServices});
    case BackgroundIsolationPreset::Creator: return chain({kStandardServices, kCreatorServicesExtra});
    default: return chain({kStandardServices, kCreatorServicesExtra, kExtremeServicesExtra});
  }
}

const std::vector<std::string_view>& protected_services() {
  static const std::vector<std::string_view> kProtected = {"VEXAService",
                                                           "Winmgmt",
                                                           "GamingServices",
                                                           "GamingServicesNet",
                                                           "XblAuthManager",
                                                           "XblGameSave",
                                                           "XboxNetApiSvc",
                                                           "XboxGipSvc",
                                                           "GameInputSvc",
                                                           "GameInputRedistService",
                                                           "BcastDVRUserService_*",
                                                           "CaptureService_*",
                                                           "TabletInputService",
                                                           "TextInputManagementService",
                                                           "AppXSvc",
                                                           "ClipSVC",
                                                           "InstallService",
                                                           "LicenseManager",
                                                           "StateRepository",
                                                           "PushToInstall",
                                                           "NcbService",
                                                           "TokenBroker",
                                                           "wlidsvc",
                                                           "BITS",
                                                           "DoSvc",
                                                           "wuauserv",
                                                           "BEService",
                                                           "EasyAntiCheat",
                                                           "EasyAntiCheat_EOS",
                                                           "vgc",
                                                           "AudioEndpointBuilder",
                                                           "Audiosrv",
                                                           "Dhcp",
                                                           "Dnscache",
                                                           "BFE",
                                                           "mpssvc",
                                                           "RpcSs",
                                                           "RpcEptMapper",
                                                           "DcomLaunch"};
  return kProtected;
}

}  // namespace vexa::background_control
