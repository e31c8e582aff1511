#pragma once
// The window manager of this machine, over the one window table of host_windows.h, shared by
// every process of a run: windows with their owner thread, class, parent, visibility, minimised
// state and rectangle; the session's foreground window, lock, connection and secure desktop;
// WinEvent hooks and session-notification windows by owning process.
//
// Delivery: a process that holds a hook or a session-notification window receives datagrams on
// "<root>/desktop/winevents/<pid>" (one listener thread per process, started with its first hook
// or registration). A change made by any process (a test handle below, `desktop_tool.exe`) sends
// each holder exactly the events Windows would raise for it, stamped with the low 32 bits of
// this machine's tick count at the change; the holder runs the callbacks on the message loop of
// the thread that owns the hook or window. Timers run in the process that set them.
//
// Test handles (also `desktop_tool.exe`): create windows of any process, bring one to the
// foreground, minimise and restore, lock and unlock, disconnect and connect, enter and leave a
// secure desktop, and make the next session-notification registrations fail.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/window_manager.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<WindowManager> make_window_manager(const std::filesystem::path& root);

struct WindowSpec {
  std::uint32_t pid = 0;
  std::uint32_t thread_id = 0;  // 0: the pid (the process's first thread)
  std::string process_name;
  std::string class_name;
  std::string title;
  WindowHandle parent = 0;
  bool visible = true;
  WindowRect rect{0, 0, 480, 270};
};

struct WindowState {
  WindowHandle handle = 0;
  WindowSpec spec;
  bool minimized = false;
  bool message_only = false;
};

struct SessionState {
  WindowHandle foreground = 0;
  bool connected = true;
  bool locked = false;
  bool secure_desktop = false;
};

struct HookRow {
  HookHandle handle = 0;
  std::uint32_t pid = 0;
  std::uint32_t thread_id = 0;
  std::uint32_t event_min = 0;
  std::uint32_t event_max = 0;
};

// A window of another process; a parent must name a window (1400).
[[nodiscard]] WinResult<WindowHandle> create_window(const std::filesystem::path& root, WindowSpec spec);
[[nodiscard]] WinResult<std::vector<WindowState>> list_window_states(const std::filesystem::path& root);
[[nodiscard]] WinResult<SessionState> session_state(const std::filesystem::path& root);
[[nodiscard]] WinResult<std::vector<HookRow>> list_hooks(const std::filesystem::path& root);

// EVENT_SYSTEM_FOREGROUND when the window was not already in front.
[[nodiscard]] WinResult<void> set_foreground_window(const std::filesystem::path& root, WindowHandle window);
// EVENT_SYSTEM_MINIMIZESTART / MINIMIZEEND when the state changes; the foreground stays.
[[nodiscard]] WinResult<void> minimize_window(const std::filesystem::path& root, WindowHandle window);
[[nodiscard]] WinResult<void> restore_window(const std::filesystem::path& root, WindowHandle window);
// Lock: WTS_SESSION_LOCK, then the switch to the secure desktop; unlock: the switch back, then
// WTS_SESSION_UNLOCK.
[[nodiscard]] WinResult<void> lock_session(const std::filesystem::path& root);
[[nodiscard]] WinResult<void> unlock_session(const std::filesystem::path& root);
// WTS_CONSOLE_DISCONNECT / WTS_CONSOLE_CONNECT.
[[nodiscard]] WinResult<void> disconnect_session(const std::filesystem::path& root);
[[nodiscard]] WinResult<void> connect_session(const std::filesystem::path& root);
// EVENT_SYSTEM_DESKTOPSWITCH to and from a secure desktop (an elevation prompt).
[[nodiscard]] WinResult<void> enter_secure_desktop(const std::filesystem::path& root);
[[nodiscard]] WinResult<void> leave_secure_desktop(const std::filesystem::path& root);
// The next `count` session-notification registrations fail with `error` (1702 when terminal
// services are not ready yet, early after logon).
[[nodiscard]] WinResult<void> fail_session_notifications(const std::filesystem::path& root, std::uint32_t count,
                                                         std::uint32_t error);

}  // namespace vexa::platform::host
