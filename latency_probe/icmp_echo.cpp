#include "latency_probe/icmp_echo.h"

#include <fmt/format.h>

namespace vexa::latency_probe {
namespace {

std::uint16_t read_be16(std::span<const std::uint8_t> data, std::size_t offset) {
  return static_cast<std::uint16_t>(data[offset] << 8 | data[offset + 1]);
}

void write_be16(std::span<std::uint8_t> data, std::size_t offset, std::uint16_t value) {
  data[offset] = static_cast<std::uint8_t>(value >> 8);
  data[offset + 1] = static_cast<std::uint8_t>(value & 0xff);
}

constexpr std::size_t kMinIpv4HeaderSize = 20;
constexpr std::size_t kIcmpHeaderSize = 8;

}  // namespace

std::uint16_t internet_checksum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < data.size(); i += 2) sum += read_be16(data, i);
  if (i < data.size()) sum += static_cast<std::uint32_t>(data[i]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kEchoRequestSize> build_echo_request(IcmpFamily family, std::uint16_t identifier,
                                                              std::uint16_t sequence) {
  std::array<std::uint8_t, kEchoRequestSize> packet{};
  packet[0] = family == IcmpFamily::V4 ? kIcmpEchoRequest : kIcmpv6EchoRequest;
  write_be16(packet, 4, identifier);
  write_be16(packet, 6, sequence);
  write_be16(packet, 14, sequence);  // low two bytes of the 64-bit big-endian payload
  if (family == IcmpFamily::V4) write_be16(packet, 2, internet_checksum(packet));
  return packet;
}

std::optional<std::string> check_echo_reply(IcmpFamily family, std::span<const std::uint8_t> datagram,
                                            std::uint16_t identifier) {
  if (family == IcmpFamily::V4) {
    if (datagram.size() < kMinIpv4HeaderSize) {
      return fmt::format("response too short ({} bytes)", datagram.size());
    }
    const std::size_t header_size = static_cast<std::size_t>(datagram[0] & 0x0f) * 4;
    if (datagram.size() < header_size + kIcmpHeaderSize) {
      return fmt::format("response too short for ICMP header ({} bytes)", datagram.size());
    }
    const std::uint8_t type = datagram[header_size];
    if (type != kIcmpEchoReply) {
      return fmt::format("unexpected ICMP type {} (expected Echo Reply type 0)", type);
    }
    const std::uint16_t got = read_be16(datagram, header_size + 4);
    if (got != identifier) {
      return fmt::format("identifier mismatch (expected {}, got {})", identifier, got);
    }
    return std::nullopt;
  }

  if (datagram.size() >= kIcmpHeaderSize && datagram[0] == kIcmpv6EchoReply) {
    const std::uint16_t got = read_be16(datagram, 4);
    if (got != identifier) {
      return fmt::format("identifier mismatch (expected {}, got {})", identifier, got);
    }
    return std::nullopt;
  }
  return fmt::format("unexpected ICMPv6 response (type={})", datagram.empty() ? 0 : static_cast<unsigned>(datagram[0]));
}

}  // namespace vexa::latency_probe
