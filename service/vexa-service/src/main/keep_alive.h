#pragma once
// The keep-alive task: while a desktop client is connected, one payload-free `KeepAlive`
// ServerMessage every 250 ms into the loopback queue, so the client sees traffic even when no
// actor has anything to say. Runs on the runtime's workers until the service shuts down, the
// client-connected flag's writer goes away, or the loopback queue's receiver is gone.
//
// A send waits for room in the queue; ticks that fall due meanwhile are sent back to back once it
// has room (the ticker does not skip them).

#include <chrono>
#include <memory>

#include <asio.hpp>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service {

inline constexpr std::chrono::milliseconds kKeepAlivePeriod{250};

[[nodiscard]] asio::awaitable<void> keep_alive_task(
    runtime::CancellationToken shutdown, runtime::WatchReceiver<bool> client_connected,
    runtime::Sender<OutboundFrame> loopback, runtime::Clock::duration period = kKeepAlivePeriod,
    std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock());

}  // namespace vexa::service
