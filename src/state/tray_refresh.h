#pragma once
// The tray's refresh request. Owners of state never touch the tray: after a change the tray shows
// they call `request_tray_refresh`, which only signals the watch the setup registered
// (`MainTrayRefreshSender`); the tray actor (src/tray/tray_actor.h) reads the state and brings the
// icons in line.

#include "libs/shell/shell.h"

namespace vexa::app {

// Asks the tray actor for a fresh pass; never blocks, any thread. Without the registered sender it
// does nothing; with no actor left it logs the send failure.
void request_tray_refresh(shell::Shell& shell);

}  // namespace vexa::app
