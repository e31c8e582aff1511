#pragma once
// The pipe handler's shared objects, gathered once by the setup from the objects the start-up's
// phases made (registration, `desktop_main` and the setup's own) just before it starts the
// supervisor, which lends the set to each connection: the connection changes the very objects the
// areas' contexts and the commands read.

#include <memory>

#include "libs/shell/shell.h"
#include "src/setup/startup_objects.h"

namespace vexa::app {

namespace pipe_handler {
struct PipeHandlerObjects;  // src/pipe_handler/pipe_handler_objects.h
}  // namespace pipe_handler

// After the setup made the overlay's, the VPN's and the customisation's contexts and the saved
// recordings' list; an object the program did without stays absent.
[[nodiscard]] std::shared_ptr<pipe_handler::PipeHandlerObjects> make_pipe_handler_objects(shell::Shell& shell,
                                                                                          const StartupObjects& made);

}  // namespace vexa::app
