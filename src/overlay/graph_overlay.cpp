/*
 * Collects the graph overlay's series in memory, mirrors them as JSON into a front-end store, and
 * keeps graph items bound to running games. A recorder first makes sure its record was loaded from
 * the store, then changes it under the record's mutex and hands the whole record to `publish`,
 * which writes only while the overlay window exists. A games update prunes the game series first
 * and then rewrites the item bindings under the separate association mutex. No two of these three
 * mutexes are held at once here, and store failures end as warnings, so recording goes on without
 * the store.
 */
#include "src/overlay/graph_overlay.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "libs/json/value.h"
#include "libs/runtime/log.h"
#include "libs/shell/shell.h"
#include "libs/system/telemetry.h"
#include "src/contract/overlay_item.h"
#include "src/overlay/overlay_context.h"
#include "src/overlay/overlay_items.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {
namespace {

constexpr std::string_view kTarget = "VEXA::overlay::runtime_updates::graph_overlay::core";

// JSON has no NaN or infinity, so such a value becomes null and keeps its place: 60, NaN, 58 is
// written as [60, null, 58]. An infinity therefore reads back as NaN.
json::Value series_json(const GraphSeries& series) {
  json::Value out = json::Value::array();
  for (double v : series) out.push_back(std::isfinite(v) ? json::Value(v) : json::Value(nullptr));
  return out;
}

// The enum value is the array index, and the JSON reader and writer use that index for the name.
// The order of `SystemMetric` must therefore match `kSystemMetricNames`: `GpuLoad` is 4 in both.
GraphSeries& series(SystemMetrics& m, SystemMetric which) { return m[static_cast<std::size_t>(which)]; }

// Matched as a prefix of the store's error text, the one way this code tells an absent key from a
// failed read.
constexpr std::string_view kKeyNotFound = "key not found";

// The store write of one runtime key, made only while the graph overlay window exists; the
// caller holds the key's lock.
void publish(const GraphOverlayHost& host, std::string_view key, json::Value value) {
  // Skipping the write loses no values: the series stay in memory, and the next write with the
  // window open carries the whole record.
  if (!host.stores || !host.window_exists || !host.window_exists()) return;
  if (auto written = host.stores->set(kGraphOverlayRuntimeStore, key, std::move(value)); !written)
    log::warn(kTarget, "failed to write graph overlay runtime store key {}: {}", key,
              fmt::format("failed to write store key {}: {}", key, written.error()));
}

// One runtime key as stored: none when absent (the default, nothing logged), else the value or
// the reason it cannot be used.
std::optional<std::expected<json::Value, std::string>> stored_key(const GraphOverlayHost& host, std::string_view key) {
  // The outer optional is empty for an absent key and the inner expected carries a failure. Having
  // no store counts as a failure, so the loader warns about it.
  if (!host.stores) return std::unexpected(std::string(kStoresUnavailable));
  auto value = host.stores->get(kGraphOverlayRuntimeStore, key);
  if (!value && value.error().starts_with(kKeyNotFound)) return std::nullopt;
  return value;
}

// The record stored under `key`, or its default: absent (nothing logged) or unreadable (WARN).
template <class Record, class Reader>
Record load_runtime_key(const GraphOverlayHost& host, std::string_view key, Reader read) {
  auto stored = stored_key(host, key);
  if (!stored) return Record{};
  // Store errors and parse errors meet in `got`, so one warning below serves both and the caller
  // gets an empty record either way.
  auto got = *stored ? read(**stored) : std::unexpected(stored->error());
  if (got) return std::move(*got);
  log::warn(kTarget, "failed to read graph overlay runtime store key {}: {}", key, got.error());
  return Record{};
}

// One element that is neither null nor a number rejects the whole series. Length is not checked
// here; the next `push_graph_value` trims a series that is too long.
std::expected<GraphSeries, std::string> read_series(const json::Value& value, std::string_view name) {
  if (!value.is_array()) return std::unexpected(fmt::format("{}: expected an array of numbers", name));
  GraphSeries out;
  for (const auto& v : value) {
    if (v.is_null())
      out.push_back(std::numeric_limits<double>::quiet_NaN());
    else if (v.is_number())
      out.push_back(v.get<double>());
    else
      return std::unexpected(fmt::format("{}: expected an array of numbers", name));
  }
  return out;
}

// Both fields are written even when one series is empty, because `read_game_metrics` refuses an
// object that lacks either of them.
json::Value game_metrics_json(const std::map<std::string, GameMetric>& games) {
  json::Value out = json::Value::object();
  for (const auto& [key, metric] : games)
    out[key] = json::Value{{"fps", series_json(metric.fps)}, {"latency", series_json(metric.latency)}};
  return out;
}

json::Value system_metrics_json(const SystemMetrics& metrics) {
  json::Value out = json::Value::object();
  for (std::size_t i = 0; i < kSystemMetricNames.size(); ++i)
    out[std::string(kSystemMetricNames[i])] = series_json(metrics[i]);
  return out;
}

}  // namespace

