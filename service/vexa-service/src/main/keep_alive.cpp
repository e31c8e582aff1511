/*
 * Turns a timer and a connected flag into a stream of identical messages on the loopback queue.
 * One loop waits for cancellation, a change of the flag or a tick; a change only updates the local
 * copy, and a tick sends when that copy is true. The ticker keeps running without a client, so the
 * first message after a connect comes with a later tick, not at once.
 */
#include "service/vexa-service/src/main/keep_alive.h"

#include "common/ipc/server_message.h"
#include "libs/codec/encode_buffer.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"

namespace vexa::service {
namespace {
constexpr auto kTarget = "vexa_service";
}  // namespace

asio::awaitable<void> keep_alive_task(runtime::CancellationToken shutdown,
                                      runtime::WatchReceiver<bool> client_connected,
                                      runtime::Sender<OutboundFrame> loopback, runtime::Clock::duration period,
                                      std::shared_ptr<runtime::TimeSource> clock) {
  log::info(kTarget, "keep-alive task started");
  codec::ServerEncodeBuffer buffer;
  auto ticker = clock->interval(period);
  // Marking the value as seen makes on_changed report only changes after this read.
  bool enabled = client_connected.get_and_mark_seen();
  const ipc::ServerMessage keep_alive{ipc::server::KeepAlive{}};

  for (;;) {
    auto event = co_await runtime::select(shutdown.on_cancelled(), client_connected.on_changed(), ticker.on_tick());
    if (event.index() == 0) break;
    if (event.index() == 1) {
      if (!std::get<1>(event)) break;  // the flag's writer is gone
      enabled = client_connected.get();
      continue;
    }
    if (!enabled) continue;
    auto bytes = ipc::encode_server_message(buffer, keep_alive);
    // A failed encode costs one message, not the task.
    if (!bytes) {
      log::warn(kTarget, "failed to encode keep-alive message: {}", bytes.error().text());
      continue;
    }
    // Named and moved: g++ 12 destroys temporaries of a co_await expression twice.
    OutboundFrame frame = std::move(*bytes);
    auto sent = co_await loopback.send(std::move(frame));
    if (!sent) break;  // the loopback queue's receiver is gone
  }
  log::info(kTarget, "keep-alive task stopped");
}

}  // namespace vexa::service
