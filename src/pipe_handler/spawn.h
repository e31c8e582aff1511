#pragma once
// Starts the pipe client's supervisor on the shell's runtime with the program's token, platform
// and timings, the queue's receiving end and the requests waiting for the service's answers (the
// setup's one call into this area).

#include <memory>

#include "common/ipc/client_message.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "libs/shell/shell.h"
#include "src/pipe_handler/pipe_client.h"

namespace vexa::app {

[[nodiscard]] runtime::TaskHandle<void> spawn_pipe_handler_supervisor(
    shell::Shell& shell, runtime::Receiver<ipc::ClientMessage> queue,
    std::shared_ptr<pipe_handler::ServiceRequests> requests, pipe_handler::PipeClientTimings timings = {});

}  // namespace vexa::app
