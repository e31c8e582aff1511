#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/networks.h"

#include "libs/runtime/panic.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/optimizer/reserved_ranges.h"
#include "libs/runtime/panic.h"
#include "libs/runtime/unicode_lower.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

using RouteError = optimizer::RouteError;

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool has_host_bits(const IpNetwork& n) {
  if (const auto* v4 = std::get_if<ipc::ip::V4>(&n.address))
    return (ipv4_value(v4->octets) & ~ipv4_prefix_mask(n.prefix_length)) != 0;
  const auto& a = std::get<ipc::ip::V6>(n.address).octets;
  for (std::size_t bit = n.prefix_length; bit < 128; ++bit)
    if (a[bit / 8] & (0x80 >> (bit % 8))) return true;
  return false;
}

std::string normalised(std::string_view path) {
  std::string out = unicode_lower(path);
  std::ranges::replace(out, '/', '\\');
  return out;
}

// Sorts ranges by their first address; ranges that start together in any order (merging them
// gives the same union either way). Many ranges are sorted by their address digits, 11 bits at a
// time, a digit that every range shares skipped.
void sort_by_first(std::vector<Ipv4Range>& ranges) {
  const std::size_t n = ranges.size();
  if (n < 256) {
    std::ranges::sort(ranges, [](const Ipv4Range& a, const Ipv4Range& b) { return a.first < b.first; });
    return;
  }
  constexpr int kShifts[] = {0, 11, 22};
  constexpr std::size_t kDigits = 2048;
  std::vector<std::uint32_t> counts(3 * kDigits, 0);
  for (const auto& r : ranges)
    for (std::size_t pass = 0; pass < 3; ++pass)
      ++counts[pass * kDigits + ((r.first >> kShifts[pass]) & (kDigits - 1))];
  std::vector<Ipv4Range> other(n);
  for (std::size_t pass = 0; pass < 3; ++pass) {
    std::uint32_t* c = &counts[pass * kDigits];
    if (std::find(c, c + kDigits, static_cast<std::uint32_t>(n)) != c + kDigits) continue;  // one digit for all
    std::uint32_t total = 0;
    for (std::size_t d = 0; d < kDigits; ++d) total += std::exchange(c[d], total);
    for (const auto& r : ranges) other[c[(r.first >> kShifts[pass]) & (kDigits - 1)]++] = r;
    ranges.swap(other);
  }
}

}  // namespace

bool IpNetworkLess::operator()(const IpNetwork& a, const IpNetwork& b) const {
  const auto pa = to_ip_address(a.address);
  const auto pb = to_ip_address(b.address);
  if (pa != pb) return pa < pb;
  return a.prefix_length < b.prefix_length;
}

platform::IpAddress to_ip_address(const ipc::IpAddr& address) {
  if (const auto* v4 = std::get_if<ipc::ip::V4>(&address)) return v4->octets;
  return std::get<ipc::ip::V6>(address).octets;
}

ipc::IpAddr to_ipc_address(const platform::IpAddress& address) {
  if (const auto* v4 = std::get_if<platform::Ipv4Address>(&address)) return ipc::ip::V4{*v4};
  return ipc::ip::V6{std::get<platform::Ipv6Address>(address)};
}

IpNetwork host_network(const platform::IpAddress& address) {
  return IpNetwork{to_ipc_address(address), static_cast<std::uint8_t>(address.index() == 0 ? 32 : 128)};
}

bool is_ipv4(const IpNetwork& network) { return std::holds_alternative<ipc::ip::V4>(network.address); }

std::string ip_network_text(const IpNetwork& network) {
  return fmt::format("{}/{}", platform::ip_address_text(to_ip_address(network.address)), network.prefix_length);
}

std::string ip_network_list_text(std::span<const IpNetwork> networks) {
  std::string out = "[";
  for (std::size_t i = 0; i < networks.size(); ++i) {
    if (i > 0) out += ", ";
    out += ip_network_text(networks[i]);
  }
  return out + "]";
}

