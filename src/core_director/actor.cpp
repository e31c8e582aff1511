#include "src/core_director/actor.h"

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "src/core_director/config.h"
#include "src/core_director/director.h"
#include "src/stores/frontend_stores.h"
#include "src/stores/live_boost.h"

namespace vexa::app::core_director {
namespace {

// The store listener on "live_boost"; without the store the actor runs without it, and only the
// other senders of the configuration-change watch reach it. The listener holds the context weakly:
// the stores it is registered with are one of the context's own members.
void register_live_boost_listener(const std::shared_ptr<const CoreDirectorContext>& context,
                                  const SharedCoreDirectorConfig& last_seen) {
  const auto& stores = context->stores;
  if (!stores) {
    log::warn(kDirectorTarget, "core_director: failed to register live_boost watch: {}", "store not available");
    return;
  }
  auto watched = stores->watch(kLiveBoostStore, [held = std::weak_ptr(context), last_seen] {
    if (auto context = held.lock()) core_director_config_watch(*context, *last_seen);
  });
  if (!watched) log::warn(kDirectorTarget, "core_director: failed to register live_boost watch: {}", watched.error());
}

asio::awaitable<void> handle_message(CoreDirector& director, CoreDirectorMessage message,
                                     const runtime::WatchReceiver<ServiceConnectionState>& connection) {
  if (auto* observation = std::get_if<GameMaskObservation>(&message)) {
    co_await director.on_game_mask(*observation);
  } else if (auto* error = std::get_if<ipc::CpuMaskError>(&message)) {
    co_await director.on_cpu_mask_error(*error);
  } else if (auto* result = std::get_if<ipc::MaskOperationResult>(&message)) {
    // A result is handled under the current connection; a change not yet taken still wakes the
    // connection branch afterwards (its version stays unseen).
    const auto current = connection.get();
    director.on_service_connection_changed(current.generation, current.connected);
    co_await director.on_mask_result(*result);
  }
}

}  // namespace

asio::awaitable<void> core_director_actor(std::shared_ptr<const CoreDirectorContext> context,
                                          runtime::Receiver<CoreDirectorMessage> inbox, ChangeWatcher config_changed,
                                          runtime::WatchReceiver<ServiceConnectionState> connection,
                                          std::shared_ptr<CoreDirectorUpdatePayload> payload,
                                          CoreDirectorTimings timings) {
  const runtime::CancellationToken token = context->token->token;
  CoreDirector director(context, std::move(payload), token);
  const auto initial = connection.get_and_mark_seen();
  director.on_service_connection_changed(initial.generation, initial.connected);
  runtime::Interval ticker(*timings.clock, timings.tick_period, timings.clock->now() + timings.tick_period,
                           runtime::MissedTicks::Skip);
  auto last_seen = std::make_shared<PoisonMutex<CoreDirectorConfig>>(core_director_config_snapshot(*context));
  register_live_boost_listener(context, last_seen);

  // Both watches live as long as the program; one that closes anyway is no longer waited on.
  bool config_open = true;
  bool connection_open = true;
  for (;;) {
    auto got = co_await runtime::select(token.on_cancelled(), runtime::when(config_open, config_changed.on_changed()),
                                        runtime::when(connection_open, connection.on_changed()), ticker.on_tick(),
                                        inbox.on_recv());
    switch (got.index()) {
      case 0: log::info(kDirectorTarget, "core_director: shutdown requested, exiting actor"); co_return;
      case 1:
        if (!std::get<1>(got)) {
          config_open = false;
          break;
        }
        co_await director.refresh_configuration();
        break;
      case 2: {
        if (!std::get<2>(got)) {
          connection_open = false;
          break;
        }
        const auto current = connection.get_and_mark_seen();
        director.on_service_connection_changed(current.generation, current.connected);
        director.emit_core_director_update();
        break;
      }
      case 3: co_await director.retry_pending_operations(); break;
      case 4: {
        auto& message = std::get<4>(got);
        if (!message) co_return;
        co_await handle_message(director, std::move(*message), connection);
        break;
      }
    }
  }
}

}  // namespace vexa::app::core_director
