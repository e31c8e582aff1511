#include "common/text/white_space.h"

#include "libs/runtime/utf8.h"

namespace vexa::text {
namespace {

// Length of the white-space sequence at the front (`from_back` false) or back of `s`, or 0. Every
// White_Space code point takes at most three bytes.
std::size_t white_space_at(std::string_view s, bool from_back) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const Utf8Char c = decode_utf8(from_back ? s.substr(s.size() - n) : s.substr(0, n));
    if (c.length == n && is_white_space(c.code_point)) return n;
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
