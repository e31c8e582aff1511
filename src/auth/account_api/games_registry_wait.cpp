#include "src/auth/account_api/games_registry_wait.h"

#include <mutex>

#include "libs/runtime/select.h"

namespace vexa::app::auth {

asio::awaitable<bool> wait_for_games_registry(std::chrono::nanoseconds timeout, AvailableGamesState& games,
                                              const GamesRegistryReady& ready, runtime::TimeSource& clock) {
  {
    std::lock_guard lock(games.mu);
    if (!games.games.empty()) co_return false;
  }
  auto receiver = ready.sender.subscribe();
  const auto until = clock.now() + std::chrono::duration_cast<runtime::Clock::duration>(timeout);
  while (!receiver.get_and_mark_seen()) {
    auto got = co_await runtime::select(receiver.on_changed(), clock.deadline(until));
    if (got.index() == 1) co_return true;
    if (!std::get<0>(got)) co_return false;  // the sender is gone
  }
  co_return false;
}

}  // namespace vexa::app::auth
