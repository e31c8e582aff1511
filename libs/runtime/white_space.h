#pragma once
// Unicode white space (the White_Space property) in UTF-8 text, the one definition every program
// trims with. Only a well-formed sequence can be white space: a stray or cut byte, an overlong form
// of a space and any other malformed sequence is text like any other, kept where it stands. Pure;
// any thread.

#include <cstddef>
#include <string_view>

#include "libs/runtime/utf8.h"

namespace vexa::text {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000.
[[nodiscard]] constexpr bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace white_space_internal {

// Bytes of the white-space sequence at the front (`from_back` false) or the back of `s`, or 0.
// Every White_Space code point takes at most three bytes; a lead byte always starts a sequence of
// its own, so the last well-formed sequence of a text is found from its end.
constexpr std::size_t white_space_at(std::string_view s, bool from_back) noexcept {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const Utf8Char c = decode_utf8(from_back ? s.substr(s.size() - n) : s.substr(0, n));
    if (c.length == n && is_white_space(c.code_point)) return n;
  }
  return 0;
}

}  // namespace white_space_internal

// `text` without the white space at its front.
[[nodiscard]] constexpr std::string_view trim_leading_white_space(std::string_view s) noexcept {
  while (const std::size_t n = white_space_internal::white_space_at(s, false)) s.remove_prefix(n);
  return s;
}

// `text` without the white space at its end.
[[nodiscard]] constexpr std::string_view trim_trailing_white_space(std::string_view s) noexcept {
  while (const std::size_t n = white_space_internal::white_space_at(s, true)) s.remove_suffix(n);
  return s;
}

// `text` without the white space at both ends.
[[nodiscard]] constexpr std::string_view trim_white_space(std::string_view s) noexcept {
  return trim_trailing_white_space(trim_leading_white_space(s));
}

}  // namespace vexa::text
