#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/networks.h"

#include <algorithm>
#include <random>
#include <span>

#include <gtest/gtest.h>

#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/callout_filter.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/executable_detection.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/split_tunnel.h"
#include "service/vexa-service/tests/latency_fake_tcp_table.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

using ipc::RouteType;
using optimizer::RouteError;

IpNetwork net(std::string_view text) {
  ipc::SplitTunnelRouteEntry e{RouteType::Network, std::string(text), true, false};
  const auto slash = text.find('/');
  auto address = platform::parse_ip_address(text.substr(0, slash));
  EXPECT_TRUE(address) << text;
  return IpNetwork{to_ipc_address(*address), static_cast<std::uint8_t>(std::stoi(std::string(text.substr(slash + 1))))};
}

std::vector<std::string> texts(const std::vector<IpNetwork>& networks) {
  std::vector<std::string> out;
  for (const auto& n : networks) out.push_back(ip_network_text(n));
  return out;
}

ipc::SplitTunnelConfig with_routes(std::vector<ipc::SplitTunnelRouteEntry> routes) {
  ipc::SplitTunnelConfig c;
  c.enabled = true;
  c.routes = std::move(routes);
  return c;
}

AnswerMap answers(std::string host, std::string address) {
  AnswerMap m;
  m[host] = CachedAnswer{{*platform::parse_ip_address(address)}, {}};
  return m;
}

