// w32tm.exe: the stand-in for Windows' time tool. Like the real one it needs the Windows Time
// service: while W32Time is not running in the root's service table every run prints
// "The following error occurred: The service has not been started. (0x80070426)" and exits
// with 1. Otherwise it plays the scenario a test wrote for it (libs/platform/host/tool_scenario.h);
// every run is recorded. --help shows the scenario format.

#include <fmt/core.h>

#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/service_control.h"

int main(int argc, char** argv) {
  namespace platform = vexa::platform;
  return platform::host::run_tool_scenario(
      "w32tm", argc, argv,
      [](const std::filesystem::path& root, const std::vector<std::string>&) -> std::optional<int> {
        auto scm = platform::host::HostServiceControlManager::open(root);
        const auto state = scm ? platform::query_service_state(**scm, "W32Time")
                               : platform::WinResult<std::uint32_t>(std::unexpected(scm.error()));
        if (state && *state == platform::svc::kRunning) return std::nullopt;
        fmt::print("The following error occurred: The service has not been started. (0x80070426)\n");
        return 1;
      });
}
