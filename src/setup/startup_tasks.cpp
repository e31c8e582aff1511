/*
 * Races a single send of the flag against cancellation and discards the outcome, so the caller
 * cannot tell a delivered message from a dropped one.
 */
#include "src/setup/startup_tasks.h"

#include "libs/runtime/select.h"

namespace vexa::app {

asio::awaitable<void> push_background_service_flag(runtime::Sender<ipc::ClientMessage> queue, bool enabled,
                                                   runtime::CancellationToken token) {
  (void)co_await runtime::select(token.on_cancelled(),
                                 queue.on_send(ipc::ClientMessage(ipc::client::BackgroundService{enabled})));
}

}  // namespace vexa::app
