/*
 * Turns shared program state into overlay messages and keeps the bindings between items and games
 * current. The push functions read the stored items, copy state under short locks, build values
 * and offer one `UpdateItem` to the queue without waiting. Live-boost items take another path: a
 * signal wakes `run_live_boost_overlay_refresh`, which waits for queue room before it reads the
 * state. Game items find their values through the binding map held by the statistics overlay,
 * which `bind_game_items_to_current_game` adjusts and `push_game_values` reads. Apart from
 * `overlay_items_context`, the functions check the context members they use and skip the work that
 * needs a null one.
 */
#include "src/overlay/overlay_runtime.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "src/frame_monitor/recordings.h"
#include "src/options/option_store.h"
#include "src/options/overlay_settings.h"
#include "src/overlay/graph_overlay.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"
#include "src/stores/live_boost.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app {
namespace {

constexpr std::string_view kStatisticsTarget = "VEXA::overlay::runtime_updates::statistics_overlay";
namespace msg = overlay::message;
using overlay::OverlayDataSource;

bool live_boost_enabled(const OverlayContext& ctx) {
  if (!ctx.stores) return false;
  auto value = ctx.stores->get(kLiveBoostStore, "enabled");
  // An absent entry or a value that is not a boolean counts as disabled.
  return value && value->is_boolean() && value->get<bool>();
}

// Divides the items between the two update paths: `push_statistics_overlay_values` leaves these
// sources out, and the refresh loop handles no others.
bool is_live_boost_source(OverlayDataSource source) {
  return source == OverlayDataSource::LiveBoostIndicator || source == OverlayDataSource::BackgroundControl ||
         source == OverlayDataSource::CoreDirector;
}

// The lock covers only the copy of the pointer. The copy keeps that system object alive for the
// caller, even if the shared slot is given a newer one meanwhile.
std::shared_ptr<const system::System> last_system(const OverlayContext& ctx) {
  if (!ctx.last_system) return nullptr;
  std::lock_guard lock(ctx.last_system->mu);
  return ctx.last_system->system;
}

bool recording_in_progress(const OverlayContext& ctx) {
  return ctx.recordings && frame_monitor::any_recording_in_progress(*ctx.recordings);
}

bool vpn_connected(const OverlayContext& ctx) {
  if (!ctx.vpn) return false;
  std::lock_guard lock(ctx.vpn->mu);
  return ctx.vpn->state.active;
}

// The statistics items and where their values go; none without the statistics overlay's objects.
struct StatisticsItems {
  std::vector<overlay::OverlayItem> items;
  std::shared_ptr<StatisticsOverlay> overlay;
  std::shared_ptr<OverlayMessageSender> queue;
};
std::optional<StatisticsItems> statistics_items(const OverlayContext& ctx) {
  if (!ctx.options || !ctx.statistics || !ctx.messages) return std::nullopt;
  // The items are read from the options on each call, so a changed list takes effect with the next
  // push.
  auto items = ctx.statistics->items(ctx.options->database, ctx.options->tree);
  if (!items) return std::nullopt;
  return StatisticsItems{std::move(*items), ctx.statistics, ctx.messages};
}

// Values go without waiting: a full queue drops them, and the next update replaces them.
void send_values(const StatisticsItems& target, overlay::message::UpdateItem update, std::string_view what) {
  if (update.updates.empty()) return;
  if (!target.queue->sender.try_send(overlay::OverlayMessage(std::move(update))))
    log::debug(kStatisticsTarget, "overlay message queue full or closed, dropped {} values", what);
}

}  // namespace

