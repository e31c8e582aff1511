// sfc.exe: the stand-in for Windows' System File Checker. It plays the scenario a test wrote for it
// under VEXA_HOST_ROOT (libs/platform/host/tool_scenario.h: the progress it prints with CR
// redraws, its pauses, and the "[SR] ..." lines it appends to C:\Windows\Logs\CBS\CBS.log with an
// "append_file" step) and records each run; --help shows the format.

#include "libs/platform/host/tool_scenario.h"

int main(int argc, char** argv) { return vexa::platform::host::run_tool_scenario("sfc", argc, argv); }
