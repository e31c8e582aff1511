#pragma once
// A short wait for the games registry the service sends first on every pipe connection, for
// answers built from it right after the start (the installed-games list): returns at once when
// the registry has entries; otherwise waits until `GamesRegistryReady` turns true (the pipe
// client sets it when it stores a non-empty registry), its sender is gone, or `timeout` passes
// on `clock`. Returns whether it timed out. Holds the registry's lock only for the length test.

#include <chrono>

#include <asio.hpp>

#include "libs/runtime/timer.h"
#include "src/auth/session.h"
#include "src/state/shared_state.h"

namespace vexa::app::auth {

inline constexpr std::chrono::milliseconds kInstalledGamesRegistryWait{500};

[[nodiscard]] asio::awaitable<bool> wait_for_games_registry(std::chrono::nanoseconds timeout,
                                                            AvailableGamesState& games, const GamesRegistryReady& ready,
                                                            runtime::TimeSource& clock);

}  // namespace vexa::app::auth