// Each source is copied under its own lock and released before the next, so the parts may stem
// from slightly different moments. The values are built after the locks are gone.
OverlaySourceSnapshot live_boost_snapshot(const OverlayContext& ctx) {
  LiveBoostInputs in;
  if (const auto& director = ctx.core_director) {
    std::lock_guard lock(director->mu);
    in.games = director->games;
  }
  if (const auto& cpu = ctx.cpu) {
    std::lock_guard lock(cpu->mu);
    // Without CPU data the masks keep their default, and the remaining inputs are still filled.
    if (cpu->cpu) in.named_masks = cpu->cpu->cpu_masks;
  }
  const auto& control = ctx.service_control;
  const auto& isolation = ctx.background_isolation;
  // The two reports are taken together or not at all: if either object is null, both inputs keep
  // their defaults. Both locks are held at once, control before isolation; code that takes both
  // elsewhere must keep this order to avoid a deadlock.
  if (control && isolation) {
    // A report left poisoned is read as it stands.
    auto control_report = control->report.lock();
    auto isolation_report = isolation->report.lock();
    in.service_control = *control_report;
    in.isolation = *isolation_report;
  }
  in.enabled = live_boost_enabled(ctx);
  return build_live_boost_overlay_values(in);
}

std::vector<overlay::OverlayItemEntry> current_overlay_item_entries(const OverlayContext& ctx,
                                                                    const std::vector<overlay::OverlayItem>& items,
                                                                    bool sensors_wanted) {
  const auto snapshot = live_boost_snapshot(ctx);
  const auto system = last_system(ctx);
  OverlayValueInputs in;
  // `in` holds plain pointers to the locals `system` and `snapshot`, so both must live until the
  // entries are built.
  in.telemetry = system.get();
  in.options = ctx.options ? &ctx.options->tree : nullptr;
  in.recording = recording_in_progress(ctx);
  in.vpn_connected = vpn_connected(ctx);
  in.sensors_wanted = sensors_wanted;
  in.snapshot = &snapshot;
  return build_overlay_item_entries(items, in);
}

std::optional<std::string> current_game_key(const OverlayContext& ctx) {
  const auto& active = ctx.active_games;
  if (!active) return std::nullopt;
  std::lock_guard lock(active->mu);
  // A strictly smaller key replaces the one held, so the result does not depend on the order of
  // the scan: "beta" then "alpha" gives "alpha", as does the reverse.
  std::optional<std::string> smallest;
  if (!active->games.is_object()) return smallest;
  for (const auto& [key, entry] : active->games.items())
    if (!smallest || key < *smallest) smallest = key;
  return smallest;
}

// Needs `options`, `item_notifications` and `association_resets` to be set, because their members'
// addresses are taken here. `statistics` may be null and is then passed on as a null pointer.
OverlayItemsContext overlay_items_context(const OverlayContext& ctx) {
  OverlayItemsContext items;
  items.db = &ctx.options->database;
  items.tree = &ctx.options->tree;
  items.overlay = ctx.statistics.get();
  items.notifications = &ctx.item_notifications->sender;
  items.resets = &ctx.association_resets->sender;
  // Both callbacks read the state when they are called, not when the context is made, so a
  // mutation sees the game and the values of that moment.
  items.current_game = [&ctx] { return current_game_key(ctx); };
  items.current_entries = [&ctx](const std::vector<overlay::OverlayItem>& list) {
    return current_overlay_item_entries(ctx, list, true);
  };
  return items;
}

void signal_live_boost_refresh(const OverlayContext& ctx) {
  // The refresh loop ignores the value and reacts to the change alone. The result is discarded
  // because a signal without a listener needs no handling here.
  if (ctx.live_boost_refresh) (void)ctx.live_boost_refresh->signal.send(true);
}

void push_statistics_overlay_values(const OverlayContext& ctx) {
  auto target = statistics_items(ctx);
  if (!target) return;
  std::vector<overlay::OverlayItem> shown;
  for (const auto& item : target->items)
    if (!is_live_boost_source(item.data_source)) shown.push_back(item);
  msg::UpdateItem update;
  // Entries without a value are left out of the message, so it says nothing about those items.
  for (auto& entry : current_overlay_item_entries(ctx, shown, true))
    if (entry.value) update.updates.emplace_back(entry.item.id, std::move(*entry.value));
  send_values(*target, std::move(update), "statistics");
}

