/*
 * Opens a font with FreeType, copies out its raw tables and answers questions about them by
 * reading the bytes directly. FreeType serves only to validate the font and fetch tables;
 * character lookup and name decoding are done by hand here. A character map first collects the
 * offsets of its Unicode subtables, then each lookup walks them in order. The table readers do no
 * bounds checks of their own, so range tests come from `fits` before the reads.
 */
#include "src/customization/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"

namespace vexa::app::customization {
namespace {

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}
// Compares by subtraction, since at + n could wrap around for a huge offset and pass wrongly. The
// first test keeps b.size() - at from underflowing.
bool fits(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  return at <= b.size() && n <= b.size() - at;
}

// The glyph of `ch` in one subtable: 0 for none, nullopt when the subtable is malformed.
std::optional<std::uint32_t> subtable_glyph(std::span<const std::uint8_t> cmap, std::size_t at, char32_t ch) {
  if (!fits(cmap, at, 2)) return std::nullopt;
  const std::uint16_t format = u16(cmap, at);
  switch (format) {
    case 0: {
      if (!fits(cmap, at, 6 + 256)) return std::nullopt;
      // The glyph array follows a 6-byte header, one byte per character, so 'A' (65) is read at at
      // + 71.
      return ch < 256 ? cmap[at + 6 + ch] : 0u;
    }
    case 4: {
      if (!fits(cmap, at, 14)) return std::nullopt;
      const std::size_t length = u16(cmap, at + 2);
      if (!fits(cmap, at, length)) return std::nullopt;
      const auto table = cmap.subspan(at, length);
      // The header stores twice the segment count. The four parallel arrays follow from byte 14,
      // with 2 bytes of padding after the end codes: for 3 segments they start at 14, 22, 28 and
      // 34.
      const std::size_t seg_count = u16(table, 6) / 2;
      const std::size_t ends = 14, starts = ends + 2 * seg_count + 2, deltas = starts + 2 * seg_count,
                        ranges = deltas + 2 * seg_count;
      // The range offsets are the last of the four arrays, so this one test also covers the three
      // before it.
      if (!fits(table, ranges, 2 * seg_count)) return std::nullopt;
      // Format 4 holds 16-bit codes only; a larger character is absent, not an error, and the next
      // subtable may still have it.
      if (ch > 0xFFFF) return 0u;
      for (std::size_t i = 0; i < seg_count; ++i) {
        // Segments are sorted by end code, so the first one ending at or after `ch` is the only
        // candidate; if it starts after `ch`, the character falls in a gap.
        if (u16(table, ends + 2 * i) < ch) continue;
        const std::uint16_t start = u16(table, starts + 2 * i);
        if (start > ch) return 0u;
        const std::uint16_t delta = u16(table, deltas + 2 * i);
        const std::uint16_t range = u16(table, ranges + 2 * i);
        // The sum is meant to wrap at 16 bits: 'A' (65) with delta 65504 gives 65569, which
        // becomes glyph 33.
        if (range == 0) return static_cast<std::uint16_t>(ch + delta);
        // A range offset counts from its own position in the array. With 2 segments, i = 0, range
        // = 4, start 'A' and ch 'C', the glyph is read at ranges + 8, the third entry after the
        // array.
        const std::size_t glyph_at = ranges + 2 * i + range + 2 * (ch - start);
        if (!fits(table, glyph_at, 2)) return std::nullopt;
        const std::uint16_t glyph = u16(table, glyph_at);
        // Delta applies to real glyphs only; adding it to 0 would turn a missing character into a
        // found one.
        return glyph == 0 ? 0u : static_cast<std::uint16_t>(glyph + delta);
      }
      return 0u;
    }
    case 6: {
      if (!fits(cmap, at, 10)) return std::nullopt;
      const std::uint32_t first = u16(cmap, at + 6), count = u16(cmap, at + 8);
      if (!fits(cmap, at + 10, 2 * std::size_t{count})) return std::nullopt;
      // The first test must come before the subtraction, which is unsigned and would wrap.
      if (ch < first || ch - first >= count) return 0u;
      return u16(cmap, at + 10 + 2 * (ch - first));
    }
    case 12:
    case 13: {
      if (!fits(cmap, at, 16)) return std::nullopt;
      const std::uint32_t groups = u32(cmap, at + 12);
      // Dividing the remaining bytes by the 12-byte group size bounds the count without a
      // multiplication, and the loop below needs no further checks.
      if (groups > (cmap.size() - at - 16) / 12) return std::nullopt;
      for (std::uint32_t i = 0; i < groups; ++i) {
        const std::size_t g = at + 16 + 12 * std::size_t{i};
        const std::uint32_t first = u32(cmap, g), last = u32(cmap, g + 4), glyph = u32(cmap, g + 8);
        if (ch < first || ch > last) continue;
        // Format 12 numbers glyphs consecutively through the group, while format 13 gives the
        // whole group one glyph: with first 65 and glyph 10, 'C' maps to 12 or to 10.
        return format == 12 ? glyph + (ch - first) : glyph;
      }
      return 0u;
    }
    default: return 0u;  // formats that map no single characters here (2, 8, 10, 14)
  }
}

bool unicode_subtable(std::uint16_t platform, std::uint16_t encoding, std::uint16_t format) {
  if (platform == 0) return true;
  if (platform != 3) return false;
  return encoding == 1 || (encoding == 10 && (format == 12 || format == 13));
}

// UTF-16BE text; none at an unpaired surrogate or an odd length.
std::optional<std::u32string> decode_utf16be(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t unit = u16(bytes, i);
    // A low surrogate is consumed together with its high one, so meeting one here means it is
    // unpaired.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = u16(bytes, i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
      continue;
    }
    out.push_back(unit);
  }
  return out;
}

}  // namespace

