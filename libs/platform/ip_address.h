#pragma once
// IP addresses as the Windows network interfaces carry them: the address bytes in network order,
// with the address family numbers of the Windows socket headers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vexa::platform {

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

enum class AddressFamily : std::uint16_t { Inet = 2, Inet6 = 23 };

[[nodiscard]] inline AddressFamily address_family(const IpAddress& address) {
  return std::holds_alternative<Ipv4Address>(address) ? AddressFamily::Inet : AddressFamily::Inet6;
}

// Dotted decimal ("203.0.113.7") or the standard IPv6 text ("2001:db8::1": lower case, the longest
// run of two or more zero groups compressed, the first of equal runs; "::ffff:1.2.3.4" for
// IPv4-mapped addresses).
[[nodiscard]] std::string ip_address_text(const IpAddress& address);

// The standard text forms: dotted decimal with four octets of at most three digits and no leading
// zero, or IPv6 groups with at most one "::" and an optional dotted IPv4 tail. Nothing for any
// other text (no zone index, no surrounding blanks).
[[nodiscard]] std::optional<IpAddress> parse_ip_address(std::string_view text);

}  // namespace vexa::platform
