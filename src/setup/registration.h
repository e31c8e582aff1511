#pragma once
// The start-up's phases, in the program's order: the objects `desktop_main` made before
// (`ProgramObjects`), `auth_init`, then `register_managed_state` (the service connection's, the
// core director's and the live-boost settings' objects), then the objects of `desktop_main` (the
// router is installed between the two groups), then the setup's own, the VPN area's among them
// (`register_vpn_context`, once the option database is open). Each phase returns every object it
// made (src/setup/startup_objects.h), from which the contexts are built, and registers with the
// shell only what a command takes at its entry or a run-time path reads (each `register_state`
// says which). Each type once; a second registration stops the program.
// It is the setup's because it names the objects of every area; each area sees only its own and
// the low layer's (src/state/shared_state.h).

#include "libs/shell/shell.h"
#include "src/setup/startup_objects.h"
#include "src/vpn/vpn_context.h"

namespace vexa::app {

// Each phase makes its objects, then registers them (`register_state`; a null one, an object the
// program did without, is left out); the `register_*` functions do both. A test puts its fakes in
// between (src/tests/startup_support.h).
void register_state(shell::Shell& shell, const ProgramObjects& program);
void register_state(shell::Shell& shell, const ManagedStateObjects& made);
void register_state(shell::Shell& shell, const DesktopStateObjects& made);
void register_state(shell::Shell& shell, const RouterStateObjects& made);

[[nodiscard]] ManagedStateObjects make_managed_state();
[[nodiscard]] ManagedStateObjects register_managed_state(shell::Shell& shell);

// The objects of `desktop_main` before and after the router (`shell` is for the action-run
// table's events). The service request queue's sender goes out with the program's waiting
// requests.
[[nodiscard]] DesktopStateObjects make_desktop_state(shell::Shell& shell);
[[nodiscard]] DesktopStateObjects register_desktop_state_before_router(shell::Shell& shell);
[[nodiscard]] RouterStateObjects make_router_state(runtime::Sender<ipc::ClientMessage> service_requests,
                                                   std::shared_ptr<pipe_handler::ServiceRequests> waiting_requests);
RouterStateObjects register_desktop_state_after_router(shell::Shell& shell,
                                                       runtime::Sender<ipc::ClientMessage> service_requests,
                                                       std::shared_ptr<pipe_handler::ServiceRequests> waiting_requests);

// The VPN area's objects and its context, made once the option database is open (by the setup;
// `made.setup.options` set): the context from them and from the objects made before, the account
// area's context (`made.account`) among them, for the VPN's account requests and session reads.
// The shell keeps the context for the VPN commands; the VPN state, the ping run's bookkeeping and
// the sign-in's auto-connect (`VpnOnStartupTask`) stay registered beside it, as the VPN wiring
// check finds them; the state and the auto-connect are also set in `made.setup`. The setup hands
// the context to the watchdog.
std::shared_ptr<vpn::VpnContext> register_vpn_context(shell::Shell& shell, StartupObjects& made);

}  // namespace vexa::app
