#pragma once
// The "process" plug-in: exit {code?} ends the program with the code (0 when absent), restart
// ends it with kRestartExitCode, which the program's main answers by starting itself again
//. Both go through `request_exit`, so run-event handlers see them.

#include <memory>
#include <string>
#include <vector>

#include "libs/shell/shell.h"

namespace vexa::shell {

[[nodiscard]] std::unique_ptr<Plugin> make_process_plugin();

}  // namespace vexa::shell
