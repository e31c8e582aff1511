/*
 * Reads the settings and hotkey of overlays described by plain definitions, remembers per id
 * whether an overlay is initialized and visible, and implements the host interface on top of the
 * shell. A definition links the parts: its store, key and field names say where settings are
 * found, and its `name` doubles as the window label for creating, finding and closing. The
 * registry state and the host do not call each other, so the flags change only when a caller sets
 * them.
 */
#include "src/overlay/external_overlays.h"

#include <fmt/format.h>

#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/shell/shell.h"
#include "src/events/emit.h"
#include "src/personalize/pip/click_through.h"
#include "src/personalize/pip/pip_tracking.h"
#include "src/personalize/pip/pip_windows.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {
namespace {

constexpr std::string_view kExternalTarget = "VEXA::overlay::windows::external";
constexpr std::string_view kRuntimeTarget = "VEXA::overlay::windows::runtime";

// The settings object: nothing when unreadable or absent, an empty object for another value.
std::optional<json::Value> settings_object(FrontendStores& stores, const ExternalOverlayDefinition& d) {
  auto value = stores.get(d.settings_store, d.settings_key);
  if (!value || value->is_null()) return std::nullopt;
  // A stored `[1, 2]` thus yields default settings rather than no settings at all.
  if (!value->is_object()) return json::Value::object();
  return std::move(*value);
}

}  // namespace

std::vector<ExternalOverlayDefinition> built_in_external_overlays() {
  ExternalOverlayDefinition graph;
  graph.name = "graph_overlay";
  graph.title = "VEXA Graph Overlay";
  graph.page_path = "/graph_overlay";
  graph.settings_store = "graph_overlay";
  graph.settings_key = "settings";
  // The field names are the JSON keys looked up in the stored settings object, so changing one
  // here stops existing stored values from being found.
  graph.enabled_field = "graphOverlayEnabled";
  graph.position_field = "position";
  graph.monitor_field = "selectedMonitor";
  graph.hotkey_field = "hotkey";
  graph.default_hotkey = "Ctrl+Shift+R";
  graph.id = kGraphOverlayId;
  graph.width = 500;
  graph.height = 1000;
  graph.capture = overlay::CaptureStrategy::DwmThumbnail;
  return {graph};
}

std::optional<ExternalOverlaySettings> read_external_overlay_settings(FrontendStores& stores,
                                                                      const ExternalOverlayDefinition& d) {
  auto object = settings_object(stores, d);
  if (!object) return std::nullopt;
  // Each field is checked on its own: a missing one, or one of the wrong type, keeps the member's
  // default without affecting the others.
  ExternalOverlaySettings s;
  if (auto it = object->find(d.enabled_field); it != object->end() && it->is_boolean()) s.enabled = it->get<bool>();
  // Both coordinates are set or neither: `[120, 40.5]` gives x 120 and y 40.5, while `[120]` and
  // `[120, "40"]` leave both at their defaults.
  if (auto it = object->find(d.position_field);
      it != object->end() && it->is_array() && it->size() == 2 && (*it)[0].is_number() && (*it)[1].is_number()) {
    s.x = (*it)[0].get<float>();
    s.y = (*it)[1].get<float>();
  }
  // A negative or fractional number fails this test, so -1 leaves `selected_monitor` at its
  // default instead of wrapping to a huge index.
  if (auto it = object->find(d.monitor_field); it != object->end() && it->is_number_unsigned())
    s.selected_monitor = it->get<std::uint64_t>();
  log::debug(kRuntimeTarget, "external overlay id {} settings: enabled={} position=({}, {}) selected_monitor={}", d.id,
             s.enabled, debug::debug_string(s.x), debug::debug_string(s.y), s.selected_monitor);
  return s;
}

std::optional<hotkey::Hotkey> read_external_overlay_hotkey(FrontendStores& stores, const ExternalOverlayDefinition& d) {
  std::string raw;
  if (auto object = settings_object(stores, d)) {
    if (auto it = object->find(d.hotkey_field); it != object->end() && it->is_string()) raw = it->get<std::string>();
  }
  // `raw` is still empty here when the setting is missing or not a string; only the outcome of the
  // parse decides whether the default is tried.
  auto parsed = hotkey::parse_hotkey(raw);
  std::optional<hotkey::Hotkey> resolved;
  if (parsed) {
    resolved = *parsed;
  } else if (auto fallback = hotkey::parse_hotkey(d.default_hotkey)) {
    resolved = *fallback;
  }
  log::debug(kRuntimeTarget, "external overlay id {} hotkey: raw={} parsed={} resolved={}", d.id, raw,
             parsed ? "Ok" : hotkey::hotkey_error_text(parsed.error()), resolved ? "Some" : "None");
  return resolved;
}

std::size_t ExternalOverlayRegistryState::reset_initialized() {
  std::lock_guard lock(mu_);
  // `visible` is kept, and the returned count covers each known id. With ids 1 and 2 known and
  // only 1 initialized, the result is 2.
  for (auto& [id, flags] : flags_by_id_) flags.initialized = false;
  return flags_by_id_.size();
}

bool ExternalOverlayRegistryState::is_initialized(std::uint32_t id) const {
  std::lock_guard lock(mu_);
  // Uses `find` because a lookup must not add an entry, which would raise the count from
  // `reset_initialized`.
  auto it = flags_by_id_.find(id);
  return it != flags_by_id_.end() && it->second.initialized;
}

