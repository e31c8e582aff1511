#pragma once
// desktop_main: the entry of VEXA.exe. The argument modes first; otherwise, in this order: the TLS
// provider, the per-user paths, the logger, the panic hook, the start-up line, the context (on a
// thread with an 8 MiB stack), the service request queue, the shell with its plug-ins, the
// authentication state, the shared state and the command router, the setup, the run-event
// handler, and the event loop, which returns the exit code.

#include <string>
#include <vector>

namespace vexa::app {

[[nodiscard]] int desktop_main(std::vector<std::string> args);

}  // namespace vexa::app
