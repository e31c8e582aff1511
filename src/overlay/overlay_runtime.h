#pragma once
// The statistics overlay's live values as the desktop program pushes them: the item values on new
// service data, the live-boost values whenever `LiveBoostRefreshSender` is signalled, and the
// items' current values for `AddItem`. Each works with the objects of the overlay context it is
// handed; any task (none of these waits while it holds a lock).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/watch.h"
#include "src/overlay/overlay_context.h"
#include "src/overlay/overlay_items.h"
#include "src/overlay/overlay_values.h"

namespace vexa::app {

// Copies the live-boost state and builds its three values.
[[nodiscard]] OverlaySourceSnapshot live_boost_snapshot(const OverlayContext& ctx);

// The items with their current values (sensor texts only when `sensors_wanted`).
[[nodiscard]] std::vector<overlay::OverlayItemEntry> current_overlay_item_entries(
    const OverlayContext& ctx, const std::vector<overlay::OverlayItem>& items, bool sensors_wanted);

// The smallest key of the running games (byte order), or none.
[[nodiscard]] std::optional<std::string> current_game_key(const OverlayContext& ctx);

// The item mutation's context over the overlay context's objects; it refers to `ctx`, which
// must outlive it.
[[nodiscard]] OverlayItemsContext overlay_items_context(const OverlayContext& ctx);

// Raises the live-boost refresh signal when there is one; never fails.
void signal_live_boost_refresh(const OverlayContext& ctx);

// After a system update: `UpdateItem` with the sensor and indicator items that have a value.
// Dropped (DEBUG) while the overlay message queue is full: the next update replaces it.
void push_statistics_overlay_values(const OverlayContext& ctx);

// After a change of the recordings or of the VPN state: `UpdateItem` for that indicator's items.
void push_overlay_indicator_values(const OverlayContext& ctx, overlay::OverlayDataSource indicator);

// While the games registry is handled: one association reset with every game item that follows a
// game, each without a value (none queued when no item does).
void queue_game_item_association_reset(const OverlayContext& ctx);

// After a latency-or-FPS message: `UpdateItem` for the game items bound to a game with a value,
// and the graph overlay's series of the running games.
void push_game_values(const OverlayContext& ctx, bool fps, const std::map<std::string, std::optional<float>>& values);

// After a games update: every binding to a game that stopped moves to the current game (the
// smallest running key), or goes when no game runs (which also clears the association flag); the
// first update of a period (the flag goes from clear to set) binds every game item without a
// binding to the current game. One association reset is queued with the game items that changed.
void bind_game_items_to_current_game(const OverlayContext& ctx);

// Refreshes the live-boost items on every signal until `stop` or until the signal's sender is gone.
asio::awaitable<void> run_live_boost_overlay_refresh(std::shared_ptr<const OverlayContext> ctx,
                                                     runtime::WatchReceiver<bool> signals,
                                                     runtime::Sender<overlay::OverlayMessage> queue,
                                                     runtime::CancellationToken stop);

}  // namespace vexa::app
