#pragma once
// Fixed lists the optimizer's runner, its host and the desktop program share: the scheduled tasks
// an optimizer run may switch (paths below the Task Scheduler's root folder).

#include <array>
#include <string_view>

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

}  // namespace vexa::optimizer
