#pragma once
// The top-level windows of this machine: a machine-wide table "windows" in "<root>/windows.db",
// shared by every process of a run (handle, owner pid and process name, title, size, display,
// and an error code that a test poses to make the next resizes fail). The headless shell's own
// windows ("<root>/desktop/windows/<label>.json") count as top-level windows of the desktop program
// under their native handles; they are described from those records and their size is the
// shell's, so a resize of one is refused with 5 (access denied).
//
// Test handles (also `desktop_tool.exe`): add a window, close it, refuse its resizes.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "libs/platform/top_level_windows.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<TopLevelWindows> make_top_level_windows(const std::filesystem::path& root);

// Adds a window with a fresh handle (unique across the processes of the run) and returns it with
// that handle.
[[nodiscard]] WinResult<TopLevelWindow> add_window(const std::filesystem::path& root, TopLevelWindow window);
[[nodiscard]] WinResult<void> close_window(const std::filesystem::path& root, std::uint64_t handle);
// Every later resize of the window fails with `error` (0: resizes succeed again).
[[nodiscard]] WinResult<void> refuse_resize(const std::filesystem::path& root, std::uint64_t handle,
                                            std::uint32_t error);
[[nodiscard]] WinResult<std::vector<TopLevelWindow>> list_windows(const std::filesystem::path& root);

}  // namespace vexa::platform::host