// The loop, rather than a single pop, also shortens a long series loaded from the store: with 60
// values, 11 are popped and the new one makes 50.
void push_graph_value(GraphSeries& s, double value) {
  while (s.size() >= kGraphSeriesLength) s.pop_front();
  s.push_back(value);
}

void record_system_values(SystemMetrics& m, const system::System& system) {
  const auto& cpu = system.cpu;
  push_graph_value(series(m, SystemMetric::CpuFrequency), cpu.current_maximum_frequency);
  // Clearing instead of skipping keeps old readings from being joined to new ones when the
  // temperature comes back, so this series can be shorter than its neighbours.
  if (cpu.current_temperature)
    push_graph_value(series(m, SystemMetric::CpuTemperature), *cpu.current_temperature);
  else
    series(m, SystemMetric::CpuTemperature).clear();
  push_graph_value(series(m, SystemMetric::CpuLoad), cpu.current_load);
  push_graph_value(series(m, SystemMetric::CpuVoltage), cpu.current_voltage);
  if (const auto* gpu = system::primary_gpu(system)) {
    if (gpu->temperature)
      push_graph_value(series(m, SystemMetric::GpuTemperature), *gpu->temperature);
    else
      series(m, SystemMetric::GpuTemperature).clear();
    push_graph_value(series(m, SystemMetric::GpuFrequency), gpu->clock.core);
    push_graph_value(series(m, SystemMetric::GpuLoad), gpu->load.core);
    push_graph_value(series(m, SystemMetric::GpuVoltage), gpu->core_voltage);
  } else {
    // The other GPU series are neither pushed nor cleared, so they keep their last points while
    // the CPU and RAM series move on.
    series(m, SystemMetric::GpuTemperature).clear();
  }
  push_graph_value(series(m, SystemMetric::RamLoad), system.ram.usage);
}

// One bad entry fails the whole read, so a caller never gets a partial map that it might write
// back over the full one.
std::expected<std::map<std::int32_t, std::string>, std::string> read_graph_overlay_associations(
    FrontendStores& stores) {
  auto fail = [](std::string_view cause) {
    return std::unexpected(
        fmt::format("failed to read graph overlay runtime store key {}: {}", kAssociatedGamesKey, cause));
  };
  std::map<std::int32_t, std::string> bindings;
  auto value = stores.get(kGraphOverlayAssociationsStore, kAssociatedGamesKey);
  if (!value) {
    if (value.error().starts_with("key not found")) return bindings;
    return fail(value.error());
  }
  if (!value->is_object()) return fail("not an object");
  for (const auto& [name, game] : value->items()) {
    std::int32_t id = 0;
    const char* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data(), end, id);
    // The whole name must be a 32-bit decimal number: "12" passes, "12a" leaves `ptr` before
    // `end`, and "3000000000" is out of range. "7" and "07" name the same id, and the later one
    // wins.
    if (ec != std::errc{} || ptr != end || name.empty()) return fail(fmt::format("invalid item id {}", name));
    if (!game.is_string()) return fail(fmt::format("item {} has no game text", name));
    bindings[id] = game.get<std::string>();
  }
  return bindings;
}

// Replaces the whole object, so a binding absent from the map is gone afterwards. A caller that
// read the map first must hold the association lock from that read to this write.
std::expected<void, std::string> write_graph_overlay_associations(FrontendStores& stores,
                                                                  const std::map<std::int32_t, std::string>& bindings) {
  json::Value object = json::Value::object();
  for (const auto& [id, game] : bindings) object[std::to_string(id)] = game;
  if (auto written = stores.set(kGraphOverlayAssociationsStore, kAssociatedGamesKey, std::move(object)); !written)
    return std::unexpected(
        fmt::format("failed to write graph overlay runtime store key {}: {}", kAssociatedGamesKey, written.error()));
  return {};
}

