#pragma once
// The windows a program owns itself, as user32 gives them: window classes with their window
// procedures, windows created on the calling thread, one message queue per thread (posted and
// sent messages, WM_QUIT, WM_PAINT for invalidated windows), the window operations a program
// applies to its own windows from any thread (show, move, z-order, client size, invalidation,
// user data), the display monitors, and global hotkeys registered for a window.
//
// Threads: as on Windows, a window belongs to the thread that created it; its procedure runs
// only on that thread, from `dispatch_message`, from a `send_message` made on that thread, or
// inside `get_message` for messages other threads sent. A thread's windows are destroyed when
// the thread ends. `send_message` to a window of another thread waits until that thread has
// handled it; a window whose thread has left its message loop answers 0 at once.
//
// Errors are Windows numbers: 1400 a handle that names no window, 1410 a class registered
// twice, 1411 an unknown class, 1409 a hotkey combination another window holds, 1419 a hotkey
// id that is not registered, 1444 a thread id with no queue (PostThreadMessage), 1408 hotkey
// registration for a window of another thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

using Hwnd = std::uint64_t;  // 0: no window

inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kErrorInvalidThreadId = 1444;
inline constexpr std::uint32_t kErrorClassAlreadyExists = 1410;
inline constexpr std::uint32_t kErrorClassDoesNotExist = 1411;
inline constexpr std::uint32_t kErrorHotkeyAlreadyRegistered = 1409;
inline constexpr std::uint32_t kErrorHotkeyNotRegistered = 1419;
inline constexpr std::uint32_t kErrorWindowOfOtherThread = 1408;

// Window messages.
inline constexpr std::uint32_t kWmCreate = 0x0001;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmMove = 0x0003;
inline constexpr std::uint32_t kWmSize = 0x0005;
inline constexpr std::uint32_t kWmPaint = 0x000F;
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmShowWindow = 0x0018;
inline constexpr std::uint32_t kWmDisplayChange = 0x007E;
inline constexpr std::uint32_t kWmNcCreate = 0x0081;
inline constexpr std::uint32_t kWmNcDestroy = 0x0082;
inline constexpr std::uint32_t kWmHotkey = 0x0312;
inline constexpr std::uint32_t kWmUser = 0x0400;

// Styles the programs use.
inline constexpr std::uint32_t kWsPopup = 0x80000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsExTopmost = 0x00000008;
inline constexpr std::uint32_t kWsExTransparent = 0x00000020;
inline constexpr std::uint32_t kWsExToolWindow = 0x00000080;
inline constexpr std::uint32_t kWsExLayered = 0x00080000;
inline constexpr std::uint32_t kWsExNoActivate = 0x08000000;
inline constexpr std::int32_t kCwUseDefault = static_cast<std::int32_t>(0x80000000);

// ShowWindow commands.
inline constexpr std::int32_t kSwHide = 0;
inline constexpr std::int32_t kSwShow = 5;
inline constexpr std::int32_t kSwShowNa = 8;

// SetWindowPos: the insert-after values and flags.
inline constexpr Hwnd kHwndTopmost = static_cast<Hwnd>(-1);
inline constexpr std::uint32_t kSwpNoSize = 0x0001;
inline constexpr std::uint32_t kSwpNoMove = 0x0002;
inline constexpr std::uint32_t kSwpNoZOrder = 0x0004;
inline constexpr std::uint32_t kSwpNoActivate = 0x0010;