void push_overlay_indicator_values(const OverlayContext& ctx, OverlayDataSource indicator) {
  auto target = statistics_items(ctx);
  if (!target) return;
  std::vector<overlay::OverlayItem> shown;
  for (const auto& item : target->items)
    if (item.data_source == indicator) shown.push_back(item);
  if (shown.empty()) return;
  msg::UpdateItem update;
  // Sensor texts are not requested, since the list holds only items of the one indicator source.
  for (auto& entry : current_overlay_item_entries(ctx, shown, false))
    if (entry.value) update.updates.emplace_back(entry.item.id, std::move(*entry.value));
  send_values(*target, std::move(update), "indicator");
}

void queue_game_item_association_reset(const OverlayContext& ctx) {
  auto target = statistics_items(ctx);
  const auto& resets = ctx.association_resets;
  if (!target || !resets) return;
  // One copy of the bindings serves the whole loop, so every item is judged against the same
  // state.
  const auto games = target->overlay->item_games();
  AssociationReset entries;
  for (const auto& item : target->items)
    if (is_game_data_source(item.data_source) && games.contains(item.id))
      entries.push_back(overlay::OverlayItemEntry{item, std::nullopt});
  if (entries.empty()) return;
  queue_association_reset(resets->sender, std::move(entries));
}

void push_game_values(const OverlayContext& ctx, bool fps, const std::map<std::string, std::optional<float>>& values) {
  std::vector<std::pair<std::string, double>> running;
  if (const auto& active = ctx.active_games) {
    std::lock_guard lock(active->mu);
    // Only games that are both running and have a value reach the graph. The pairs are collected
    // under the lock and handed over after it is released.
    for (const auto& [game, value] : values)
      if (value && active->games.is_object() && active->games.contains(game)) running.emplace_back(game, *value);
  }
  // This comes before the check of the statistics items, so the graph gets its samples even when
  // there is no statistics overlay to update.
  if (ctx.graph) ctx.graph->record_game_metrics(graph_overlay_host(ctx), fps, running);

  auto target = statistics_items(ctx);
  if (!target) return;
  const auto games = target->overlay->item_games();
  const auto wanted = fps ? OverlayDataSource::Fps : OverlayDataSource::GameLatency;
  msg::UpdateItem update;
  for (const auto& item : target->items) {
    if (item.data_source != wanted) continue;
    auto bound = games.find(item.id);
    if (bound == games.end()) continue;
    auto value = values.find(bound->second);
    // An infinite or NaN value must be stopped here, because `std::lround` has no meaningful
    // result for it.
    if (value == values.end() || !value->second || !std::isfinite(*value->second)) continue;
    // Rounds to the nearest whole number, halves away from zero: 59.5 is shown as "60" and 143.4
    // as "143".
    const auto whole = static_cast<long long>(std::lround(*value->second));
    update.updates.emplace_back(item.id, overlay::OverlayValue(overlay::value::String{fmt::format("{}", whole)}));
  }
  send_values(*target, std::move(update), "game");
}

