#pragma once
// The window manager of the interactive session as a program that watches it sees it: which
// window is in front, what a window is (owner thread and process, class, parent, visibility,
// minimised state, rectangle), out-of-context WinEvent hooks, message-only windows with
// subclasses and thread timers, session-change notifications with the session information
// query, a thread's desktop and whether it receives input, and the two clocks the event times
// are read against (the tick count and the performance counter).
//
// Threads: as on Windows, hooks, timers and message windows belong to the thread that created
// them, and their callbacks run on that thread's message loop. The thread says how work is put
// on its loop with `attach_message_loop` before it creates any of them (on Windows the thread's
// own message pump delivers, and the call only names the thread); a callback for a thread whose
// loop is gone is dropped. Everything else may be called from any thread.
//
// Errors are Windows numbers: 1400 a handle that names no window, 1404 a hook handle that names
// no hook, 5 a window of another thread, 6 a desktop handle that names no desktop.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "libs/platform/top_level_windows.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

using WindowHandle = std::uint64_t;  // 0: no window
using HookHandle = std::uint64_t;
using DesktopHandle = std::uint64_t;

inline constexpr std::uint32_t kInvalidHookHandle = 1404;

// WinEvent numbers.
inline constexpr std::uint32_t kEventSystemForeground = 0x0003;
inline constexpr std::uint32_t kEventSystemMinimizeStart = 0x0016;
inline constexpr std::uint32_t kEventSystemMinimizeEnd = 0x0017;
inline constexpr std::uint32_t kEventSystemDesktopSwitch = 0x0020;

// Window messages a subclass procedure sees here.
inline constexpr std::uint32_t kWmNcDestroyMessage = 0x0082;
inline constexpr std::uint32_t kWmTimer = 0x0113;
inline constexpr std::uint32_t kWmWtsSessionChange = 0x02B1;

// Session change codes (the wparam of kWmWtsSessionChange).
inline constexpr std::uint32_t kWtsConsoleConnect = 1;
inline constexpr std::uint32_t kWtsConsoleDisconnect = 2;
inline constexpr std::uint32_t kWtsRemoteConnect = 3;
inline constexpr std::uint32_t kWtsRemoteDisconnect = 4;
inline constexpr std::uint32_t kWtsSessionLogon = 5;
inline constexpr std::uint32_t kWtsSessionLogoff = 6;
inline constexpr std::uint32_t kWtsSessionLock = 7;
inline constexpr std::uint32_t kWtsSessionUnlock = 8;

// Session states and the lock flags of the extended session information.
inline constexpr std::uint32_t kWtsActive = 0;
inline constexpr std::uint32_t kWtsDisconnected = 4;
inline constexpr std::int32_t kWtsSessionStateLock = 0;
inline constexpr std::int32_t kWtsSessionStateUnlock = 1;
inline constexpr std::uint32_t kWtsInfoExBytes = 232;  // sizeof(WTSINFOEXW)

// An out-of-context WinEvent callback: hook, event, window, object id, child id, the thread that
// raised the event, and the event's time in milliseconds of the 32-bit tick count.
using WinEventProc = void (*)(HookHandle hook, std::uint32_t event, WindowHandle window, std::int32_t object_id,
                              std::int32_t child_id, std::uint32_t event_thread, std::uint32_t event_time_ms);
// A window subclass procedure (SUBCLASSPROC).
using SubclassProc = std::intptr_t (*)(WindowHandle window, std::uint32_t message, std::uint64_t wparam,
                                       std::int64_t lparam, std::uintptr_t subclass_id, std::uintptr_t ref_data);
// Puts one piece of work on a thread's message loop; called from any thread, never waits.
using MessageLoopPost = std::function<void(std::function<void()>)>;

// A keyboard layout (HKL): the low word the input language, the high word the device; the layout
// "00000409" (US) is 0x04090409, "00000407" (German) 0x04070407.
using KeyboardLayout = std::uint64_t;
inline constexpr std::uint32_t kMapVkVscToVkEx = 3;  // MAPVK_VSC_TO_VK_EX

struct WindowThreadProcess {
  std::uint32_t thread_id = 0;
  std::uint32_t pid = 0;
};

struct WindowRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// The part of WTSINFOEXW (level 1) that callers read, with the byte count of the buffer.
struct SessionInfoEx {
  std::uint32_t bytes = 0;
  std::uint32_t level = 0;
  std::uint32_t session_id = 0;
  std::uint32_t session_state = 0;
  std::int32_t session_flags = 0;
};

class WindowManager {
 public:
  virtual ~WindowManager() = default;

