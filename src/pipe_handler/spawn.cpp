/*
 * Gathers the platform services, shared objects and timings into one context and starts the
 * supervisor coroutine with it.
 */
#include "src/pipe_handler/spawn.h"

#include "libs/platform/processes.h"
#include "src/pipe_handler/pipe_handler_objects.h"

namespace vexa::app {

runtime::TaskHandle<void> spawn_pipe_handler_supervisor(const AppServices& app,
                                                        std::shared_ptr<const pipe_handler::PipeHandlerObjects> objects,
                                                        runtime::Receiver<ipc::ClientMessage> queue,
                                                        std::shared_ptr<pipe_handler::ServiceRequests> requests,
                                                        pipe_handler::PipeClientTimings timings) {
  // Copied out before `objects` is moved into the context: the initializers run in order, so
  // reading `objects->token` further down would go through an emptied pointer.
  const runtime::CancellationToken token = objects->token;
  pipe_handler::PipeClientContext context{
      .objects = std::move(objects),
      .scm = app.platform.service_manager,
      .pipes = app.platform.pipes,
      .token = token,
      .requests = std::move(requests),
      .timings = timings,
      .own_pid = app.platform.processes->current_process_id(),
  };
  auto& runtime = app.connection_runtime ? *app.connection_runtime : *app.runtime;
  // Context and queue are moved into the coroutine's by-value parameters, so they live as long as
  // the task does.
  return runtime.spawn(pipe_handler::pipe_handler_supervisor(std::move(context), std::move(queue)));
}

}  // namespace vexa::app