std::expected<IpNetwork, RouteError> parse_static_route(const ipc::SplitTunnelRouteEntry& entry) {
  const std::string_view text = trim(entry.value);
  IpNetwork network;
  if (entry.route_type == ipc::RouteType::IpAddress) {
    auto a = platform::parse_ip_address(text);
    if (!a) return std::unexpected(RouteError{RouteError::Kind::InvalidAddress});
    network = host_network(*a);
  } else {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::unexpected(RouteError{RouteError::Kind::InvalidAddress});
    auto a = platform::parse_ip_address(text.substr(0, slash));
    const auto digits = text.substr(slash + 1);
    const unsigned max = a && a->index() == 0 ? 32 : 128;
    unsigned prefix = 0;
    bool ok = a.has_value() && !digits.empty() && digits.size() <= 3;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      prefix = prefix * 10 + static_cast<unsigned>(c - '0');
    }
    if (!ok || prefix > max || (digits.size() > 1 && digits.front() == '0'))
      return std::unexpected(RouteError{RouteError::Kind::InvalidAddress});
    network = IpNetwork{to_ipc_address(*a), static_cast<std::uint8_t>(prefix)};
    if (has_host_bits(network)) return std::unexpected(RouteError{RouteError::Kind::HostBitsSet});
    const std::uint8_t minimum = is_ipv4(network) ? 8 : 16;
    if (network.prefix_length < minimum)
      return std::unexpected(RouteError{RouteError::Kind::PrefixTooBroad, network.prefix_length, minimum});
  }
  if (optimizer::overlaps_reserved_ranges(network))
    return std::unexpected(RouteError{RouteError::Kind::ReservedOverlap});
  return network;
}

std::uint32_t ipv4_value(const platform::Ipv4Address& a) {
  return std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
}

