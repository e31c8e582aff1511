// ipconfig.exe: the stand-in for Windows' ipconfig. It plays the scenario a test wrote for it under
// VEXA_HOST_ROOT and records each run (libs/platform/host/tool_scenario.h); --help shows the format.
// Without a scenario it answers as on a healthy machine ("/flushdns" flushes, "/release" and
// "/renew" print the heading and end with 0).

#include <string>

#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/win_path.h"

namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> healthy(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  std::string out = "\r\nWindows IP Configuration\r\n\r\n";
  if (vexa::platform::iequals(args[0], "/flushdns"))
    out += "Successfully flushed the DNS Resolver Cache.\r\n";
  else if (!vexa::platform::iequals(args[0], "/release") && !vexa::platform::iequals(args[0], "/renew"))
    return std::nullopt;
  return Json{{"steps", Json::array({Json{{"out", out}}})}, {"exit_code", 0}};
}

}  // namespace

int main(int argc, char** argv) { return vexa::platform::host::run_tool_scenario("ipconfig", argc, argv, {}, healthy); }
