/*
 * Runs a loop of wait, build, compare and send, in which the message last accepted by the queue is
 * the only state carried from one round to the next. Both waits race the token, so cancellation
 * ends the coroutine even while the queue has no room.
 */
#include "src/setup/settings_coalescers.h"

#include <optional>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "src/app/app.h"

namespace vexa::app {

asio::awaitable<void> settings_coalescer(std::string name, ChangeWatcher changed, SettingsBuilder build,
                                         runtime::Sender<ipc::ClientMessage> queue, runtime::CancellationToken token) {
  using Payload = ipc::ClientMessage::variant;
  std::optional<ipc::ClientMessage> last_delivered;
  for (;;) {
    auto woke = co_await runtime::select(token.on_cancelled(), changed.on_changed());
    if (woke.index() == 0) {
      log::info(kTarget, "{} coalescer: shutdown requested, exiting actor", name);
      co_return;
    }
    if (!std::get<1>(woke)) co_return;  // no sender of the signal is left
    // Built now, after the wake-up: the latest settings, whatever changes came before.
    ipc::ClientMessage payload = build();
    // Compared as plain variants. Settings changed from A to B and back to A before this build
    // equal the last delivery, so nothing is sent.
    if (last_delivered && static_cast<const Payload&>(*last_delivered) == static_cast<const Payload&>(payload))
      continue;
    auto sent = co_await runtime::select(token.on_cancelled(), queue.on_send(payload));
    if (sent.index() == 0) {
      log::info(kTarget, "{} coalescer: shutdown requested mid-send, exiting actor", name);
      co_return;
    }
    if (!std::get<1>(sent)) {
      log::warn(kTarget, "failed to forward {} coalescer push: SendError {{ .. }}", name);
      continue;
    }
    // Set only after an accepted send, so after a failed one the next wake-up tries even unchanged
    // settings again.
    last_delivered = std::move(payload);
  }
}

}  // namespace vexa::app
