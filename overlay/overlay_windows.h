#pragma once
// The overlay windows: the state each window procedure draws from (`StatisticsOverlayState`,
// `ExternalOverlayState`), their creation on the calling thread (a top-most, layered,
// click-through popup of 1 x 1 at (0, 0), hidden) and their window procedures. The window keeps
// one reference of its state from WM_NCCREATE to WM_NCDESTROY; dropping the last reference
// closes the overlay's dimension channel, which its controller then reports as closed.
//
// The statistics window paints its items (statistics_drawing.h) with the font chosen when it is
// created; mirroring the target window is the external window procedure's business.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "libs/overlaylib/overlay_message.h"
#include "libs/platform/drawing.h"
#include "libs/platform/window_system.h"
#include "libs/runtime/async_mutex.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/poison_mutex.h"

namespace vexa::overlay_program {

inline constexpr std::string_view kStatisticsWindowClass = "vexaStatisticsOverlay";
inline constexpr std::string_view kExternalWindowClass = "vexaExternalOverlayWindow";
inline constexpr std::size_t kDimensionChannelCapacity = 128;

// (width, height) in pixels, offered by the window procedure, received by the controller.
using Dimensions = std::pair<std::int32_t, std::int32_t>;

struct StatisticsItem {
  std::string label;
  std::uint64_t index = 0;
  overlay::OverlayDataSource data_source = overlay::OverlayDataSource::CpuTemperature;
  std::optional<overlay::OverlayValue> value;
};

struct StatisticsOverlayState {
  explicit StatisticsOverlayState(runtime::Sender<Dimensions> dimension_sender)
      : dimensions(std::move(dimension_sender)) {}
  std::atomic<std::int32_t> font_height{24};
  std::atomic<std::uint32_t> background_color{0};
  std::atomic<std::uint32_t> label_color{0};
  std::atomic<std::uint32_t> value_color{0};
  std::atomic<bool> vertical{false};
  // The item table: read and written only while `items_lock` is held.
  runtime::AsyncMutex items_lock;
  std::map<std::int32_t, StatisticsItem> items;
  // The font family the paint draws with (none: no text) and the private collection that holds
  // it (none for an installed family). Locked in this order, each only to copy or replace; a
  // poisoned slot is taken over.
  PoisonMutex<std::shared_ptr<platform::FontCollection>> font_collection;
  PoisonMutex<std::shared_ptr<platform::FontFamily>> font_family;
  runtime::Sender<Dimensions> dimensions;
};

// Written by the session and read by the window thread: every field but the strategy (set before
// the window exists) is one atomic word.
struct ExternalOverlayState {
  explicit ExternalOverlayState(runtime::Sender<Dimensions> dimension_sender)
      : dimensions(std::move(dimension_sender)) {}
  std::atomic<platform::Hwnd> target{0};            // the window mirrored; 0: none
  std::atomic<platform::ThumbnailId> thumbnail{0};  // 0: none registered
  std::atomic<std::int32_t> offscreen_x{0};         // where the target is moved to
  std::atomic<std::int32_t> offscreen_y{0};
  std::atomic<std::int32_t> client_width{0};  // the overlay window's client size
  std::atomic<std::int32_t> client_height{0};
  overlay::CaptureStrategy capture_strategy = overlay::CaptureStrategy::PrintWindow;
  std::atomic<bool> fallen_back{false};  // DwmThumbnail copies with PrintWindow
  runtime::Sender<Dimensions> dimensions;
  // Held by a paint (the window's thread) and by a change of target (the controller's): a paint never
  // updates a thumbnail a new target has just unregistered, nor falls back to copying for it.
  std::mutex mu;
};

// Chooses the font (from `embedded_font`, else an installed fallback), then creates the window.
// Offers a size to the controller without waiting; a full or closed channel drops it with its
// DEBUG line (log target `log_target`).
void offer_dimensions(const runtime::Sender<Dimensions>& sender, Dimensions size, std::string_view log_target);

[[nodiscard]] platform::WinResult<platform::Hwnd> create_statistics_window(
    platform::WindowSystem& windows, std::shared_ptr<platform::Drawing> drawing,
    std::shared_ptr<StatisticsOverlayState> state, std::span<const std::uint8_t> embedded_font);
[[nodiscard]] platform::WinResult<platform::Hwnd> create_external_overlay_window(
    platform::WindowSystem& windows, std::shared_ptr<ExternalOverlayState> state);

}  // namespace vexa::overlay_program
