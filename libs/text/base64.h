#pragma once
// Base64 in one place. Each caller names its variant: the alphabet ("+/" or the URL-safe "-_"),
// whether the text carries "=" padding to a multiple of four symbols or none at all, whether the
// unused bits of the last symbol must be zero (the one form an encoder writes), and which
// characters (line breaks of a file) are passed over wherever they stand. Nothing else is skipped:
// a symbol outside the alphabet, "=" anywhere but the padding, or a length no encoder writes refuses
// the whole text. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::text {

enum class Base64Alphabet : std::uint8_t { Standard, UrlSafe };
enum class Base64Padding : std::uint8_t {
  Required,  // "=" fills the last group to four symbols
  Absent,    // no "="; a last group of two or three symbols
};

struct Base64Options {
  Base64Alphabet alphabet = Base64Alphabet::Standard;
  Base64Padding padding = Base64Padding::Required;
  // Refuse a last symbol whose unused bits are not zero (two texts would read as the same bytes).
  bool canonical = true;
  // Characters left out before the text is read, wherever they stand.
  std::string_view skipped = {};
};

struct Base64Error {
  enum class Kind : std::uint8_t {
    Length,      // symbols (skipped characters not counted) no encoder writes that many of
    Symbol,      // a character outside the alphabet, or "=" where no padding may stand
    LastSymbol,  // canonical: the last symbol's unused bits are not zero
  };
  Kind kind = Kind::Length;
  std::size_t offset = 0;  // Symbol: where the character stands in the text
  // "invalid length", "invalid symbol at offset <n>", "invalid last symbol".
  [[nodiscard]] std::string text() const;
};

[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text,
                                                                                  const Base64Options& options = {});
// Only the alphabet and the padding of `options` matter here.
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes, const Base64Options& options = {});
[[nodiscard]] inline std::string encode_base64(std::string_view bytes, const Base64Options& options = {}) {
  return encode_base64(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                       options);
}

}  // namespace vexa::text
