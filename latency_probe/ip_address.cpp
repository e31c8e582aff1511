#include "latency_probe/ip_address.h"

#include <cstddef>

namespace vexa::latency_probe {
namespace {

// A cursor over the text; every read_* either consumes what it parsed or leaves the position as it
// was, so alternatives can be tried one after another.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  bool read_char(char wanted) {
    if (pos_ < text_.size() && text_[pos_] == wanted) {
      ++pos_;
      return true;
    }
    return false;
  }

  // 1 to 3 decimal digits, no leading zero unless the part is "0", value at most 255.
  std::optional<std::uint8_t> read_ipv4_part() {
    const std::size_t start = pos_;
    unsigned value = 0;
    std::size_t digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
      if (++digits > 3 || value > 255) {
        pos_ = start;
        return std::nullopt;
      }
    }
    if (digits == 0 || (digits > 1 && text_[start] == '0')) {
      pos_ = start;
      return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
  }

  std::optional<Ipv4Address> read_ipv4() {
    const std::size_t start = pos_;
    Ipv4Address address{};
    for (std::size_t i = 0; i < address.size(); ++i) {
      std::optional<std::uint8_t> part;
      if (i == 0 || read_char('.')) part = read_ipv4_part();
      if (!part) {
        pos_ = start;
        return std::nullopt;
      }
      address[i] = *part;
    }
    return address;
  }

  // 1 to 4 hexadecimal digits (leading zeros allowed).
  std::optional<std::uint16_t> read_hex_group() {
    const std::size_t start = pos_;
    unsigned value = 0;
    std::size_t digits = 0;
    while (pos_ < text_.size()) {
      const int digit = hex_value(text_[pos_]);
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned>(digit);
      ++pos_;
      if (++digits > 4) {
        pos_ = start;
        return std::nullopt;
      }
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  }

  // Reads up to groups.size() colon-separated groups; an embedded IPv4 address may take the place of
  // the last two. Returns how many groups were filled and whether an IPv4 address ended them.
  std::pair<std::size_t, bool> read_groups(std::uint16_t* groups, std::size_t limit) {
    for (std::size_t i = 0; i < limit; ++i) {
      if (i + 1 < limit) {
        const std::size_t before = pos_;
        if (i == 0 || read_char(':')) {
          if (auto v4 = read_ipv4()) {
            groups[i] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            groups[i + 1] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            return {i + 2, true};
          }
        }
        pos_ = before;
      }
      const std::size_t before = pos_;
      std::optional<std::uint16_t> group;
      if (i == 0 || read_char(':')) group = read_hex_group();
      if (!group) {
        pos_ = before;
        return {i, false};
      }
      groups[i] = *group;
    }
    return {limit, false};
  }

  std::optional<Ipv6Address> read_ipv6() {
    std::uint16_t head[8] = {};
    const auto [head_size, head_ipv4] = read_groups(head, 8);
    if (head_size < 8) {
      // An embedded IPv4 address only ever ends the address, so it cannot come before "::".
      if (head_ipv4) return std::nullopt;
      if (!read_char(':') || !read_char(':')) return std::nullopt;
      // "::" stands for at least one zero group.
      std::uint16_t tail[7] = {};
      const auto [tail_size, tail_ipv4] = read_groups(tail, 8 - (head_size + 1));
      (void)tail_ipv4;
      for (std::size_t i = 0; i < tail_size; ++i) head[8 - tail_size + i] = tail[i];
    }
    Ipv6Address address{};
    for (std::size_t i = 0; i < 8; ++i) {
      address[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
      address[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xff);
    }
    return address;
  }

 private:
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<Ipv4Address> parse_ipv4_address(std::string_view text) {
  Cursor cursor(text);
  auto address = cursor.read_ipv4();
  if (!address || !cursor.at_end()) return std::nullopt;
  return address;
}

std::optional<Ipv6Address> parse_ipv6_address(std::string_view text) {
  Cursor cursor(text);
  auto address = cursor.read_ipv6();
  if (!address || !cursor.at_end()) return std::nullopt;
  return address;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (auto v4 = parse_ipv4_address(text)) return IpAddress{*v4};
  if (auto v6 = parse_ipv6_address(text)) return IpAddress{*v6};
  return std::nullopt;
}

}  // namespace vexa::latency_probe
