#pragma once
// The life-cycle areas' contexts, built by the program's start once the setup is done, from the
// objects the start-up's phases and the setup made (`StartupObjects`, the same objects the shell
// keeps where it keeps one, so that an area and the shell's state see one instance). The second
// start's is registered with the shell, where the second-start handler takes it at its entry; a
// test that reaches the handler calls the same function with the objects it made. The shut-down's
// is only handed, to the run-event handler: no command takes it, and it needs the setup's task
// list.

#include <memory>

#include "libs/shell/shell.h"
#include "src/main/second_start.h"
#include "src/setup/startup_objects.h"
#include "src/shutdown/run_events.h"

namespace vexa::app {

std::shared_ptr<const SecondStartContext> manage_second_start_context(shell::Shell& shell, const StartupObjects& made);
[[nodiscard]] std::shared_ptr<const ShutdownContext> make_shutdown_context(shell::Shell& shell,
                                                                           const StartupObjects& made);

}  // namespace vexa::app