platform::Ipv4Address ipv4_address(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

IpNetwork ipv4_network(std::uint32_t address, std::uint8_t prefix) {
  return IpNetwork{ipc::ip::V4{ipv4_address(address)}, prefix};
}

std::uint32_t ipv4_prefix_mask(std::uint8_t prefix) {
  return prefix == 0 ? 0 : (prefix >= 32 ? 0xFFFFFFFFu : 0xFFFFFFFFu << (32 - prefix));
}

Ipv4Range ipv4_range(const IpNetwork& network) {
  // Called for every network of a coverage: the address read without the variant's throwing access,
  // so that the whole conversion stays inline in the loops that call it.
  const auto* v4 = std::get_if<ipc::ip::V4>(&network.address);
  VEXA_ASSERT(v4 != nullptr);
  const std::uint32_t mask = ipv4_prefix_mask(network.prefix_length);
  const std::uint32_t first = ipv4_value(v4->octets) & mask;
  return {first, first | ~mask};
}

std::vector<IpNetwork> subtract_networks(const IpNetwork& network, std::span<const IpNetwork> excluded) {
  const Ipv4Range n = ipv4_range(network);
  bool inside = false;
  for (const auto& x : excluded) {
    const Ipv4Range r = ipv4_range(x);
    if (r.first <= n.first && n.last <= r.last) return {};
    inside = inside || (n.first <= r.first && r.last <= n.last);
  }
  if (!inside || network.prefix_length >= 32) return {network};
  const auto half = static_cast<std::uint8_t>(network.prefix_length + 1);
  auto out = subtract_networks(ipv4_network(n.first, half), excluded);
  auto upper = subtract_networks(ipv4_network(n.first | (1u << (32 - half)), half), excluded);
  out.insert(out.end(), upper.begin(), upper.end());
  return out;
}

std::vector<Ipv4Range> merged_ipv4_ranges(std::span<const IpNetwork> networks) {
  std::vector<Ipv4Range> ranges;
  ranges.reserve(networks.size());
  for (const auto& n : networks) ranges.push_back(ipv4_range(n));
  sort_by_first(ranges);
  // Joined in place: `kept` ranges stay at the front.
  std::size_t kept = 0;
  for (const auto& r : ranges) {
    // Touching ranges join too; nothing follows 255.255.255.255.
    if (kept > 0 && (ranges[kept - 1].last == 0xFFFFFFFFu || r.first <= ranges[kept - 1].last + 1))
      ranges[kept - 1].last = std::max(ranges[kept - 1].last, r.last);
    else
      ranges[kept++] = r;
  }
  ranges.resize(kept);
  return ranges;
}

std::vector<Ipv4Range> ipv4_symmetric_difference(std::span<const Ipv4Range> a, std::span<const Ipv4Range> b) {
  // Sweep over the boundaries: each range adds one at its start and removes one after its end;
  // an address is in the result while exactly one side covers it. 64-bit points hold "after the end".
  // Merged ranges give each side's boundaries in order already, so the sweep reads both sides'
  // boundaries in step: boundary 2k of a side is the start of its range k, 2k + 1 the point after it.
  struct Boundaries {
    std::span<const Ipv4Range> side;
    std::size_t next = 0;
    [[nodiscard]] bool done() const { return next == 2 * side.size(); }
    [[nodiscard]] std::uint64_t at() const {
      const auto& r = side[next / 2];
      return next % 2 == 0 ? std::uint64_t{r.first} : std::uint64_t{r.last} + 1;
    }
    [[nodiscard]] int delta() const { return next % 2 == 0 ? +1 : -1; }
  };
  Boundaries from_a{a}, from_b{b};
  std::vector<Ipv4Range> out;
  int depth = 0;
  std::uint64_t open_at = 0;
  while (!from_a.done() || !from_b.done()) {
    const std::uint64_t at =
        from_b.done() || (!from_a.done() && from_a.at() <= from_b.at()) ? from_a.at() : from_b.at();
    const int before = depth;
    for (auto* side : {&from_a, &from_b})
      for (; !side->done() && side->at() == at; ++side->next) depth += side->delta();
    if (before != 1 && depth == 1) open_at = at;
    if (before == 1 && depth != 1 && at > open_at) {
      const Ipv4Range r{static_cast<std::uint32_t>(open_at), static_cast<std::uint32_t>(at - 1)};
      if (!out.empty() && std::uint64_t{out.back().last} + 1 == r.first)
        out.back().last = r.last;
      else
        out.push_back(r);
    }
  }
  return out;
}

std::vector<IpNetwork> ipv4_ranges_to_networks(std::span<const Ipv4Range> ranges) {
  // The widest block at `start` is 2^k addresses, k the smaller of the trailing zero bits of
  // `start` (aligned there) and the highest bit of the addresses left (inside the range).
  const auto block_bits = [](std::uint64_t start, std::uint64_t end) {
    const int aligned = start == 0 ? 32 : std::min(32, std::countr_zero(start));
    const int inside = std::bit_width(end - start + 1) - 1;
    return std::min(aligned, inside);
  };
  std::vector<IpNetwork> out;
  out.reserve(2 * ranges.size());
  for (const auto& r : ranges) {
    std::uint64_t start = r.first;
    const std::uint64_t end = r.last;
    while (start <= end) {
      const int bits = block_bits(start, end);
      out.push_back(ipv4_network(static_cast<std::uint32_t>(start), static_cast<std::uint8_t>(32 - bits)));
      start += std::uint64_t{1} << bits;
    }
  }
  return out;
}

std::vector<IpNetwork> merge_ipv4_networks(std::span<const IpNetwork> networks) {
  return ipv4_ranges_to_networks(merged_ipv4_ranges(networks));
}

bool is_non_public_ipv4(const platform::Ipv4Address& a) {
  return a[0] == 127 || (a[0] >= 224 && a[0] <= 239) || a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) ||
         (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254);
}

bool is_service_path(std::string_view path) {
  const auto p = normalised(path);
  return p.find("vexa-service") != std::string::npos || p.find("vexa_service") != std::string::npos;
}

bool path_matches_any(std::string_view path, std::span<const std::string> entries) {
  const auto p = normalised(path);
  return std::ranges::any_of(entries, [&](const std::string& e) { return p.find(normalised(e)) != std::string::npos; });
}

}  // namespace vexa::service::vpn_service::split_tunnel
