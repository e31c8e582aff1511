// sfc.exe: the stand-in for Windows' System File Checker. It plays the scenario a test wrote for it
// under VEXA_HOST_ROOT (libs/platform/host/tool_scenario.h: the progress it prints with CR
// redraws, its pauses, and the "[SR] ..." lines it appends to C:\Windows\Logs\CBS\CBS.log with an
// "append_file" step) and records each run; --help shows the format. Without a scenario,
// "/scannow" answers as on a healthy machine: no integrity violations, "[SR] Verify complete" in
// the servicing log.

#include <algorithm>
#include <string>

#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/win_path.h"

namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> healthy(const std::vector<std::string>& args) {
  if (!std::ranges::any_of(args, [](const std::string& a) { return vexa::platform::iequals(a, "/scannow"); }))
    return std::nullopt;
  const std::string cbs_line = "Info                  CSI    00000001 [SR] Verify complete\r\n";
  return Json{{"steps", Json::array({
                            Json{{"out", "\r\nBeginning system scan.  This process will take some time.\r\n\r\n"}},
                            Json{{"out", "Beginning verification phase of system scan.\r\n"}},
                            Json{{"out", "\rVerification 50% complete."}},
                            Json{{"append_file", R"(C:\Windows\Logs\CBS\CBS.log)"}, {"text", cbs_line}},
                            Json{{"out", "\rVerification 100% complete.\r\n\r\n"}},
                            Json{{"out", "Windows Resource Protection did not find any integrity violations.\r\n"}},
                        })},
              {"exit_code", 0}};
}

}  // namespace

int main(int argc, char** argv) { return vexa::platform::host::run_tool_scenario("sfc", argc, argv, {}, healthy); }
