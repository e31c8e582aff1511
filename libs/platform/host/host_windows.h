#pragma once
// The top-level windows of this machine: a machine-wide table "windows" in "<root>/windows.db",
// shared by every process of a run (handle, owner pid and process name, title, size, display,
// and an error code that a test poses to make the next resizes fail). The headless shell's own
// windows ("<root>/desktop/windows/<label>.json") count as top-level windows of the desktop program
// under their native handles; they are described from those records and their size is the
// shell's, so a resize of one is refused with 5 (access denied). Another program may move one
// (SetWindowPos keeping its size): the position is kept in the table "shell_positions" and is
// where the window is from then on ((0, 0) before any move).
//
// A row that names its owner's start time exists only while that process lives: readers drop the
// rows of ended owners first. A handle is never given to a second row while a row holds it.
//
// Test handles (also `desktop_tool.exe`): add a window, close it, refuse its resizes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/top_level_windows.h"
#include "libs/runtime/sqlite.h"

namespace vexa::platform::host {

// The one window table of the machine and its companions (WinEvent hooks, session-notification
// windows, the session's foreground, lock, connection and secure-desktop state), created when missing.
[[nodiscard]] WinResult<sqlite::Database> open_window_database(const std::filesystem::path& root);

[[nodiscard]] std::shared_ptr<TopLevelWindows> make_top_level_windows(const std::filesystem::path& root);

// The next handle of a table of the window database ("windows" or "hooks"), inside the caller's
// transaction: above every handle the table has given before, also those of rows since deleted, as
// Windows does not hand a closed window's handle to the next window at once; `first` when the
// table has given none.
[[nodiscard]] WinResult<std::int64_t> next_handle(sqlite::Database& db, std::string_view table, std::int64_t first);

// What a row says of a window beyond its description: the owner thread (0: the pid), class,
// parent (0: top-level), visibility, position and whether it is a message-only window.
struct WindowRowExtras {
  std::uint32_t thread_id = 0;
  std::string class_name;
  std::uint64_t parent = 0;
  bool visible = true;
  bool message_only = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint64_t handle = 0;   // 0: a fresh one (else the X server's id of the window)
  std::int64_t style = 0;     // GWL_STYLE without WS_VISIBLE (that is `visible`)
  std::int64_t ex_style = 0;  // GWL_EXSTYLE
  bool style_locked = false;  // the owner puts its extended style back after every change
  // The owner's start time in clock ticks since boot: the window exists only while that process
  // lives (0: the row stays until it is closed).
  std::int64_t owner_start = 0;
};

// What the picture-in-picture calls left on a window, for tests and `desktop_tool.exe`.
struct WindowChanges {
  std::uint64_t handle = 0;
  std::uint32_t pid = 0;
  std::uint64_t parent = 0;
  std::string title;
  std::int64_t ex_style = 0;
  std::int32_t alpha = -1;  // the layered alpha, -1 when never set
  bool empty_region = false;
  std::int64_t frame_changes = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Adds a window with a fresh handle (unique across the processes of the run) and returns it with
// that handle. A handle given in `extras` (an X server's window id) is taken only from a row whose
// owner has ended or that no owner's start time ties to a process (a row of an older root): the X
// server hands a freed id to the next window, the table never gives out one a live row holds (1400).
[[nodiscard]] WinResult<TopLevelWindow> add_window(const std::filesystem::path& root, TopLevelWindow window,
                                                   const WindowRowExtras& extras = {});
[[nodiscard]] WinResult<void> close_window(const std::filesystem::path& root, std::uint64_t handle);
// Deletes the rows of windows whose owner has ended, with their child windows, their hotkeys and
// their session registrations, and clears a foreground one; every reader of the table does this
// first, so no window outlives its process. Inside the caller's transaction when there is one.
[[nodiscard]] WinResult<void> drop_windows_of_ended_owners(sqlite::Database& db);
// The visibility and the outer rectangle of a window a program of the run owns.
[[nodiscard]] WinResult<void> update_window_row(const std::filesystem::path& root, std::uint64_t handle, bool visible,
                                                std::int32_t x, std::int32_t y, std::int32_t width,
                                                std::int32_t height);
// Every later resize of the window fails with `error` (0: resizes succeed again).
[[nodiscard]] WinResult<void> refuse_resize(const std::filesystem::path& root, std::uint64_t handle,
                                            std::uint32_t error);
[[nodiscard]] WinResult<std::vector<TopLevelWindow>> list_windows(const std::filesystem::path& root);
// The row of a window whatever its owner's state; 1400 when there is none.
[[nodiscard]] WinResult<WindowChanges> window_changes(const std::filesystem::path& root, std::uint64_t handle);
// Makes the extended style of a window stick again or not.
[[nodiscard]] WinResult<void> lock_window_style(const std::filesystem::path& root, std::uint64_t handle, bool locked);

}  // namespace vexa::platform::host
