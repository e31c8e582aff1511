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

bool live_boost_enabled(shell::Shell& shell) {
  auto stores = shell.try_state<FrontendStores>();
  if (!stores) return false;
  auto value = stores->get(kLiveBoostStore, "enabled");
  return value && value->is_boolean() && value->get<bool>();
}

bool is_live_boost_source(OverlayDataSource source) {
  return source == OverlayDataSource::LiveBoostIndicator || source == OverlayDataSource::BackgroundControl ||
         source == OverlayDataSource::CoreDirector;
}

std::shared_ptr<const system::System> last_system(shell::Shell& shell) {
  auto last = shell.try_state<LastSystemSnapshot>();
  if (!last) return nullptr;
  std::lock_guard lock(last->mu);
  return last->system;
}

bool recording_in_progress(shell::Shell& shell) {
  auto recordings = shell.try_state<RecordingsMap>();
  return recordings && frame_monitor::any_recording_in_progress(*recordings);
}

bool vpn_connected(shell::Shell& shell) {
  auto vpn = shell.try_state<VpnStateSlot>();
  if (!vpn) return false;
  std::lock_guard lock(vpn->mu);
  return vpn->state.active;
}

// The statistics items and where their values go; none before set-up registered them.
struct StatisticsItems {
  std::vector<overlay::OverlayItem> items;
  std::shared_ptr<StatisticsOverlay> overlay;
  std::shared_ptr<OverlayMessageSender> queue;
};
std::optional<StatisticsItems> statistics_items(shell::Shell& shell) {
  auto db = shell.try_state<OptionDatabase>();
  auto overlay = shell.try_state<StatisticsOverlay>();
  auto queue = shell.try_state<OverlayMessageSender>();
  if (!db || !overlay || !queue) return std::nullopt;
  auto items = overlay->items(db->database, db->tree);
  if (!items) return std::nullopt;
  return StatisticsItems{std::move(*items), std::move(overlay), std::move(queue)};
}

// Values go without waiting: a full queue drops them, and the next update replaces them.
void send_values(const StatisticsItems& target, overlay::message::UpdateItem update, std::string_view what) {
  if (update.updates.empty()) return;
  if (!target.queue->sender.try_send(overlay::OverlayMessage(std::move(update))))
    log::debug(kStatisticsTarget, "overlay message queue full or closed, dropped {} values", what);
}

}  // namespace

OverlaySourceSnapshot live_boost_snapshot(shell::Shell& shell) {
  LiveBoostInputs in;
  if (auto director = shell.try_state<CoreDirectorUpdatePayload>()) {
    std::lock_guard lock(director->mu);
    in.games = director->games;
  }
  if (auto cpu = shell.try_state<CpuInfoSlot>()) {
    std::lock_guard lock(cpu->mu);
    if (cpu->cpu) in.named_masks = cpu->cpu->cpu_masks;
  }
  auto control = shell.try_state<ServiceControlUpdatePayload>();
  auto isolation = shell.try_state<BackgroundIsolationUpdatePayload>();
  if (control && isolation) {
    // A report left poisoned is read as it stands.
    auto control_report = control->report.lock();
    auto isolation_report = isolation->report.lock();
    in.service_control = *control_report;
    in.isolation = *isolation_report;
  }
  in.enabled = live_boost_enabled(shell);
  return build_live_boost_overlay_values(in);
}

std::vector<overlay::OverlayItemEntry> current_overlay_item_entries(shell::Shell& shell,
                                                                    const std::vector<overlay::OverlayItem>& items,
                                                                    bool sensors_wanted) {
  const auto snapshot = live_boost_snapshot(shell);
  const auto system = last_system(shell);
  auto db = shell.try_state<OptionDatabase>();
  OverlayValueInputs in;
  in.telemetry = system.get();
  in.options = db ? &db->tree : nullptr;
  in.recording = recording_in_progress(shell);
  in.vpn_connected = vpn_connected(shell);
  in.sensors_wanted = sensors_wanted;
  in.snapshot = &snapshot;
  return build_overlay_item_entries(items, in);
}

std::optional<std::string> current_game_key(shell::Shell& shell) {
  auto active = shell.try_state<ActiveGameState>();
  if (!active) return std::nullopt;
  std::lock_guard lock(active->mu);
  std::optional<std::string> smallest;
  if (!active->games.is_object()) return smallest;
  for (const auto& [key, entry] : active->games.items())
    if (!smallest || key < *smallest) smallest = key;
  return smallest;
}

OverlayItemsContext overlay_items_context(shell::Shell& shell) {
  auto db = shell.state<OptionDatabase>();
  OverlayItemsContext ctx;
  ctx.db = &db->database;
  ctx.tree = &db->tree;
  ctx.overlay = shell.state<StatisticsOverlay>().get();
  ctx.notifications = &shell.state<OverlaySidecarNotificationOutbox>()->sender;
  ctx.resets = &shell.state<OverlayAssociationResetOutbox>()->sender;
  ctx.current_game = [&shell] { return current_game_key(shell); };
  ctx.current_entries = [&shell](const std::vector<overlay::OverlayItem>& items) {
    return current_overlay_item_entries(shell, items, true);
  };
  return ctx;
}

void signal_live_boost_refresh(shell::Shell& shell) {
  if (auto refresh = shell.try_state<LiveBoostRefreshSender>()) (void)refresh->signal.send(true);
}

