#pragma once
// `OverlayRegistry`: the overlays of one pipe session (the statistics overlay slot, the external
// overlays by id, the pending external window) and the execution of every overlay message but
// `Quit`, one at a time on the session's task. Creating an overlay starts its window thread
// (when enabled) and its controller; a replaced overlay is disabled and its window thread told
// to quit, and its threads stay in `replaced()` for the session's teardown to join.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "libs/overlaylib/overlay_message.h"
#include "libs/platform/window_system.h"
#include "overlay/hotkey_window.h"
#include "overlay/overlay_controller.h"
#include "overlay/overlay_visibility.h"
#include "overlay/overlay_windows.h"

namespace vexa::overlay_program {

inline constexpr std::int32_t kVisibilityHotkeyId = 69;
inline constexpr std::int32_t kMinFontHeight = 1;
inline constexpr std::int32_t kMaxFontHeight = 256;

struct StatisticsOverlay {
  std::shared_ptr<OverlayVisibility> visibility;
  std::shared_ptr<StatisticsOverlayState> state;
  // The style as last set; it outlives a window that is closed and created again.
  std::int32_t font_height = 24;
  std::uint32_t background_color = 0;
  std::uint32_t label_color = 0;
  std::uint32_t value_color = 0;
  bool vertical = false;
};

// Records both colours as the overlay's, exchanges them into the window's state and asks for a
// repaint when either changed.
void set_statistics_font_colors(StatisticsOverlay& statistics, std::uint32_t label, std::uint32_t value);

struct ExternalOverlay {
  std::shared_ptr<OverlayVisibility> visibility;
  std::shared_ptr<ExternalOverlayState> state;
  std::chrono::milliseconds period{1000};
};

struct OverlayRegistryInputs {
  std::shared_ptr<platform::WindowSystem> windows;
  std::shared_ptr<platform::Drawing> drawing;
  platform::Hwnd hotkey_window = 0;
  // Where the controllers run.
  asio::any_io_executor executor;
  WindowThreadWaits waits;
  ControllerTiming controller;
};

class OverlayRegistry {
 public:
  explicit OverlayRegistry(OverlayRegistryInputs in) : in_(std::move(in)) {}

  // One message (never `Quit`); everything that fails is logged and dropped.
  [[nodiscard]] asio::awaitable<void> execute(const overlay::OverlayMessage& message);
  // The local hotkey 69.
  void toggle_statistics();

  [[nodiscard]] std::optional<StatisticsOverlay>& statistics() { return statistics_; }
  [[nodiscard]] std::map<std::uint64_t, ExternalOverlay>& externals() { return externals_; }
  [[nodiscard]] std::vector<std::shared_ptr<OverlayVisibility>>& replaced() { return replaced_; }
  [[nodiscard]] platform::Hwnd pending_external_window() const { return pending_external_window_; }

 private:
  asio::awaitable<void> initialize_statistics(const overlay::message::InitializeStatistics& m);
  asio::awaitable<void> initialize_external(const overlay::message::InitializeExternal& m);
  asio::awaitable<void> enable(const overlay::message::Enable& m);
  void show(const overlay::message::Show& m);
  void move(const overlay::message::Move& m);
  void set_monitor(const overlay::message::SetMonitor& m);
  void set_external_window(const overlay::message::SetExternalWindow& m);
  void set_hotkey(const overlay::message::SetHotKey& m);
  void unset_hotkey(const overlay::message::UnsetHotKey& m);
  asio::awaitable<void> add_items(const overlay::message::AddItem& m);
  asio::awaitable<void> update_items(const overlay::message::UpdateItem& m);
  asio::awaitable<void> delete_items(const overlay::message::DeleteItem& m);
  asio::awaitable<void> reorder_items(const overlay::message::ReorderItems& m);
  void set_font_height(std::int32_t height);
  void set_font_colors(std::uint32_t label, std::uint32_t value);
  void set_background_color(std::uint32_t color);
  void set_vertical(bool vertical);

  // The overlay a target names, or null.
  [[nodiscard]] std::shared_ptr<OverlayVisibility> find(const overlay::OverlayTarget& target);
  // Disables an overlay that is being replaced, tells its window thread to quit and keeps it.
  void retire(std::shared_ptr<OverlayVisibility> overlay);
  void start_controller(std::shared_ptr<OverlayVisibility> overlay, runtime::Receiver<Dimensions> dimensions,
                        std::chrono::milliseconds period);

  OverlayRegistryInputs in_;
  std::optional<StatisticsOverlay> statistics_;
  std::map<std::uint64_t, ExternalOverlay> externals_;  // external overlay id -> overlay; never removed
  platform::Hwnd pending_external_window_ = 0;
  std::vector<std::shared_ptr<OverlayVisibility>> replaced_;
};

}  // namespace vexa::overlay_program
