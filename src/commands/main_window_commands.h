#pragma once
// The front-end's main-window commands: `open_main_window` {route} brings the main window up from
// anywhere and sends every window to the route; `prepare_main_window` and `reveal_main_window`
// {generation} are the main window page's own two calls that complete its start (see
// src/main_window/main_window.h). Window operations wait for the UI thread, so the bodies run on the
// runtime (open) and its blocking pool (prepare, reveal).

#include <chrono>

#include "libs/shell/invocation.h"

namespace vexa::app {

// How long `open_main_window` waits for a newly created main window's front end to load.
inline constexpr std::chrono::seconds kNavigationLoadedWait{5};

void open_main_window_command(shell::Invocation inv);
void prepare_main_window_command(shell::Invocation inv);
void reveal_main_window_command(shell::Invocation inv);

}  // namespace vexa::app