TEST(SplitTunnelNetworks, SubtractingKeepsTheLargestAlignedBlocksInOrder) {
  struct Case {
    std::string_view name;
    std::string_view network;
    std::vector<std::string_view> excluded;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"everything but 10/8",
       "0.0.0.0/0",
       {"10.0.0.0/8"},
       {"0.0.0.0/5", "8.0.0.0/7", "11.0.0.0/8", "12.0.0.0/6", "16.0.0.0/4", "32.0.0.0/3", "64.0.0.0/2", "128.0.0.0/1"}},
      {"covered entirely", "10.0.0.0/8", {"0.0.0.0/0"}, {}},
      {"nothing excluded", "10.0.0.0/8", {}, {"10.0.0.0/8"}},
      {"a half and a host",
       "192.168.1.0/24",
       {"192.168.1.128/25", "192.168.1.5/32"},
       {"192.168.1.0/30", "192.168.1.4/32", "192.168.1.6/31", "192.168.1.8/29", "192.168.1.16/28", "192.168.1.32/27",
        "192.168.1.64/26"}},
      {"untouched keeps its host bits", "10.1.2.3/8", {"11.0.0.0/8"}, {"10.1.2.3/8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IpNetwork> excluded;
    for (auto e : c.excluded) excluded.push_back(net(e));
    EXPECT_EQ(texts(subtract_networks(net(c.network), excluded)), c.want);
  }
}

TEST(SplitTunnelNetworks, ChangedNetworksAreWhatOneSideCoversAndTheOtherLacks) {
  const auto net_entry = [](std::string v) {
    return ipc::SplitTunnelRouteEntry{RouteType::Network, std::move(v), true, false};
  };
  const auto host_entry = [](std::string v) {
    return ipc::SplitTunnelRouteEntry{RouteType::Hostname, std::move(v), true, false};
  };
  struct Case {
    std::string_view name;
    ipc::SplitTunnelConfig before;
    ipc::SplitTunnelConfig after;
    AnswerMap old_answers;
    AnswerMap new_answers;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a narrower network",
       with_routes({net_entry("10.0.0.0/8")}),
       with_routes({net_entry("10.0.0.0/9")}),
       {},
       {},
       {"10.128.0.0/9"}},
      {"a removed host name",
       with_routes({host_entry("game.example")}),
       with_routes({}),
       answers("game.example", "1.2.3.4"),
       {},
       {"1.2.3.4/32"}},
      {"a kept host name that moved",
       with_routes({host_entry("game.example")}),
       with_routes({host_entry("game.example")}),
       answers("game.example", "1.2.3.4"),
       answers("game.example", "5.6.7.8"),
       {}},
      {"two halves join",
       with_routes({net_entry("192.168.1.0/25")}),
       with_routes({net_entry("192.168.1.128/25")}),
       {},
       {},
       {"192.168.1.0/24"}},
      {"IPv6 plays no part", with_routes({net_entry("2001:db8::/32")}), with_routes({}), {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(changed_networks(&c.before, c.after, c.old_answers, c.new_answers)), c.want);
  }
  EXPECT_TRUE(changed_networks(nullptr, with_routes({net_entry("10.0.0.0/8")}), {}, {}).empty());
}

// The sweep over merged ranges gives what subtracting each side from the other and merging the
// pieces gives.
TEST(SplitTunnelNetworks, SymmetricDifferenceMatchesSubtractThenMerge) {
  std::mt19937 random(7);
  auto some_networks = [&] {
    std::vector<IpNetwork> out;
    const int n = static_cast<int>(random() % 12);
    for (int i = 0; i < n; ++i) {
      const auto prefix = static_cast<std::uint8_t>(20 + random() % 13);
      const std::uint32_t address = (0x0A000000u | (random() & 0x0003FFFFu)) & (0xFFFFFFFFu << (32 - prefix));
      out.push_back(ipv4_network(address, prefix));
    }
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    const auto a = some_networks();
    const auto b = some_networks();
    std::vector<IpNetwork> pieces;
    for (const auto& n : a)
      for (const auto& p : subtract_networks(n, b)) pieces.push_back(p);
    for (const auto& n : b)
      for (const auto& p : subtract_networks(n, a)) pieces.push_back(p);
    const auto want = merge_ipv4_networks(pieces);
    const auto got = ipv4_ranges_to_networks(ipv4_symmetric_difference(merged_ipv4_ranges(a), merged_ipv4_ranges(b)));
    ASSERT_EQ(texts(got), texts(want)) << "round " << round;
  }
}

// The merge and the cut of long lists against the plain algorithms: a comparison sort of the
// ranges, and a block widened one bit at a time.
TEST(SplitTunnelNetworks, LongListsMergeAndCutAsThePlainAlgorithmsDo) {
  const auto plain_merge = [](std::span<const IpNetwork> networks) {
    std::vector<Ipv4Range> ranges;
    for (const auto& n : networks) ranges.push_back(ipv4_range(n));
    std::ranges::stable_sort(ranges, [](const Ipv4Range& a, const Ipv4Range& b) { return a.first < b.first; });
    std::vector<Ipv4Range> joined;
    for (const auto& r : ranges) {
      if (!joined.empty() && (joined.back().last == 0xFFFFFFFFu || r.first <= joined.back().last + 1))
        joined.back().last = std::max(joined.back().last, r.last);
      else
        joined.push_back(r);
    }
    return joined;
  };
  const auto plain_cut = [](std::span<const Ipv4Range> ranges) {
    std::vector<IpNetwork> out;
    for (const auto& r : ranges) {
      std::uint64_t start = r.first;
      while (start <= r.last) {
        std::uint8_t prefix = 32;
        while (prefix > 0) {
          const std::uint64_t size = std::uint64_t{1} << (32 - (prefix - 1));
          if (start % size != 0 || start + size - 1 > r.last) break;
          --prefix;
        }
        out.push_back(ipv4_network(static_cast<std::uint32_t>(start), prefix));
        start += std::uint64_t{1} << (32 - prefix);
      }
    }
    return out;
  };
  const auto as_pairs = [](std::span<const Ipv4Range> ranges) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& r : ranges) out.emplace_back(r.first, r.last);
    return out;
  };
  struct Case {
    std::string_view name;
    int count;
    std::uint32_t base, spread;  // addresses base | (random & spread)
    int shortest_prefix;
  };
  const Case cases[] = {
      {"just below the long-list size", 255, 0x0A000000u, 0x0003FFFFu, 20},
      {"at the long-list size", 256, 0x0A000000u, 0x0003FFFFu, 20},
      {"thousands, dense", 4000, 0x0B000000u, 0x00FFFFFFu, 16},
      {"thousands, over every address", 3000, 0x00000000u, 0xFFFFFFFFu, 1},
      {"many sharing a first address", 1000, 0x0A000000u, 0x00000F00u, 24},
  };
  std::mt19937 random(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    for (int round = 0; round < 5; ++round) {
      std::vector<IpNetwork> networks;
      for (int i = 0; i < c.count; ++i) {
        const auto prefix = static_cast<std::uint8_t>(c.shortest_prefix + random() % (33 - c.shortest_prefix));
        const std::uint32_t address = (c.base | (random() & c.spread)) & ipv4_prefix_mask(prefix);
        networks.push_back(ipv4_network(address, prefix));
      }
      if (round == 0) {
        networks.push_back(ipv4_network(0xFFFFFFFFu, 32));
        networks.push_back(ipv4_network(0, 32));
      }
      const auto merged = merged_ipv4_ranges(networks);
      const auto want = plain_merge(networks);
      ASSERT_EQ(as_pairs(merged), as_pairs(want)) << "round " << round;
      ASSERT_EQ(texts(ipv4_ranges_to_networks(merged)), texts(plain_cut(want))) << "round " << round;
    }
  }
  // The whole address space is one /0, its last two addresses one /31.
  const Ipv4Range everything[] = {{0, 0xFFFFFFFFu}};
  EXPECT_EQ(texts(ipv4_ranges_to_networks(everything)), std::vector<std::string>{"0.0.0.0/0"});
  const Ipv4Range tail[] = {
      {0xFFFFFFFEu, 0xFFFFFFFFu},
  };
  EXPECT_EQ(texts(ipv4_ranges_to_networks(tail)), std::vector<std::string>{"255.255.255.254/31"});
}