std::expected<SystemMetrics, std::string> read_system_metrics(const json::Value& value) {
  SystemMetrics metrics;
  if (value.is_array()) {
    // Checked before the loop because `i` indexes both `metrics` and the names. A shorter array is
    // fine: three entries fill `CpuLoad`, `CpuTemperature` and `CpuFrequency`, and the rest stay
    // empty.
    if (value.size() > metrics.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected at most {} series", value.size(), metrics.size()));
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto series = read_series(value[i], kSystemMetricNames[i]);
      if (!series) return std::unexpected(series.error());
      metrics[i] = std::move(*series);
    }
    return metrics;
  }
  if (!value.is_object()) return std::unexpected(std::string("expected an object of series"));
  // Walks the known names rather than the stored keys, so an unknown key is ignored and a missing
  // one leaves its series empty.
  for (std::size_t i = 0; i < kSystemMetricNames.size(); ++i) {
    auto found = value.find(std::string(kSystemMetricNames[i]));
    if (found == value.end()) continue;
    auto series = read_series(*found, kSystemMetricNames[i]);
    if (!series) return std::unexpected(series.error());
    metrics[i] = std::move(*series);
  }
  return metrics;
}

std::expected<std::map<std::string, GameMetric>, std::string> read_game_metrics(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(std::string("expected an object of games"));
  std::map<std::string, GameMetric> games;
  for (const auto& [game, entry] : value.items()) {
    // Both stored forms are reduced to these two pointers into `entry`, so the parsing below is
    // the same for either. They are valid only within this pass.
    const json::Value* fps = nullptr;
    const json::Value* latency = nullptr;
    if (entry.is_array() && entry.size() == 2) {
      fps = &entry[0];
      latency = &entry[1];
    } else if (entry.is_object()) {
      if (auto f = entry.find("fps"); f != entry.end()) fps = &*f;
      if (auto l = entry.find("latency"); l != entry.end()) latency = &*l;
      if (fps == nullptr) return std::unexpected(fmt::format("game {}: missing field `fps`", game));
      if (latency == nullptr) return std::unexpected(fmt::format("game {}: missing field `latency`", game));
    } else {
      return std::unexpected(fmt::format("game {}: expected {{\"fps\", \"latency\"}} or [fps, latency]", game));
    }
    auto f = read_series(*fps, "fps");
    if (!f) return std::unexpected(fmt::format("game {}: {}", game, f.error()));
    auto l = read_series(*latency, "latency");
    if (!l) return std::unexpected(fmt::format("game {}: {}", game, l.error()));
    games[game] = GameMetric{std::move(*f), std::move(*l)};
  }
  return games;
}

std::expected<std::vector<overlay::OverlayItem>, std::string> read_graph_overlay_items(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(std::string("expected an object of items"));
  std::vector<overlay::OverlayItem> items;
  for (const auto& [key, entry] : value.items()) {
    std::uint64_t number = 0;
    const char* end = key.data() + key.size();
    auto [ptr, ec] = std::from_chars(key.data(), end, number);
    // The key is only checked for being an unsigned decimal, so "-1" is refused; its number is not
    // passed on. Bindings use the id inside the item.
    if (key.empty() || ec != std::errc{} || ptr != end) return std::unexpected(fmt::format("invalid item key {}", key));
    auto item = contract::read_overlay_item(entry);
    if (!item) return std::unexpected(fmt::format("item {}: {}", key, item.error().text));
    items.push_back(std::move(*item));
  }
  return items;
}

// The callback captures the shell by reference, so the shell must outlive the returned host and
// its copies.
GraphOverlayHost graph_overlay_host(const OverlayContext& ctx) {
  GraphOverlayHost host;
  host.stores = ctx.stores ? ctx.stores : unavailable_frontend_stores();
  // Asked without the UI thread: a caller is the service pipe's handler, and an ending program's
  // UI thread waits for the tasks to finish, so waiting for it would hold the handler until that
  // wait gives up.
  host.window_exists = [&shell = ctx.shell] { return shell.has_window(kGraphOverlayLabel); };
  return host;
}

GraphOverlay::GraphOverlay() : association_lock_(std::make_shared<std::mutex>()) {}
// The pointer must not be null: `sync_graph_overlay_games` locks it without a check.
GraphOverlay::GraphOverlay(std::shared_ptr<std::mutex> association_lock)
    : association_lock_(std::move(association_lock)) {}

void GraphOverlay::load_system_metrics(const GraphOverlayHost& host) {
  // The first check spares later calls the lock; the second, under the lock, stops two callers
  // that both saw false from loading twice and overwriting values pushed in between.
  if (system_loaded_.load()) return;
  std::lock_guard lock(system_mu_);
  if (system_loaded_.load()) return;
  system_ = load_runtime_key<SystemMetrics>(host, kSystemMetricsKey, read_system_metrics);
  // Set even when the load fell back to an empty record, so an unreadable key is warned about once
  // and not on each update.
  system_loaded_.store(true);
}

