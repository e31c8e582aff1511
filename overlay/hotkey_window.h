#pragma once
// The hotkey window thread: one hidden "vexaHotkey" window on a thread of its own, for which the
// pipe session registers and unregisters global hotkeys by posting WM_USER+1 and WM_USER+2, and
// whose WM_HOTKEY presses go to the session over the hotkey id queue (capacity 128) without
// ever waiting. The outcome of each WM_USER+1 goes the same way over the report queue, when given,
// so that the desktop program learns whether the combination is really held. The window keeps one `HotkeyContext`
// reference from WM_NCCREATE to WM_NCDESTROY; WM_DESTROY posts the thread's quit message.

#include <cstdint>
#include <memory>
#include <optional>

#include "libs/overlaylib/overlay_message.h"
#include "libs/platform/window_system.h"
#include "libs/runtime/channel.h"

namespace vexa::overlay_program {

inline constexpr std::string_view kHotkeyWindowClass = "vexaHotkey";
inline constexpr std::size_t kHotkeyQueueCapacity = 128;
inline constexpr std::uint32_t kRegisterHotkeyMessage = platform::kWmUser + 1;
inline constexpr std::uint32_t kUnregisterHotkeyMessage = platform::kWmUser + 2;

struct HotkeyContext {
  explicit HotkeyContext(runtime::Sender<std::int32_t> sender,
                         std::optional<runtime::Sender<overlay::HotkeyReport>> report_sender = std::nullopt)
      : hotkey_ids(std::move(sender)), reports(std::move(report_sender)) {}
  runtime::Sender<std::int32_t> hotkey_ids;
  std::optional<runtime::Sender<overlay::HotkeyReport>> reports;
};

// The window procedure of "vexaHotkey".
[[nodiscard]] platform::WindowProc hotkey_window_proc(platform::WindowSystem* windows);

// The thread body: sends its thread id, creates the window, sends its handle, runs the message
// loop until WM_QUIT. Without a window (or when the starter stopped waiting) it logs and ends,
// and the handle hand-off closes.
void run_hotkey_window_thread(std::shared_ptr<platform::WindowSystem> windows, runtime::Sender<std::uint32_t> thread_id,
                              runtime::Sender<platform::Hwnd> window_handle, std::shared_ptr<HotkeyContext> context);

// lParam of WM_USER+1: the modifiers in the upper 32 bits, the virtual key in the lower.
[[nodiscard]] constexpr std::int64_t hotkey_lparam(std::uint32_t modifiers, std::uint32_t virtual_key) {
  return static_cast<std::int64_t>((std::uint64_t{modifiers} << 32) | virtual_key);
}

}  // namespace vexa::overlay_program