TEST(SplitTunnelNetworks, StaticEntriesAreValidated) {
  struct Case {
    RouteType type;
    std::string_view text;
    std::optional<RouteError> want;  // none: accepted
    std::string_view network = {};
  };
  using K = RouteError::Kind;
  const Case cases[] = {
      {RouteType::Network, "10.1.2.3/8", RouteError{K::HostBitsSet}},
      {RouteType::Network, "10.0.0.0/7", RouteError{K::PrefixTooBroad, 7, 8}},
      {RouteType::Network, "2000::/15", RouteError{K::PrefixTooBroad, 15, 16}},
      {RouteType::IpAddress, "127.0.0.1", RouteError{K::ReservedOverlap}},
      {RouteType::Network, "224.0.0.0/24", RouteError{K::ReservedOverlap}},
      {RouteType::Network, "0.0.0.0/8", RouteError{K::ReservedOverlap}},
      {RouteType::IpAddress, "::ffff:1.2.3.4", RouteError{K::ReservedOverlap}},
      {RouteType::IpAddress, "game.example", RouteError{K::InvalidAddress}},
      {RouteType::Network, "10.0.0.0", RouteError{K::InvalidAddress}},
      {RouteType::Network, "10.0.0.0/33", RouteError{K::InvalidAddress}},
      {RouteType::Network, "  10.0.0.0/8  ", std::nullopt, "10.0.0.0/8"},
      {RouteType::IpAddress, "198.51.100.20", std::nullopt, "198.51.100.20/32"},
      {RouteType::IpAddress, "2001:db8::1", std::nullopt, "2001:db8::1/128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_static_route({c.type, std::string(c.text), true, false});
    if (c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.want);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(ip_network_text(*got), c.network);
    }
  }
}

TEST(SplitTunnelNetworks, AddressTextsParseOnlyInTheirStandardForms) {
  EXPECT_EQ(platform::parse_ip_address("1.2.3.4"), (platform::IpAddress{platform::Ipv4Address{1, 2, 3, 4}}));
  EXPECT_EQ(platform::ip_address_text(*platform::parse_ip_address("2001:DB8::1")), "2001:db8::1");
  EXPECT_EQ(platform::ip_address_text(*platform::parse_ip_address("::ffff:10.0.0.1")), "::ffff:10.0.0.1");
  EXPECT_EQ(platform::ip_address_text(*platform::parse_ip_address("::")), "::");
  for (std::string_view bad :
       {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "256.1.1.1", "1::2::3", ":1::", "1.2.3.4 ", "g::1"})
    EXPECT_FALSE(platform::parse_ip_address(bad)) << bad;
}

