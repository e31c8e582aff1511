#pragma once
// UTF-8 in one place: decoding one sequence, checking a text, appending one scalar value.
// Every reader takes the strict view: overlong forms, surrogates (U+D800..U+DFFF) and values past
// U+10FFFF are malformed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vexa {

// One sequence at the front of a text: its scalar value and its bytes; `length` 0 when malformed.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
};

namespace utf8_internal {

// What a lead byte announces: the sequence's bytes (0 for a byte that cannot lead) and the range of
// its second byte, which is what rules out overlong forms, surrogates and values past U+10FFFF.
struct Lead {
  std::size_t length;
  unsigned char second_min;
  unsigned char second_max;
};

constexpr Lead lead_of(unsigned char b) noexcept {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Bytes at the front of `text` that begin a well-formed sequence (at most the sequence's length),
// with that length.
constexpr std::pair<std::size_t, std::size_t> well_formed_start(std::string_view text) noexcept {
  const Lead lead = lead_of(static_cast<unsigned char>(text[0]));
  if (lead.length <= 1) return {lead.length, lead.length};
  std::size_t k = 1;
  while (k < lead.length && k < text.size()) {
    const auto b = static_cast<unsigned char>(text[k]);
    const bool ok = k == 1 ? (b >= lead.second_min && b <= lead.second_max) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++k;
  }
  return {k, lead.length};
}

}  // namespace utf8_internal

// Decodes the sequence at the front of `text` (not empty).
[[nodiscard]] constexpr Utf8Char decode_utf8(std::string_view text) noexcept {
  const auto [good, length] = utf8_internal::well_formed_start(text);
  if (length == 0 || good != length) return {};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (length == 1) return {b0, 1};
  char32_t cp = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
  return {cp, length};
}

// The scalar value at `pos` of `text` (pos < size), moving `pos` past it. A malformed sequence costs
// its first byte only and reads as `malformed` (U+FFFD, or a marker the caller tells apart).
[[nodiscard]] constexpr char32_t next_utf8(std::string_view text, std::size_t& pos, char32_t malformed) noexcept {
  const Utf8Char c = decode_utf8(text.substr(pos));
  pos += c.length == 0 ? 1 : c.length;
  return c.length == 0 ? malformed : c.code_point;
}

// Bytes of the malformed sequence at the front of `text` (not empty) that one U+FFFD replaces: its
// longest start that could still have become a sequence, at least one byte (Unicode's "maximal
// subpart" rule).
[[nodiscard]] constexpr std::size_t utf8_malformed_length(std::string_view text) noexcept {
  const std::size_t good = utf8_internal::well_formed_start(text).first;
  return good == 0 ? 1 : good;
}

// Length of the longest valid UTF-8 prefix of `text`.
[[nodiscard]] constexpr std::size_t utf8_valid_prefix(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = decode_utf8(text.substr(i)).length;
    if (length == 0) return i;
    i += length;
  }
  return i;
}

[[nodiscard]] constexpr bool is_utf8(std::string_view text) noexcept { return utf8_valid_prefix(text) == text.size(); }

// The same checks over raw bytes.
[[nodiscard]] inline std::string_view as_chars(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
[[nodiscard]] inline std::size_t utf8_valid_prefix(std::span<const std::uint8_t> bytes) noexcept {
  return utf8_valid_prefix(as_chars(bytes));
}
[[nodiscard]] inline bool is_utf8(std::span<const std::uint8_t> bytes) noexcept { return is_utf8(as_chars(bytes)); }

// `text` with each malformed sequence replaced by one U+FFFD (maximal-subpart rule).
[[nodiscard]] inline std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (const std::size_t length = decode_utf8(text).length; length != 0) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    } else {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(utf8_malformed_length(text));
    }
  }
  return out;
}

// Appends `cp` (a scalar value: at most 0x10FFFF, not a surrogate) in its shortest UTF-8 form.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vexa
