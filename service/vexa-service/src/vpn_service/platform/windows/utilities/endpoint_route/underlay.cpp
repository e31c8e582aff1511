#include "service/vexa-service/src/vpn_service/platform/windows/utilities/endpoint_route/underlay.h"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/endpoint_route.h"

namespace vexa::service::vpn_service::utilities {
namespace {

using platform::IpAddress;
using platform::Ipv4Address;
using platform::Ipv6Address;
using Kind = EndpointRouteError::Kind;

constexpr std::uint32_t kUnusableMetric = 0xFFFFFFFF;

std::unexpected<EndpointRouteError> fail(Kind kind) { return std::unexpected(EndpointRouteError{.kind = kind}); }
std::unexpected<EndpointRouteError> os_failure(std::string_view stage, std::uint32_t status) {
  return std::unexpected(EndpointRouteError{.kind = Kind::Os, .stage = stage, .status = status});
}

std::uint16_t family_of(const IpAddress& address) {
  return static_cast<std::uint16_t>(platform::address_family(address));
}

// The first 16 bits of an IPv6 address in network order.
std::uint16_t leading_bits(const Ipv6Address& address) {
  return static_cast<std::uint16_t>((address[0] << 8) | address[1]);
}
bool is_link_local(const Ipv6Address& a) { return (leading_bits(a) & 0xFFC0) == 0xFE80; }
bool is_site_local(const Ipv6Address& a) { return (leading_bits(a) & 0xFFC0) == 0xFEC0; }
bool is_multicast(const Ipv6Address& a) { return leading_bits(a) > 0xFEFF; }

// The scope rules for an IPv6 next hop or source: site-local is not handled; a scope id is only
// accepted on a link-local address of the route's own interface. The platform's addresses carry
// no scope id of their own (0).
std::optional<EndpointRouteError> scoped_address_check(const IpAddress& address, std::uint32_t scope_id,
                                                       std::uint32_t if_index) {
  const auto* v6 = std::get_if<Ipv6Address>(&address);
  if (v6 == nullptr) return std::nullopt;
  if (is_site_local(*v6)) return EndpointRouteError{.kind = Kind::UnsupportedScope};
  if (scope_id != 0 && !(is_link_local(*v6) && scope_id == if_index))
    return EndpointRouteError{.kind = Kind::UnsupportedScope};
  return std::nullopt;
}

// Whether `prefix`/`length` contains `address`; both of one family, `length` within its width.
template <std::size_t N>
bool prefix_contains(const std::array<std::uint8_t, N>& prefix, std::uint8_t length,
                     const std::array<std::uint8_t, N>& address) {
  for (std::size_t i = 0; i < N; ++i) {
    const unsigned bits = length >= (i + 1) * 8 ? 8u : (length > i * 8 ? length - i * 8 : 0u);
    const auto mask = static_cast<std::uint8_t>(bits == 0 ? 0 : 0xFF << (8 - bits));
    if ((prefix[i] & mask) != (address[i] & mask)) return false;
  }
  return true;
}

bool contains(const IpAddress& prefix, std::uint8_t length, const IpAddress& address) {
  if (prefix.index() != address.index()) return false;
  if (const auto* p4 = std::get_if<Ipv4Address>(&prefix))
    return prefix_contains(*p4, length, std::get<Ipv4Address>(address));
  return prefix_contains(std::get<Ipv6Address>(prefix), length, std::get<Ipv6Address>(address));
}

std::uint8_t max_prefix_length(const IpAddress& address) { return address.index() == 0 ? 32 : 128; }

bool unusable_source(const IpAddress& source) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&source)) {
    const bool any = *v4 == Ipv4Address{0, 0, 0, 0};
    const bool broadcast = *v4 == Ipv4Address{255, 255, 255, 255};
    const bool multicast = ((*v4)[0] & 0xF0) == 0xE0;
    return any || broadcast || multicast;
  }
  const auto& v6 = std::get<Ipv6Address>(source);
  return v6 == Ipv6Address{} || is_multicast(v6);
}

struct InterfaceRank {
  std::uint8_t prefix_length = 0;
  std::uint64_t total_metric = 0;
  bool multiple_next_hops = false;
  std::uint64_t luid = 0;
  IpAddress source;
  IpAddress next_hop;
};

