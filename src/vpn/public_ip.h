#pragma once
// The address under which this machine is seen on the internet: the public-IP echo services are
// asked in order over HTTPS, 3 s each, and the first address that still fits the routing the
// lookup started from is kept in `VpnState` (`public_ip` with the tunnel up, `private_ip` without
// it), stored under "vpnPublicIp" / "vpnPrivateIp" and announced as `vpn_ip_updated`
// [address, vpn active]. An answer that arrives after the routing changed is `Deferred`; in
// Include mode an answer equal to the user's own address did not come through the tunnel and is
// passed over (`Deferred` when no other provider answered differently).
//
// Lookups are single-flight (`PublicIpLookupSlot`): callers for the routing epoch of the running
// lookup share its result; a caller for another epoch waits for it, then starts its own. The
// worker runs on its own task; a caller that stops waiting does not stop it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <asio.hpp>

#include "libs/platform/ip_address.h"
#include "libs/runtime/async_mutex.h"
#include "libs/runtime/store.h"
#include "libs/runtime/watch.h"
#include "libs/shell/shell.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app::vpn {

inline constexpr std::string_view kPublicIpKey = "vpnPublicIp";
inline constexpr std::string_view kPrivateIpKey = "vpnPrivateIp";

// The program's; tests hand shorter ones (`VpnContext`).
struct PublicIpDurations {
  std::chrono::milliseconds provider_timeout{3000};
  std::chrono::milliseconds refresh_retry{1000};
};

struct PublicIpLookupResult {
  enum class Kind : std::uint8_t { Detected, Deferred, Failed };
  Kind kind = Kind::Failed;
  std::optional<platform::IpAddress> address;  // Detected only
  friend bool operator==(const PublicIpLookupResult&, const PublicIpLookupResult&) = default;
};

// The routing-relevant part of `VpnState` a lookup is tied to.
struct RoutingSnapshot {
  std::uint64_t routing_epoch = 0;
  bool active = false;
  bool split_tunnel_active = false;
  std::optional<ipc::SplitTunnelMode> split_tunnel_mode;
  std::optional<platform::IpAddress> private_ip;
  // A connect, switch, disconnect or reconnect under way (`changing`): an echo's answer could come
  // from either side of the tunnel, so it can be told neither as the user's own address nor as the
  // tunnel's.
  bool in_transition = false;
  friend bool operator==(const RoutingSnapshot&, const RoutingSnapshot&) = default;
};

struct PublicIpLookupSlot {
  struct Running {
    runtime::WatchReceiver<std::optional<PublicIpLookupResult>> result;  // copied by every waiter
    std::uint64_t id = 0;
    std::uint64_t routing_epoch = 0;
  };
  runtime::AsyncMutex mu;
  std::uint64_t next_id = 0;       // guarded by mu
  std::optional<Running> running;  // guarded by mu
};

[[nodiscard]] RoutingSnapshot routing_snapshot(const VpnState& state);

// Both addresses as the last lookups stored them in the options (none for a missing or
// unparsable value); the service connection's activation takes them into the record.
void load_stored_addresses(VpnState& state, const store::Tree& options);

// The text of an echo service's answer as an address: white space around it is dropped.
[[nodiscard]] std::optional<platform::IpAddress> parse_echo_answer(std::string_view body);

struct VpnContext;

[[nodiscard]] asio::awaitable<PublicIpLookupResult> get_public_ip_helper(const VpnContext& vpn,
                                                                         RoutingSnapshot snapshot);
[[nodiscard]] asio::awaitable<PublicIpLookupResult> lookup_public_ip(const VpnContext& vpn);
// Up to three lookups, `refresh_retry` apart while they fail.
void start_public_ip_refresh(const VpnContext& vpn);

[[nodiscard]] asio::awaitable<void> get_public_ip_command(shell::Invocation inv, const VpnContext& vpn);

}  // namespace vexa::app::vpn
