#pragma once
// Work of an upper area that a lower one starts: the setup registers each as a state object with
// the upper area's function, and the lower area looks it up when its moment comes. Without the
// object (a test's shell, a program without the area) nothing is started.

#include <functional>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/task.h"
#include "libs/shell/shell.h"

namespace vexa::app {

// What a completed sign-in starts when "vpnOnStartup" is stored true: the VPN area's auto-connect
// (`vpn::vpn_on_startup`), spawned on the shell's runtime with the program's token.
struct VpnOnStartupTask {
  std::function<asio::awaitable<void>(shell::Shell&, runtime::CancellationToken)> start;
};

}  // namespace vexa::app