// Hotkey modifiers (RegisterHotKey).
inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0002;
inline constexpr std::uint32_t kModShift = 0x0004;
inline constexpr std::uint32_t kModWin = 0x0008;
inline constexpr std::uint32_t kModNoRepeat = 0x4000;

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A picture of premultiplied ARGB pixels (0xAARRGGBB with the colour already multiplied by the
// alpha, the meaning of 32 bpp PARGB), row-major, top-down, `width * height` pixels.
struct PixelImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
  [[nodiscard]] std::uint32_t at(std::int32_t x, std::int32_t y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
  friend bool operator==(const PixelImage&, const PixelImage&) = default;
};

// DWM thumbnails (DwmRegisterThumbnail and its kin): the compositor draws a source window's live
// image into a destination window.
using ThumbnailId = std::uint64_t;
inline constexpr std::uint32_t kDwmTnpRectDestination = 0x1;
inline constexpr std::uint32_t kDwmTnpRectSource = 0x2;
inline constexpr std::uint32_t kDwmTnpOpacity = 0x4;
inline constexpr std::uint32_t kDwmTnpVisible = 0x8;
struct ThumbnailProperties {
  std::uint32_t flags = 0;  // which of the fields below are set
  Rect destination;         // in the destination's client area
  Rect source;              // in the source window
  std::uint8_t opacity = 255;
  bool visible = false;
  bool client_area_only = false;
  friend bool operator==(const ThumbnailProperties&, const ThumbnailProperties&) = default;
};
// HRESULTs of the DWM calls.
inline constexpr std::uint32_t kEInvalidArg = 0x80070057;
inline constexpr std::uint32_t kDwmECompositionDisabled = 0x80263001;
// PrintWindow: the window's whole content, composed.
inline constexpr std::uint32_t kPwRenderFullContent = 2;

struct Message {
  Hwnd hwnd = 0;
  std::uint32_t message = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
};

// A window procedure. It calls `WindowSystem::def_window_proc` for what it does not handle.
using WindowProc =
    std::function<std::intptr_t(Hwnd window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam)>;

// What CreateWindowExW is given; WM_NCCREATE and WM_CREATE carry its address as lparam
// (CREATESTRUCTW), and `create_param` is its lpCreateParams.
struct CreateWindowParams {
  std::uint32_t ex_style = 0;
  std::string class_name;
  std::string title;
  std::uint32_t style = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uintptr_t create_param = 0;
};

struct MonitorInfo {
  std::uint64_t handle = 0;  // HMONITOR
  Rect monitor;              // rcMonitor, virtual-screen coordinates
  Rect work;                 // rcWork
  bool primary = false;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  [[nodiscard]] virtual std::uint32_t current_thread_id() = 0;

  // Window classes of this process (RegisterClassW, GetClassInfoW).
  [[nodiscard]] virtual WinResult<void> register_class(std::string_view name, WindowProc proc) = 0;
  [[nodiscard]] virtual bool class_registered(std::string_view name) = 0;

  // CreateWindowExW on the calling thread: WM_NCCREATE (returning 0 fails the creation with no
  // window left), WM_CREATE (returning -1 destroys it again), then the window exists, hidden
  // unless WS_VISIBLE.
  [[nodiscard]] virtual WinResult<Hwnd> create_window(const CreateWindowParams& params) = 0;
  // WM_DESTROY, then WM_NCDESTROY, then the handle names no window. From the owner thread only.
  [[nodiscard]] virtual WinResult<void> destroy_window(Hwnd window) = 0;
  // DefWindowProcW: WM_CLOSE destroys the window; WM_NCCREATE answers 1; the rest 0.
  virtual std::intptr_t def_window_proc(Hwnd window, std::uint32_t message, std::uint64_t wparam,
                                        std::int64_t lparam) = 0;

  // The calling thread's queue. `get_message` waits for the next message: messages other threads
  // sent are handled inside it, then posted messages in order, WM_QUIT (answered 0), and WM_PAINT
  // for an invalidated window only when nothing else is queued. It answers 1 otherwise.
  [[nodiscard]] virtual int get_message(Message& out) = 0;
  virtual std::intptr_t dispatch_message(const Message& message) = 0;
  virtual void post_quit_message(std::int32_t exit_code) = 0;
  [[nodiscard]] virtual WinResult<void> post_message(Hwnd window, std::uint32_t message, std::uint64_t wparam,
                                                     std::int64_t lparam) = 0;
  [[nodiscard]] virtual WinResult<void> post_thread_message(std::uint32_t thread_id, std::uint32_t message,
                                                            std::uint64_t wparam, std::int64_t lparam) = 0;
  virtual std::intptr_t send_message(Hwnd window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) = 0;

  // Window state, from any thread.
  [[nodiscard]] virtual bool is_window(Hwnd window) = 0;
  [[nodiscard]] virtual bool is_window_visible(Hwnd window) = 0;
  // True when the window was visible before.
  virtual bool show_window(Hwnd window, std::int32_t command) = 0;
  // Sends WM_MOVE and WM_SIZE to the window (waiting for its thread), and invalidates it when
  // `repaint`.
  [[nodiscard]] virtual WinResult<void> move_window(Hwnd window, std::int32_t x, std::int32_t y, std::int32_t width,
                                                    std::int32_t height, bool repaint) = 0;
  [[nodiscard]] virtual WinResult<void> set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y,
                                                       std::int32_t width, std::int32_t height,
                                                       std::uint32_t flags) = 0;
  [[nodiscard]] virtual WinResult<Rect> window_rect(Hwnd window) = 0;
  [[nodiscard]] virtual WinResult<Rect> client_rect(Hwnd window) = 0;
  // The whole client area.
  [[nodiscard]] virtual WinResult<void> invalidate_rect(Hwnd window, bool erase) = 0;
  // BeginPaint/EndPaint in one: the window is valid again.
  virtual void validate_rect(Hwnd window) = 0;
  // UpdateLayeredWindow with ULW_ALPHA, no new position, source point (0, 0): the window shows
  // `image` with per-pixel alpha until the next update. The window keeps its size here (the
  // overlay's controller sizes it from the size the paint reports).
  [[nodiscard]] virtual WinResult<void> update_layered_window(Hwnd window, const PixelImage& image) = 0;
  // DwmIsCompositionEnabled.
  [[nodiscard]] virtual WinResult<bool> composition_enabled() = 0;
  // DwmRegisterThumbnail: both must be windows; shows nothing until its properties make it
  // visible.
  [[nodiscard]] virtual WinResult<ThumbnailId> register_thumbnail(Hwnd destination, Hwnd source) = 0;
  // DwmQueryThumbnailSourceSize: the source window's size.
  [[nodiscard]] virtual WinResult<std::pair<std::int32_t, std::int32_t>> thumbnail_source_size(ThumbnailId id) = 0;
  // DwmUpdateThumbnailProperties: the fields `flags` names replace the thumbnail's; a visible
  // thumbnail shows the source rectangle scaled into the destination rectangle.
  [[nodiscard]] virtual WinResult<void> update_thumbnail_properties(ThumbnailId id,
                                                                    const ThumbnailProperties& properties) = 0;
  // DwmUnregisterThumbnail: E_INVALIDARG for an id that is not registered.
  [[nodiscard]] virtual WinResult<void> unregister_thumbnail(ThumbnailId id) = 0;
  // PrintWindow into a 32-bit top-down bitmap of the window's size: what the window shows.
  [[nodiscard]] virtual WinResult<PixelImage> print_window(Hwnd window, std::uint32_t flags) = 0;
  // GWLP_USERDATA; the old value.
  virtual std::uintptr_t set_user_data(Hwnd window, std::uintptr_t value) = 0;
  [[nodiscard]] virtual std::uintptr_t user_data(Hwnd window) = 0;

  // Display monitors in enumeration order (EnumDisplayMonitors with GetMonitorInfoW).
  [[nodiscard]] virtual WinResult<std::vector<MonitorInfo>> monitors() = 0;
  // MonitorFromWindow(MONITOR_DEFAULTTONEAREST) with GetMonitorInfoA.
  [[nodiscard]] virtual WinResult<MonitorInfo> nearest_monitor(Hwnd window) = 0;

  // Global hotkeys of a window of the calling thread; a press posts WM_HOTKEY (wparam the id,
  // lparam the modifiers in the low word and the virtual key in the high word). MOD_NOREPEAT is
  // not part of the combination.
  [[nodiscard]] virtual WinResult<void> register_hotkey(Hwnd window, std::int32_t id, std::uint32_t modifiers,
                                                        std::uint32_t virtual_key) = 0;
  [[nodiscard]] virtual WinResult<void> unregister_hotkey(Hwnd window, std::int32_t id) = 0;
};

}  // namespace vexa::platform
