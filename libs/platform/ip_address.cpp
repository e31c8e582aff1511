#include "libs/platform/ip_address.h"

#include <fmt/core.h>

namespace vexa::platform {
namespace {

std::string ipv4_text(const std::uint8_t* bytes) {
  return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::string ipv6_text(const Ipv6Address& bytes) {
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i)
    groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);

  // IPv4-mapped: ::ffff:a.b.c.d
  const bool mapped =
      groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 && groups[5] == 0xffff;
  if (mapped) return "::ffff:" + ipv4_text(bytes.data() + 12);

  // The longest run of at least two zero groups; the first one on a tie.
  std::size_t best_start = groups.size();
  std::size_t best_length = 0;
  for (std::size_t i = 0; i < groups.size();) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < groups.size() && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  if (best_length < 2) best_start = groups.size();

  std::string text;
  for (std::size_t i = 0; i < groups.size();) {
    if (i == best_start) {
      text += "::";
      i += best_length;
      continue;
    }
    if (!text.empty() && !text.ends_with(':')) text += ':';
    text += fmt::format("{:x}", groups[i]);
    ++i;
  }
  return text;
}

}  // namespace

std::string ip_address_text(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return ipv4_text(v4->data());
  return ipv6_text(std::get<Ipv6Address>(address));
}

}  // namespace vexa::platform
