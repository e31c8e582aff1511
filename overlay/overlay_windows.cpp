#include "overlay/overlay_windows.h"

#include <functional>
#include <mutex>

#include "libs/runtime/log.h"
#include "overlay/external_window.h"
#include "overlay/statistics_drawing.h"

namespace vexa::overlay_program {
namespace {

constexpr std::uint32_t kOverlayExStyle =
    platform::kWsExNoActivate | platform::kWsExLayered | platform::kWsExTransparent | platform::kWsExTopmost;

// What a window does with WM_PAINT, WM_SIZE, WM_DISPLAYCHANGE and WM_NCDESTROY (before its state
// goes) beyond the common handling. WM_DESTROY posts quit: each window has a thread of its own.
using Handler = std::function<void(platform::Hwnd, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam)>;

// The window's reference of its state, from WM_NCCREATE to WM_NCDESTROY, behind its user data.
template <typename State>
platform::WindowProc overlay_window_proc(platform::WindowSystem* windows, Handler handler) {
  return [windows, handler = std::move(handler)](platform::Hwnd window, std::uint32_t message, std::uint64_t wparam,
                                                 std::int64_t lparam) -> std::intptr_t {
    switch (message) {
      case platform::kWmNcCreate: {
        const auto* params = reinterpret_cast<const platform::CreateWindowParams*>(lparam);
        if (params == nullptr || params->create_param == 0) return 0;
        // The window takes a reference of its own; the creator's goes when creation returns.
        const auto& offered = *reinterpret_cast<const std::shared_ptr<State>*>(params->create_param);
        windows->set_user_data(window, reinterpret_cast<std::uintptr_t>(new std::shared_ptr<State>(offered)));
        return 1;
      }
      case platform::kWmDestroy:
        // The window's thread ends with it, however it went.
        windows->post_quit_message(0);
        break;
      case platform::kWmNcDestroy: {
        if (handler) handler(window, message, wparam, lparam);
        if (auto held = windows->set_user_data(window, 0); held != 0)
          delete reinterpret_cast<std::shared_ptr<State>*>(held);
        break;
      }
      case platform::kWmPaint:
        windows->validate_rect(window);
        if (handler) handler(window, message, wparam, lparam);
        return 0;
      case platform::kWmSize:
      case platform::kWmDisplayChange:
        if (handler) handler(window, message, wparam, lparam);
        return 0;
      default: break;
    }
    return windows->def_window_proc(window, message, wparam, lparam);
  };
}

template <typename State>
platform::WinResult<platform::Hwnd> create_overlay_window(platform::WindowSystem& windows, std::string_view class_name,
                                                          std::shared_ptr<State> state, Handler handler) {
  // Classes are registered once per process; two window threads may race to do it.
  static std::mutex registering;
  {
    std::lock_guard lock(registering);
    if (!windows.class_registered(class_name))
      (void)windows.register_class(class_name, overlay_window_proc<State>(&windows, std::move(handler)));
  }
  platform::CreateWindowParams params;
  params.ex_style = kOverlayExStyle;
  params.class_name = std::string(class_name);
  params.style = platform::kWsPopup | platform::kWsVisible;
  params.x = 0;
  params.y = 0;
  params.width = 1;
  params.height = 1;
  params.create_param = reinterpret_cast<std::uintptr_t>(&state);
  auto window = windows.create_window(params);
  state.reset();
  if (!window) return std::unexpected(window.error());
  if (auto placed = windows.set_window_pos(*window, platform::kHwndTopmost, 0, 0, 0, 0,
                                           platform::kSwpNoMove | platform::kSwpNoSize);
      !placed) {
    // A window that is not topmost is no overlay: it goes, and its creator gets the error.
    (void)windows.destroy_window(*window);
    return std::unexpected(placed.error());
  }
  windows.show_window(*window, platform::kSwHide);
  return window;
}

}  // namespace

void offer_dimensions(const runtime::Sender<Dimensions>& sender, Dimensions size, std::string_view log_target) {
  auto sent = sender.try_send(size);
  if (sent) return;
  if (sent.error() == runtime::TrySendError::Full) {
    log::debug(log_target, "dimension channel full; dropping dimension update (backpressure)");
  } else {
    log::debug(log_target, "dimension channel closed; controller may have stopped");
  }
}

platform::WinResult<platform::Hwnd> create_statistics_window(platform::WindowSystem& windows,
                                                             std::shared_ptr<platform::Drawing> drawing,
                                                             std::shared_ptr<StatisticsOverlayState> state,
                                                             std::span<const std::uint8_t> embedded_font) {
  choose_statistics_font(*drawing, embedded_font, *state);
  Handler paint = [windows = &windows, drawing](platform::Hwnd window, std::uint32_t message, std::uint64_t,
                                                std::int64_t) {
    if (message == platform::kWmPaint) draw_statistics_overlay(*windows, *drawing, window);
  };
  return create_overlay_window(windows, kStatisticsWindowClass, std::move(state), std::move(paint));
}

platform::WinResult<platform::Hwnd> create_external_overlay_window(platform::WindowSystem& windows,
                                                                   std::shared_ptr<ExternalOverlayState> state) {
  Handler handler = [windows = &windows](platform::Hwnd window, std::uint32_t message, std::uint64_t wparam,
                                         std::int64_t lparam) {
    handle_external_window_message(*windows, window, message, wparam, lparam);
  };
  return create_overlay_window(windows, kExternalWindowClass, std::move(state), std::move(handler));
}

}  // namespace vexa::overlay_program
