#pragma once
// Top-level windows of the desktop session, as programs that act on other programs' windows see
// them (the picture-in-picture feature): whether a handle names a window, a description of it
// (owner, title, size, display), a resize that neither moves, reorders nor activates the window
// (SetWindowPos with no-move, no-z-order, no-activate and frame-changed), and the user32 calls
// that find and change such windows: EnumWindows (z-order, topmost first), EnumChildWindows,
// GetWindowTextW, GetWindowRect, IsWindowVisible, GetWindowLongPtrW/SetWindowLongPtrW,
// SetLayeredWindowAttributes, SetWindowRgn (no region or an empty one), SetWindowPos and
// GetWindowThreadProcessId. Handle values use all 64 bits. A window whose owner process has ended
// no longer exists. Every call may come from any thread and any process.
// Errors: 1400 (ERROR_INVALID_WINDOW_HANDLE) for a handle that names no window; a refused resize
// carries the system's own error.

#include <cstdint>
#include <string>
#include <vector>

#include "libs/platform/win_error.h"
#include "libs/platform/window_system.h"

namespace vexa::platform {

inline constexpr std::uint32_t kInvalidWindowHandle = 1400;

// GetWindowLongPtrW indexes.
inline constexpr std::int32_t kGwlStyle = -16;
inline constexpr std::int32_t kGwlExStyle = -20;
inline constexpr std::uint32_t kWsMaximize = 0x01000000;
inline constexpr std::uint32_t kLwaAlpha = 0x00000002;
inline constexpr std::uint32_t kSwpFrameChanged = 0x0020;
// A window's region as SetWindowRgn leaves it: none (the whole window) or an empty one.
enum class WindowRegion : std::uint8_t { None, Empty };

struct TopLevelWindow {
  std::uint64_t handle = 0;
  std::uint32_t pid = 0;
  std::string process_name;  // the owner's executable file name ("chrome.exe")
  std::string title;
  std::int32_t width = 0;  // outer size in physical pixels
  std::int32_t height = 0;
  std::string display;  // the display the window is on ("\\.\DISPLAY1")
  friend bool operator==(const TopLevelWindow&, const TopLevelWindow&) = default;
};

class TopLevelWindows {
 public:
  virtual ~TopLevelWindows() = default;
  [[nodiscard]] virtual bool is_window(std::uint64_t handle) = 0;
  [[nodiscard]] virtual WinResult<TopLevelWindow> describe(std::uint64_t handle) = 0;
  // Resizes without moving, reordering or activating the window; its frame is recomputed.
  [[nodiscard]] virtual WinResult<void> resize(std::uint64_t handle, std::int32_t width, std::int32_t height) = 0;

  // EnumWindows: every top-level window, topmost first.
  [[nodiscard]] virtual WinResult<std::vector<std::uint64_t>> enum_windows() = 0;
  // EnumChildWindows: every descendant, each parent before its children.
  [[nodiscard]] virtual std::vector<std::uint64_t> enum_child_windows(std::uint64_t parent) = 0;
  [[nodiscard]] virtual bool is_window_visible(std::uint64_t handle) = 0;
  // GetWindowTextW, as UTF-8.
  [[nodiscard]] virtual WinResult<std::string> window_text(std::uint64_t handle) = 0;
  [[nodiscard]] virtual WinResult<Rect> window_rect(std::uint64_t handle) = 0;
  // GWL_STYLE or GWL_EXSTYLE; 87 for another index.
  [[nodiscard]] virtual WinResult<std::int64_t> window_long(std::uint64_t handle, std::int32_t index) = 0;
  // The previous value. As on Windows, a window may keep its extended style although the call
  // succeeds (its owner puts it back): read the style again to know.
  [[nodiscard]] virtual WinResult<std::int64_t> set_window_long(std::uint64_t handle, std::int32_t index,
                                                                std::int64_t value) = 0;
  [[nodiscard]] virtual WinResult<void> set_layered_window_attributes(std::uint64_t handle, std::uint32_t color_key,
                                                                      std::uint8_t alpha, std::uint32_t flags) = 0;
  [[nodiscard]] virtual WinResult<void> set_window_region(std::uint64_t handle, WindowRegion region, bool redraw) = 0;
  // SetWindowPos; SWP_FRAMECHANGED recomputes the frame.
  [[nodiscard]] virtual WinResult<void> set_window_pos(std::uint64_t handle, std::uint64_t insert_after, std::int32_t x,
                                                       std::int32_t y, std::int32_t width, std::int32_t height,
                                                       std::uint32_t flags) = 0;
  // GetWindowThreadProcessId's process id; 0 when the handle names no window.
  [[nodiscard]] virtual std::uint32_t window_process_id(std::uint64_t handle) = 0;
};

}  // namespace vexa::platform
