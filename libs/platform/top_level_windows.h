#pragma once
// Top-level windows of the desktop session, as programs that act on other programs' windows see
// them (the picture-in-picture feature): whether a handle names a window, a description of it
// (owner, title, size, display) and a resize that neither moves, reorders nor activates the
// window (SetWindowPos with no-move, no-z-order, no-activate and frame-changed).
// Errors: 1400 (ERROR_INVALID_WINDOW_HANDLE) for a handle that names no window; a refused resize
// carries the system's own error.

#include <cstdint>
#include <string>

#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::uint32_t kInvalidWindowHandle = 1400;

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
};

}  // namespace vexa::platform
