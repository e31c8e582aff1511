#pragma once
// External overlays as the overlay actor sees them: the built-in descriptions (the graph overlay),
// the registry of their per-run flags, their settings and hotkeys in the front-end's store, and
// the desktop windows the overlay program mirrors.
//
// `ExternalOverlayRegistryState` is shared by the overlay actor and the overlay commands; each
// holder keeps its lock for one flag read or write only, never across a send to the overlay
// program. A missing id reads as both flags false.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/hotkey/hotkey.h"
#include "libs/overlaylib/overlay_message.h"

namespace vexa::app {

class FrontendStores;

struct ExternalOverlayDefinition {
  std::string name;  // also the label of its desktop window
  std::string title;
  std::string page_path;
  std::string settings_store;
  std::string settings_key;
  std::string enabled_field;
  std::string position_field;
  std::string monitor_field;
  std::string hotkey_field;
  std::string default_hotkey;
  std::uint32_t id = 0;  // also its hotkey id and `OverlayTarget` `External`
  std::int32_t width = 0;
  std::int32_t height = 0;
  overlay::CaptureStrategy capture = overlay::CaptureStrategy::PrintWindow;
};

inline constexpr std::uint32_t kGraphOverlayId = 48712;
// The system's one external overlay.
[[nodiscard]] std::vector<ExternalOverlayDefinition> built_in_external_overlays();

struct ExternalOverlaySettings {
  bool enabled = false;
  float x = 0;
  float y = 0;
  std::uint64_t selected_monitor = 0;
  friend bool operator==(const ExternalOverlaySettings&, const ExternalOverlaySettings&) = default;
};

// The settings object's fields; nothing when the store or the key cannot be read.
[[nodiscard]] std::optional<ExternalOverlaySettings> read_external_overlay_settings(
    FrontendStores& stores, const ExternalOverlayDefinition& definition);
// The stored binding, else the description's default, else none.
[[nodiscard]] std::optional<hotkey::Hotkey> read_external_overlay_hotkey(FrontendStores& stores,
                                                                         const ExternalOverlayDefinition& definition);

class ExternalOverlayRegistryState {
 public:
  explicit ExternalOverlayRegistryState(std::vector<ExternalOverlayDefinition> definitions = {})
      : definitions_(std::move(definitions)) {}

  [[nodiscard]] const std::vector<ExternalOverlayDefinition>& definitions() const { return definitions_; }
  // Clears every `initialized` flag; the number of entries.
  std::size_t reset_initialized();
  [[nodiscard]] bool is_initialized(std::uint32_t id) const;
  void mark_initialized(std::uint32_t id);
  [[nodiscard]] bool is_visible(std::uint32_t id) const;
  // DEBUG "setting external overlay id {} visible={}".
  void set_visible(std::uint32_t id, bool visible);

 private:
  struct Flags {
    bool initialized = false;
    bool visible = false;
  };
  std::vector<ExternalOverlayDefinition> definitions_;
  mutable std::mutex mu_;
  std::unordered_map<std::uint32_t, Flags> flags_by_id_;  // guarded by mu_
};

// What the overlay actor needs of the desktop for external overlays and the picture-in-picture
// click-through hotkey. The program's implementation works through the shell and the front-end
// stores; tests give their own.
class ExternalOverlayHost {
 public:
  virtual ~ExternalOverlayHost() = default;
  [[nodiscard]] virtual std::optional<ExternalOverlaySettings> settings(const ExternalOverlayDefinition& d) = 0;
  [[nodiscard]] virtual std::optional<hotkey::Hotkey> hotkey(const ExternalOverlayDefinition& d) = 0;
  [[nodiscard]] virtual bool window_exists(const ExternalOverlayDefinition& d) = 0;
  // The native handle of the overlay's desktop window: "External overlay window {} not found", or
  // "Failed to get HWND for external overlay {}: {}" when the window has none.
  [[nodiscard]] virtual std::expected<std::uint64_t, std::string> window_handle(const ExternalOverlayDefinition& d) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> create_window(const ExternalOverlayDefinition& d) = 0;
  // True when a window was closed, false when there was none.
  [[nodiscard]] virtual std::expected<bool, std::string> close_window(const ExternalOverlayDefinition& d) = 0;
  // Hotkey 48101: toggles picture-in-picture click-through, reporting its own failures.
  virtual void on_pip_hotkey() = 0;
};

}  // namespace vexa::app

namespace vexa::shell {
class Shell;
}

namespace vexa::app {
struct PipServices;
// The program's host: settings and hotkeys from the front-end stores, windows through the shell,
// the click-through hotkey through `pip` (without it the hotkey is logged as ignored).
[[nodiscard]] std::shared_ptr<ExternalOverlayHost> make_shell_external_overlay_host(
    shell::Shell& shell, std::shared_ptr<FrontendStores> stores, std::shared_ptr<PipServices> pip);
}  // namespace vexa::app