void push_statistics_overlay_values(shell::Shell& shell) {
  auto target = statistics_items(shell);
  if (!target) return;
  std::vector<overlay::OverlayItem> shown;
  for (const auto& item : target->items)
    if (!is_live_boost_source(item.data_source)) shown.push_back(item);
  msg::UpdateItem update;
  for (auto& entry : current_overlay_item_entries(shell, shown, true))
    if (entry.value) update.updates.emplace_back(entry.item.id, std::move(*entry.value));
  send_values(*target, std::move(update), "statistics");
}

void push_overlay_indicator_values(shell::Shell& shell, OverlayDataSource indicator) {
  auto target = statistics_items(shell);
  if (!target) return;
  std::vector<overlay::OverlayItem> shown;
  for (const auto& item : target->items)
    if (item.data_source == indicator) shown.push_back(item);
  if (shown.empty()) return;
  msg::UpdateItem update;
  for (auto& entry : current_overlay_item_entries(shell, shown, false))
    if (entry.value) update.updates.emplace_back(entry.item.id, std::move(*entry.value));
  send_values(*target, std::move(update), "indicator");
}

void queue_game_item_association_reset(shell::Shell& shell) {
  auto target = statistics_items(shell);
  auto resets = shell.try_state<OverlayAssociationResetOutbox>();
  if (!target || !resets) return;
  const auto games = target->overlay->item_games();
  AssociationReset entries;
  for (const auto& item : target->items)
    if (is_game_data_source(item.data_source) && games.contains(item.id))
      entries.push_back(overlay::OverlayItemEntry{item, std::nullopt});
  if (entries.empty()) return;
  queue_association_reset(resets->sender, std::move(entries));
}

void push_game_values(shell::Shell& shell, bool fps, const std::map<std::string, std::optional<float>>& values) {
  std::vector<std::pair<std::string, double>> running;
  if (auto active = shell.try_state<ActiveGameState>()) {
    std::lock_guard lock(active->mu);
    for (const auto& [game, value] : values)
      if (value && active->games.is_object() && active->games.contains(game)) running.emplace_back(game, *value);
  }
  if (auto graph = shell.try_state<GraphOverlay>()) graph->record_game_metrics(graph_overlay_host(shell), fps, running);

  auto target = statistics_items(shell);
  if (!target) return;
  const auto games = target->overlay->item_games();
  const auto wanted = fps ? OverlayDataSource::Fps : OverlayDataSource::GameLatency;
  msg::UpdateItem update;
  for (const auto& item : target->items) {
    if (item.data_source != wanted) continue;
    auto bound = games.find(item.id);
    if (bound == games.end()) continue;
    auto value = values.find(bound->second);
    if (value == values.end() || !value->second || !std::isfinite(*value->second)) continue;
    const auto whole = static_cast<long long>(std::lround(*value->second));
    update.updates.emplace_back(
        item.id,
        overlay::OverlayValue(overlay::value::String{fps ? fmt::format("{}", whole) : fmt::format("{} ms", whole)}));
  }
  send_values(*target, std::move(update), "game");
}

void bind_game_items_to_current_game(shell::Shell& shell) {
  auto overlay = shell.try_state<StatisticsOverlay>();
  if (!overlay) return;
  std::set<std::string> running;
  if (auto active = shell.try_state<ActiveGameState>()) {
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
        it = games.erase(it);
      }
    }
  });
  if (!first) overlay->clear_association();
  auto target = statistics_items(shell);
  if (first && target && overlay->claim_association()) {
    overlay->edit_item_games([&](std::map<std::int32_t, std::string>& games) {
      for (const auto& item : target->items)
        if (is_game_data_source(item.data_source) && games.emplace(item.id, *first).second) changed.insert(item.id);
    });
  }
  auto resets = shell.try_state<OverlayAssociationResetOutbox>();
  if (changed.empty() || !target || !resets) return;
  AssociationReset entries;
  for (const auto& item : target->items)
    if (is_game_data_source(item.data_source) && changed.contains(item.id))
      entries.push_back(overlay::OverlayItemEntry{item, std::nullopt});
  if (!entries.empty()) queue_association_reset(resets->sender, std::move(entries));
}

asio::awaitable<void> run_live_boost_overlay_refresh(shell::Shell& shell, runtime::WatchReceiver<bool> signals,
                                                     runtime::Sender<overlay::OverlayMessage> queue,
                                                     runtime::CancellationToken stop) {
  bool queue_open = true;
  while (true) {
    auto woken = co_await runtime::select(stop.on_cancelled(), signals.on_changed());
    if (woken.index() == 0 || !std::get<1>(woken)) co_return;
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
      const auto snapshot = live_boost_snapshot(shell);
      std::vector<overlay::OverlayItem> items;
      if (auto db = shell.try_state<OptionDatabase>())
        items = read_overlay_settings_logged(db->database, db->tree).value_or(std::vector<overlay::OverlayItem>{});
      OverlayValueInputs in;
      in.snapshot = &snapshot;
      msg::UpdateItem update;
      for (const auto& item : items) {
        if (!is_live_boost_source(item.data_source)) continue;
        if (auto value = overlay_item_value(item.data_source, in))
          update.updates.emplace_back(item.id, std::move(*value));
      }
      if (stop.is_cancelled()) co_return;
      if (update.updates.empty()) break;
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