bool same_route(const platform::ForwardRow& a, const platform::ForwardRow& b) {
  return a.luid == b.luid && a.if_index == b.if_index && a.prefix_length == b.prefix_length && a.metric == b.metric &&
         a.destination == b.destination && a.next_hop == b.next_hop;
}

// The rank of one interface's best route, nothing when the interface does not carry the endpoint.
std::expected<std::optional<InterfaceRank>, EndpointRouteError> rank_interface(
    platform::IpHelper& ip, const EndpointAddress& endpoint, std::uint64_t luid,
    const std::vector<platform::ForwardRow>& candidates) {
  const std::uint16_t family = family_of(endpoint.address);
  auto row = ip.get_ip_interface_entry(luid, family);
  if (!row) return os_failure("GetIpInterfaceEntry", row.error().code);
  if (!row->connected) return std::nullopt;
  auto best = ip.get_best_route2(endpoint.address, luid);
  if (!best) return os_failure("GetBestRoute2", best.error().code);
  const auto& route = best->route;
  if (route.luid == 0 || route.if_index == 0 || route.metric == kUnusableMetric ||
      route.next_hop.index() != route.destination.index())
    return fail(Kind::Inconsistent);
  if (auto e = scoped_address_check(route.next_hop, 0, route.if_index)) return std::unexpected(*e);
  const bool listed = std::any_of(candidates.begin(), candidates.end(),
                                  [&](const platform::ForwardRow& c) { return same_route(c, route); });
  if (route.luid != luid || !listed) return fail(Kind::Inconsistent);
  if (row->if_index != route.if_index || row->metric == kUnusableMetric || family_of(best->source) != row->family ||
      route.valid_lifetime == 0)
    return fail(Kind::Inconsistent);
  if (route.prefix_length == 0 && row->disable_default_routes) return std::nullopt;
  if (best->source.index() != endpoint.address.index()) return fail(Kind::Inconsistent);
  if (auto e = scoped_address_check(best->source, 0, route.if_index)) return std::unexpected(*e);
  if (unusable_source(best->source)) return fail(Kind::Inconsistent);
  const bool multiple = std::any_of(candidates.begin(), candidates.end(), [&](const platform::ForwardRow& c) {
    return c.prefix_length == route.prefix_length && c.metric == route.metric && c.next_hop != route.next_hop;
  });
  return InterfaceRank{.prefix_length = route.prefix_length,
                       .total_metric = std::uint64_t{route.metric} + row->metric,
                       .multiple_next_hops = multiple,
                       .luid = luid,
                       .source = best->source,
                       .next_hop = route.next_hop};
}

}  // namespace

std::size_t EndpointAddressHash::operator()(const EndpointAddress& endpoint) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}((std::uint64_t{endpoint.port} << 32) ^ endpoint.scope_id);
  std::visit(
      [&](const auto& bytes) {
        for (auto b : bytes) h = h * 131 + b;
      },
      endpoint.address);
  return h ^ (std::size_t{endpoint.flow_info} << 1);
}

EndpointAddress endpoint_address(const ipc::SocketAddr& address) {
  if (const auto* v4 = std::get_if<ipc::socket_addr::V4>(&address))
    return EndpointAddress{.address = IpAddress{v4->ip}, .port = v4->port};
  const auto& v6 = std::get<ipc::socket_addr::V6>(address);
  return EndpointAddress{.address = IpAddress{v6.ip}, .port = v6.port};
}

std::string endpoint_address_text(const EndpointAddress& endpoint) {
  const auto text = platform::ip_address_text(endpoint.address);
  if (endpoint.address.index() == 0) return fmt::format("{}:{}", text, endpoint.port);
  if (endpoint.scope_id != 0) return fmt::format("[{}%{}]:{}", text, endpoint.scope_id, endpoint.port);
  return fmt::format("[{}]:{}", text, endpoint.port);
}

std::string endpoint_route_error_text(const EndpointRouteError& error) {
  switch (error.kind) {
    case Kind::Os: return fmt::format("Os {{ stage: \"{}\", status: {} }}", error.stage, error.status);
    case Kind::NoRoute: return "NoRoute";
    case Kind::Ambiguous: return "Ambiguous";
    case Kind::Inconsistent: return "Inconsistent";
    case Kind::UnsupportedScope: return "UnsupportedScope";
  }
  return "Inconsistent";
}