// Owns both FreeType handles. The face belongs to the library, so it must be released first.
struct FontFace::Handles {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Handles() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

FontFace::FontFace(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
// The move operations and destructor are defined here because the header only declares Handles,
// and unique_ptr needs the complete type to delete it.
FontFace::FontFace(FontFace&&) noexcept = default;
FontFace& FontFace::operator=(FontFace&&) noexcept = default;
FontFace::~FontFace() = default;

std::optional<FontFace> FontFace::open(std::span<const std::uint8_t> bytes) {
  auto handles = std::make_unique<Handles>();
  if (FT_Init_FreeType(&handles->library) != 0) return std::nullopt;
  if (FT_New_Memory_Face(handles->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &handles->face) != 0) {
    // Keeps the destructor from releasing a face that was never opened; the library is still freed
    // on return.
    handles->face = nullptr;
    return std::nullopt;
  }
  if (!FT_IS_SFNT(handles->face)) return std::nullopt;
  return FontFace(std::move(handles));
}

std::optional<std::vector<std::uint8_t>> FontFace::table(std::uint32_t tag) const {
  FT_ULong length = 0;
  // With no buffer and a length of 0, FreeType only reports the table's size; the second call then
  // fills the vector. An empty table gives an empty vector, not nullopt.
  if (FT_Load_Sfnt_Table(handles_->face, tag, 0, nullptr, &length) != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(length);
  if (length > 0 && FT_Load_Sfnt_Table(handles_->face, tag, 0, bytes.data(), &length) != 0) return std::nullopt;
  return bytes;
}

UnicodeCharacterMap::UnicodeCharacterMap(std::optional<std::vector<std::uint8_t>> cmap) {
  if (!cmap || cmap->size() < 4) return;
  cmap_ = std::move(*cmap);
  const std::span<const std::uint8_t> b(cmap_);
  const std::size_t count = u16(b, 2);
  for (std::size_t i = 0; i < count && fits(b, 4 + 8 * i, 8); ++i) {
    const std::size_t record = 4 + 8 * i;
    const std::size_t offset = u32(b, record + 4);
    // A subtable that lies outside the table gets a format matching no case. Platform 0 and
    // platform 3 encoding 1 still record it, and lookups then treat it as malformed.
    const std::uint16_t format = fits(b, offset, 2) ? u16(b, offset) : 0xFFFF;
    if (unicode_subtable(u16(b, record), u16(b, record + 2), format)) subtable_offsets_.push_back(offset);
  }
}

bool UnicodeCharacterMap::glyph_missing(char32_t ch) const {
  for (const std::size_t offset : subtable_offsets_) {
    auto glyph = subtable_glyph(cmap_, offset, ch);
    if (!glyph) return true;
    if (*glyph != 0) return false;
  }
  return true;
}

bool font_glyph_missing(const UnicodeCharacterMap& cmap, char32_t ch) { return cmap.glyph_missing(ch); }

bool font_has_latin_letters(const UnicodeCharacterMap& cmap) {
  auto all = [&](char32_t first) {
    for (char32_t c = first; c < first + 26; ++c)
      if (font_glyph_missing(cmap, c)) return false;
    return true;
  };
  return all(U'a') || all(U'A');
}

std::optional<std::string> font_name_for_id(std::span<const std::uint8_t> name, std::uint16_t name_id) {
  if (name.size() < 6) return std::nullopt;
  const std::size_t count = u16(name, 2);
  const std::size_t storage = u16(name, 4);
  struct Record {
    std::uint16_t platform, encoding, language;
    std::span<const std::uint8_t> text;
  };
  std::vector<Record> kept;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 12 * i;
    if (!fits(name, at, 12)) break;
    const std::uint16_t platform = u16(name, at);
    const std::size_t length = u16(name, at + 8), offset = u16(name, at + 10);
    // Tested before the name ID, so a bad record of any ID ends the scan; records kept so far
    // still count.
    if (platform > 4 || !fits(name, storage + offset, length)) break;
    if (u16(name, at + 6) != name_id) continue;
    kept.push_back({platform, u16(name, at + 2), u16(name, at + 4), name.subspan(storage + offset, length)});
  }
  auto decode = [](const Record& r) -> std::optional<std::string> {
    if (!(r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1)))) return std::nullopt;
    const auto code_points = decode_utf16be(r.text);
    if (!code_points) return std::nullopt;
    std::string out;
    for (const char32_t c : *code_points) append_utf8(out, c);
    return std::string(text::trim_white_space(out));
  };
  std::optional<std::string> found;
  for (const auto& r : kept) {
    if (r.platform == 3 && r.language == 1033) {
      // Only the first such record is tried. If it fails to decode, the search below covers the
      // kept records in order.
      found = decode(r);
      break;
    }
  }
  if (!found) {
    for (const auto& r : kept)
      if ((found = decode(r))) break;
  }
  // Text that trims to nothing counts as found above, so it ends the search and gives no name.
  if (!found || found->empty()) return std::nullopt;
  return found;
}

std::optional<contract::WeightAxis> font_weight_axis(std::span<const std::uint8_t> fvar) {
  auto axes = contract::font_axis_table(fvar);
  if (!axes) return std::nullopt;
  std::size_t cursor = 0;
  return contract::find_weight_axis(*axes, cursor);
}

}  // namespace vexa::app::customization
