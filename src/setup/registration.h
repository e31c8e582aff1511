#pragma once
// Shared state registration, in the program's order: `auth_init`, then `register_managed_state`
// (eleven objects shared by the service connection, the core director and the live-boost
// settings), then the objects of `desktop_main` (the router is installed between the two groups),
// then the setup's own, the VPN area's among them (`register_vpn_context`, once the option
// database is open). Each type once; a second registration stops the program.
// It is the setup's because it names the objects of every area; each area sees only its own and
// the low layer's (src/state/shared_state.h).

#include "libs/shell/shell.h"
#include "src/frame_monitor/foreground.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"
#include "src/vpn/vpn_context.h"

namespace vexa::app {

[[nodiscard]] ManagedStateEnds register_managed_state(shell::Shell& shell);

// The objects registered after the router that the setup itself works with.
struct RouterStateObjects {
  std::shared_ptr<AppCancellationToken> token;
  std::shared_ptr<ForegroundGameState> foreground;
  std::shared_ptr<NavigationLoaded> navigation_loaded;
  std::shared_ptr<ServiceRequestSender> service_requests;
};

// The objects of `desktop_main` before and after the router; the ends and the objects the setup
// works with go to the setup. The service request queue's sender goes out with the program's
// waiting requests.
[[nodiscard]] DesktopStateEnds register_desktop_state_before_router(shell::Shell& shell);
RouterStateObjects register_desktop_state_after_router(shell::Shell& shell,
                                                       runtime::Sender<ipc::ClientMessage> service_requests,
                                                       std::shared_ptr<pipe_handler::ServiceRequests> waiting_requests);

// The VPN area's objects and its context, made once the option database is open (by the setup):
// the context from them and from the objects registered before. The shell keeps the context for
// the VPN commands, the VPN state and the ping run's bookkeeping for the areas that read them, and
// the sign-in's auto-connect (`VpnOnStartupTask`) with the context handed to it. The setup hands
// the returned context to the watchdog. `account` is the account area's context (made by
// auth_init), for the VPN's account requests and session reads.
[[nodiscard]] std::shared_ptr<vpn::VpnContext> register_vpn_context(shell::Shell& shell,
                                                                    std::shared_ptr<OptionDatabase> options,
                                                                    std::shared_ptr<const auth::AuthContext> account);

}  // namespace vexa::app
