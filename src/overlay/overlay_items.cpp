/*
 * Changes the stored list of statistics overlay items and tells the overlay program about it. A
 * mutation holds one lock while it reads the stored list, edits a copy, normalises it, builds and
 * measures the messages, persists the list, replaces the cache, adjusts the game bindings and
 * queues the messages. A refusal before the write leaves storage, cache and bindings as they were.
 * The cache and the bindings have their own locks, so readers need not wait for a mutation. Two
 * long-running loops move queued item changes and association resets on to the overlay's message
 * queue.
 */
#include "src/overlay/overlay_items.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "common/text/process_key.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "src/options/overlay_settings.h"

namespace vexa::app {
namespace {

namespace msg = overlay::message;
using overlay::OverlayItem;
using Items = std::vector<OverlayItem>;

constexpr std::string_view kWindowsTarget = "VEXA::overlay::windows";
constexpr std::string_view kCacheTarget = "VEXA::overlay::runtime_updates::statistics_overlay::overlay_items_cache";
constexpr std::string_view kNotFound = "overlay item does not exist";
constexpr std::string_view kReorderInvalid = "reorder IDs must contain every overlay item exactly once";

Items::iterator find_item(Items& items, std::int32_t id) {
  return std::find_if(items.begin(), items.end(), [id](const OverlayItem& i) { return i.id == id; });
}
const OverlayItem* find_item(const Items& items, std::int32_t id) {
  auto it = std::find_if(items.begin(), items.end(), [id](const OverlayItem& i) { return i.id == id; });
  return it == items.end() ? nullptr : &*it;
}

// What the overlay program is told after the list changed.
struct Added {
  std::vector<std::int32_t> ids;
};
struct Deleted {
  std::int32_t id = 0;
};
struct Reordered {};
using Change = std::variant<Added, Deleted, Reordered>;

// Edits `list` in place and returns what the overlay program has to be told. Each refusal is
// returned before `list` is touched. `change` is written to as well: a new item's index is
// overwritten with its place at the end of the list, so the index the caller gave does not count.
std::expected<Change, std::string> apply(Items& list, OverlayItemMutation& change) {
  if (auto* add = std::get_if<mutation::Add>(&change)) {
    if (find_item(list, add->item.id) != list.end()) return std::unexpected("overlay item ID already exists");
    add->item.index = list.size();
    list.push_back(add->item);
    return Added{{add->item.id}};
  }
  if (auto* upsert = std::get_if<mutation::Upsert>(&change)) {
    // Duplicates inside the request are refused before the first edit. Otherwise the second twin
    // would overwrite the first, and the id would be sent twice.
    std::set<std::int32_t> seen;
    for (const auto& item : upsert->items)
      if (!seen.insert(item.id).second) return std::unexpected(std::string(kOverlayItemsNotUnique));
    Added added;
    for (auto& item : upsert->items) {
      added.ids.push_back(item.id);
      if (auto it = find_item(list, item.id); it != list.end()) {
        // An item that already exists keeps its place and its other fields; only the label and the
        // data source are taken from the request.
        it->label = item.label;
        it->data_source = item.data_source;
      } else {
        item.index = list.size();
        list.push_back(item);
      }
    }
    return added;
  }
  if (auto* update = std::get_if<mutation::Update>(&change)) {
    auto it = find_item(list, update->item.id);
    if (it == list.end()) return std::unexpected(std::string(kNotFound));
    it->label = update->item.label;
    it->data_source = update->item.data_source;
    // An update is reported as Added, so it reaches the overlay program as an AddItem carrying the
    // item as it will be stored.
    return Added{{update->item.id}};
  }
  if (auto* del = std::get_if<mutation::Delete>(&change)) {
    auto it = find_item(list, del->id);
    if (it == list.end()) return std::unexpected(std::string(kNotFound));
    // The erase leaves a gap in the indexes: removing the middle of 0, 1, 2 leaves 0 and 2. The
    // caller's normalisation closes it.
    list.erase(it);
    return Deleted{del->id};
  }
  auto& reorder = std::get<mutation::Reorder>(change);
  // These two checks and the lookup below together prove that the ids are a permutation of the
  // list. For items 1, 2, 3, the request {1, 2} fails on size, {1, 1, 2} on uniqueness, and {1, 2,
  // 9} on the lookup.
  if (reorder.ids.size() != list.size() ||
      std::set<std::int32_t>(reorder.ids.begin(), reorder.ids.end()).size() != reorder.ids.size())
    return std::unexpected(std::string(kReorderInvalid));
  // The new order is built aside, so an unknown id found halfway leaves `list` whole.
  Items ordered;
  ordered.reserve(list.size());
  for (std::size_t p = 0; p < reorder.ids.size(); ++p) {
    auto it = find_item(list, reorder.ids[p]);
    if (it == list.end()) return std::unexpected(std::string(kReorderInvalid));
    ordered.push_back(*it);
    ordered.back().index = p;
  }
  list = std::move(ordered);
  return Reordered{};
}

// Changes a binding only when an item starts or stops showing game data. An item that goes from
// Fps to GameLatency keeps its game, even if another game is current by now.
void update_bindings(const OverlayItemsContext& ctx, const Items& old_list, const Items& new_list) {
  // The current game is asked for before the bindings are locked, so that callback never runs
  // under their lock.
  const auto game = ctx.current_game ? ctx.current_game() : std::nullopt;
  // Ids of both lists are visited: a deleted item is only in the old one, an added item only in
  // the new one.
  std::set<std::int32_t> ids;
  for (const auto& i : old_list) ids.insert(i.id);
  for (const auto& i : new_list) ids.insert(i.id);
  ctx.overlay->edit_item_games([&](std::map<std::int32_t, std::string>& games) {
    for (auto id : ids) {
      const OverlayItem* before = find_item(old_list, id);
      const OverlayItem* after = find_item(new_list, id);
      const bool was_game = before != nullptr && is_game_data_source(before->data_source);
      const bool is_game = after != nullptr && is_game_data_source(after->data_source);
      // An item that has just become a game item starts with the current game. When there is none,
      // an entry left under the same id is removed, so the item does not inherit an old game.
      if (is_game && !was_game) {
        if (game)
          games[id] = *game;
        else
          games.erase(id);
      } else if (!is_game && was_game) {
        // A deleted game item also ends here, since it has no entry in the new list.
        games.erase(id);
      }
    }
  });
}

overlay::message::ReorderItems order_of(const Items& list) {
  msg::ReorderItems order;
  order.order.reserve(list.size());
  for (const auto& item : list) order.order.emplace_back(item.id, item.index);
  return order;
}

constexpr std::string_view kSidecarUnavailable =
    "overlay item changes were persisted but the overlay sidecar is unavailable";

// Hands the messages to the notification outbox; false when it is gone (they are dropped).
bool notify(const OverlayItemsContext& ctx, std::vector<overlay::OverlayMessage> messages) {
  for (auto& message : messages) {
    // Messages go in order, so a DeleteItem precedes the ReorderItems that follows from it. After
    // the first failure the rest are not tried.
    if (!ctx.notifications->try_send(std::move(message))) {
      log::error(kOverlayCommandsTarget, "{}", kSidecarUnavailable);
      return false;
    }
  }
  return true;
}

// A label the overlay can show whole, or why not.
std::optional<std::string> label_refused(const OverlayItemMutation& change) {
  const auto check = [](const OverlayItem& item) -> std::optional<std::string> {
    if (item.label.size() <= overlay::kMaxItemLabelBytes) return std::nullopt;
    return fmt::format("overlay item label is {} bytes, over the {}-byte limit", item.label.size(),
                       overlay::kMaxItemLabelBytes);
  };
  if (const auto* add = std::get_if<mutation::Add>(&change)) return check(add->item);
  if (const auto* update = std::get_if<mutation::Update>(&change)) return check(update->item);
  if (const auto* upsert = std::get_if<mutation::Upsert>(&change)) {
    // One label over the limit refuses the whole upsert, including the items that would fit.
    for (const auto& item : upsert->items)
      if (auto refused = check(item)) return refused;
  }
  return std::nullopt;
}

// What the overlay program is sent for `outcome`, `new_list` being the normalised list after it.
std::expected<std::vector<overlay::OverlayMessage>, std::string> messages_for(const OverlayItemsContext& ctx,
                                                                              const Change& outcome,
                                                                              const Items& old_list,
                                                                              const Items& new_list) {
  std::vector<overlay::OverlayMessage> out;
  if (const auto* added = std::get_if<Added>(&outcome)) {
    // The items are picked from the normalised list and not from the request, so the overlay
    // program gets the final indexes and the fields an upsert or update left alone.
    auto picked = pick_overlay_items_by_id(added->ids, new_list);
    if (!picked) return std::unexpected(picked.error());
    // Without a `current_entries` callback the items are still sent, each with no value.
    auto entries = ctx.current_entries ? ctx.current_entries(*picked) : AssociationReset{};
    if (!ctx.current_entries)
      for (auto& item : *picked) entries.push_back(overlay::OverlayItemEntry{std::move(item), std::nullopt});
    out.emplace_back(msg::AddItem{std::move(entries)});
  } else if (const auto* deleted = std::get_if<Deleted>(&outcome)) {
    out.emplace_back(msg::DeleteItem{{deleted->id}});
    // The order is sent only if a remaining item changed its index. Deleting the last of three
    // items moves nothing and sends one message; deleting the first moves 1 to 0 and 2 to 1, so
    // the full order follows.
    bool moved = false;
    for (const auto& item : new_list) {
      const OverlayItem* before = find_item(old_list, item.id);
      moved = moved || (before != nullptr && before->index != item.index);
    }
    if (moved) out.emplace_back(order_of(new_list));
  } else {
    out.emplace_back(order_of(new_list));
  }
  // A message over the frame limit would be dropped on its way: the change is refused instead.
  for (const auto& message : out) {
    const auto size = overlay::overlay_message_size(message);
    if (size > overlay::kOverlayMessageLimit)
      return std::unexpected(fmt::format("overlay item change encodes to {} bytes, over the {}-byte frame limit", size,
                                         overlay::kOverlayMessageLimit));
  }
  return out;
}

}  // namespace

std::optional<std::vector<OverlayItem>> StatisticsOverlay::items(const store::Database& db, const store::Tree& tree) {
  {
    // The lock is released before the database is read, so a slow read does not block other users
    // of the cache.
    std::lock_guard lock(cache_mu_);
    if (items_cache_) return items_cache_;
  }
  // A failed read is not cached, so the next call tries the database again.
  auto loaded = read_overlay_settings_logged(db, tree, kCacheTarget);
  if (!loaded) return std::nullopt;
  std::lock_guard lock(cache_mu_);
  // Another thread may have filled or replaced the cache during the read. Its list is kept and
  // this one dropped, because a mutation may have stored a newer list in the meantime.
  if (!items_cache_) items_cache_ = std::move(*loaded);
  return items_cache_;
}

// Fills the cache ahead of the first use. A failed read does not stop the setup: it is logged, and
// a later `items` call reads again.
void load_overlay_items_at_setup(StatisticsOverlay& overlay, const store::Database& db, const store::Tree& tree) {
  (void)overlay.items(db, tree);
  // This reads the storage itself, since a filled cache would answer without looking at it.
  if (!read_overlay_settings_logged(db, tree))
    log::warn("VEXA::overlay::windows", "overlay item storage is corrupt; skipped default initialization");
}

void StatisticsOverlay::replace_items(std::vector<OverlayItem> items) {
  std::lock_guard lock(cache_mu_);
  items_cache_ = std::move(items);
}

std::map<std::int32_t, std::string> StatisticsOverlay::item_games() const {
  std::lock_guard lock(games_mu_);
  return item_games_;
}

// Reads the old binding and writes the new one under a single lock, so the returned value is
// exactly the one that was replaced; nullopt means the item had no game.
std::optional<std::string> StatisticsOverlay::bind_game(std::int32_t id, std::string game) {
  std::lock_guard lock(games_mu_);
  std::optional<std::string> before;
  if (auto it = item_games_.find(id); it != item_games_.end()) before = it->second;
  item_games_[id] = std::move(game);
  return before;
}

// `edit` runs with the bindings locked, so it must not call `item_games`, `bind_game` or this
// method, which take the same lock.
void StatisticsOverlay::edit_item_games(const std::function<void(std::map<std::int32_t, std::string>&)>& edit) {
  std::lock_guard lock(games_mu_);
  edit(item_games_);
}

// nullopt means that the read failed; an empty list is a successful read.
std::optional<std::vector<OverlayItem>> read_overlay_settings_logged(const store::Database& db, const store::Tree& tree,
                                                                     std::string_view target) {
  auto items = read_overlay_settings(db, tree);
  if (!items) {
    log::error(target, "failed to load overlay items: {}", items.error());
    return std::nullopt;
  }
  return std::move(*items);
}

// The result follows the order of `ids`, not of `items`. One missing id fails the whole pick, so a
// caller never works with part of what it asked for.
std::expected<std::vector<OverlayItem>, std::string> pick_overlay_items_by_id(const std::vector<std::int32_t>& ids,
                                                                              const std::vector<OverlayItem>& items) {
  std::vector<OverlayItem> picked;
  picked.reserve(ids.size());
  for (auto id : ids) {
    const OverlayItem* found = find_item(items, id);
    if (found == nullptr) return std::unexpected("persisted overlay item was not found");
    picked.push_back(*found);
  }
  return picked;
}

// Decides which items carry a game binding: `update_bindings` adds and removes bindings by it, and
// `set_overlay_item_game` refuses the other sources.
bool is_game_data_source(overlay::OverlayDataSource source) {
  return source == overlay::OverlayDataSource::Fps || source == overlay::OverlayDataSource::GameLatency;
}

std::expected<std::vector<OverlayItem>, std::string> apply_overlay_item_mutation(std::mutex& mutation_lock,
                                                                                 const OverlayItemsContext& ctx,
                                                                                 OverlayItemMutation change) {
  // A label is bounded where it enters: one the overlay cannot show is refused before anything
  // is read or written.
  if (auto refused = label_refused(change)) return std::unexpected(std::move(*refused));
  // Held from the read to the last queued message. Two changes therefore cannot start from the
  // same list and lose one of the edits, and their messages are queued in the order in which the
  // lists were stored.
  std::lock_guard held(mutation_lock);
  auto stored = read_overlay_settings(*ctx.db, *ctx.tree);
  if (!stored) return std::unexpected(stored.error());
  // The list before the change is kept to tell which indexes shifted and which items began or
  // ceased to show game data.
  const Items old_list = *stored;
  Items working = std::move(*stored);
  auto outcome = apply(working, change);
  if (!outcome) return std::unexpected(outcome.error());
  // The stored list is normalised, so a delete renumbers the items after the gap. The messages
  // are built (and checked against the frame limit) from that list before it is stored.
  auto normalized = normalize_overlay_items(std::move(working));
  if (!normalized) return std::unexpected(normalized.error());
  auto messages = messages_for(ctx, *outcome, old_list, *normalized);
  if (!messages) return std::unexpected(messages.error());
  // No overlay sidecar will take the messages (the program is ending): nothing is changed.
  if (ctx.notifications->is_closed())
    return std::unexpected("overlay item change refused: the overlay sidecar is unavailable");
  // From here on the change is stored. The outbox can still close after the check above, so the
  // error returned when `notify` fails comes with list, cache and bindings already changed.
  auto persisted = persist_overlay_items(*ctx.db, *ctx.tree, *normalized);
  if (!persisted) return std::unexpected(persisted.error());
  const Items new_list = std::move(*persisted);
  // The cache takes the list that persisting returned, and only after it succeeded, so a refused
  // change never shows up in it.
  ctx.overlay->replace_items(new_list);
  update_bindings(ctx, old_list, new_list);
  // Answered as done only when the overlay program will be told.
  if (!notify(ctx, std::move(*messages))) return std::unexpected(std::string(kSidecarUnavailable));
  return new_list;
}

std::expected<void, std::string> set_overlay_item_game(std::mutex& mutation_lock, const OverlayItemsContext& ctx,
                                                       std::int32_t id, std::string_view game) {
  // This is the lock that item changes hold, so the item cannot be deleted or given another data
  // source between the checks and the binding.
  std::lock_guard held(mutation_lock);
  // A list that cannot be read counts as empty, so the caller is told that the item does not
  // exist.
  const Items items = ctx.overlay->items(*ctx.db, *ctx.tree).value_or(Items{});
  const OverlayItem* item = find_item(items, id);
  if (item == nullptr) return std::unexpected(std::string(kNotFound));
  if (!is_game_data_source(item->data_source)) return std::unexpected("overlay item is not a game data source");
  // Bindings set here are stored and compared in normalised form, so the test below sees a change
  // only when the normalised paths differ.
  const std::string key = text::normalize_path_string(game);
  auto before = ctx.overlay->bind_game(id, key);
  // A reset is queued only when one game replaces another. Going from no game to A, or from A to
  // A, queues nothing; going from A to B queues the item with no value.
  if (before && *before != key) queue_association_reset(*ctx.resets, {overlay::OverlayItemEntry{*item, std::nullopt}});
  return {};
}

void queue_association_reset(runtime::Sender<AssociationReset>& resets, AssociationReset entries) {
  // The send does not wait. When it fails the reset is lost with a warning, and the new binding
  // stands.
  if (!resets.try_send(std::move(entries))) log::warn(kWindowsTarget, "association reset worker is unavailable");
}

namespace {

// The message handed to the queue, or false when `stop` came first.
asio::awaitable<bool> forward(runtime::Sender<overlay::OverlayMessage>& queue, overlay::OverlayMessage message,
                              runtime::CancellationToken& stop, std::string_view failure) {
  // The stop token is selected together with the send, so a full queue cannot hold up the
  // shutdown; a message not yet sent at that point is dropped.
  auto sent = co_await runtime::select(stop.on_cancelled(), queue.on_send(std::move(message)));
  if (sent.index() == 0) co_return false;
  // A closed queue costs this message but still returns true: the loop goes on with the next one,
  // and ends on the stop token or when its outbox closes.
  if (!std::get<1>(sent)) log::error(kWindowsTarget, "{}: {}", failure, "channel closed");
  co_return true;
}

}  // namespace

// Takes the next message only after the previous one was handed over, which keeps the order of the
// changes. Waiting for room in `queue` happens here, so a mutation does not wait for it while
// holding its lock.
asio::awaitable<void> run_overlay_item_notifications(runtime::Receiver<overlay::OverlayMessage> outbox,
                                                     runtime::Sender<overlay::OverlayMessage> queue,
                                                     runtime::CancellationToken stop) {
  while (true) {
    auto got = co_await runtime::select(stop.on_cancelled(), outbox.on_recv());
    if (got.index() == 0) co_return;
    auto& message = std::get<1>(got);
    // An empty result means that the outbox has closed and no further message will come.
    if (!message) co_return;
    if (!co_await forward(queue, std::move(*message), stop,
                          "overlay item changes were persisted but notification to sidecar failed"))
      co_return;
  }
}

asio::awaitable<void> run_overlay_association_resets(runtime::Receiver<AssociationReset> outbox,
                                                     runtime::Sender<overlay::OverlayMessage> queue,
                                                     runtime::CancellationToken stop) {
  while (true) {
    auto got = co_await runtime::select(stop.on_cancelled(), outbox.on_recv());
    if (got.index() == 0) co_return;
    auto& entries = std::get<1>(got);
    if (!entries) co_return;
    // A reset has no message type of its own: it is sent as an AddItem, whose entries from
    // `set_overlay_item_game` carry no value.
    overlay::OverlayMessage message = msg::AddItem{std::move(*entries)};
    if (!co_await forward(queue, std::move(message), stop, "association reset notification to sidecar failed"))
      co_return;
  }
}

}  // namespace vexa::app
