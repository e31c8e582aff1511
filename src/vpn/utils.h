#pragma once
// The split-tunnel configuration from the user's choices to what the service receives: the
// public-IP echo services added as host routes in Include mode (so the lookup travels through the
// tunnel), the conversion to the service's `SplitTunnelConfig`, its size limits, the reserved
// networks a route may not touch, and the assembly from the five stored options for a connect.
//
// Plain functions on values the caller owns; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/vpn.h"
#include "libs/platform/ip_address.h"
#include "libs/runtime/store.h"
#include "src/contract/split_tunnel.h"
#include "src/options/option_store.h"

namespace vexa::app::vpn {

inline constexpr std::size_t kMaxSplitTunnelApps = 512;
inline constexpr std::size_t kMaxSplitTunnelRoutes = 256;
inline constexpr std::size_t kMaxAppNameBytes = 255;
inline constexpr std::size_t kMaxAppPathBytes = 1024;
inline constexpr std::size_t kMaxRouteNameBytes = 253;

// The three public-IP echo addresses in the order they are asked: `VEXA_IP_ECHO_URLS` (addresses
// separated by commas or blanks) when set and not empty, else the built-in ones.
[[nodiscard]] std::vector<std::string> public_ip_provider_urls();
// The host of an address "scheme://[user@]host[:port][/path]" (IPv6 hosts in brackets come
// without them); an error text when it is not such an address, none when it names no host.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> url_host(std::string_view url);

// In Include mode with split tunnelling on, appends one active system Hostname route per echo
// host unless a Hostname route of that name (ASCII case ignored) is there already.
void ensure_ip_providers_in_config(contract::SplitTunnelPreferences& preferences,
                                   const std::vector<std::string>& provider_urls);

// Field by field, lists in order, nothing filtered.
[[nodiscard]] ipc::SplitTunnelConfig to_wire_split_tunnel_config(const contract::SplitTunnelPreferences& preferences);

struct SplitTunnelLimitError {
  enum class Kind : std::uint8_t { TooManyApps, TooManyRoutes, AppNameTooLong, AppPathTooLong, RouteNameTooLong };
  Kind kind;
  std::size_t index;  // the count for the two count limits, else the entry's position
  std::size_t value;  // the length in bytes (0 for the count limits)
  friend bool operator==(const SplitTunnelLimitError&, const SplitTunnelLimitError&) = default;
};
// "513 split tunnel apps exceed the 512-app cap", ...
[[nodiscard]] std::string split_tunnel_limit_text(const SplitTunnelLimitError& e);
// "split_tunnel_too_many_apps", ...
[[nodiscard]] std::string_view split_tunnel_limit_code(SplitTunnelLimitError::Kind kind);
// Counts first, then each app (name, path), then each route (name); the first violation.
[[nodiscard]] std::optional<SplitTunnelLimitError> check_split_tunnel_limits(const ipc::SplitTunnelConfig& config);

// True when the network (host bits ignored) overlaps 0.0.0.0/8, 127.0.0.0/8, 224.0.0.0/4,
// 240.0.0.0/4, ::/128, ::1/128, ::ffff:0:0/96 or ff00::/8.
[[nodiscard]] bool route_network_is_reserved(const platform::IpAddress& address, std::uint8_t prefix_length);

// Why a user route (not `system`) may not be sent, or none: the address or network must read
// whole, a network has no host bits and is at least /8 (IPv4) or /16 (IPv6), and neither touches
// a reserved range. Host names are not tested.
[[nodiscard]] std::optional<std::string> route_check_failure(const ipc::SplitTunnelRouteEntry& route);

// The configuration for a connect or switch from the five stored options: none while split
// tunnelling is off; stored system routes dropped, the echo hosts added in Include mode.
[[nodiscard]] std::expected<std::optional<ipc::SplitTunnelConfig>, SplitTunnelLimitError> assemble_split_tunnel_config(
    const OptionDatabase& db, const std::vector<std::string>& provider_urls);

}  // namespace vexa::app::vpn
