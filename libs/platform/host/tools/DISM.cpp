// DISM.exe: the stand-in for Windows' servicing tool. It plays the scenario a test wrote for it
// under VEXA_HOST_ROOT (progress bars redrawn with carriage returns, pauses, silence, exit codes)
// and records each run (libs/platform/host/tool_scenario.h); --help shows the format. Without a
// scenario it answers as on a healthy machine: a clean component store that needs no cleanup.

#include <algorithm>
#include <string>

#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/win_path.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kBanner =
    "\r\nDeployment Image Servicing and Management tool\r\nVersion: 10.0.19041.3636\r\n\r\n"
    "Image Version: 10.0.19045.4291\r\n\r\n";
constexpr std::string_view kProgress = "\r[===========================100.0%==========================] \r\n";
constexpr std::string_view kAnalysis =
    "Component Store (WinSxS) information:\r\n\r\n"
    "Windows Explorer Reported Size of Component Store : 7.62 GB\r\n\r\n"
    "Actual Size of Component Store : 7.41 GB\r\n\r\n"
    "    Shared with Windows : 5.63 GB\r\n"
    "    Backups and Disabled Features : 1.78 GB\r\n"
    "    Cache and Temporary Data :  0 bytes\r\n\r\n"
    "Date of Last Cleanup : 2026-12-01 03:12:45\r\n\r\n"
    "Number of Reclaimable Packages : 0\r\n"
    "Component Store Cleanup Recommended : No\r\n";

std::optional<Json> healthy(const std::vector<std::string>& args) {
  const auto has = [&](std::string_view word) {
    return std::ranges::any_of(args, [&](const std::string& a) { return vexa::platform::iequals(a, word); });
  };
  std::string out(kBanner);
  if (has("/AnalyzeComponentStore")) {
    out += std::string(kProgress) + "\r\n" + std::string(kAnalysis);
  } else if (has("/CheckHealth")) {
    out += "No component store corruption detected.\r\n";
  } else if (has("/ScanHealth")) {
    out += std::string(kProgress) + "No component store corruption detected.\r\n";
  } else if (has("/RestoreHealth")) {
    out += std::string(kProgress) + "The restore operation completed successfully.\r\n";
  } else if (has("/StartComponentCleanup")) {
    out += kProgress;
  } else {
    return std::nullopt;
  }
  out += "The operation completed successfully.\r\n";
  return Json{{"steps", Json::array({Json{{"out", out}}})}, {"exit_code", 0}};
}

}  // namespace

int main(int argc, char** argv) { return vexa::platform::host::run_tool_scenario("DISM", argc, argv, {}, healthy); }
