#include "src/overlay/graph_overlay.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "libs/json/value.h"
#include "libs/runtime/log.h"
#include "libs/shell/shell.h"
#include "libs/system/telemetry.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {
namespace {

constexpr std::string_view kTarget = "VEXA::overlay::runtime_updates::graph_overlay::core";

json::Value series_json(const GraphSeries& series) {
  json::Value out = json::Value::array();
  for (double v : series) out.push_back(std::isfinite(v) ? json::Value(v) : json::Value(nullptr));
  return out;
}

GraphSeries& series(SystemMetrics& m, SystemMetric which) { return m[static_cast<std::size_t>(which)]; }

// The store write of one runtime key, made only while the graph overlay window exists.
void publish(shell::Shell& shell, std::string_view key, json::Value value) {
  // Once the program is ending, its UI thread waits for the tasks to finish: asking it for the
  // window would hold this caller (the service pipe's handler) until that wait gives up.
  if (auto token = shell.try_state<AppCancellationToken>(); token && token->token.is_cancelled()) return;
  if (!shell.window(kGraphOverlayLabel)) return;
  auto stores = shell.try_state<FrontendStores>();
  if (!stores) return;
  if (auto written = stores->set(kGraphOverlayRuntimeStore, key, std::move(value)); !written)
    log::warn(kTarget, "failed to write graph overlay runtime store key {}: {}", key,
              fmt::format("failed to write store key {}: {}", key, written.error()));
}

}  // namespace

void push_graph_value(GraphSeries& s, double value) {
  while (s.size() >= kGraphSeriesLength) s.pop_front();
  s.push_back(value);
}

void record_system_values(SystemMetrics& m, const system::System& system) {
  const auto& cpu = system.cpu;
  push_graph_value(series(m, SystemMetric::CpuFrequency), cpu.current_maximum_frequency);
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
    series(m, SystemMetric::GpuTemperature).clear();
  }
  push_graph_value(series(m, SystemMetric::RamLoad), system.ram.usage);
}

std::expected<std::map<std::int32_t, std::string>, std::string> read_graph_overlay_associations(
    FrontendStores& stores) {
  auto fail = [](std::string_view cause) {
    return std::unexpected(fmt::format("failed to read graph overlay runtime store key {}: {}", kAssociatedGamesKey, cause));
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
    if (ec != std::errc{} || ptr != end || name.empty()) return fail(fmt::format("invalid item id {}", name));
    if (!game.is_string()) return fail(fmt::format("item {} has no game text", name));
    bindings[id] = game.get<std::string>();
  }
  return bindings;
}

std::expected<void, std::string> write_graph_overlay_associations(FrontendStores& stores,
                                                                  const std::map<std::int32_t, std::string>& bindings) {
  json::Value object = json::Value::object();
  for (const auto& [id, game] : bindings) object[std::to_string(id)] = game;
  if (auto written = stores.set(kGraphOverlayAssociationsStore, kAssociatedGamesKey, std::move(object)); !written)
    return std::unexpected(
        fmt::format("failed to write graph overlay runtime store key {}: {}", kAssociatedGamesKey, written.error()));
  return {};
}

void GraphOverlay::record_system_metrics(shell::Shell& shell, const system::System& system) {
  std::lock_guard lock(system_mu_);
  record_system_values(system_, system);
  json::Value metrics = json::Value::object();
  for (std::size_t i = 0; i < kSystemMetricNames.size(); ++i)
    metrics[std::string(kSystemMetricNames[i])] = series_json(system_[i]);
  publish(shell, kSystemMetricsKey, std::move(metrics));
}

void GraphOverlay::record_game_metrics(shell::Shell& shell, bool fps,
                                       const std::vector<std::pair<std::string, double>>& values) {
  if (values.empty()) return;
  std::lock_guard lock(games_mu_);
  for (const auto& [game, value] : values) {
    auto& metric = games_[game];
    push_graph_value(fps ? metric.fps : metric.latency, value);
  }
  publish_games(shell);
}

void GraphOverlay::prune_games(shell::Shell& shell, const std::vector<std::string>& running) {
  std::lock_guard lock(games_mu_);
  std::erase_if(games_, [&](const auto& entry) {
    return std::find(running.begin(), running.end(), entry.first) == running.end();
  });
  publish_games(shell);
}

void GraphOverlay::publish_games(shell::Shell& shell) {
  json::Value games = json::Value::object();
  for (const auto& [key, metric] : games_)
    games[key] = json::Value{{"fps", series_json(metric.fps)}, {"latency", series_json(metric.latency)}};
  publish(shell, kGameMetricsKey, std::move(games));
}

SystemMetrics GraphOverlay::system_metrics() const {
  std::lock_guard lock(system_mu_);
  return system_;
}

}  // namespace vexa::app
