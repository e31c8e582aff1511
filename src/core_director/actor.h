#pragma once
// `core_director_actor`: the one task that owns the core director (director.h). Spawned once by
// the set-up and never restarted. It waits on five inputs at once, polled from a random start so
// none starves: the shutdown token, the configuration-change watch (a refresh of every known
// game), the service-connection watch (applied, then one update), the one-second tick (re-sends
// flagged requests while connected) and the message channel of the pipe client. Each input's
// handler runs to completion before the next wait; watches keep only their latest value, the
// channel keeps its messages, and a late tick is taken once and the rhythm starts again from it.
//
// At start it registers its listener on the front-end store "live_boost" (the listener keeps the
// last configuration seen and signals the configuration-change watch). It ends when the token is
// cancelled (one INFO line) or when every sender of the channel is gone, and sends nothing then:
// boosts still applied stay under the service's control.

#include <chrono>
#include <memory>

#include <asio.hpp>

#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "src/core_director/core_director_context.h"
#include "src/state/shared_state.h"

namespace vexa::app::core_director {

inline constexpr std::chrono::seconds kRetryTickPeriod{1};

struct CoreDirectorTimings {
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  runtime::Clock::duration tick_period = kRetryTickPeriod;
};

asio::awaitable<void> core_director_actor(std::shared_ptr<const CoreDirectorContext> context,
                                          runtime::Receiver<CoreDirectorMessage> inbox, ChangeWatcher config_changed,
                                          runtime::WatchReceiver<ServiceConnectionState> connection,
                                          std::shared_ptr<CoreDirectorUpdatePayload> payload,
                                          CoreDirectorTimings timings = {});

}  // namespace vexa::app::core_director
