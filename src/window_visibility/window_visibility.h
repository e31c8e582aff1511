#pragma once
// Whether a window's native window is really on screen (visible and not minimised), told to that
// window's own pages.
//
// `get_native_window_visibility` answers the calling window's `WindowVisibility` and, on its first
// call from a window, starts observing it (revision 0): the window's observer sees its size, show
// and position changes, posts itself at most one pending notice for a burst of them, and on the
// notice compares `shown` with the last value; only a change raises the revision and sends
// `native_window_visibility_changed` to that window alone. A change the command sees first is
// counted there and sent to nobody, so the revisions a page sees never repeat or go back. The
// observation ends with its window; a new window of the same label starts again at 0.
//
// Threads: observation records are touched on the UI thread only (the command's body and the
// observer), so they need no lock.
//
// The records live in one `WindowVisibilityObservations`, made by the setup and registered with
// the shell; the command takes it at its entry and hands it to the body and the observers.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/shell/invocation.h"
#include "libs/shell/shell.h"

namespace vexa::app {

inline constexpr std::string_view kWindowVisibilityEvent = "native_window_visibility_changed";
inline constexpr std::string_view kWindowVisibilityMessage = "VEXA.NativeWindowVisibility";
inline constexpr std::string_view kWindowVisibilityTarget = "VEXA::window_visibility::windows";
inline constexpr std::string_view kObserveFailedText = "could not observe native window visibility";

struct WindowVisibility {
  bool shown = false;
  std::uint32_t revision = 0;
  friend bool operator==(const WindowVisibility&, const WindowVisibility&) = default;
};

// One observed window; owned by its observer, reachable by label for the command.
struct WindowVisibilityObservation {
  std::string label;
  bool shown = false;
  std::uint32_t revision = 0;
  std::uint32_t notice = 0;  // the registered message number
  bool notice_pending = false;
};

// label -> observation of the window now carrying that label (UI thread only).
struct WindowVisibilityObservations {
  std::map<std::string, std::shared_ptr<WindowVisibilityObservation>, std::less<>> by_label;
};

// {"shown":..,"revision":..}
[[nodiscard]] json::Value window_visibility_json(const WindowVisibility& visibility);

// Sends the event to window `label` only.
[[nodiscard]] std::expected<void, std::string> publish_window_visibility(shell::Shell& shell, std::string_view label,
                                                                         const WindowVisibility& visibility);

// The command's body, on the UI thread: the window's state, observing it from now on.
[[nodiscard]] std::expected<WindowVisibility, std::string> observe_window_visibility(
    shell::Shell& shell, const std::shared_ptr<WindowVisibilityObservations>& observations, std::string_view label);

void get_native_window_visibility_command(shell::Invocation inv);

}  // namespace vexa::app
