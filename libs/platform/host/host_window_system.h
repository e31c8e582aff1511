#pragma once
// The windows a program owns (window_system.h) on this machine. With a display (DISPLAY, or the
// name given) every window is also an X11 window of that server (x11_link.h): its handle is the
// X window id, the server decides its existence, geometry and mapping, and hotkeys are also key
// grabs on the root window. Without a display each window is
// an entry of this process (class, procedure, owner thread, user data, visibility, rectangle,
// invalidation), mirrored into the machine's window table "windows" of "<root>/windows.db"
// (host_windows.h) with its class, visibility and rectangle, so tests and other processes see it
// come, change and go; the row names this process's start time and goes with the process however
// it ends (a kill included). With a display, a WS_EX_TOPMOST window (or one SetWindowPos puts at
// HWND_TOPMOST) stays above the windows of other programs that are not top-most (x11_link.h).
// Message queues are per thread of this process.
//
// Monitors come from the shell's monitor file "<root>/desktop/monitors.json" (host_display_config.h:
// name, x, y, width, height, primary); without it, the X server's RandR monitors with a display,
// else one 1920 x 1080 monitor at (0, 0).
//
// Hotkeys are a machine-wide table "hotkeys" of the same database, with or without a display: one
// row per combination (modifiers without MOD_NOREPEAT, virtual key) with the owning process,
// window and id; a combination a live process of another window holds is refused with 1409. With
// a display the combination is also a key grab on the root window (refused with 1409 when another
// X client holds it, and then left out of the table). `press_hotkey` (also
// `desktop_tool.exe hotkey MODS VK`) delivers a press to the holder as a datagram on
// "<root>/desktop/hotkeys/<pid>", which the holder's listener thread posts as WM_HOTKEY, exactly
// as a key press on the X server is posted.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/window_system.h"

namespace vexa::platform::host {

// With the display of DISPLAY when it can be opened.
[[nodiscard]] std::shared_ptr<WindowSystem> make_window_system(const std::filesystem::path& root);
// With the display `display` ("" for none).
[[nodiscard]] std::shared_ptr<WindowSystem> make_window_system(const std::filesystem::path& root,
                                                               const std::string& display);

struct HotkeyRow {
  std::uint32_t modifiers = 0;
  std::uint32_t virtual_key = 0;
  std::uint32_t pid = 0;
  Hwnd window = 0;
  std::int32_t id = 0;
  friend bool operator==(const HotkeyRow&, const HotkeyRow&) = default;
};

// What a layered window shows (update_layered_window): with a display, the window's pixels read
// back from the X server; without, the last image presented, kept as a PNG (layered_images.h).
[[nodiscard]] WinResult<PixelImage> presented_image(WindowSystem& windows, Hwnd window);

// Test handles.
[[nodiscard]] WinResult<std::vector<HotkeyRow>> list_hotkeys(const std::filesystem::path& root);
// Presses the combination: 1419 when nobody holds it.
[[nodiscard]] WinResult<void> press_hotkey(const std::filesystem::path& root, std::uint32_t modifiers,
                                           std::uint32_t virtual_key);

}  // namespace vexa::platform::host
