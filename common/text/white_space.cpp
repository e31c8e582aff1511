#include "common/text/white_space.h"

#include <cstdint>
#include <optional>

namespace vexa::text {
namespace {

// The code point of `s` when it is exactly one UTF-8 sequence of one to three bytes, else nullopt
// (every White_Space code point takes at most three bytes).
std::optional<char32_t> code_point(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return std::nullopt;
}

// Length of the white-space sequence at the front (`from_back` false) or back of `s`, or 0.
std::size_t white_space_at(std::string_view s, bool from_back) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const auto c = code_point(from_back ? s.substr(s.size() - n) : s.substr(0, n));
    if (c && is_white_space(*c)) return n;
  }
  return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  while (const std::size_t n = white_space_at(s, false)) s.remove_prefix(n);
  while (const std::size_t n = white_space_at(s, true)) s.remove_suffix(n);
  return s;
}

}  // namespace vexa::text
