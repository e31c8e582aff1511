// OneDriveSetup.exe: the stand-in for OneDrive's installer and uninstaller ("/uninstall"). It
// plays the scenario a test wrote for it under VEXA_HOST_ROOT and records each run
// (libs/platform/host/tool_scenario.h); --help shows the format.

#include "libs/platform/host/tool_scenario.h"

int main(int argc, char** argv) { return vexa::platform::host::run_tool_scenario("OneDriveSetup", argc, argv); }
