/*
 * Checks how the path to a WireGuard endpoint outside the tunnel is chosen and how a tracker
 * notices that it has moved. An in-memory IP helper stands in for the Windows routing calls: a
 * test fills its interfaces and routes, asks for a path while excluding the tunnel's LUID, and
 * compares the path or the error. The tracker tests edit the same helper between refreshes, so the
 * helper has to outlive the tracker. The test that reads a log also has to shut the logger down
 * before it opens the file.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/endpoint_route/underlay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::utilities {
namespace {

using platform::ForwardRow;
using platform::IpAddress;
using platform::Ipv4Address;
using platform::Ipv6Address;
using Kind = EndpointRouteError::Kind;

constexpr std::uint64_t kTunnel = 0x35000001000000;
constexpr std::uint64_t kEthernet = 0x6000001000000;
constexpr std::uint64_t kWifi = 0x47000002000000;

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return Ipv4Address{a, b, c, d}; }
// The parse result is dereferenced unchecked, so the text has to be a valid address.
IpAddress v6(std::string_view text) { return *platform::parse_ip_address(text); }
// The all-zero address plays two parts: as a destination with length 0 it is the default route,
// and as a next hop it means the target is on-link.
const IpAddress kAny4 = v4(0, 0, 0, 0);
const IpAddress kAny6 = Ipv6Address{};

// What the helper knows about one adapter. The metric is reported separately from the routes' own
// metrics, and the source is the address handed back with any best route over this adapter.
struct Interface {
  std::uint64_t luid = 0;
  std::uint32_t if_index = 0;
  std::uint32_t metric = 0;
  IpAddress source;
  bool connected = true;
  bool disable_default_routes = false;
};

// Takes the LUID and index from the same interface, so the two agree in every row built here. A
// case that needs a broken or withdrawn row builds or edits it by hand.
ForwardRow route(const Interface& on, IpAddress destination, std::uint8_t length, IpAddress next_hop,
                 std::uint32_t metric) {
  return ForwardRow{.luid = on.luid,
                    .if_index = on.if_index,
                    .destination = destination,
                    .prefix_length = length,
                    .next_hop = next_hop,
                    .metric = metric};
}

// Routing tables as Windows would answer them: the best route over one interface is its longest
// matching prefix with the lowest route metric, the first of equals.
class TableIpHelper final : public platform::IpHelper {
 public:
  // The order counts: when two rows tie on prefix length and metric, the best-route lookup answers
  // with the earlier one.
  std::vector<ForwardRow> routes;
  std::map<std::uint64_t, Interface> interfaces;
  // While set, the matching call fails with this status, whatever the tables hold. A test has to
  // reset it before it checks the next failure.
  std::optional<std::uint32_t> forward_table_error;
  std::optional<std::uint32_t> best_route_error;
  // Replaces the answer after the normal lookup has found a match, so a test can make the best
  // route contradict the table. With no matching row the lookup still fails and the override goes
  // unused.
  std::optional<ForwardRow> best_route_override;

  // Interfaces are keyed by LUID, so adding one with a LUID already present replaces the earlier
  // entry.
  void add(const Interface& i) { interfaces[i.luid] = i; }

  platform::WinResult<std::vector<platform::AdapterAddresses>> get_adapters_addresses(std::uint16_t, std::uint32_t,
                                                                                      std::uint32_t&) override {
    return unsupported();
  }
  platform::WinResult<std::uint32_t> convert_interface_luid_to_index(std::uint64_t) override { return unsupported(); }
  platform::WinResult<std::uint64_t> convert_interface_index_to_luid(std::uint32_t) override { return unsupported(); }
  platform::WinResult<platform::Guid> convert_interface_luid_to_guid(std::uint64_t) override { return unsupported(); }
  // Returns the rows of the requested family, or all rows for the unspecified one. Withdrawn rows
  // and rows that don't cover the endpoint are included, so leaving them out is up to the code
  // under test.
  platform::WinResult<std::vector<ForwardRow>> get_ip_forward_table(std::uint16_t family) override {
    if (forward_table_error) return std::unexpected(platform::WinError{*forward_table_error});
    std::vector<ForwardRow> out;
    for (const auto& r : routes)
      if (family == platform::iphlp::kAfUnspec ||
          static_cast<std::uint16_t>(platform::address_family(r.destination)) == family)
        out.push_back(r);
    return out;
  }
  platform::WinResult<void> create_ip_forward_entry(const ForwardRow&) override { return unsupported(); }
  platform::WinResult<void> delete_ip_forward_entry(const ForwardRow&) override { return unsupported(); }
  platform::WinResult<std::vector<platform::UnicastAddressRow>> get_unicast_address_table(std::uint16_t) override {
    return unsupported();
  }
  platform::WinResult<void> create_unicast_address_entry(const platform::UnicastAddressRow&) override {
    return unsupported();
  }
  platform::WinResult<void> delete_unicast_address_entry(const platform::UnicastAddressRow&) override {
    return unsupported();
  }
  platform::WinResult<platform::IpInterfaceRow> get_ip_interface_entry(std::uint64_t luid,
                                                                       std::uint16_t family) override {
    const auto found = interfaces.find(luid);
    // An unknown LUID answers with status 1168, the same status the best-route lookup gives when
    // no row matches.
    if (found == interfaces.end()) return std::unexpected(platform::WinError{1168});
    const auto& i = found->second;
    return platform::IpInterfaceRow{.luid = luid,
                                    .if_index = i.if_index,
                                    .family = family,
                                    .metric = i.metric,
                                    .connected = i.connected,
                                    .disable_default_routes = i.disable_default_routes};
  }
  platform::WinResult<void> set_ip_interface_entry(const platform::IpInterfaceRow&) override { return unsupported(); }
  platform::WinResult<void> set_interface_dns_settings(const platform::Guid&,
                                                       const platform::DnsInterfaceSettings&) override {
    return unsupported();
  }
  // Without a LUID the lookup spans all interfaces and still compares route metrics alone,
  // ignoring interface metrics. Ranking by the sum of both is what the resolver has to add.
  platform::WinResult<platform::BestRoute> get_best_route2(const IpAddress& destination,
                                                           std::optional<std::uint64_t> luid) override {
    if (best_route_error) return std::unexpected(platform::WinError{*best_route_error});
    std::optional<ForwardRow> best;
    for (const auto& r : routes) {
      if ((luid && r.luid != *luid) || r.valid_lifetime == 0 || !covers(r, destination)) continue;
      // A longer prefix wins whatever its metric; the metric decides between equal lengths. The
      // strict comparison keeps the first of two equal rows.
      if (!best || r.prefix_length > best->prefix_length ||
          (r.prefix_length == best->prefix_length && r.metric < best->metric))
        best = r;
    }
    if (!best) return std::unexpected(platform::WinError{1168});
    if (best_route_override) best = best_route_override;
    // at() throws if the chosen route's interface was never added, so each route that can be
    // picked here needs its interface in the map.
    return platform::BestRoute{*best, interfaces.at(best->luid).source};
  }

 private:
  // Shared answer of the calls these tests don't expect. They fail with a status instead of
  // returning an empty success that could pass for real data.
  static std::unexpected<platform::WinError> unsupported() { return std::unexpected(platform::WinError{50}); }
  static bool covers(const ForwardRow& r, const IpAddress& destination) {
    // Addresses of different families never match. The check also makes the std::get below valid,
    // since both variants then hold the same alternative.
    if (r.destination.index() != destination.index()) return false;
    return std::visit(
        [&](const auto& prefix) {
          const auto& address = std::get<std::decay_t<decltype(prefix)>>(destination);
          for (std::size_t bit = 0; bit < r.prefix_length; ++bit) {
            const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
            if ((prefix[bit / 8] & mask) != (address[bit / 8] & mask)) return false;
          }
          return true;
        },
        r.destination);
  }
};

const Interface kEth{.luid = kEthernet, .if_index = 7, .metric = 25, .source = v4(192, 168, 1, 20)};
const Interface kWlan{.luid = kWifi, .if_index = 12, .metric = 35, .source = v4(10, 0, 0, 5)};
// The tunnel has the lowest interface metric of the three, so it would win the ranking if its
// routes weren't left out.
const Interface kVpn{.luid = kTunnel, .if_index = 30, .metric = 0, .source = v4(10, 8, 0, 2)};
const EndpointAddress kServer{.address = v4(203, 0, 113, 10), .port = 51820};

// The expected value is either a path or an error, so refusals sit in the same table as successful
// choices.
struct RankCase {
  std::string name;
  std::vector<Interface> interfaces;
  std::vector<ForwardRow> routes;
  EndpointObservation expected;
};

TEST(EndpointUnderlay, RanksTheCandidateRoutesAcrossInterfaces) {
  // Works on a copy, so the shared interface constants stay as they are for the other cases.
  auto with = [](Interface i, auto change) {
    change(i);
    return i;
  };
  const Interface eth_down = with(kEth, [](Interface& i) { i.connected = false; });
  const Interface eth_no_default = with(kEth, [](Interface& i) { i.disable_default_routes = true; });
  auto withdrawn = route(kWlan, v4(203, 0, 113, 10), 32, v4(10, 0, 0, 1), 0);
  // This host route with metric 0 would beat the default route on prefix length alone. Its zero
  // lifetime is the one reason to pass over it.
  withdrawn.valid_lifetime = 0;
  const auto eth_path = EndpointPath{kEthernet, v4(192, 168, 1, 20), v4(192, 168, 1, 1)};
  const auto wifi_path = EndpointPath{kWifi, v4(10, 0, 0, 5), v4(10, 0, 0, 1)};
  // The cases spell out the ranking: prefix length comes first, then route metric plus interface
  // metric, and a tie between different paths is refused rather than settled by table order. The
  // host route over Wi-Fi thus wins with 500 + 35 against 0 + 25, because length 32 beats length
  // 0. Malformed rows give Inconsistent, which is kept apart from NoRoute.
  const std::vector<RankCase> cases{
      {"the lower route plus interface metric wins",
       {kEth, kWlan},
       {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 5), route(kWlan, kAny4, 0, v4(10, 0, 0, 1), 0)},
       eth_path},  // 5 + 25 against 0 + 35: the Wi-Fi route's own metric is lower, its sum is not
      {"equal sums across interfaces are ambiguous",  // 10 + 25 and 0 + 35
       {kEth, kWlan},
       {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 10), route(kWlan, kAny4, 0, v4(10, 0, 0, 1), 0)},
       std::unexpected(EndpointRouteError{.kind = Kind::Ambiguous})},
      {"a host route beats a default route with a lower metric",
       {kEth, kWlan},
       {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 0), route(kWlan, v4(203, 0, 113, 10), 32, v4(10, 0, 0, 1), 500)},
       wifi_path},
      {"a longer prefix on the same interface is the one taken",
       {kEth},
       {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 0), route(kEth, v4(203, 0, 113, 0), 24, v4(192, 168, 1, 254), 50)},
       EndpointPath{kEthernet, v4(192, 168, 1, 20), v4(192, 168, 1, 254)}},
      {"routes on the tunnel adapter are never candidates",
       {kEth, kVpn},
       {route(kVpn, kAny4, 0, kAny4, 0), route(kVpn, v4(203, 0, 113, 10), 32, kAny4, 0),
        route(kEth, kAny4, 0, v4(192, 168, 1, 1), 100)},
       eth_path},
      {"two gateways at one rank on one interface are ambiguous",
       {kEth},
       {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 10), route(kEth, kAny4, 0, v4(192, 168, 1, 2), 10)},
       std::unexpected(EndpointRouteError{.kind = Kind::Ambiguous})},
      {"a second gateway at a worse metric is no tie",
       {kEth},
       {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 10), route(kEth, kAny4, 0, v4(192, 168, 1, 2), 11)},
       eth_path},
      {"a default route where default routes are disabled is ignored",
       {eth_no_default},
       {route(eth_no_default, kAny4, 0, v4(192, 168, 1, 1), 10)},
       std::unexpected(EndpointRouteError{.kind = Kind::NoRoute})},
      {"a disconnected interface is skipped",
       {eth_down, kWlan},
       {route(eth_down, v4(203, 0, 113, 10), 32, v4(192, 168, 1, 1), 0), route(kWlan, kAny4, 0, v4(10, 0, 0, 1), 0)},
       wifi_path},
      {"a withdrawn route is skipped",
       {kEth, kWlan},
       {withdrawn, route(kEth, kAny4, 0, v4(192, 168, 1, 1), 10)},
       eth_path},
      {"no route covering the endpoint",
       {kEth},
       {route(kEth, v4(192, 168, 1, 0), 24, kAny4, 0)},
       std::unexpected(EndpointRouteError{.kind = Kind::NoRoute})},
      {"an on-link route has no next hop",
       {kEth},
       {route(kEth, v4(203, 0, 113, 0), 24, kAny4, 5)},
       EndpointPath{kEthernet, v4(192, 168, 1, 20), kAny4}},
      {"a prefix longer than the family allows is inconsistent",
       {kEth},
       {route(kEth, v4(203, 0, 113, 10), 33, kAny4, 5)},
       std::unexpected(EndpointRouteError{.kind = Kind::Inconsistent})},
      {"a covering route without an interface index is inconsistent",
       {kEth},
       {ForwardRow{.luid = kEthernet, .if_index = 0, .destination = kAny4, .next_hop = v4(192, 168, 1, 1)}},
       std::unexpected(EndpointRouteError{.kind = Kind::Inconsistent})},
      {"a next hop of the other family is inconsistent",
       {kEth},
       {route(kEth, kAny4, 0, v6("fe80::1"), 5)},
       std::unexpected(EndpointRouteError{.kind = Kind::Inconsistent})},
  };
  for (const auto& c : cases) {
    // Each case gets its own helper, so no interface or route carries over from the one before.
    TableIpHelper ip;
    for (const auto& i : c.interfaces) ip.add(i);
    ip.routes = c.routes;
    EXPECT_EQ(resolve_endpoint_path(ip, kServer, kTunnel), c.expected) << c.name;
  }
}

// One healthy table is broken in one way at a time. Each failure is undone before the next, so the
// error can be traced to a single cause.
TEST(EndpointUnderlay, WindowsFailuresAndContradictionsAreNamed) {
  TableIpHelper ip;
  ip.add(kEth);
  ip.routes = {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 10)};

  // The status has to come through unchanged, along with the name of the Windows call that failed.
  ip.forward_table_error = 8;
  EXPECT_EQ(resolve_endpoint_path(ip, kServer, kTunnel),
            std::unexpected(EndpointRouteError{.kind = Kind::Os, .stage = "GetIpForwardTable2", .status = 8}));
  ip.forward_table_error.reset();

  ip.best_route_error = 1168;
  // The table and the interface still answer here, so the failure arises in the best-route step,
  // and its stage has to say so.
  const auto failed = resolve_endpoint_path(ip, kServer, kTunnel);
  ASSERT_FALSE(failed);
  EXPECT_EQ(endpoint_route_error_text(failed.error()), R"(Os { stage: "GetBestRoute2", status: 1168 })");
  ip.best_route_error.reset();

  // Windows answers a route the table does not hold.
  ip.best_route_override = route(kEth, kAny4, 0, v4(192, 168, 1, 9), 10);
  EXPECT_EQ(resolve_endpoint_path(ip, kServer, kTunnel),
            std::unexpected(EndpointRouteError{.kind = Kind::Inconsistent}));
  ip.best_route_override.reset();

  // The interface has no usable source address.
  ip.interfaces[kEthernet].source = kAny4;
  EXPECT_EQ(resolve_endpoint_path(ip, kServer, kTunnel),
            std::unexpected(EndpointRouteError{.kind = Kind::Inconsistent}));

  // This step comes last because nothing restores the interfaces. It also pins an order: the
  // interface has to be queried before the best route, since the helper's best-route lookup would
  // throw for a missing interface.
  ip.interfaces.clear();
  EXPECT_EQ(resolve_endpoint_path(ip, kServer, kTunnel),
            std::unexpected(EndpointRouteError{.kind = Kind::Os, .stage = "GetIpInterfaceEntry", .status = 1168}));
}

// Link-local addresses exist on every interface, so such an endpoint needs a scope id to say which
// one is meant. The cases cover which address and scope combinations are accepted.
TEST(EndpointUnderlay, Ipv6EndpointsOutsideTheHandledScopesAreRefused) {
  const Interface eth6{.luid = kEthernet, .if_index = 7, .metric = 25, .source = v6("2001:db8:1::20")};
  const Interface wlan6{.luid = kWifi, .if_index = 12, .metric = 5, .source = v6("fe80::5")};
  TableIpHelper ip;
  ip.add(eth6);
  ip.add(wlan6);
  // For fe80::9 the Ethernet route sums to 256 + 25 = 281 and the Wi-Fi route to 0 + 5 = 5. A
  // scope id of 7 has to choose Ethernet all the same. The default route goes through a link-local
  // gateway, which is accepted for a global endpoint.
  ip.routes = {route(eth6, kAny6, 0, v6("fe80::1"), 10), route(eth6, v6("fe80::"), 64, kAny6, 256),
               route(wlan6, v6("fe80::"), 64, kAny6, 0)};
  const auto unsupported = std::unexpected(EndpointRouteError{.kind = Kind::UnsupportedScope});
  const std::vector<std::pair<EndpointAddress, EndpointObservation>> cases{
      {{.address = v6("2001:db8::1"), .port = 51820}, EndpointPath{kEthernet, v6("2001:db8:1::20"), v6("fe80::1")}},
      {{.address = v6("fe80::9"), .port = 51820}, unsupported},   // link-local without a scope id
      {{.address = v6("fe80::9"), .port = 51820, .scope_id = 7},  // only interface 7 is considered,
       EndpointPath{kEthernet, v6("2001:db8:1::20"), kAny6}},     // though Wi-Fi ranks better
      {{.address = v6("fe80::9"), .port = 51820, .scope_id = 12}, EndpointPath{kWifi, v6("fe80::5"), kAny6}},
      {{.address = v6("fec0::9"), .port = 51820}, unsupported},                     // site-local
      {{.address = v6("ff02::1"), .port = 51820}, unsupported},                     // multicast
      {{.address = v6("2001:db8::1"), .port = 51820, .scope_id = 7}, unsupported},  // a scope id on a global address
  };
  for (const auto& [endpoint, expected] : cases)
    EXPECT_EQ(resolve_endpoint_path(ip, endpoint, kTunnel), expected) << endpoint_address_text(endpoint);

  // Here the endpoint itself is an ordinary global address, so the refusal has to come from
  // checking the next hop.
  ip.routes = {route(eth6, kAny6, 0, v6("fec0::1"), 10)};  // a site-local gateway
  EXPECT_EQ(resolve_endpoint_path(ip, {.address = v6("2001:db8::1"), .port = 1}, kTunnel), unsupported);
}

// A scope id is written after a percent sign inside the brackets, and nothing is added when none
// was given.
TEST(EndpointUnderlay, EndpointsReadAsSocketAddresses) {
  EXPECT_EQ(endpoint_address_text(kServer), "203.0.113.10:51820");
  EXPECT_EQ(endpoint_address_text({.address = v6("2001:db8::1"), .port = 443}), "[2001:db8::1]:443");
  EXPECT_EQ(endpoint_address_text({.address = v6("fe80::9"), .port = 443, .scope_id = 3}), "[fe80::9%3]:443");
  ipc::socket_addr::V6 wire{.port = 51820};
  wire.ip[0] = 0x20, wire.ip[1] = 0x01, wire.ip[2] = 0x0d, wire.ip[3] = 0xb8, wire.ip[15] = 1;
  // The extra parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(endpoint_address(wire), (EndpointAddress{.address = v6("2001:db8::1"), .port = 51820}));
}

// Writes the endpoints as IPv4 wire addresses. An IPv6 endpoint would make std::get throw, so
// callers pass IPv4 ones.
std::vector<ipc::WireGuardPeer> peers_at(std::vector<EndpointAddress> endpoints) {
  std::vector<ipc::WireGuardPeer> peers(endpoints.size());
  for (std::size_t i = 0; i < endpoints.size(); ++i)
    peers[i].endpoint = ipc::socket_addr::V4{std::get<Ipv4Address>(endpoints[i].address), endpoints[i].port};
  return peers;
}

// Walks one tracker through a first path, a loss, a return, a move and a move back. The flag has
// to rise at the move to another gateway and stay up from then on.
TEST(EndpointUnderlay, ARefreshRaisesChangedOnlyWhenAKnownPathMoves) {
  platform::host::testing::TempRoot root;
  const auto log_file = root.path() / "underlay.log";
  log::init({.file = log_file, .max_level = log::Level::Trace});

  TableIpHelper ip;
  ip.add(kEth);
  ip.add(kWlan);
  ip.routes = {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 10)};
  const EndpointAddress second{.address = v4(198, 51, 100, 7), .port = 51820};
  // The repeated endpoint makes three peers but two distinct endpoints, which is what the count of
  // log lines at the end relies on.
  const auto peers = peers_at({kServer, second, kServer});  // two peers share one endpoint
  // This call already looks the paths up, as the next checks find a known path without a refresh.
  // Later refreshes aren't given the helper again and still see its edited routes, so it has to
  // stay alive as long as the tracker.
  auto tracker = track_endpoint_paths(ip, peers, kTunnel);
  const auto first_path = EndpointPath{kEthernet, v4(192, 168, 1, 20), v4(192, 168, 1, 1)};
  ASSERT_NE(tracker.entry(kServer), nullptr);
  EXPECT_EQ(tracker.entry(kServer)->previous, first_path);
  EXPECT_FALSE(tracker.changed()) << "the first known path never counts as a move";

  ip.routes.clear();  // the path drops: kept, not a move
  refresh_endpoint_paths(tracker);
  EXPECT_EQ(tracker.entry(kServer)->current,
            EndpointObservation(std::unexpected(EndpointRouteError{.kind = Kind::NoRoute})));
  // The last known path survives the loss. Without it, the tracker couldn't tell a return to the
  // same gateway from a move to another one.
  EXPECT_EQ(tracker.entry(kServer)->previous, first_path);
  EXPECT_FALSE(tracker.changed());

  ip.routes = {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 10)};  // back as it was
  refresh_endpoint_paths(tracker);
  EXPECT_FALSE(tracker.changed());

  ip.routes = {route(kEth, kAny4, 0, v4(192, 168, 1, 254), 10)};  // another gateway
  refresh_endpoint_paths(tracker);
  EXPECT_TRUE(tracker.changed());
  // After a move the remembered path is the new one, and the other endpoint, which shares the
  // default route, moved with it.
  EXPECT_EQ(tracker.entry(second)->previous, (EndpointPath{kEthernet, v4(192, 168, 1, 20), v4(192, 168, 1, 254)}));

  ip.routes = {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 10)};
  refresh_endpoint_paths(tracker);
  EXPECT_TRUE(tracker.changed()) << "nothing in the tracker clears the flag";
  // Looking up an endpoint that belongs to no peer gives null, so callers have to check the
  // pointer before using it.
  EXPECT_EQ(tracker.entry({.address = v4(1, 1, 1, 1), .port = 1}), nullptr);

  (void)log::flush_sync();
  log::shutdown();
  std::ifstream in(log_file);
  std::vector<std::string> dropped;
  for (std::string line; std::getline(in, line);)
    if (line.find("path unavailable") != std::string::npos) dropped.push_back(line);
  // ASSERT is needed because the lines are indexed right after. A line for each peer would give
  // three here, and the later refreshes must add none, since the path is available again.
  ASSERT_EQ(dropped.size(), 2u);  // one per endpoint, once
  // Either endpoint may be reported first, so both lines are searched instead of fixing an order.
  const bool server_line =
      dropped[0].find("[VPN Host] Endpoint 203.0.113.10:51820 path unavailable: NoRoute") != std::string::npos ||
      dropped[1].find("[VPN Host] Endpoint 203.0.113.10:51820 path unavailable: NoRoute") != std::string::npos;
  EXPECT_TRUE(server_line) << dropped[0] << "\n" << dropped[1];
}

// The constructor by itself creates the entries and asks for no paths, although the helper could
// answer. Until a refresh runs, the current value is an error and no previous path exists;
// track_endpoint_paths in the test above returned a tracker with both filled in.
TEST(EndpointUnderlay, ATrackerBuiltWithoutARefreshKnowsNothingYet) {
  TableIpHelper ip;
  ip.add(kEth);
  ip.routes = {route(kEth, kAny4, 0, v4(192, 168, 1, 1), 10)};
  const auto peers = peers_at({kServer});
  EndpointPathTracker tracker(ip, peers, kTunnel);
  ASSERT_NE(tracker.entry(kServer), nullptr);
  EXPECT_FALSE(tracker.entry(kServer)->current.has_value());
  EXPECT_FALSE(tracker.entry(kServer)->previous.has_value());
  EXPECT_EQ(tracker.excluded_luid(), kTunnel);
}

}  // namespace
}  // namespace vexa::service::vpn_service::utilities
