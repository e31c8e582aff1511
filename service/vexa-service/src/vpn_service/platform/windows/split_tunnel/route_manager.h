#pragma once
// The split tunnel's changes to the IPv4 routing table in include mode: the tunnel's own default
// routes are deleted and remembered, one on-link 0.0.0.0/0 route with a computed metric (the
// bound route) and one 10.255.255.0/24 route through the tunnel's address (the reserved route)
// are added, and `restore_routes` undoes exactly what was recorded. Rows that could not be put
// back, and added routes whose removal failed, stay recorded for the next `restore_routes`.
//
// Owned by the split-tunnel controller and used only from the VPN host's actor task.
// Log target `kRouteManagerLogTarget`.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "libs/platform/ip_helper.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service::split_tunnel {

inline constexpr std::string_view kRouteManagerLogTarget =
    "vexa_service::vpn_service::platform::windows::split_tunnel::route_manager";

// 10.255.255.0/24, the tunnel's reserved range.
inline constexpr platform::Ipv4Address kReservedRouteNetwork{10, 255, 255, 0};
inline constexpr std::uint8_t kReservedRoutePrefix = 24;

using SplitTunnelResult = std::expected<void, SplitTunnelError>;

class RouteManager {
 public:
  explicit RouteManager(std::shared_ptr<platform::IpHelper> ip_helper);

  [[nodiscard]] SplitTunnelResult add_bound_route(std::uint32_t vpn_if_index, std::uint32_t metric);
  [[nodiscard]] SplitTunnelResult add_reserved_route(std::uint32_t vpn_if_index, platform::Ipv4Address gateway);
  // Deletes every default route (prefix 0 or 1) of the interface but the held bound route.
  [[nodiscard]] SplitTunnelResult delete_default_vpn_routes(std::uint32_t vpn_if_index);
  // Whether the interface still has a default route besides the bound route; true when the table
  // cannot be read, so that the caller deletes again.
  [[nodiscard]] bool vpn_default_routes_present(std::uint32_t vpn_if_index);
  // Removes the bound and reserved routes and puts the deleted routes back.
  [[nodiscard]] SplitTunnelResult restore_routes();

  [[nodiscard]] bool has_deleted_routes() const { return !deleted_routes_.empty(); }
  [[nodiscard]] const std::vector<platform::ForwardRow>& deleted_routes() const { return deleted_routes_; }
  [[nodiscard]] const std::optional<platform::ForwardRow>& bound_route() const { return bound_route_; }
  [[nodiscard]] const std::optional<platform::ForwardRow>& reserved_route() const { return reserved_route_; }

 private:
  [[nodiscard]] bool is_bound_route(const platform::ForwardRow& row) const;

  std::shared_ptr<platform::IpHelper> ip_helper_;
  std::vector<platform::ForwardRow> deleted_routes_;  // in deletion order
  std::optional<platform::ForwardRow> bound_route_;
  std::optional<platform::ForwardRow> reserved_route_;
};

// Two rows are the same route when interface index, prefix length and next hop are equal.
[[nodiscard]] bool same_route(const platform::ForwardRow& a, const platform::ForwardRow& b);
// Prefix length 0 or 1: 0.0.0.0/0, 0.0.0.0/1, 128.0.0.0/1.
[[nodiscard]] bool is_default_route(const platform::ForwardRow& row);

}  // namespace vexa::service::vpn_service::split_tunnel
