/*
 * Pins down which address texts the parsers accept and which bytes they yield, using tables of
 * text and expected result. A refused text gives no value rather than an error. The combined
 * parser is then checked for the address family it picks and for refusing host names.
 */
#include "latency_probe/ip_address.h"

#include <gtest/gtest.h>

namespace vexa::latency_probe {
namespace {

// Builds an address from at most eight groups, high byte first. Groups left out at the end stay
// zero, so v6({1}) is the address written "1::".
Ipv6Address v6(std::initializer_list<std::uint16_t> groups) {
  Ipv6Address out{};
  std::size_t i = 0;
  for (const auto g : groups) {
    out[i++] = static_cast<std::uint8_t>(g >> 8);
    out[i++] = static_cast<std::uint8_t>(g & 0xff);
  }
  return out;
}

TEST(IpAddress, ParsesStrictDottedDecimal) {
  // Refusals cover leading zeros, a wrong number of parts, an empty part and trailing text, so the
  // whole string has to match.
  const std::pair<std::string_view, std::optional<Ipv4Address>> cases[] = {
      {"0.0.0.0", Ipv4Address{0, 0, 0, 0}},
      {"255.255.255.255", Ipv4Address{255, 255, 255, 255}},
      {"127.0.0.1", Ipv4Address{127, 0, 0, 1}},
      {"256.0.0.1", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.00", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.0004", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_ipv4_address(text), want);
  }
}

TEST(IpAddress, ParsesIpv6TextForms) {
  const std::pair<std::string_view, std::optional<Ipv6Address>> cases[] = {
      {"::", v6({})},
      {"::1", v6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"1::", v6({1})},
      {"2001:db8::8a2e:370:7334", v6({0x2001, 0xdb8, 0, 0, 0, 0x8a2e, 0x370, 0x7334})},
      {"1:2:3:4:5:6:7:8", v6({1, 2, 3, 4, 5, 6, 7, 8})},
      {"ABCD:ef01::0000", v6({0xabcd, 0xef01})},
      {"1:2:3:4:5:6:7::", v6({1, 2, 3, 4, 5, 6, 7, 0})},
      {"::2:3:4:5:6:7:8", v6({0, 2, 3, 4, 5, 6, 7, 8})},
      {"::ffff:127.0.0.1", v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 1})},
      {"::1.2.3.4", v6({0, 0, 0, 0, 0, 0, 0x102, 0x304})},
      {"1:2:3:4:5:6:1.2.3.4", v6({1, 2, 3, 4, 5, 6, 0x102, 0x304})},
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
      {"1.2.3.4::", std::nullopt},
      {"1:2:3:4:5:6:7:8::", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"::1:2:3:4:5:6:7:8", std::nullopt},
      {"1::2::3", std::nullopt},
      {"12345::", std::nullopt},
      {":1::", std::nullopt},
      {"1:::2", std::nullopt},
      {"fe80::1%1", std::nullopt},
      {"[::1]", std::nullopt},
      {"::ffff:1.2.3.04", std::nullopt},
      {"g::", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_ipv6_address(text), want);
  }
}

TEST(IpAddress, TriesIpv4BeforeIpv6AndRefusesHostNames) {
  EXPECT_EQ(parse_ip_address("10.1.2.3"), IpAddress(Ipv4Address{10, 1, 2, 3}));
  EXPECT_EQ(parse_ip_address("::a"), IpAddress(v6({0, 0, 0, 0, 0, 0, 0, 0xa})));
  EXPECT_EQ(parse_ip_address("localhost"), std::nullopt);
  EXPECT_EQ(parse_ip_address("example.com"), std::nullopt);
}

}  // namespace
}  // namespace vexa::latency_probe
