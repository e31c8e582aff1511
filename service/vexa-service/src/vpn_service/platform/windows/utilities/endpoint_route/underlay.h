#pragma once
// The endpoint path tracker of one tunnel session: for every peer endpoint, the underlay path
// (physical interface, source address, next hop) Windows will use to reach it, the tunnel adapter
// left out, and a `changed` flag raised when a known path moves. It only reads the routing state.
//
// Owned by the operation that established the tunnel (bring-up, server switch, rebuild) and used on
// the VPN host actor's thread only; no lock. Routing failures stay inside the endpoint's
// observation: a refresh never fails as a whole, and an unavailable endpoint keeps its previous
// path, so a transient failure neither raises `changed` nor loses what the next refresh compares
// against. Log target `kEndpointRouteLogTarget` (TRACE only).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/ipc/vpn.h"
#include "libs/platform/ip_address.h"
#include "libs/platform/ip_helper.h"

namespace vexa::service::vpn_service::utilities {

// A peer endpoint as a socket address. The configuration record carries no flow information or
// scope id, so those are 0 for every configured peer.
struct EndpointAddress {
  platform::IpAddress address;
  std::uint16_t port = 0;
  std::uint32_t flow_info = 0;  // IPv6 only
  std::uint32_t scope_id = 0;   // IPv6 only
  friend bool operator==(const EndpointAddress&, const EndpointAddress&) = default;
};
struct EndpointAddressHash {
  std::size_t operator()(const EndpointAddress& endpoint) const noexcept;
};

[[nodiscard]] EndpointAddress endpoint_address(const ipc::SocketAddr& address);
// "203.0.113.10:51820", "[2001:db8::1]:51820", "[fe80::1%3]:51820".
[[nodiscard]] std::string endpoint_address_text(const EndpointAddress& endpoint);

struct EndpointPath {
  std::uint64_t interface_luid = 0;
  platform::IpAddress source;    // the local address Windows sends from on that interface
  platform::IpAddress next_hop;  // unspecified for an on-link route
  friend bool operator==(const EndpointPath&, const EndpointPath&) = default;
};

struct EndpointRouteError {
  enum class Kind : std::uint8_t { Os, NoRoute, Ambiguous, Inconsistent, UnsupportedScope };
  Kind kind = Kind::Inconsistent;
  std::string_view stage;    // Os: "GetIpForwardTable2", "GetIpInterfaceEntry" or "GetBestRoute2"
  std::uint32_t status = 0;  // Os: the Windows error code
  friend bool operator==(const EndpointRouteError&, const EndpointRouteError&) = default;
};
// The variant name; `Os { stage: "GetBestRoute2", status: 1168 }` for Os.
[[nodiscard]] std::string endpoint_route_error_text(const EndpointRouteError& error);

using EndpointObservation = std::expected<EndpointPath, EndpointRouteError>;

// The path Windows takes to `endpoint` outside the interface `excluded_luid`: the longest prefix,
// then the lowest route metric plus interface metric, over the connected interfaces; two
// candidates that tie (or one interface with two next hops at the best rank) are Ambiguous.
[[nodiscard]] EndpointObservation resolve_endpoint_path(platform::IpHelper& ip, const EndpointAddress& endpoint,
                                                        std::uint64_t excluded_luid);

class EndpointPathTracker {
 public:
  struct Entry {
    std::optional<EndpointPath> previous;        // the last known path
    std::optional<EndpointObservation> current;  // the latest observation; none before the first refresh
  };

  // No refresh yet; see `track_endpoint_paths`. `ip` outlives the tracker.
  EndpointPathTracker(platform::IpHelper& ip, std::span<const ipc::WireGuardPeer> peers, std::uint64_t excluded_luid);

  // Re-evaluates every endpoint; raises `changed` when a known path moved.
  void refresh();

  // Set by a refresh that saw a known path move; never cleared.
  [[nodiscard]] bool changed() const { return changed_; }
  [[nodiscard]] std::uint64_t excluded_luid() const { return excluded_luid_; }
  // Nothing for an endpoint that no peer has.
  [[nodiscard]] const Entry* entry(const EndpointAddress& endpoint) const;

 private:
  platform::IpHelper* ip_;
  std::uint64_t excluded_luid_;
  std::unordered_map<EndpointAddress, Entry, EndpointAddressHash> entries_;  // endpoint -> its paths
  bool changed_ = false;
};

// A tracker for the peers' endpoints with the tunnel adapter `excluded_luid` left out, refreshed once.
[[nodiscard]] EndpointPathTracker track_endpoint_paths(platform::IpHelper& ip,
                                                       std::span<const ipc::WireGuardPeer> peers,
                                                       std::uint64_t excluded_luid);
inline void refresh_endpoint_paths(EndpointPathTracker& tracker) { tracker.refresh(); }

}  // namespace vexa::service::vpn_service::utilities
