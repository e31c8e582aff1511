#pragma once
// `VpnContext`: the shared objects the VPN area works with, made once by the setup
// (`register_vpn_context`, src/setup/registration.h) and handed to the area's code. The shell keeps
// the context for the commands, which take it once at their entry (`vpn_command_dispatcher`); the
// watchdog and the sign-in's auto-connect get it handed at start-up; every function of the area
// takes it (or the part it needs) from its caller, never from the shell's state.
//
// The objects other areas still read from the shell (the VPN state, the ping run's sign-out epoch,
// the option database, the service request queue, the account area's session objects) are the same
// objects the shell holds. The context lives as long as the shell that holds it, so work handed to
// the runtime keeps a reference to it as it keeps one to the shell.
//
// Pointers marked optional may be null (a test's shell without that part); every other one is set.

#include <memory>

#include "libs/platform/icmp_echo.h"
#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/auth/session.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"
#include "src/state/vpn_ping_state.h"
#include "src/vpn/connect.h"
#include "src/vpn/pollers.h"
#include "src/vpn/public_ip.h"
#include "src/vpn/server_list.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app::auth {
struct AuthContext;  // src/auth/auth_context.h
}  // namespace vexa::app::auth

namespace vexa::app::vpn {

struct VpnContext {
  // Emission to windows, the listeners, and the account area's requests.
  shell::Shell& shell;
  std::shared_ptr<AppServices> app;  // the runtime and the credential store
  std::shared_ptr<OptionDatabase> options;
  std::shared_ptr<ServiceRequestSender> service_requests;
  // The account area's session: its lock, the signed-in state (optional: nobody is ever signed in
  // without it) and the session generation.
  std::shared_ptr<auth::AuthSessionLock> auth_lock;
  std::shared_ptr<auth::SharedAuthState> auth_state;
  std::shared_ptr<auth::AuthSessionGeneration> auth_generation;
  // The account area's context: its requests, its session reads and its clock.
  std::shared_ptr<const auth::AuthContext> account;
  // Optional: without it every echo of a ping run fails.
  std::shared_ptr<platform::IcmpEcho> icmp;

  std::shared_ptr<VpnStateSlot> state;
  std::shared_ptr<VpnPollingCoordinator> pollers;
  std::shared_ptr<ServerListCache> server_list;
  std::shared_ptr<VpnServerListLoadState> server_list_load;
  std::shared_ptr<VpnPingRunState> ping_run;
  // Optional: without it a state change starts no public-IP refresh.
  std::shared_ptr<PublicIpLookupSlot> public_ip;

  // Tests hand shorter ones.
  PublicIpDurations public_ip_durations;
  AutoConnectDurations auto_connect_durations;
};

}  // namespace vexa::app::vpn
