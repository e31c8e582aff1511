#pragma once
// Starts the pipe client's supervisor on the shell's runtime with the program's token and
// platform (the setup's one call into this area).

#include "common/ipc/client_message.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "libs/shell/shell.h"

namespace vexa::app {

[[nodiscard]] runtime::TaskHandle<void> spawn_pipe_handler_supervisor(shell::Shell& shell,
                                                                      runtime::Receiver<ipc::ClientMessage> queue);

}  // namespace vexa::app
