#pragma once
// The graph overlay's back-end side: the newest 50 values of nine system series and of every
// running game's FPS and latency, mirrored into the front-end store `graph_overlay_no_persist`
// while the window `graph_overlay` exists, and the graph items' game bindings in
// `graph_overlay_associations_no_persist`. The service pipe client calls the recorders one after
// another from its task; the commands reach the bindings under `GraphOverlayAssociationStore`.

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/system/inventory.h"

namespace vexa::shell {
class Shell;
}

namespace vexa::app {

class FrontendStores;

inline constexpr std::string_view kGraphOverlayLabel = "graph_overlay";
inline constexpr std::string_view kGraphOverlayRuntimeStore = "graph_overlay_no_persist";
inline constexpr std::string_view kGraphOverlayAssociationsStore = "graph_overlay_associations_no_persist";
inline constexpr std::string_view kSystemMetricsKey = "systemMetrics";
inline constexpr std::string_view kGameMetricsKey = "gameMetrics";
inline constexpr std::string_view kAssociatedGamesKey = "associatedGames";
inline constexpr std::size_t kGraphSeriesLength = 50;

// Raw values in arrival order, oldest first; a push keeps at most 50.
using GraphSeries = std::deque<double>;
void push_graph_value(GraphSeries& series, double value);

inline constexpr std::array<std::string_view, 9> kSystemMetricNames = {
    "CpuLoad", "CpuTemperature", "CpuFrequency", "CpuVoltage", "GpuLoad",
    "GpuTemperature", "GpuFrequency", "GpuVoltage", "RamLoad"};
enum class SystemMetric : std::uint8_t {
  CpuLoad, CpuTemperature, CpuFrequency, CpuVoltage, GpuLoad, GpuTemperature, GpuFrequency, GpuVoltage, RamLoad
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

// The graph overlay runtime (a shared state object). Each operation holds its record's lock
// while it changes and publishes it.
class GraphOverlay {
 public:
  void record_system_metrics(shell::Shell& shell, const system::System& system);
  // Pushes each running game's value (`fps` or latency); values of other games are dropped.
  void record_game_metrics(shell::Shell& shell, bool fps, const std::vector<std::pair<std::string, double>>& values);
  // Drops the series of games not in `running` and publishes the rest.
  void prune_games(shell::Shell& shell, const std::vector<std::string>& running);
  [[nodiscard]] SystemMetrics system_metrics() const;

 private:
  mutable std::mutex system_mu_;
  SystemMetrics system_;  // guarded by system_mu_
  void publish_games(shell::Shell& shell);  // games_mu_ held

  mutable std::mutex games_mu_;
  std::map<std::string, GameMetric> games_;  // guarded by games_mu_
};

}  // namespace vexa::app
