#pragma once
// The tray actor: one task that keeps the main tray menu's rows and the VPN tray icon in line with
// the program's state. Requests (`request_tray_refresh`) only set a watch value, so every request
// made while a pass runs is merged into exactly one further pass; there is no timer. A pass reads
// the sign-in, the options, live boost, the core director and the VPN state one lock at a time,
// condenses them into a `TraySnapshot`, hands a `TrayUpdate` to the UI thread and waits for its
// answer, remembering what was applied so that the next pass changes only what differs.

#include <asio.hpp>

#include "libs/runtime/watch.h"
#include "src/tray/main_tray.h"
#include "src/tray/tray_context.h"

namespace vexa::app {

// "Off" when live boost is not enabled; else "Idle", "Active — 1 game", "Active — {} games".
[[nodiscard]] std::string live_boost_text(bool enabled, std::size_t boosted_games);
// "Connected", "Connecting…" or "Disconnected".
[[nodiscard]] std::string vpn_status_text(bool active, bool changing);

// The current state as the menu rows show it; none when the auth state or the VPN state is not
// handed.
[[nodiscard]] std::optional<TraySnapshot> read_tray_snapshot(const TrayContext& context);

// The change listener of the front-end store `live_boost`: a refresh request; always succeeds.
void on_live_boost_store_change(const TrayContext& context);

// Runs until the program's cancellation token is cancelled or the refresh sender is gone.
[[nodiscard]] asio::awaitable<void> run_tray_actor(std::shared_ptr<const TrayContext> context,
                                                   runtime::WatchReceiver<bool> refresh);

}  // namespace vexa::app
