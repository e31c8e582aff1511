/*
 * Brings persisted store state up to date in place, with one small function per version and a
 * table that ties each to its store. The steps that write check first that the state is an object
 * and otherwise leave it alone. The graph overlay's first step makes sure `settings` is an object,
 * and the later ones add to what it built.
 */
#include "src/stores/store_migrations.h"

#include <map>

#include "libs/runtime/unicode_lower.h"

namespace vexa::app {
namespace {

// Full Unicode lower-casing, as the front-end lower-cases the keys it looks profiles up by.
std::string lower(const std::string& text) { return unicode_lower(text); }

json::Value colour(double h, double s, double l, double a, const char* hex, const char* hsl, const char* hsla) {
  json::Value c = json::Value::object();
  c["hue"] = h;
  c["saturation"] = s;
  c["lightness"] = l;
  c["alpha"] = a;
  c["layer"] = "outer";
  c["hex"] = hex;
  c["hsl"] = hsl;
  c["hsla"] = hsla;
  return c;
}

// Null when there is no `settings` object to change; the pointer reaches into `state`, so it must
// not be kept across a change of the state's own members.
json::Value* settings_object(json::Value& state) {
  if (!state.is_object()) return nullptr;
  auto it = state.find("settings");
  if (it == state.end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace

void migrate_custom_profiles(json::Value& state) {
  if (!state.is_object()) return;
  auto it = state.find("customProfilesByGameId");
  if (it == state.end() || !it->is_object()) return;
  std::map<std::string, json::Value> by_key;  // ascending byte order
  for (auto entry = it->begin(); entry != it->end(); ++entry) by_key.emplace(entry.key(), entry.value());
  json::Value rebuilt = json::Value::object();
  for (auto& [key, value] : by_key) {
    // With `ABC`, `Abc` and `abc`, the first fills `abc`, the second is dropped because that slot
    // is taken, and the third, already lower-case, overwrites it.
    const std::string lowered = lower(key);
    if (lowered == key)
      rebuilt[key] = std::move(value);
    else if (!rebuilt.contains(lowered))
      rebuilt[lowered] = std::move(value);
  }
  *it = std::move(rebuilt);
}

json::Value default_graph_overlay_settings() {
  const auto white = colour(0, 0, 100, 100, "#ffffff", "hsl(0, 0%, 100%)", "hsla(0, 0%, 100%, 1)");
  json::Value d = json::Value::object();
  d["graphOverlayEnabled"] = false;
  d["selectedCorner"] = "top-left";
  d["position"] = json::Value::array({0.0, 0.0});
  d["orientation"] = "vertical";
  // Widened from a 32-bit float, so the stored number is 0.15000000596046448 and not 0.15.
  d["minGraphWidthRatio"] = static_cast<double>(0.15f);
  d["selectedMonitor"] = 0;
  d["GridAppearance"] = {{"style", "solid"}, {"color", white}, {"opacity", 0.0}};
  d["GraphAppearance"] = {
      {"style", "area"},
      {"color", colour(208, 78, 50, 50, "#1e87e3", "hsl(208, 78%, 50%)", "hsla(208, 78%, 50%, 0.5)")},
      {"opacity", 0.5}};
  d["globalGraphColors"] = {
      {"line-stroke", white},
      {"yAxis-label", white},
      {"label", colour(330, 70, 50, 50, "#d92680", "hsl(330, 70%, 50%)", "hsla(330, 70%, 50%, 0.5)")}};
  d["yAxis"] = "right";
  d["animationActive"] = false;
  d["hotkey"] = "Ctrl+Shift+R";
  d["colorPreset"] = "default";
  d["maxGraphPoints"] = 10;
  return d;
}

void settings_migration(json::Value& state) {
  if (!state.is_object()) return;
  json::Value settings = default_graph_overlay_settings();
  // The merge is one level deep: a stored `GridAppearance` replaces the default object whole, and
  // members it lacks are not filled in. When `settings` is missing or not an object, the defaults
  // stand alone.
  if (auto* stored = settings_object(state))
    for (auto it = stored->begin(); it != stored->end(); ++it) settings[it.key()] = it.value();
  state["settings"] = std::move(settings);
}

// Overwrites a ratio that is already stored, unlike the max-points step, which keeps the one it
// finds.
void graph_overlay_min_height_migration(json::Value& state) {
  if (auto* s = settings_object(state)) (*s)["minGraphHeightRatio"] = static_cast<double>(0.05f);
}

void graph_overlay_y_axis_migration(json::Value& state) {
  if (auto* s = settings_object(state)) (*s)["yAxisDomain"] = "auto";
}

void graph_overlay_noop_migration(json::Value&) {}

void graph_overlay_max_points_migration(json::Value& state) {
  if (auto* s = settings_object(state); s && !s->contains("maxGraphPoints")) (*s)["maxGraphPoints"] = 10;
}

// Built once, on first use. Versions rise within each store, so a new step goes after the last one
// of its store.
const std::vector<StoreMigrationStep>& store_migrations() {
  static const std::vector<StoreMigrationStep> kSteps = {
      {"graph_overlay", "0.1.0", settings_migration},
      {"graph_overlay", "0.1.1", graph_overlay_min_height_migration},
      {"graph_overlay", "0.1.2", graph_overlay_y_axis_migration},
      {"graph_overlay", "0.1.3", graph_overlay_noop_migration},
      {"graph_overlay", "0.1.4", graph_overlay_max_points_migration},
      {"live_boost", "0.1.0", migrate_custom_profiles},
  };
  return kSteps;
}

}  // namespace vexa::app