void ExternalOverlayRegistryState::mark_initialized(std::uint32_t id) {
  std::lock_guard lock(mu_);
  log::debug(kExternalTarget, "marking external overlay id {} as initialized", id);
  // Creates the entry on first use, with `visible` at its default.
  flags_by_id_[id].initialized = true;
}

bool ExternalOverlayRegistryState::is_visible(std::uint32_t id) const {
  std::lock_guard lock(mu_);
  auto it = flags_by_id_.find(id);
  return it != flags_by_id_.end() && it->second.visible;
}

void ExternalOverlayRegistryState::set_visible(std::uint32_t id, bool visible) {
  std::lock_guard lock(mu_);
  log::debug(kExternalTarget, "setting external overlay id {} visible={}", id, visible);
  flags_by_id_[id].visible = visible;
}

namespace {

constexpr std::string_view kHelpersTarget = "VEXA::overlay::windows::helpers";

// Adapts the host interface to the shell. It holds the shell by reference, so the shell must
// outlive it; `stores` must not be null, since it is dereferenced unchecked, while `pip` may be
// null.
class ShellExternalOverlayHost final : public ExternalOverlayHost {
 public:
  ShellExternalOverlayHost(shell::Shell& shell, std::shared_ptr<FrontendStores> stores,
                           std::shared_ptr<PipServices> pip)
      : shell_(shell), stores_(std::move(stores)), pip_(std::move(pip)) {}

  std::optional<ExternalOverlaySettings> settings(const ExternalOverlayDefinition& d) override {
    return read_external_overlay_settings(*stores_, d);
  }
  std::optional<hotkey::Hotkey> hotkey(const ExternalOverlayDefinition& d) override {
    return read_external_overlay_hotkey(*stores_, d);
  }
  bool window_exists(const ExternalOverlayDefinition& d) override { return shell_.window(d.name).has_value(); }
  std::expected<std::uint64_t, std::string> window_handle(const ExternalOverlayDefinition& d) override {
    // Looked up by name on each call, so no handle is kept that could outlive its window.
    auto window = shell_.window(d.name);
    if (!window) return std::unexpected(fmt::format("External overlay window {} not found", d.name));
    if (window->native_handle == 0)
      return std::unexpected(
          fmt::format("Failed to get HWND for external overlay {}: {}", d.name, "the window has no native handle"));
    return window->native_handle;
  }
  std::expected<void, std::string> create_window(const ExternalOverlayDefinition& d) override {
    shell::WindowEntry entry;
    // This label is what `window_exists`, `window_handle` and `close_window` search for, so it
    // must stay equal to `d.name`.
    entry.label = d.name;
    entry.title = d.title;
    entry.url = d.page_path;
    entry.width = static_cast<std::uint32_t>(d.width);
    entry.height = static_cast<std::uint32_t>(d.height);
    entry.decorations = false;
    entry.skip_taskbar = true;
    // The overlay mirrors the whole window over the game: only the graphs may cover it.
    entry.transparent = true;
    auto created = shell_.create_window(entry);
    if (!created) {
      log::error(kHelpersTarget, "failed to create external overlay window {}: {}", d.name, created.error().text);
      return std::unexpected("Failed to create external overlay window: " + created.error().text);
    }
    log::info(kHelpersTarget, "created external overlay window {}", d.name);
    return {};
  }
  std::expected<bool, std::string> close_window(const ExternalOverlayDefinition& d) override {
    // Nothing to close is a success with false; true means that this call closed the window, and
    // an error that it was found but closing it failed.
    if (!shell_.window(d.name)) return false;
    if (auto closed = shell_.close(d.name); !closed) {
      log::debug(kRuntimeTarget, "failed to close external overlay window {}: {}", d.name, closed.error().text);
      return std::unexpected("Failed to close external overlay window: " + closed.error().text);
    }
    log::debug(kRuntimeTarget, "closed external overlay window {}", d.name);
    return true;
  }
  // The click-through toggle with no window named; a failure is logged and shown by its code.
  void on_pip_hotkey() override {
    // The front-end receives this code when there are no PiP services; a failed toggle replaces it
    // with its own.
    std::string_view code = "pip_window_not_selected";
    if (pip_) {
      personalize::prepare_pip_command(shell_, pip_);
      auto toggled = personalize::apply_pip_click_through_toggle(*pip_, std::nullopt);
      // Success ends here; both failure paths share the warning and the event below.
      if (toggled) return;
      code = pip_error_code(toggled.error().error);
    }
    log::warn("VEXA::personalize::windows", "PiP click-through hotkey ignored: {}", code);
    (void)emit_to_all_webviews(shell_, "pip_hotkey_failed", json::Value(std::string(code)));
  }

 private:
  shell::Shell& shell_;
  std::shared_ptr<FrontendStores> stores_;
  std::shared_ptr<PipServices> pip_;
};

}  // namespace

std::shared_ptr<ExternalOverlayHost> make_shell_external_overlay_host(shell::Shell& shell,
                                                                      std::shared_ptr<FrontendStores> stores,
                                                                      std::shared_ptr<PipServices> pip) {
  return std::make_shared<ShellExternalOverlayHost>(shell, std::move(stores), std::move(pip));
}

}  // namespace vexa::app
