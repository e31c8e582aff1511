#pragma once
// The overlay and hotkeys command group: the front-end's commands for the statistics overlay's
// items and look, the external overlays and the global hotkeys. The appearance commands queue
// `OverlayMessage`s for the overlay actor; the item commands go through the one item mutation;
// the hotkey commands change `registered_hotkeys`. A queued message waits for room at most the
// overlay link's command deadline (2 s), then the command fails: a full queue means no overlay
// program reads it. `register_hotkey` keeps the binding wanted but reports OverlayUnavailable
// while no overlay program is served, and answers success only when the overlay program reports
// its registration within the command deadline ("hotkey_in_use" when another program holds the
// combination, "overlay_unavailable" when no report came).
//
// Task commands run on the async runtime (item changes on the blocking pool, since they hold the
// mutation lock across the database); `get_overlay_position`, `validate_hotkey`,
// `unregister_hotkey` and `get_monitor_names` answer at once on the dispatching thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/shell/shell.h"

namespace vexa::app {

// The group's names, in the router's order.
[[nodiscard]] std::span<const std::string_view> overlay_command_names();

// The router's handler of the group: false for a name it does not serve. It takes the overlay
// context the setup registered (`OverlayContext`) once and hands it to the command; a shell
// without one answers the shell's state error.
[[nodiscard]] bool dispatch_overlay_command(shell::Invocation inv);

// The k-th repeat (k >= 2) of a name becomes "NAME (k)"; blank names are dropped first.
[[nodiscard]] std::vector<std::string> distinct_monitor_names(const std::vector<std::string>& descriptions);

}  // namespace vexa::app
