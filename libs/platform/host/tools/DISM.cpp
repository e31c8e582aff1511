// DISM.exe: the stand-in for Windows' servicing tool. It plays the scenario a test wrote for it
// under VEXA_HOST_ROOT (progress bars redrawn with carriage returns, pauses, silence, exit codes)
// and records each run (libs/platform/host/tool_scenario.h); --help shows the format.

#include "libs/platform/host/tool_scenario.h"

int main(int argc, char** argv) { return vexa::platform::host::run_tool_scenario("DISM", argc, argv); }
