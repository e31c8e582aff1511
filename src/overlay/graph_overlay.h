#pragma once
// The graph overlay's back-end side: the newest 50 values of nine system series and of every
// running game's FPS and latency, mirrored into the front-end store `graph_overlay_no_persist`
// while the window `graph_overlay` exists, and the graph items' game bindings in
// `graph_overlay_associations_no_persist`. The service pipe client calls the recorders one after
// another from its task; the commands reach the bindings under `GraphOverlayAssociationStore`.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/value.h"
#include "libs/overlaylib/overlay_types.h"
#include "libs/system/inventory.h"

namespace vexa::app {

class FrontendStores;
struct OverlayContext;

inline constexpr std::string_view kGraphOverlayLabel = "graph_overlay";
inline constexpr std::string_view kGraphOverlayRuntimeStore = "graph_overlay_no_persist";
inline constexpr std::string_view kGraphOverlayAssociationsStore = "graph_overlay_associations_no_persist";
inline constexpr std::string_view kSystemMetricsKey = "systemMetrics";
inline constexpr std::string_view kGameMetricsKey = "gameMetrics";
inline constexpr std::string_view kAssociatedGamesKey = "associatedGames";
inline constexpr std::string_view kGraphOverlaySettingsStore = "graph_overlay";
inline constexpr std::string_view kGraphOverlayItemsKey = "activeItems";
inline constexpr std::size_t kGraphSeriesLength = 50;

// Raw values in arrival order, oldest first; a push keeps at most 50.
using GraphSeries = std::deque<double>;
void push_graph_value(GraphSeries& series, double value);

inline constexpr std::array<std::string_view, 9> kSystemMetricNames = {
    "CpuLoad",        "CpuTemperature", "CpuFrequency", "CpuVoltage", "GpuLoad",
    "GpuTemperature", "GpuFrequency",   "GpuVoltage",   "RamLoad"};
enum class SystemMetric : std::uint8_t {
  CpuLoad,
  CpuTemperature,
  CpuFrequency,
  CpuVoltage,
  GpuLoad,
  GpuTemperature,
  GpuFrequency,
  GpuVoltage,
  RamLoad
};
using SystemMetrics = std::array<GraphSeries, 9>;

struct GameMetric {
  GraphSeries fps;
  GraphSeries latency;
};

// Pushes one system update's values into the series (a missing temperature clears its series;
// without a GPU only `GpuTemperature` is cleared).
void record_system_values(SystemMetrics& metrics, const system::System& system);

// item id -> game key, from `associatedGames` (absent: empty); errors name the key and the cause.
[[nodiscard]] std::expected<std::map<std::int32_t, std::string>, std::string> read_graph_overlay_associations(
    FrontendStores& stores);
[[nodiscard]] std::expected<void, std::string> write_graph_overlay_associations(
    FrontendStores& stores, const std::map<std::int32_t, std::string>& bindings);

// The series read back from the store: `systemMetrics` as an object of optional series or an
// array of at most nine in key order; `gameMetrics` as game -> {"fps", "latency"} (both required)
// or [fps, latency]. Every series is an array of numbers (null, written for a value that is not
// finite, reads back as NaN).
[[nodiscard]] std::expected<SystemMetrics, std::string> read_system_metrics(const json::Value& value);
[[nodiscard]] std::expected<std::map<std::string, GameMetric>, std::string> read_game_metrics(const json::Value& value);
// The graph overlay's items (`activeItems` of the store `graph_overlay`): decimal key -> item.
[[nodiscard]] std::expected<std::vector<overlay::OverlayItem>, std::string> read_graph_overlay_items(
    const json::Value& value);

// What the runtime reaches of the program: the front-end stores, and whether the window
// `graph_overlay` exists (asked only right before a write).
struct GraphOverlayHost {
  std::shared_ptr<FrontendStores> stores;
  std::function<bool()> window_exists;
};
// The context's stores (unavailable ones when it has none) and the program's window, which
// counts as closed once the program is ending.
[[nodiscard]] GraphOverlayHost graph_overlay_host(const OverlayContext& ctx);

// The graph overlay runtime (a shared state object). Each operation holds its record's lock
// while it changes and publishes it; the first operation that needs a record loads it once from
// the store. The service pipe client calls them one after another from its task.
class GraphOverlay {
 public:
  GraphOverlay();
  // `association_lock` is the mutex of `GraphOverlayAssociationStore`, shared with the commands.
  explicit GraphOverlay(std::shared_ptr<std::mutex> association_lock);

  void record_system_metrics(const GraphOverlayHost& host, const system::System& system);
  // Pushes each running game's value (`fps` or latency); values of other games are dropped.
  void record_game_metrics(const GraphOverlayHost& host, bool fps,
                           const std::vector<std::pair<std::string, double>>& values);
  // Loads `gameMetrics` from the store once.
  void read_graph_overlay_state(const GraphOverlayHost& host);
  // Drops the series of games not in `running` and publishes the rest.
  void prune_games(const GraphOverlayHost& host, const std::set<std::string>& running);
  // A games update: prunes the series, moves the associations of stopped games to the first
  // running game and, once per period of running games, gives every per-game graph item without
  // one the first game; with no game running every association is removed.
  void sync_graph_overlay_games(const GraphOverlayHost& host, const std::vector<std::string>& games);

  [[nodiscard]] SystemMetrics system_metrics() const;
  [[nodiscard]] std::map<std::string, GameMetric> game_metrics() const;
  [[nodiscard]] bool associations_initialized() const { return associations_initialized_.load(); }

 private:
  void load_system_metrics(const GraphOverlayHost& host);
  void publish_games(const GraphOverlayHost& host);  // games_mu_ held

  mutable std::mutex system_mu_;
  SystemMetrics system_;  // guarded by system_mu_
  std::atomic<bool> system_loaded_{false};

  mutable std::mutex games_mu_;
  std::map<std::string, GameMetric> games_;  // guarded by games_mu_
  std::atomic<bool> games_loaded_{false};

  std::atomic<bool> associations_initialized_{false};
  std::shared_ptr<std::mutex> association_lock_;
};

}  // namespace vexa::app
