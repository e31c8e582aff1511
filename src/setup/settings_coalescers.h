#pragma once
// The three settings coalescers: for the whole run, each wake-up of its change signal (a change of
// the front-end store `live_boost`) makes one of them push the latest service-control settings,
// background-isolation settings or tracked process keys to the service through the service
// request queue. Changes that arrive while a push waits for room in the queue fold into one more
// push, so a burst of edits costs each coalescer at most two messages; a payload equal to the last
// one the queue accepted is not sent again. A closed queue costs one WARN per change (nothing is
// remembered); the coalescer ends with the token (or when its signal has no sender left).

#include <functional>
#include <string>

#include "common/ipc/client_message.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "src/state/shared_state.h"

namespace vexa::app {

// Builds the message from the settings as they are when it runs.
using SettingsBuilder = std::function<ipc::ClientMessage()>;

// `name`: "service_control", "background_isolation" or "tracked_process_keys" (log lines).
[[nodiscard]] asio::awaitable<void> settings_coalescer(std::string name, ChangeWatcher changed, SettingsBuilder build,
                                                       runtime::Sender<ipc::ClientMessage> queue,
                                                       runtime::CancellationToken token);

}  // namespace vexa::app