void bind_game_items_to_current_game(const OverlayContext& ctx) {
  const auto& overlay = ctx.statistics;
  if (!overlay) return;
  // The keys are copied so that the registry's lock is not held while the bindings are edited
  // below.
  std::set<std::string> running;
  if (const auto& active = ctx.active_games) {
    std::lock_guard lock(active->mu);
    if (active->games.is_object())
      for (const auto& [key, entry] : active->games.items()) running.insert(key);
  }
  // The smallest key in byte order (std::string compares its characters as unsigned).
  const std::optional<std::string> first = running.empty() ? std::nullopt : std::optional(*running.begin());
  std::set<std::int32_t> changed;
  // A binding to a game that still runs stays, also one the user chose; the others move to the
  // first game, or go when no game runs.
  overlay->edit_item_games([&](std::map<std::int32_t, std::string>& games) {
    // With "a" and "c" running and the bindings 1 to "b" and 2 to "c", item 1 moves to "a", item 2
    // stays, and `changed` holds only 1. With nothing running, both are erased and both ids are
    // recorded.
    for (auto it = games.begin(); it != games.end();) {
      if (running.contains(it->second)) {
        ++it;
        continue;
      }
      changed.insert(it->first);
      if (first) {
        it->second = *first;
        ++it;
      } else {
        // `erase` returns the next element, so the iterator is not advanced again on this path.
        it = games.erase(it);
      }
    }
  });
  if (!first) overlay->clear_association();
  auto target = statistics_items(ctx);
  // The claim comes last on purpose: it sets the flag, and the earlier conditions keep it from
  // being used up when there is no game or no item list to bind.
  if (first && target && overlay->claim_association()) {
    overlay->edit_item_games([&](std::map<std::int32_t, std::string>& games) {
      for (const auto& item : target->items)
        if (is_game_data_source(item.data_source) && games.emplace(item.id, *first).second) changed.insert(item.id);
    });
  }
  const auto& resets = ctx.association_resets;
  // The bindings are already edited at this point; without a target or a reset queue only the
  // notification is omitted.
  if (changed.empty() || !target || !resets) return;
  AssociationReset entries;
  for (const auto& item : target->items)
    if (is_game_data_source(item.data_source) && changed.contains(item.id))
      entries.push_back(overlay::OverlayItemEntry{item, std::nullopt});
  if (!entries.empty()) queue_association_reset(resets->sender, std::move(entries));
}

asio::awaitable<void> run_live_boost_overlay_refresh(std::shared_ptr<const OverlayContext> ctx,
                                                     runtime::WatchReceiver<bool> signals,
                                                     runtime::Sender<overlay::OverlayMessage> queue,
                                                     runtime::CancellationToken stop) {
  bool queue_open = true;
  while (true) {
    auto woken = co_await runtime::select(stop.on_cancelled(), signals.on_changed());
    // Index 0 means that `stop` was cancelled; a false result from the signal means that its
    // sender is gone.
    if (woken.index() == 0 || !std::get<1>(woken)) co_return;
    // Once the queue is closed, signals are still consumed but no state is read, and the task
    // stays until one of its two end conditions occurs.
    if (!queue_open) continue;
    // The values are taken once the queue has room, so that they are fresh when they go; a
    // signal raised while waiting is covered by this refresh.
    while (true) {
      auto room = co_await runtime::select(stop.on_cancelled(), queue.on_room());
      if (room.index() == 0) co_return;
      if (!std::get<1>(room)) {
        queue_open = false;
        break;
      }
      (void)signals.get_and_mark_seen();
      const auto snapshot = live_boost_snapshot(*ctx);
      std::vector<overlay::OverlayItem> items;
      if (const auto& db = ctx->options)
        items = read_overlay_settings_logged(db->database, db->tree).value_or(std::vector<overlay::OverlayItem>{});
      OverlayValueInputs in;
      // The snapshot is the only input filled, which suffices because the loop below evaluates
      // live-boost sources alone.
      in.snapshot = &snapshot;
      msg::UpdateItem update;
      for (const auto& item : items) {
        if (!is_live_boost_source(item.data_source)) continue;
        if (auto value = overlay_item_value(item.data_source, in))
          update.updates.emplace_back(item.id, std::move(*value));
      }
      // Cancellation may have come while the values were gathered; this check keeps a stopped
      // connection's refresh from queuing another message.
      if (stop.is_cancelled()) co_return;
      if (update.updates.empty()) break;
      // Seeing room does not reserve it, so this send can still find the queue full. The message
      // is rebuilt on the next pass, as `update` has been moved from.
      auto sent = queue.try_send(overlay::OverlayMessage(std::move(update)));
      if (sent) break;
      if (sent.error() == runtime::TrySendError::Closed) {
        queue_open = false;
        break;
      }
      // Another producer took the room first: wait for room again and take the values afresh.
    }
  }
}

}  // namespace vexa::app