  // Threads and clocks.
  [[nodiscard]] virtual std::uint32_t current_thread_id() = 0;
  [[nodiscard]] virtual std::uint64_t tick_count64() = 0;  // GetTickCount64, milliseconds
  // QueryPerformanceCounter and QueryPerformanceFrequency; 0 when the call fails.
  [[nodiscard]] virtual std::int64_t performance_counter() = 0;
  [[nodiscard]] virtual std::int64_t performance_frequency() = 0;
  // The calling thread's message loop, for the callbacks of what this thread creates; detaching
  // drops callbacks not yet run.
  virtual void attach_message_loop(MessageLoopPost post) = 0;
  virtual void detach_message_loop() = 0;

  // Windows of the session.
  [[nodiscard]] virtual WindowHandle foreground_window() = 0;
  [[nodiscard]] virtual WinResult<WindowThreadProcess> window_thread_process_id(WindowHandle window) = 0;
  [[nodiscard]] virtual WinResult<std::string> class_name(WindowHandle window) = 0;
  [[nodiscard]] virtual WinResult<WindowHandle> parent_window(WindowHandle window) = 0;  // 0: top-level
  // FindWindowExW(parent, after, class, no title): the next direct child of `parent` after
  // `after` (0: the first) whose class is `class_name`; 0 when there is none.
  [[nodiscard]] virtual WindowHandle find_child_window(WindowHandle parent, WindowHandle after,
                                                       std::string_view class_name) = 0;
  [[nodiscard]] virtual bool is_window_visible(WindowHandle window) = 0;
  [[nodiscard]] virtual bool is_iconic(WindowHandle window) = 0;
  [[nodiscard]] virtual WinResult<WindowRect> window_rect(WindowHandle window) = 0;

  // Keyboard layouts. GetKeyboardLayout: the layout of a thread (0: the calling thread).
  [[nodiscard]] virtual KeyboardLayout keyboard_layout(std::uint32_t thread_id) = 0;
  // MapVirtualKeyExW: 0 when the layout has no key for the code (or the map type is not known).
  [[nodiscard]] virtual std::uint32_t map_virtual_key_ex(std::uint32_t code, std::uint32_t map_type,
                                                         KeyboardLayout layout) = 0;

  // Message-only windows of the calling thread (parent HWND_MESSAGE, no style, size 0).
  [[nodiscard]] virtual WinResult<WindowHandle> create_message_window(std::string_view class_name,
                                                                      std::string_view title) = 0;
  // Sends WM_NCDESTROY to the window's subclass before it goes.
  [[nodiscard]] virtual WinResult<void> destroy_window(WindowHandle window) = 0;
  [[nodiscard]] virtual WinResult<void> set_window_subclass(WindowHandle window, SubclassProc proc,
                                                            std::uintptr_t subclass_id, std::uintptr_t ref_data) = 0;
  virtual bool remove_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id) = 0;
  virtual std::intptr_t def_subclass_proc(WindowHandle window, std::uint32_t message, std::uint64_t wparam,
                                          std::int64_t lparam) = 0;
  // A thread timer: WM_TIMER with `timer_id` every `elapse_ms` until it is killed; setting an
  // armed id again restarts it.
  [[nodiscard]] virtual WinResult<void> set_timer(WindowHandle window, std::uintptr_t timer_id,
                                                  std::uint32_t elapse_ms) = 0;
  [[nodiscard]] virtual WinResult<void> kill_timer(WindowHandle window, std::uintptr_t timer_id) = 0;

  // SetWinEventHook(min, max, no module, proc, every process, every thread, out of context).
  [[nodiscard]] virtual WinResult<HookHandle> set_win_event_hook(std::uint32_t event_min, std::uint32_t event_max,
                                                                 WinEventProc proc) = 0;
  [[nodiscard]] virtual WinResult<void> unhook_win_event(HookHandle hook) = 0;

  // Session notifications for this session (NOTIFY_FOR_THIS_SESSION) to a window of this thread.
  [[nodiscard]] virtual WinResult<void> register_session_notification(WindowHandle window) = 0;
  [[nodiscard]] virtual WinResult<void> unregister_session_notification(WindowHandle window) = 0;
  // WTSQuerySessionInformationW(current server, current session, WTSSessionInfoEx).
  [[nodiscard]] virtual WinResult<SessionInfoEx> query_session_info_ex() = 0;

  // GetThreadDesktop and GetUserObjectInformationW(UOI_IO).
  [[nodiscard]] virtual WinResult<DesktopHandle> thread_desktop(std::uint32_t thread_id) = 0;
  [[nodiscard]] virtual WinResult<std::uint32_t> desktop_receives_input(DesktopHandle desktop) = 0;
};

}  // namespace vexa::platform
