#pragma once
// The WireGuard tunnel driver library on this machine: a simulated "wireguard" module whose
// adapters live in "<root>/wireguard/adapters.json", shared by every process of a run (no kernel
// WireGuard is used, no packet moves).
//
// An adapter has a name, a tunnel type, the requested GUID (its interface GUID), a LUID of
// (53 << 48) | (index << 24), an up/down state, the public part of its configuration and its
// driver-logging flag. The secret parts (private and pre-shared keys) stay in the memory of the
// process that set them. Creating an adapter adds its interface to the simulated IP stack (alias
// "VEXA VPN", connected while up), creates its key under
// HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\{GUID} and a network entry
// under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\NetworkList\Profiles\{GUID} whose
// `Description` is the adapter's name (both kept after the adapter is gone, as Windows keeps
// them). Closing its last handle, or the end of the process that created it, removes the adapter
// and its interface. `WireGuardOpenAdapter` finds a live adapter by name or tunnel type.
//
// Peers are scripted per endpoint ("203.0.113.10:51820") in "<root>/wireguard/peers.json":
//   { "203.0.113.10:51820": {
//       "handshake_after_ms": 1200,        the first handshake this long after the peer is
//                                           configured on an up adapter (absent or null: never)
//       "stop_refreshing_after_ms": 5000,  no new handshake after this long (absent: every 120 s)
//       "lose_peers_after_reads": 2,       later configuration reads show no peer at all ...
//       "lose_peers_adapters": 1,          ... on the first N adapters given this endpoint
//                                           (absent: on every one)
//       "read_error": 31 } }               every configuration read fails with this code
// Unlisted endpoints never answer. While up and after its first handshake a peer's counters grow
// (tx 100 bytes and rx 150 bytes per millisecond).
//
// Driver lines: with a logger set and the adapter's logging on, switching it up logs
// "Interface up", "private_key: [..]" (the key's bytes as a decimal list) and "peers: N";
// setting a configuration logs "Setting configuration" and "public_key: [..]" of each peer.
//
// Faults (faults.h): "wireguard.load" (e.g. 126: no library), "wireguard.resolve.<function name>"
// (e.g. 127), "wireguard.<function name>" (the call fails with that last error, e.g.
// "wireguard.WireGuardCreateAdapter"; a function without a result ignores it).
//
// Test handles: `wireguard_state_json` and `wgsim.exe dump` (adapters and peers, public keys only).

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "libs/platform/wireguard_library.h"

namespace vexa::platform::host {

inline constexpr const char* kWireGuardStateFile = "wireguard/adapters.json";
inline constexpr const char* kWireGuardPeersFile = "wireguard/peers.json";

[[nodiscard]] std::unique_ptr<WireGuardLibraryLoader> make_wireguard_library_loader(const std::filesystem::path& root);

// {"adapters":[{"name","tunnel_type","guid","luid","if_index","up","logging","owner_pid",
// "listen_port","peers":[{"public_key","endpoint","allowed_ips"}]}]}; adapters of ended
// processes are removed first.
[[nodiscard]] nlohmann::ordered_json wireguard_state_json(const std::filesystem::path& root);

}  // namespace vexa::platform::host
