/*
 * Checks the ICMP packet code byte by byte. Requests are compared with their expected bytes, and
 * hand-made datagrams go to the reply check, which returns no value for an accepted reply and
 * otherwise the reason as text. The IPv4 datagrams carry an IP header before the ICMP part, while
 * the IPv6 ones start at the ICMP type. The tables expect identifier 0x1234, which the messages
 * print as 4660.
 */
#include "latency_probe/icmp_echo.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexa::latency_probe {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(IcmpEcho, BuildsTheSixteenByteRequests) {
  // The words 0800 + 1234 + 0102 + 0102 sum to 1c38, whose complement is the checksum e3c7. The
  // sequence number goes in twice: in the header and in the last two payload bytes.
  const auto v4 = build_echo_request(IcmpFamily::V4, 0x1234, 0x0102);
  EXPECT_EQ(Bytes(v4.begin(), v4.end()), (Bytes{0x08, 0x00, 0xe3, 0xc7, 0x12, 0x34, 0x01, 0x02,  //
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}));
  EXPECT_EQ(internet_checksum(v4), 0) << "a packet with its checksum sums to zero";

  // The ICMPv6 checksum stays zero here: its sum also covers a pseudo-header with the IP
  // addresses, which are no argument of this call.
  const auto v6 = build_echo_request(IcmpFamily::V6, 0xbeef, 0);
  EXPECT_EQ(Bytes(v6.begin(), v6.end()), (Bytes{0x80, 0x00, 0x00, 0x00, 0xbe, 0xef, 0x00, 0x00,  //
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(IcmpEcho, ChecksumFoldsCarriesAndComplements) {
  // No words sum to 0, and the complement of 0 is ffff.
  EXPECT_EQ(internet_checksum(Bytes{}), 0xffff);
  EXPECT_EQ(internet_checksum(Bytes{0xff, 0xff, 0x00, 0x01}), 0xfffe);  // 0xffff + 1 folds to 1
  // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2 after folding.
  EXPECT_EQ(internet_checksum(Bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}),
            static_cast<std::uint16_t>(~0xddf2));
}

// An IPv4 datagram: 20-byte header (IHL 5) unless `ihl` says otherwise, then the ICMP bytes.
Bytes ipv4_datagram(Bytes icmp, std::uint8_t ihl = 5) {
  // IHL counts 32-bit words: 7 gives a 28-byte header, so seven ICMP bytes after it make the 35
  // bytes named in the table below.
  Bytes out(static_cast<std::size_t>(ihl) * 4, 0);
  out[0] = static_cast<std::uint8_t>(0x40 | ihl);
  out.insert(out.end(), icmp.begin(), icmp.end());
  return out;
}

TEST(IcmpEcho, JudgesIpv4Datagrams) {
  // Checksum ffff does not match these bytes, yet the reply is accepted: the type and the
  // identifier decide.
  const Bytes reply = {0x00, 0x00, 0xff, 0xff, 0x12, 0x34, 0x00, 0x09};
  struct Case {
    const char* name;
    Bytes datagram;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"echo reply with our identifier", ipv4_datagram(reply), std::nullopt},
      {"options in the header", ipv4_datagram(reply, 6), std::nullopt},
      {"empty", {}, "response too short (0 bytes)"},
      {"19 bytes", Bytes(19, 0x45), "response too short (19 bytes)"},
      {"header only", ipv4_datagram({}), "response too short for ICMP header (20 bytes)"},
      {"header with options and short ICMP", ipv4_datagram({0, 0, 0, 0, 0, 0, 0}, 7),
       "response too short for ICMP header (35 bytes)"},
      {"our own echo request", ipv4_datagram({0x08, 0, 0, 0, 0x12, 0x34, 0, 0}),
       "unexpected ICMP type 8 (expected Echo Reply type 0)"},
      {"destination unreachable", ipv4_datagram({0x03, 0x03, 0, 0, 0, 0, 0, 0}),
       "unexpected ICMP type 3 (expected Echo Reply type 0)"},
      {"another program's reply", ipv4_datagram({0x00, 0, 0, 0, 0x43, 0x21, 0, 0}),
       "identifier mismatch (expected 4660, got 17185)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_echo_reply(IcmpFamily::V4, c.datagram, 0x1234), c.want);
  }
}

TEST(IcmpEcho, JudgesIpv6Datagrams) {
  struct Case {
    const char* name;
    Bytes datagram;
    std::optional<std::string> want;
  };
  // With no IP header in front, the type is byte 0 and the identifier bytes 4 and 5. A reply of
  // seven bytes is reported by its type, and an empty datagram as type 0.
  const Case cases[] = {
      {"echo reply with our identifier", {129, 0, 0xab, 0xcd, 0x12, 0x34, 0, 3}, std::nullopt},
      {"another program's reply", {129, 0, 0, 0, 0x00, 0x01, 0, 0}, "identifier mismatch (expected 4660, got 1)"},
      {"short echo reply", {129, 0, 0, 0, 0x12, 0x34, 0}, "unexpected ICMPv6 response (type=129)"},
      {"destination unreachable", {1, 4, 0, 0, 0, 0, 0, 0}, "unexpected ICMPv6 response (type=1)"},
      {"empty", {}, "unexpected ICMPv6 response (type=0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_echo_reply(IcmpFamily::V6, c.datagram, 0x1234), c.want);
  }
}

}  // namespace
}  // namespace vexa::latency_probe