TEST(SplitTunnelNetworks, ConnectionResetAddressAndPathTests) {
  EXPECT_TRUE(is_non_public_ipv4({172, 31, 255, 255}));
  EXPECT_FALSE(is_non_public_ipv4({172, 32, 0, 0}));
  EXPECT_TRUE(is_non_public_ipv4({239, 255, 255, 255}));
  EXPECT_FALSE(is_non_public_ipv4({240, 0, 0, 0}));
  const std::vector<std::string> games{"C:/Games/X"};
  EXPECT_TRUE(path_matches_any(R"(c:\games\x\bin\x.exe)", games));
  EXPECT_FALSE(path_matches_any(R"(c:\games\y.exe)", games));
  EXPECT_TRUE(path_matches_any(R"(c:\anything.exe)", std::vector<std::string>{""}));
  EXPECT_TRUE(is_service_path(R"(C:\Program Files\VEXA\vexa_service.exe)"));
  EXPECT_TRUE(is_service_path("/opt/vexa-service"));
  EXPECT_FALSE(is_service_path(R"(C:\Program Files\VEXA\VEXA.exe)"));
}

TEST(SplitTunnelNetworks, ProviderContextLayout) {
  const auto exclude = build_provider_context({192, 168, 1, 20}, {10, 8, 0, 2}, true, true);
  EXPECT_EQ(exclude, (platform::ByteBlob{192, 168, 1, 20, 10, 8, 0, 2, 1, 0, 0}));
  const auto include = build_provider_context({}, {10, 8, 0, 2}, false, true);
  ASSERT_EQ(include.size(), 115u);
  // The last pair: 224.0.0.0/4.
  EXPECT_EQ(platform::ByteBlob(include.end() - 8, include.end()),
            (platform::ByteBlob{0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00, 0xF0}));
  EXPECT_EQ(build_provider_context({}, {10, 8, 0, 2}, false, false).size(), 11u);
}

// On a machine whose connections come and go the table grows between the size query and the
// read: the reset reads it again at its new size and resets every row, the new ones too.
TEST(SplitTunnelNetworks, ResettingConnectionsReadsATableThatGrewAgain) {
  testing::FakeTcpTable table;
  table.set_rows({testing::connection(0, platform::Ipv4Address{1, 1, 1, 1}, 443)});
  table.grow_before_reads({testing::connection(0, platform::Ipv4Address{1, 1, 1, 2}, 443)}, 2);
  platform::host::testing::TempRoot root;
  platform::host::HostProcesses processes(root.path());
  const auto closed = close_all_tcp_connections(TcpResetRequest{}, table, processes);
  ASSERT_TRUE(closed.has_value()) << closed.error().code;
  EXPECT_EQ(table.reads(), 3);
  EXPECT_EQ(table.resets().size(), 3u);
}

TEST(SplitTunnelNetworks, LatencyProbeJoinsTheSpecialGameOnce) {
  const std::optional<std::string> probe = R"(C:\Program Files\VEXA\latency_probe.exe)";
  using Apps = std::vector<ipc::SplitTunnelAppEntry>;
  const ipc::SplitTunnelAppEntry game{"BDO", R"(D:\BDO\BlackDesert64.exe)", true};
  const ipc::SplitTunnelAppEntry other{"Other", R"(D:\Other\other.exe)", true};

  auto twice = add_latency_probe_for_special_game(Apps{game, other, game}, probe);
  ASSERT_EQ(twice.size(), 4u);
  EXPECT_EQ(twice.back().name, "Latency Probe");
  EXPECT_EQ(twice.back().full_path, *probe);

  const ipc::SplitTunnelAppEntry listed{"Probe", R"(c:\program files\vexa\LATENCY_PROBE.exe)", true};
  EXPECT_EQ(add_latency_probe_for_special_game(Apps{game, listed}, probe).size(), 2u);
  auto inactive = game;
  inactive.active = false;
  EXPECT_EQ(add_latency_probe_for_special_game(Apps{inactive, other}, probe).size(), 1u);
  EXPECT_EQ(add_latency_probe_for_special_game(Apps{game}, std::nullopt).size(), 1u);
}

}  // namespace
}  // namespace vexa::service::vpn_service::split_tunnel
