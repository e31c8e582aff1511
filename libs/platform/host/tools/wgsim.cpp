// wgsim.exe: shows the simulated WireGuard driver library's adapters of VEXA_HOST_ROOT.
//   wgsim.exe dump     JSON {"adapters":[{"name","tunnel_type","guid","luid","if_index","up",
//                      "logging","owner_pid","listen_port","peers":[{"public_key" (hex),
//                      "endpoint","allowed_ips"}]}]}; adapters of ended processes are gone.
// Keys other than the peers' public keys are never shown. Peers are scripted by writing
// <root>/wireguard/peers.json (host_wireguard.h). Exit 0 on success, 1 on bad usage.

#include <string_view>

#include <fmt/core.h>

#include "libs/platform/host/host_root.h"
#include "libs/platform/host/host_wireguard.h"

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (argc == 2 && command == "dump") {
    fmt::print("{}\n", vexa::platform::host::wireguard_state_json(vexa::platform::host::host_root()).dump());
    return 0;
  }
  fmt::print(stderr, "usage: wgsim.exe dump\n");
  return command == "--help" ? 0 : 1;
}
