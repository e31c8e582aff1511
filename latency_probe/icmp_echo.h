// ICMP and ICMPv6 echo: the 16-byte request the latency probe sends and the test of the one
// datagram it receives per attempt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vexa::latency_probe {

enum class IcmpFamily { V4, V6 };

inline constexpr std::size_t kEchoRequestSize = 16;
inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;
inline constexpr std::uint8_t kIcmpv6EchoRequest = 128;
inline constexpr std::uint8_t kIcmpv6EchoReply = 129;

// RFC 1071: the 16-bit big-endian words summed, carries folded back in, the result complemented.
[[nodiscard]] std::uint16_t internet_checksum(std::span<const std::uint8_t> data);

// Type, code 0, checksum (IPv4 only; the stack fills in the ICMPv6 one), identifier, sequence, and
// the sequence as a big-endian 64-bit payload. Multi-byte fields are big-endian.
[[nodiscard]] std::array<std::uint8_t, kEchoRequestSize> build_echo_request(IcmpFamily family, std::uint16_t identifier,
                                                                            std::uint16_t sequence);

// Judges one received datagram (IPv4: starting with the IP header; IPv6: with the ICMPv6 header).
// Returns nothing for a valid echo reply carrying `identifier`, otherwise the reason text that
// follows "ICMP ping attempt n/m: ". Code, checksum, sequence, payload and sender are not examined.
[[nodiscard]] std::optional<std::string> check_echo_reply(IcmpFamily family, std::span<const std::uint8_t> datagram,
                                                          std::uint16_t identifier);

}  // namespace vexa::latency_probe