EndpointObservation resolve_endpoint_path(platform::IpHelper& ip, const EndpointAddress& endpoint,
                                          std::uint64_t excluded_luid) {
  std::optional<std::uint32_t> only_index;  // a link-local endpoint's interface
  if (const auto* v6 = std::get_if<Ipv6Address>(&endpoint.address)) {
    if (is_link_local(*v6)) {
      if (endpoint.scope_id == 0) return fail(Kind::UnsupportedScope);
      only_index = endpoint.scope_id;
    } else if (is_multicast(*v6) || is_site_local(*v6) || endpoint.scope_id != 0) {
      return fail(Kind::UnsupportedScope);
    }
  }
  const std::uint16_t family = family_of(endpoint.address);
  auto table = ip.get_ip_forward_table(family);
  if (!table) return os_failure("GetIpForwardTable2", table.error().code);

  std::map<std::uint64_t, std::vector<platform::ForwardRow>> candidates_by_luid;  // interface LUID -> its routes
  for (const auto& row : *table) {
    if (row.luid == excluded_luid || row.valid_lifetime == 0) continue;
    if (only_index && row.if_index != *only_index) continue;
    if (row.prefix_length > max_prefix_length(row.destination)) return fail(Kind::Inconsistent);
    if (!contains(row.destination, row.prefix_length, endpoint.address)) continue;
    if (row.luid == 0 || row.if_index == 0 || row.metric == kUnusableMetric) return fail(Kind::Inconsistent);
    if (auto e = scoped_address_check(row.next_hop, 0, row.if_index)) return std::unexpected(*e);
    if (row.next_hop.index() != row.destination.index()) return fail(Kind::Inconsistent);
    candidates_by_luid[row.luid].push_back(row);
  }

  std::vector<InterfaceRank> ranks;
  for (const auto& [luid, candidates] : candidates_by_luid) {
    auto rank = rank_interface(ip, endpoint, luid, candidates);
    if (!rank) return std::unexpected(rank.error());
    if (*rank) ranks.push_back(std::move(**rank));
  }
  if (ranks.empty()) return fail(Kind::NoRoute);

  auto better = [](const InterfaceRank& a, const InterfaceRank& b) {
    if (a.prefix_length != b.prefix_length) return a.prefix_length > b.prefix_length;
    return a.total_metric < b.total_metric;
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < ranks.size(); ++i)
    if (better(ranks[i], ranks[best])) best = i;
  const auto& chosen = ranks[best];
  const bool tied = std::any_of(ranks.begin() + static_cast<std::ptrdiff_t>(best) + 1, ranks.end(), [&](const auto& r) {
    return r.prefix_length == chosen.prefix_length && r.total_metric == chosen.total_metric;
  });
  if (chosen.multiple_next_hops || tied) return fail(Kind::Ambiguous);
  return EndpointPath{.interface_luid = chosen.luid, .source = chosen.source, .next_hop = chosen.next_hop};
}

EndpointPathTracker::EndpointPathTracker(platform::IpHelper& ip, std::span<const ipc::WireGuardPeer> peers,
                                         std::uint64_t excluded_luid)
    : ip_(&ip), excluded_luid_(excluded_luid) {
  for (const auto& peer : peers) entries_.try_emplace(endpoint_address(peer.endpoint));
}

void EndpointPathTracker::refresh() {
  for (auto& [endpoint, entry] : entries_) {
    auto observed = resolve_endpoint_path(*ip_, endpoint, excluded_luid_);
    if (observed) {
      if (entry.previous && *entry.previous != *observed) changed_ = true;
      entry.previous = *observed;
    } else {
      log::trace(kEndpointRouteLogTarget, "[VPN Host] Endpoint {} path unavailable: {}",
                 endpoint_address_text(endpoint), endpoint_route_error_text(observed.error()));
    }
    entry.current = std::move(observed);
  }
}

const EndpointPathTracker::Entry* EndpointPathTracker::entry(const EndpointAddress& endpoint) const {
  const auto found = entries_.find(endpoint);
  return found == entries_.end() ? nullptr : &found->second;
}

EndpointPathTracker track_endpoint_paths(platform::IpHelper& ip, std::span<const ipc::WireGuardPeer> peers,
                                         std::uint64_t excluded_luid) {
  EndpointPathTracker tracker(ip, peers, excluded_luid);
  tracker.refresh();
  return tracker;
}

}  // namespace vexa::service::vpn_service::utilities
