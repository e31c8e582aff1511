#pragma once
// The VPN and installed-apps command group (22 names, exact match): `vpn_command_dispatcher`
// runs the three poller commands inside the dispatch call and every other command as a task on
// the shared runtime that answers once. Connecting, switching, the server list, its pings and the
// public IP lookup work on the account's session (an absent one answers the account's error); the
// installed-apps commands and the executable picker are their area's.
//
// The commands that talk to the service refuse with "service not connected" while no service
// connection is up and "failed to send message" once the queue to it is closed; they queue their
// request and return, and the service's answer reaches the windows later by itself.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "libs/shell/shell.h"
#include "src/vpn/vpn_error.h"

namespace vexa::app::vpn {

// The texts the VPN commands answer the front-end with.
struct VpnCommandError {
  using Code = VpnErrorCode;
  // An account API failure, by its debug text.
  struct Account {
    std::string debug_text;
  };
  std::variant<Code, std::string, Account> value;
};
[[nodiscard]] std::string vpn_command_error_message(const VpnCommandError& error);

// The 22 names of the group: the VPN commands, then the installed-apps ones.
[[nodiscard]] std::span<const std::string_view> vpn_command_names();

// True for the 22 names of the group (the invocation is then answered), false for any other. A
// VPN command gets the area's context (vpn_context.h), which the entry takes from the shell once.
bool vpn_command_dispatcher(shell::Invocation inv);

}  // namespace vexa::app::vpn
