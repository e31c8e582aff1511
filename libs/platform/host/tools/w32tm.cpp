// w32tm.exe: the stand-in for Windows' time tool. Like the real one it needs the Windows Time
// service: while W32Time is not running in the root's service table every run prints
// "The following error occurred: The service has not been started. (0x80070426)" and exits
// with 1. Otherwise it plays the scenario a test wrote for it (libs/platform/host/tool_scenario.h),
// or without one answers as on a healthy machine (a resync that completes, the default time
// source); every run is recorded. --help shows the scenario format.

#include <algorithm>
#include <string>

#include <fmt/core.h>

#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/service_control.h"
#include "libs/platform/win_path.h"

namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> healthy(const std::vector<std::string>& args) {
  const auto has = [&](std::string_view word) {
    return std::ranges::any_of(args, [&](const std::string& a) { return vexa::platform::iequals(a, word); });
  };
  std::string out;
  if (has("/resync"))
    out = "Sending resync command to local computer\r\nThe command completed successfully.\r\n";
  else if (has("/query") && has("/source"))
    out = "time.windows.com,0x9\r\n";
  else
    return std::nullopt;
  return Json{{"steps", Json::array({Json{{"out", out}}})}, {"exit_code", 0}};
}

}  // namespace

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
      },
      healthy);
}
