#include "common/optimizer/reserved_ranges.h"

#include <array>
#include <cstdint>
#include <utility>
#include <variant>

namespace vexa::optimizer {
namespace {

struct V4Range {
  std::uint32_t first;
  std::uint32_t last;
};

V4Range v4_range(std::uint32_t address, std::uint8_t prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : (prefix >= 32 ? 0xFFFFFFFFu : 0xFFFFFFFFu << (32 - prefix));
  return {address & mask, (address & mask) | ~mask};
}

bool contains(const V4Range& r, std::uint32_t a) { return r.first <= a && a <= r.last; }

using V6 = std::array<std::uint8_t, 16>;

// Whether `a` lies in the network (`network`, `prefix`).
bool v6_contains(const V6& network, std::uint8_t prefix, const V6& a) {
  for (std::size_t bit = 0; bit < prefix && bit < 128; ++bit) {
    const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    if ((network[bit / 8] & m) != (a[bit / 8] & m)) return false;
  }
  return true;
}

}  // namespace

bool overlaps_reserved_ranges(const ipc::IpNetwork& network) {
  if (const auto* v4 = std::get_if<ipc::ip::V4>(&network.address)) {
    const auto& o = v4->octets;
    const std::uint32_t address =
        std::uint32_t{o[0]} << 24 | std::uint32_t{o[1]} << 16 | std::uint32_t{o[2]} << 8 | o[3];
    const V4Range self = v4_range(address, network.prefix_length);
    constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 4> kReserved{
        {{0x00000000, 8}, {0x7F000000, 8}, {0xE0000000, 4}, {0xF0000000, 4}}};
    for (const auto& [a, p] : kReserved) {
      const V4Range r = v4_range(a, p);
      if (contains(self, r.first) || contains(r, self.first)) return true;
    }
    return false;
  }
  const auto& a = std::get<ipc::ip::V6>(network.address).octets;
  const std::uint8_t prefix = network.prefix_length;
  if (prefix == 0) return true;
  V6 unspecified{};
  V6 loopback{};
  loopback[15] = 1;
  V6 mapped{};
  mapped[10] = 0xFF;
  mapped[11] = 0xFF;
  V6 multicast{};
  multicast[0] = 0xFF;
  for (const auto& r : {unspecified, loopback, mapped, multicast})
    if (v6_contains(a, prefix, r)) return true;
  return v6_contains(mapped, 96, a) || v6_contains(multicast, 8, a);
}

}  // namespace vexa::optimizer
