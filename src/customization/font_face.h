#pragma once
// One OpenType font parsed from bytes (FreeType opens its first face), and the raw-table queries
// that the custom-font import asks of it: Unicode character-map lookups, name records, the OS/2
// weight class and selection flags, the post table's italic angle and the fvar weight axis.
// The tables are read as the font stores them (big-endian), by the OpenType layouts; a table cut
// short or pointing past its end answers as if the thing sought were absent.
//
// Not thread-safe: one face is used by one thread at a time. The face borrows the bytes it was
// opened from, which must outlive it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/contract/font_weight_axis.h"

namespace vexa::app::customization {

class FontFace {
 public:
  // Nothing when FreeType cannot open face 0 or it is not an sfnt font.
  [[nodiscard]] static std::optional<FontFace> open(std::span<const std::uint8_t> bytes);
  FontFace(FontFace&&) noexcept;
  FontFace& operator=(FontFace&&) noexcept;
  ~FontFace();

  // The table's bytes as stored; none when the font has no such table.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> table(std::uint32_t tag) const;

 private:
  struct Handles;
  explicit FontFace(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

// "cmap" -> 0x636D6170.
[[nodiscard]] constexpr std::uint32_t font_tag(const char (&name)[5]) {
  return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
         (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3]));
}

// A character map's Unicode subtables (platform 0; platform 3 encoding 1; platform 3 encoding 10
// in formats 12 and 13), in table order.
class UnicodeCharacterMap {
 public:
  explicit UnicodeCharacterMap(std::optional<std::vector<std::uint8_t>> cmap);
  // True when no Unicode subtable maps `ch` to a glyph other than 0; the subtables are tried in
  // order and a malformed one ends the search.
  [[nodiscard]] bool glyph_missing(char32_t ch) const;

 private:
  std::vector<std::uint8_t> cmap_;
  std::vector<std::size_t> subtable_offsets_;
};

[[nodiscard]] bool font_glyph_missing(const UnicodeCharacterMap& cmap, char32_t ch);
// Every one of "a".."z" has a glyph, or else every one of "A".."Z" does.
[[nodiscard]] bool font_has_latin_letters(const UnicodeCharacterMap& cmap);
// The text of name `name_id`: the first record of platform 3, language 1033 that decodes, else the
// first record that decodes (platform 0, or 3 with encoding 0 or 1, as UTF-16BE without an
// unpaired surrogate), trimmed of Unicode white space; none when empty or not found.
[[nodiscard]] std::optional<std::string> font_name_for_id(std::span<const std::uint8_t> name_table,
                                                          std::uint16_t name_id);
// The first "wght" axis of an fvar table.
[[nodiscard]] std::optional<contract::WeightAxis> font_weight_axis(std::span<const std::uint8_t> fvar);

}  // namespace vexa::app::customization
