#pragma once
// desktop_main: the entry of VEXA.exe. The argument modes first; otherwise, in this order: the TLS
// provider, the per-user paths, the logger, the panic hook, the start-up line, the context (on a
// thread with an 8 MiB stack), the service request queue, the shell with its plug-ins, the
// authentication state, the shared state and the command router, the setup, the run-event
// handler, and the event loop, which returns the exit code.

#include <string>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/shell/shell.h"

namespace vexa::app {

// Adds every shell plug-in the program's pages reach, in their fixed order.
void add_plugins(shell::Shell& shell, const platform::Platform& platform, const std::vector<std::string>& args);

[[nodiscard]] int desktop_main(std::vector<std::string> args);

}  // namespace vexa::app
