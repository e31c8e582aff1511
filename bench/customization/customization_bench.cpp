// The checks a chosen interface font goes through before its copy is kept, on a 20 MB font, next
// to FreeType opening the same face and closing it again: goal within 1.5 times, same run.
//   BM_CustomFont_Checks          inspect_custom_font: signature, face 0, the Latin letters of
//                                 the character map, names, weights and italic
//   BM_CustomFont_FreeTypeAlone   FT_Init_FreeType, FT_New_Memory_Face(face 0), FT_Done_Face,
//                                 FT_Done_FreeType
// The font is the variable test font with a 20 MiB table of its own appended, so the file is as
// large as a big CJK face while its character map, names and axes stay those of the test font.

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/customization/custom_font.h"

namespace {

constexpr std::size_t kBulkBytes = 20u << 20;

std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The font with one more table ("zzzz", sorted last) of `bulk` bytes at its end.
std::vector<std::uint8_t> with_bulk_table(const std::vector<std::uint8_t>& font, std::size_t bulk) {
  const std::uint16_t tables = be16(font, 4);
  const std::size_t old_directory_end = 12 + 16 * std::size_t{tables};
  std::vector<std::uint8_t> out(old_directory_end + 16, 0);
  std::copy(font.begin(), font.begin() + 4, out.begin());
  const std::uint16_t count = tables + 1;
  std::uint16_t power = 1;
  std::uint16_t selector = 0;
  while (power * 2 <= count) power *= 2, ++selector;
  put16(out, 4, count);
  put16(out, 6, power * 16u);
  put16(out, 8, selector);
  put16(out, 10, count * 16u - power * 16u);
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t from = 12 + 16 * i;
    std::copy(font.begin() + from, font.begin() + from + 16, out.begin() + from);
    put32(out, from + 8, be32(font, from + 8) + 16);
  }
  out.insert(out.end(), font.begin() + old_directory_end, font.end());
  while (out.size() % 4 != 0) out.push_back(0);
  const std::size_t record = old_directory_end;
  put32(out, record, 0x7A7A7A7A);  // "zzzz"
  put32(out, record + 8, static_cast<std::uint32_t>(out.size()));
  put32(out, record + 12, static_cast<std::uint32_t>(bulk));
  std::uint32_t state = 0x9E3779B9;
  out.reserve(out.size() + bulk);
  for (std::size_t i = 0; i < bulk; ++i) {
    state = state * 1664525u + 1013904223u;
    out.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  return out;
}

const std::vector<std::uint8_t>& big_font() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(std::string(VEXA_FONT_FIXTURES) + "/variable_100_900.ttf", std::ios::binary);
    std::vector<std::uint8_t> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (font.size() < 12) std::abort();
    auto big = with_bulk_table(font, kBulkBytes);
    // The checks must accept it as the font it was.
    auto facts = vexa::app::customization::inspect_custom_font(big);
    if (!facts || facts->weight_min != 100 || facts->weight_max != 900) std::abort();
    return big;
  }();
  return bytes;
}

void BM_CustomFont_Checks(benchmark::State& state) {
  const auto& font = big_font();
  for (auto _ : state) {
    auto facts = vexa::app::customization::inspect_custom_font(font);
    benchmark::DoNotOptimize(facts);
  }
}
BENCHMARK(BM_CustomFont_Checks)->Unit(benchmark::kMicrosecond);

void BM_CustomFont_FreeTypeAlone(benchmark::State& state) {
  const auto& font = big_font();
  for (auto _ : state) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) std::abort();
    if (FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0, &face) != 0) std::abort();
    benchmark::DoNotOptimize(face->num_glyphs);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
}
BENCHMARK(BM_CustomFont_FreeTypeAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
