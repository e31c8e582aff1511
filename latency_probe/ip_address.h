// Strict IP address text parsing for the latency probe's --target.
//
// IPv4 is dotted-decimal with exactly four parts, each 0 to 255 without leading zeros. IPv6 is the
// textual form with "::" compression and an optional embedded IPv4 address in the last 32 bits.
// Host names, ports and zone/scope suffixes are refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace vexa::latency_probe {

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;  // network byte order
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

[[nodiscard]] std::optional<Ipv4Address> parse_ipv4_address(std::string_view text);
[[nodiscard]] std::optional<Ipv6Address> parse_ipv6_address(std::string_view text);
// Tried as IPv4 first, then as IPv6.
[[nodiscard]] std::optional<IpAddress> parse_ip_address(std::string_view text);

[[nodiscard]] inline bool is_ipv6(const IpAddress& address) { return std::holds_alternative<Ipv6Address>(address); }

}  // namespace vexa::latency_probe
