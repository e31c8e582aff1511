#include "src/setup/settings_coalescers.h"

#include "libs/runtime/select.h"

namespace vexa::app {

asio::awaitable<void> settings_coalescer(ChangeWatcher changed, SettingsBuilder build,
                                         runtime::Sender<ipc::ClientMessage> queue, runtime::CancellationToken token) {
  for (;;) {
    auto woke = co_await runtime::select(token.on_cancelled(), changed.on_changed());
    if (woke.index() == 0 || !std::get<1>(woke)) co_return;
    // Built now, after the wake-up: the latest settings, whatever changes came before.
    auto sent = co_await runtime::select(token.on_cancelled(), queue.on_send(build()));
    if (sent.index() == 0 || !std::get<1>(sent)) co_return;
  }
}

}  // namespace vexa::app
