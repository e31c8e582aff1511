#pragma once
// The pipe handler's shared objects, gathered once by the setup from the objects start-up made
// (registration, `desktop_main` and the setup's own) just before it starts the supervisor. The
// same objects stay registered for the areas that still reach them through the shell; the set
// itself is registered too (`PipeHandlerObjects`), once.

#include <memory>

#include "libs/shell/shell.h"

namespace vexa::app {

namespace pipe_handler {
struct PipeHandlerObjects;  // src/pipe_handler/pipe_handler_objects.h
}  // namespace pipe_handler

// Every object the pipe handler needs must be registered by now (a missing one is a panic, as for
// any state a program lacks); those the handler can do without may be absent.
[[nodiscard]] std::shared_ptr<pipe_handler::PipeHandlerObjects> make_pipe_handler_objects(shell::Shell& shell);

}  // namespace vexa::app
