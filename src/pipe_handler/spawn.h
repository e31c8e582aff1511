#pragma once
// Starts the pipe client's supervisor on the connection's runtime (the program's when it has none)
// with the platform, the shared objects made at start-up (their token is the program's), the
// timings, the queue's receiving end and the requests waiting for the service's answers (the
// setup's one call into this area).

#include <memory>

#include "common/ipc/client_message.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "src/app/app.h"
#include "src/pipe_handler/pipe_client.h"

namespace vexa::app {

[[nodiscard]] runtime::TaskHandle<void> spawn_pipe_handler_supervisor(
    const AppServices& app, std::shared_ptr<const pipe_handler::PipeHandlerObjects> objects,
    runtime::Receiver<ipc::ClientMessage> queue, std::shared_ptr<pipe_handler::ServiceRequests> requests,
    pipe_handler::PipeClientTimings timings = {});

}  // namespace vexa::app
