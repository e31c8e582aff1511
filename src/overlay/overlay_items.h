#pragma once
// The statistics overlay's item list as the front-end changes it: the in-memory copy of the
// stored list, the items' game bindings, the one mutation path (validate, persist, refresh the
// copy and the bindings, tell the overlay program) and the two outboxes' workers that carry item
// changes and association resets to the overlay message queue.
//
// Every change of the list or of `item_games` made by a command runs under
// `OverlayItemsMutationLock`; inside it each lock below is held for one copy or one update only,
// never across a send or a database call. The mutation blocks for the database: commands run it
// on the blocking pool.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/overlaylib/overlay_message.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/store.h"
#include "src/state/channel_items.h"

namespace vexa::app {

inline constexpr std::string_view kOverlayCommandsTarget = "VEXA::overlay::windows::commands";

// The statistics overlay's runtime state shared by the commands and the statistics runtime.
class StatisticsOverlay {
 public:
  // The cached list, loaded from the store on first need; none (logged) when loading fails, and
  // the next call tries again.
  [[nodiscard]] std::optional<std::vector<overlay::OverlayItem>> items(const store::Database& db,
                                                                       const store::Tree& tree);
  void replace_items(std::vector<overlay::OverlayItem> items);

  // item id -> process key of the game the item's values follow.
  [[nodiscard]] std::map<std::int32_t, std::string> item_games() const;
  // Stores id -> game; the game stored before, if any.
  std::optional<std::string> bind_game(std::int32_t id, std::string game);
  // Runs `edit` on the bindings under their lock.
  void edit_item_games(const std::function<void(std::map<std::int32_t, std::string>&)>& edit);

  // The association flag: set by the first games update after start or after an empty one, which
  // attaches the game items that follow no game yet. true when this call set it.
  [[nodiscard]] bool claim_association() { return !associated_.exchange(true); }
  void clear_association() { associated_.store(false); }

 private:
  mutable std::mutex cache_mu_;
  std::optional<std::vector<overlay::OverlayItem>> items_cache_;  // guarded by cache_mu_
  mutable std::mutex games_mu_;
  std::map<std::int32_t, std::string> item_games_;  // guarded by games_mu_
  std::atomic<bool> associated_{false};
};

// Set-up: loads the items cache of `overlay`, then reads the stored items (the canonical items
// are stored when there are none); when they cannot be read, WARN "overlay item storage is
// corrupt; skipped default initialization" and the program goes on without items.
void load_overlay_items_at_setup(StatisticsOverlay& overlay, const store::Database& db, const store::Tree& tree);

// `read_overlay_settings`, or none after ERROR "failed to load overlay items: {}" on `target`.
[[nodiscard]] std::optional<std::vector<overlay::OverlayItem>> read_overlay_settings_logged(
    const store::Database& db, const store::Tree& tree, std::string_view target = "VEXA::overlay::windows::helpers");

// A copy of the first item with each id, in the order of `ids`; "persisted overlay item was not
// found" when one id has none.
[[nodiscard]] std::expected<std::vector<overlay::OverlayItem>, std::string> pick_overlay_items_by_id(
    const std::vector<std::int32_t>& ids, const std::vector<overlay::OverlayItem>& items);

[[nodiscard]] bool is_game_data_source(overlay::OverlayDataSource source);

namespace mutation {
struct Add {
  overlay::OverlayItem item;
};
struct Upsert {
  std::vector<overlay::OverlayItem> items;
};
struct Update {
  overlay::OverlayItem item;
};
struct Delete {
  std::int32_t id = 0;
};
struct Reorder {
  std::vector<std::int32_t> ids;
};
}  // namespace mutation
using OverlayItemMutation =
    std::variant<mutation::Add, mutation::Upsert, mutation::Update, mutation::Delete, mutation::Reorder>;

// `AssociationReset` (the items of the association-reset outbox) is in src/state/channel_items.h.

// What the mutation reaches beyond the stored list.
struct OverlayItemsContext {
  const store::Database* db = nullptr;
  const store::Tree* tree = nullptr;
  StatisticsOverlay* overlay = nullptr;
  runtime::Sender<overlay::OverlayMessage>* notifications = nullptr;  // OverlaySidecarNotificationOutbox
  runtime::Sender<AssociationReset>* resets = nullptr;                // OverlayAssociationResetOutbox
  // The smallest key of the running games, or none.
  std::function<std::optional<std::string>()> current_game;
  // The items with their current values (sensor values wanted).
  std::function<std::vector<overlay::OverlayItemEntry>(const std::vector<overlay::OverlayItem>&)> current_entries;
};

// Validates, persists (normalised: `index` = position), refreshes the cache and the bindings and
// queues `AddItem` (added, upserted, updated), `DeleteItem` (then `ReorderItems` when other
// items moved up) or `ReorderItems`. Refused before anything is stored: a label over
// `overlay::kMaxItemLabelBytes` ("overlay item label is N bytes, over the 256-byte limit"), a
// message over the pipe's frame limit, and any change while the notification outbox is closed;
// an outbox that closes after the persist fails the change too (the stored list stays). Never
// answered as done when the overlay program will not be told.
[[nodiscard]] std::expected<std::vector<overlay::OverlayItem>, std::string> apply_overlay_item_mutation(
    std::mutex& mutation_lock, const OverlayItemsContext& ctx, OverlayItemMutation change);

// Binds a game item to the process key of `game`; a changed binding queues its reset.
[[nodiscard]] std::expected<void, std::string> set_overlay_item_game(std::mutex& mutation_lock,
                                                                     const OverlayItemsContext& ctx, std::int32_t id,
                                                                     std::string_view game);

// Hands the list to the reset worker; WARN "association reset worker is unavailable" when gone.
void queue_association_reset(runtime::Sender<AssociationReset>& resets, AssociationReset entries);

// The workers: each forwards its outbox, in order, to the overlay message queue until `stop`.
asio::awaitable<void> run_overlay_item_notifications(runtime::Receiver<overlay::OverlayMessage> outbox,
                                                     runtime::Sender<overlay::OverlayMessage> queue,
                                                     runtime::CancellationToken stop);
asio::awaitable<void> run_overlay_association_resets(runtime::Receiver<AssociationReset> outbox,
                                                     runtime::Sender<overlay::OverlayMessage> queue,
                                                     runtime::CancellationToken stop);

}  // namespace vexa::app
