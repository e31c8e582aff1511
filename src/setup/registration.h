#pragma once
// Shared state registration, in the program's order: `auth_init`, then `register_managed_state`
// (eleven objects shared by the service connection, the core director and the live-boost
// settings), then the thirty-six objects of `desktop_main` (the router is installed between rows
// 28 and 29), then the setup's own. Each type once; a second registration stops the program.
// It is the setup's because it names the objects of every area; each area sees only its own and
// the low layer's (src/state/shared_state.h).

#include "libs/shell/shell.h"
#include "src/state/shared_state.h"

namespace vexa::app {

[[nodiscard]] ManagedStateEnds register_managed_state(shell::Shell& shell);

// Rows 1 to 28 and 29 to 36 of `desktop_main`; the ends go to the setup. The service request
// queue's sender goes out with the program's waiting requests.
[[nodiscard]] DesktopStateEnds register_desktop_state_before_router(shell::Shell& shell);
void register_desktop_state_after_router(shell::Shell& shell, runtime::Sender<ipc::ClientMessage> service_requests,
                                         std::shared_ptr<pipe_handler::ServiceRequests> waiting_requests);

}  // namespace vexa::app
