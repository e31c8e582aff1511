#pragma once
// Fixed lists the optimizer's runner, its host and the desktop program share: the scheduled tasks
// an optimizer run may switch (paths below the Task Scheduler's root folder), the Store apps it may
// remove, and the service catalogue (per key the two startup types the user chooses between and the
// group the desktop shows it in; a key ending in "_*" stands for a per-user service and configures
// its template).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/ipc/verification_contract.h"

namespace vexa::optimizer {

inline constexpr std::array<std::string_view, 13> kScheduledTaskCatalogue = {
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

// The Store apps a run may remove, by package identity name (the desktop shows them without the
// "Microsoft." prefix). Three of them are listed by their shop names.
inline constexpr std::array<std::string_view, 40> kDebloatCatalogue = {
    "Candy Crush",
    "Hulu",
    "Netflix",
    "Microsoft.3DBuilder",
    "Microsoft.AppConnector",
    "Microsoft.BingFinance",
    "Microsoft.BingFoodAndDrink",
    "Microsoft.BingHealthAndFitness",
    "Microsoft.BingNews",
    "Microsoft.BingSports",
    "Microsoft.BingTranslator",
    "Microsoft.BingTravel",
    "Microsoft.CommsPhone",
    "Microsoft.ConnectivityStore",
    "Microsoft.GamingServices",
    "Microsoft.GetHelp",
    "Microsoft.Getstarted",
    "Microsoft.Messaging",
    "Microsoft.Microsoft3DViewer",
    "Microsoft.MicrosoftOfficeHub",
    "Microsoft.MicrosoftSolitaireCollection",
    "Microsoft.MinecraftUWP",
    "Microsoft.MixedReality.Portal",
    "Microsoft.NetworkSpeedTest",
    "Microsoft.News",
    "Microsoft.Office.Lens",
    "Microsoft.Office.Sway",
    "Microsoft.OneConnect",
    "Microsoft.People",
    "Microsoft.Print3D",
    "Microsoft.SkypeApp",
    "Microsoft.Wallet",
    "Microsoft.Whiteboard",
    "Microsoft.WindowsAlarms",
    "Microsoft.WindowsCommunicationsApps",
    "Microsoft.WindowsFeedbackHub",
    "Microsoft.WindowsMaps",
    "Microsoft.WindowsSoundRecorder",
    "Microsoft.ZuneMusic",
    "Microsoft.ZuneVideo",
};

// The five groups the desktop's optimizer pages show the services in, in the order of the pages'
// per-group choices (the option `serviceState`).
enum class ServiceCategory : std::uint8_t {
  ApplicationAndSystemSupport,
  MultiMediaAndUserExperience,
  NetworkAndConnectivity,
  SecurityAndMaintenance,
  SystemAndDeviceManagement,
};
inline constexpr std::size_t kServiceCategoryCount = 5;

struct ServiceCatalogueEntry {
  std::string_view key;
  ipc::OptimizerServiceStartupType first;   // choice 0
  ipc::OptimizerServiceStartupType second;  // choice 1
  ServiceCategory category;
};

// The 261 entries in ascending byte order of their keys (looked up exactly, case-sensitive).
[[nodiscard]] std::span<const ServiceCatalogueEntry> service_catalogue();
[[nodiscard]] std::optional<ServiceCatalogueEntry> find_service_catalogue_entry(std::string_view key);
// A service name a request may carry: at most 256 bytes, no NUL, equal (ASCII case ignored) to a
// catalogue key with a trailing "_*" removed.
[[nodiscard]] bool is_known_service_name(std::string_view name);

}  // namespace vexa::optimizer
