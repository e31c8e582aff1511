// netsh.exe: the stand-in for Windows' netsh. It plays the scenario a test wrote for it under
// VEXA_HOST_ROOT and records each run (libs/platform/host/tool_scenario.h); --help shows the format.
// Without a scenario it answers as on a healthy machine: "winsock reset" and "int ip reset"
// succeed and ask for a restart; other commands print nothing and end with 0.

#include <string>

#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/win_path.h"

namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> healthy(const std::vector<std::string>& args) {
  using vexa::platform::iequals;
  std::string out;
  if (args.size() == 2 && iequals(args[0], "winsock") && iequals(args[1], "reset"))
    out =
        "\r\nSucessfully reset the Winsock Catalog.\r\nYou must restart the computer in order to complete the "
        "reset.\r\n\r\n";
  else if (args.size() == 3 && (iequals(args[0], "int") || iequals(args[0], "interface")) && iequals(args[1], "ip") &&
           iequals(args[2], "reset"))
    out =
        "Resetting Compartment Forwarding, OK!\r\nResetting Compartment, OK!\r\nResetting Control Protocol, OK!\r\n"
        "Resetting Echo Sequence Request, OK!\r\nResetting Global, OK!\r\nResetting Interface, OK!\r\n"
        "Resetting Unicast Address, OK!\r\nRestart the computer to complete this action.\r\n\r\n";
  else
    return std::nullopt;
  return Json{{"steps", Json::array({Json{{"out", out}}})}, {"exit_code", 0}};
}

}  // namespace

int main(int argc, char** argv) { return vexa::platform::host::run_tool_scenario("netsh", argc, argv, {}, healthy); }