// Takes `games_mu_` itself, which is not recursive, so callers must call it before they lock. The
// lock is released again on return.
void GraphOverlay::read_graph_overlay_state(const GraphOverlayHost& host) {
  if (games_loaded_.load()) return;
  std::lock_guard lock(games_mu_);
  if (games_loaded_.load()) return;
  games_ = load_runtime_key<std::map<std::string, GameMetric>>(host, kGameMetricsKey, read_game_metrics);
  games_loaded_.store(true);
}

void GraphOverlay::record_system_metrics(const GraphOverlayHost& host, const system::System& system) {
  load_system_metrics(host);
  std::lock_guard lock(system_mu_);
  record_system_values(system_, system);
  // Published with the lock still held, so store writes follow the order of the changes and an
  // older record cannot land on a newer one.
  publish(host, kSystemMetricsKey, system_metrics_json(system_));
}

void GraphOverlay::record_game_metrics(const GraphOverlayHost& host, bool fps,
                                       const std::vector<std::pair<std::string, double>>& values) {
  read_graph_overlay_state(host);
  // Comes after the load, so even an update without values brings the stored record into memory.
  if (values.empty()) return;
  std::lock_guard lock(games_mu_);
  for (const auto& [game, value] : values) {
    // A game's first value creates its entry with the other series empty. The entry stays until a
    // prune finds the game gone.
    auto& metric = games_[game];
    push_graph_value(fps ? metric.fps : metric.latency, value);
  }
  publish_games(host);
}

// Does not load the record itself. Called before `read_graph_overlay_state`, it could publish an
// empty object over the stored series, which the later load would then read.
void GraphOverlay::prune_games(const GraphOverlayHost& host, const std::set<std::string>& running) {
  std::lock_guard lock(games_mu_);
  std::erase_if(games_, [&](const auto& entry) { return !running.contains(entry.first); });
  publish_games(host);
}

void GraphOverlay::publish_games(const GraphOverlayHost& host) {
  publish(host, kGameMetricsKey, game_metrics_json(games_));
}

void GraphOverlay::sync_graph_overlay_games(const GraphOverlayHost& host, const std::vector<std::string>& games) {
  read_graph_overlay_state(host);
  // The set drops duplicates and sorts, so the "first" game below is the lowest key, not the first
  // one reported: "zeta", "alpha" gives "alpha".
  const std::set<std::string> running(games.begin(), games.end());
  prune_games(host, running);

  // Held from the read of the bindings to their write, so a change made by another holder of this
  // mutex cannot fall between the two and be lost.
  std::lock_guard lock(*association_lock_);
  if (!host.stores) return;
  auto bindings = read_graph_overlay_associations(*host.stores);
  if (!bindings) {
    log::warn(kTarget, "{}", bindings.error());
    return;
  }
  bool changed = false;
  if (running.empty()) {
    // With no game left the period ends, and the next start of a game assigns the unbound items
    // again.
    associations_initialized_.store(false);
    changed = !bindings->empty();
    bindings->clear();
  } else {
    const std::string& first = *running.begin();
    // With "b" and "c" running, the bindings 1 to "a" and 2 to "c" become 1 to "b" and 2 to "c".
    for (auto& [id, game] : *bindings) {
      if (running.contains(game)) continue;
      game = first;
      changed = true;
    }
    // The exchange claims the once-per-period step. Each path that cannot get the items puts false
    // back, so the next games update tries again.
    if (!associations_initialized_.exchange(true)) {
      auto stored = host.stores->get(kGraphOverlaySettingsStore, kGraphOverlayItemsKey);
      if (!stored && stored.error().starts_with(kKeyNotFound)) {
        associations_initialized_.store(false);
      } else {
        auto items = stored ? read_graph_overlay_items(*stored) : std::unexpected(stored.error());
        if (!items) {
          log::warn(kTarget, "failed to load graph overlay items for initialization: {}", items.error());
          associations_initialized_.store(false);
        } else {
          for (const auto& item : *items) {
            // `emplace` leaves an existing binding alone and reports true only for a new one, so
            // just the unbound game items get `first` and cause a write.
            if (is_game_data_source(item.data_source) && bindings->emplace(item.id, first).second) changed = true;
          }
        }
      }
    }
  }
  if (!changed) return;
  if (auto written = write_graph_overlay_associations(*host.stores, *bindings); !written)
    log::warn(kTarget, "{}", written.error());
}

// Returns a copy made under the lock, so the caller can use it while recording goes on.
SystemMetrics GraphOverlay::system_metrics() const {
  std::lock_guard lock(system_mu_);
  return system_;
}

std::map<std::string, GameMetric> GraphOverlay::game_metrics() const {
  std::lock_guard lock(games_mu_);
  return games_;
}

}  // namespace vexa::app
