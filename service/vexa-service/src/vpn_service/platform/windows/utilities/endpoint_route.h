#pragma once
// The endpoint-route observation of the VPN host: at fixed stages of an establishment, one INFO
// line per peer endpoint (the first four) with the route Windows itself picks for it, the tunnel
// included, and when the query ran. Diagnostics only: it never changes host state. Log target
// `kEndpointRouteLogTarget`, prefix "[VPN EndpointRoute] ".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/ipc/vpn.h"
#include "libs/platform/ip_helper.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/vpn_service/errors.h"

namespace vexa::service::vpn_service::utilities {

inline constexpr std::string_view kEndpointRouteLogTarget =
    "vexa_service::vpn_service::platform::windows::utilities::endpoint_route";
inline constexpr std::size_t kObservedPeers = 4;

// The establishment under way: its generation and the instant elapsed times count from.
struct RouteObservationContext {
  std::uint64_t generation = 0;
  runtime::Clock::time_point started;
};

// One observed endpoint, as its line shows it.
struct RouteObservation {
  std::uint64_t generation = 0;
  std::uint32_t adapter_ordinal = 0;
  std::string_view stage;
  const AdapterIdentity* identity = nullptr;
  std::uint32_t process_id = 0;
  std::size_t peer_index = 0;
  std::size_t omitted_peers = 0;
  std::string endpoint;
  std::int64_t started_elapsed_us = 0;
  std::optional<std::int64_t> started_utc_us;
  std::int64_t finished_elapsed_us = 0;
  std::optional<std::int64_t> finished_utc_us;
  std::uint32_t api_status = 0;
  std::optional<platform::BestRoute> route;  // when `api_status` is 0
};

// "203.0.113.10:51820", "[2001:db8::1]:51820".
[[nodiscard]] std::string socket_address_text(const ipc::SocketAddr& address);

// The line's JSON object, compact, its keys in ascending byte order.
[[nodiscard]] std::string route_observation_json(const RouteObservation& observation);

// Queries the best route of each of the first four peers' endpoints and logs one line each.
void log_best_route_observation(platform::IpHelper& ip_helper, const runtime::TimeSource& clock,
                                const RouteObservationContext& context, std::span<const ipc::WireGuardPeer> peers,
                                std::uint32_t adapter_ordinal, std::string_view stage, const AdapterIdentity* identity);

}  // namespace vexa::service::vpn_service::utilities
