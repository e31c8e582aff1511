#include "src/pipe_handler/spawn.h"

#include "libs/platform/processes.h"
#include "src/app/app.h"
#include "src/state/shared_state.h"

namespace vexa::app {

runtime::TaskHandle<void> spawn_pipe_handler_supervisor(shell::Shell& shell,
                                                        runtime::Receiver<ipc::ClientMessage> queue,
                                                        std::shared_ptr<pipe_handler::ServiceRequests> requests,
                                                        pipe_handler::PipeClientTimings timings) {
  auto& app = services(shell);
  pipe_handler::PipeClientContext context{
      .shell = &shell,
      .scm = app.platform.service_manager,
      .pipes = app.platform.pipes,
      .token = shell.state<AppCancellationToken>()->token,
      .requests = std::move(requests),
      .timings = timings,
      .own_pid = app.platform.processes->current_process_id(),
  };
  auto& runtime = app.connection_runtime ? *app.connection_runtime : *app.runtime;
  return runtime.spawn(pipe_handler::pipe_handler_supervisor(std::move(context), std::move(queue)));
}

}  // namespace vexa::app
