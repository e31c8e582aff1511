// The VPN interface configuration record as the service stores it (`lastVpnConfig`): the current
// form and the two older forms it still reads, converted to the current one.

#include "common/ipc/vpn.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "libs/codec/record.h"

namespace vexa::ipc {
namespace {

using Bytes = std::vector<std::uint8_t>;

VpnInterfaceConfig base_config() {
  VpnInterfaceConfig c;
  c.private_key = WireGuardKey{};
  c.private_key->bytes.fill(3);
  c.addresses = {IpNetwork{ip::V4{{10, 0, 0, 2}}, 32}};
  c.listen_port = 51820;
  WireGuardPeer peer;
  peer.public_key.bytes.fill(9);
  peer.endpoint = socket_addr::V4{{198, 51, 100, 7}, 51820};
  peer.allowed_ips = {IpNetwork{ip::V4{}, 0}, IpNetwork{ip::V6{}, 0}};
  c.peers = {peer};
  c.dns_servers = {"10.64.0.1"};
  c.local_network_access = true;
  return c;
}

const std::vector<SplitTunnelRouteEntry> kRoutes = {{RouteType::Hostname, "api.example.invalid", true, true}};

PreDnsStoredVpnConfig pre_dns_value() {
  PreDnsStoredVpnConfig stored{.base = base_config()};
  stored.split_tunnel = PreDnsSplitTunnelConfig{
      true, SplitTunnelMode::Include, {SplitTunnelAppEntry{"game", "C:\\g.exe", true}}, kRoutes};
  stored.tcp_ack_frequency = 1;
  return stored;
}

LegacyStoredVpnConfig legacy_value() {
  LegacyStoredVpnConfig stored{.base = base_config()};
  stored.split_tunnel =
      LegacySplitTunnelConfig{true,
                              SplitTunnelMode::Exclude,
                              {LegacySplitTunnelAppEntry{"game", "C:\\g.exe", false, "icon", std::nullopt, 42, "x"}},
                              kRoutes};
  return stored;
}

TEST(StoredVpnConfig, CurrentFormReadsAsItIs) {
  VpnInterfaceConfig c = base_config();
  c.split_tunnel = SplitTunnelConfig{true, SplitTunnelMode::Include, SplitTunnelDnsMode::FollowAppRules, {}, kRoutes};
  c.tcp_ack_frequency = 2;
  EXPECT_EQ(decode_stored_vpn_config(codec::encode_to_vec(c)), c);
}

TEST(StoredVpnConfig, PreDnsFormGetsVpnOnlyDnsAndKeepsItsTcpAckByte) {
  auto got = decode_stored_vpn_config(codec::encode_to_vec(pre_dns_value()));
  ASSERT_TRUE(got.has_value());
  VpnInterfaceConfig want = base_config();
  want.split_tunnel = SplitTunnelConfig{true,
                                        SplitTunnelMode::Include,
                                        SplitTunnelDnsMode::VpnOnly,
                                        {SplitTunnelAppEntry{"game", "C:\\g.exe", true}},
                                        kRoutes};
  want.tcp_ack_frequency = 1;
  EXPECT_EQ(*got, want);
}

TEST(StoredVpnConfig, LegacyFormKeepsThreeAppFieldsAndHasNoTcpAckByte) {
  auto got = decode_stored_vpn_config(codec::encode_to_vec(legacy_value()));
  ASSERT_TRUE(got.has_value());
  VpnInterfaceConfig want = base_config();
  want.split_tunnel = SplitTunnelConfig{true,
                                        SplitTunnelMode::Exclude,
                                        SplitTunnelDnsMode::VpnOnly,
                                        {SplitTunnelAppEntry{"game", "C:\\g.exe", false}},
                                        kRoutes};
  EXPECT_EQ(*got, want);
  EXPECT_FALSE(got->tcp_ack_frequency.has_value());
}

// The older forms pinned byte by byte, so a layout mistake made alike in their writer and reader
// cannot pass. Fields 1 to 6 are empty: no key, no addresses, no port, no peers, no DNS, no LAN access.
TEST(StoredVpnConfig, OlderFormsReadFromTheirBytes) {
  const Bytes empty_head = {0, 0, 0, 0, 0, 0};
  struct Case {
    std::string_view name;
    Bytes tail;
    VpnInterfaceConfig want;
    bool extra_byte_fails = true;  // eight zero bytes are an empty current-form record
  };
  VpnInterfaceConfig pre_dns;
  pre_dns.split_tunnel = SplitTunnelConfig{true,
                                           SplitTunnelMode::Include,
                                           SplitTunnelDnsMode::VpnOnly,
                                           {SplitTunnelAppEntry{"a", "p", true}},
                                           {SplitTunnelRouteEntry{RouteType::Hostname, "h", true, false}}};
  pre_dns.tcp_ack_frequency = 3;
  VpnInterfaceConfig legacy;
  legacy.split_tunnel = SplitTunnelConfig{
      false, SplitTunnelMode::Exclude, SplitTunnelDnsMode::VpnOnly, {SplitTunnelAppEntry{"a", "p", false}}, {}};
  const Case cases[] = {
      // enabled, Include, one app (name, path, active), one route (Hostname, "h", active, not system),
      // then the TCP ACK byte 3.
      {"pre-DNS", {1, 1, 1, 1, 1, 'a', 1, 'p', 1, 1, 1, 1, 'h', 1, 0, 1, 3}, pre_dns},
      // disabled, Exclude, one legacy app (name, path, inactive, "i", absent, 300, "x"), no routes;
      // the record ends there.
      {"legacy", {1, 0, 0, 1, 1, 'a', 1, 'p', 0, 1, 1, 'i', 0, 1, 251, 44, 1, 1, 1, 'x', 0}, legacy},
      {"legacy without a split tunnel", {0}, VpnInterfaceConfig{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stored = empty_head;
    stored.insert(stored.end(), c.tail.begin(), c.tail.end());
    auto got = decode_stored_vpn_config(stored);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    if (!c.extra_byte_fails) continue;
    stored.push_back(0);
    EXPECT_FALSE(decode_stored_vpn_config(stored).has_value()) << "one extra byte fails every form";
  }
}

TEST(StoredVpnConfig, CurrentFormWithOneExtraByteIsAbsent) {
  VpnInterfaceConfig c = base_config();
  Bytes stored = codec::encode_to_vec(c);
  stored.push_back(0);
  EXPECT_FALSE(decode_stored_vpn_config(stored).has_value());
}

TEST(StoredVpnConfig, UnreadableOrOversizedValuesAreAbsent) {
  EXPECT_FALSE(decode_stored_vpn_config({}).has_value());
  EXPECT_FALSE(decode_stored_vpn_config(Bytes{2}).has_value());
  // A value over 1 MiB is refused before any attempt.
  VpnInterfaceConfig big = base_config();
  big.dns_servers = {std::string(1'048'576, 'x')};
  EXPECT_FALSE(decode_stored_vpn_config(codec::encode_to_vec(big)).has_value());
}

TEST(StoredVpnConfig, SplitTunnelEncodingPinsItsLayout) {
  const SplitTunnelConfig st{true,
                             SplitTunnelMode::Include,
                             SplitTunnelDnsMode::VpnOnly,
                             {SplitTunnelAppEntry{"a", "p", true}},
                             {SplitTunnelRouteEntry{RouteType::IpAddress, "1.1.1.1", true, false}}};
  const Bytes want = {1, 1, 0, 1, 1, 'a', 1, 'p', 1, 1, 0, 7, '1', '.', '1', '.', '1', '.', '1', 1, 0};
  EXPECT_EQ(codec::encode_to_vec(st), want);
  EXPECT_EQ(codec::encode_to_vec(std::optional<SplitTunnelConfig>{}), Bytes{0});
}

TEST(VpnRecords, Ipv6NetworkOfPrefix128Reads) {
  const IpNetwork n{ip::V6{{0x20, 0x01, 0x0d, 0xb8}}, 128};
  auto got = codec::decode_message<IpNetwork>(codec::encode_to_vec(n), codec::ChargeSchedule::service(), "trailing");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, n);
}

// Address bytes cost nothing beyond their tag: a network is tag 4 + prefix 1, an endpoint tag 4 + port 2.
TEST(VpnRecords, AddressBytesAreNotChargedToTheBudget) {
  struct Case {
    const char* name;
    Bytes encoded;
    std::uint64_t charge;
  };
  const Case cases[] = {
      {"v4 network", codec::encode_to_vec(IpNetwork{ip::V4{{10, 0, 0, 1}}, 32}), 5},
      {"v6 network", codec::encode_to_vec(IpNetwork{ip::V6{{0x20, 0x01}}, 64}), 5},
      {"v4 endpoint", codec::encode_to_vec(SocketAddr{socket_addr::V4{{1, 2, 3, 4}, 51820}}), 6},
      {"v6 endpoint", codec::encode_to_vec(SocketAddr{socket_addr::V6{{0xfe, 0x80}, 443}}), 6},
  };
  for (const auto& c : cases) {
    codec::Decoder d(c.encoded, codec::ChargeSchedule::service());
    if (std::string_view(c.name).ends_with("network")) {
      IpNetwork n;
      ASSERT_TRUE(read(d, n).has_value()) << c.name;
    } else {
      SocketAddr a;
      ASSERT_TRUE(codec::read(d, a).has_value()) << c.name;
    }
    EXPECT_EQ(d.remaining(), 0u) << c.name;
    EXPECT_EQ(d.charged(), c.charge) << c.name;
  }
}

TEST(VpnRecords, TruncatedAddressIsAnUnexpectedEnd) {
  const Bytes truncated = {1, 0x20, 0x01, 0x0d};  // an IPv6 tag and 3 of its 16 bytes
  auto got = codec::decode_message<IpAddr>(truncated, codec::ChargeSchedule::service(), "trailing");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), codec::DecodeError::unexpected_end(13));
}

}  // namespace
}  // namespace vexa::ipc
