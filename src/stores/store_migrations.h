#pragma once
// Versioned migrations of the persisted front-end stores, registered with the store facility at
// start; it applies each version once per store, in ascending order, when it loads the store.
//   "live_boost"    0.1.0  lower-cases the keys of customProfilesByGameId (a lower-case key keeps
//                          its own value; among mixed-case variants the first in byte order wins)
//   "graph_overlay" 0.1.0  settings built from the defaults, keeping every stored setting
//                   0.1.1  settings.minGraphHeightRatio = 0.05 (as a widened 32-bit float)
//                   0.1.2  settings.yAxisDomain = "auto"
//                   0.1.3  nothing
//                   0.1.4  settings.maxGraphPoints = 10 when missing
// None of them fails.

#include <string>
#include <vector>

#include "libs/json/value.h"

namespace vexa::app {

struct StoreMigrationStep {
  std::string store;
  std::string version;
  void (*apply)(json::Value& state);
};

[[nodiscard]] const std::vector<StoreMigrationStep>& store_migrations();

void migrate_custom_profiles(json::Value& state);
void settings_migration(json::Value& state);
void graph_overlay_min_height_migration(json::Value& state);
void graph_overlay_y_axis_migration(json::Value& state);
void graph_overlay_noop_migration(json::Value& state);
void graph_overlay_max_points_migration(json::Value& state);

[[nodiscard]] json::Value default_graph_overlay_settings();

}  // namespace vexa::app
