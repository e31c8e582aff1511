#include "libs/runtime/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vexa {
namespace {

using namespace std::string_view_literals;

struct DecodeCase {
  std::string_view name;
  std::string_view bytes;
  Utf8Char want;
};

const DecodeCase kDecodeCases[] = {
    {"ascii", "A!"sv, {U'A', 1}},
    {"nul", "\0"sv, {0, 1}},
    {"two_bytes_lowest", "\xC2\x80"sv, {0x80, 2}},
    {"three_bytes_lowest", "\xE0\xA0\x80"sv, {0x800, 3}},
    {"last_before_surrogates", "\xED\x9F\xBF"sv, {0xD7FF, 3}},
    {"first_after_surrogates", "\xEE\x80\x80"sv, {0xE000, 3}},
    {"four_bytes_lowest", "\xF0\x90\x80\x80"sv, {0x10000, 4}},
    {"highest_scalar", "\xF4\x8F\xBF\xBF"sv, {0x10FFFF, 4}},
    {"overlong_two_bytes", "\xC0\xA0"sv, {}},
    {"overlong_c1", "\xC1\xBF"sv, {}},
    {"overlong_three_bytes", "\xE0\x9F\xBF"sv, {}},
    {"overlong_four_bytes", "\xF0\x8F\xBF\xBF"sv, {}},
    {"surrogate_low_end", "\xED\xA0\x80"sv, {}},
    {"surrogate_high_end", "\xED\xBF\xBF"sv, {}},
    {"past_10ffff", "\xF4\x90\x80\x80"sv, {}},
    {"lead_f5", "\xF5\x80\x80\x80"sv, {}},
    {"lone_continuation", "\x80"sv, {}},
    {"truncated", "\xE2\x82"sv, {}},
    {"bad_third_byte", "\xE2\x82\x41"sv, {}},
};

TEST(Utf8, DecodesScalarValuesAndRefusesEveryMalformedForm) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    const Utf8Char got = decode_utf8(c.bytes);
    EXPECT_EQ(got.length, c.want.length);
    EXPECT_EQ(static_cast<std::uint32_t>(got.code_point), static_cast<std::uint32_t>(c.want.code_point));
  }
}

TEST(Utf8, ValidPrefixStopsAtTheFirstMalformedSequence) {
  EXPECT_EQ(utf8_valid_prefix(""sv), 0u);
  EXPECT_EQ(utf8_valid_prefix("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv), 10u);
  EXPECT_EQ(utf8_valid_prefix("ab\xC3\x28"sv), 2u);
  EXPECT_EQ(utf8_valid_prefix("ab\xED\xA0\x80z"sv), 2u);
  EXPECT_TRUE(is_utf8("caf\xC3\xA9"sv));
  EXPECT_FALSE(is_utf8("caf\xC3"sv));
  const std::uint8_t bytes[] = {'o', 'k', 0xC0, 0x80};
  EXPECT_EQ(utf8_valid_prefix(std::span<const std::uint8_t>(bytes)), 2u);
}

TEST(Utf8, MalformedLengthCoversTheStartThatCouldStillHaveBeenASequence) {
  struct Case {
    std::string_view name;
    std::string_view bytes;
    std::size_t want;
  };
  const Case cases[] = {
      {"lone_continuation", "\x80\x80"sv, 1},         {"never_a_lead", "\xFF\x80"sv, 1},
      {"three_byte_cut_after_two", "\xE2\x82("sv, 2}, {"four_byte_cut_after_three", "\xF0\x9F\x98"sv, 3},
      {"surrogate_second_byte", "\xED\xA0\x80"sv, 1}, {"overlong_second_byte", "\xE0\x80\x80"sv, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_malformed_length(c.bytes), c.want);
  }
}

TEST(Utf8, NextStepsOverAMalformedSequenceOneByteAtATime) {
  const std::string_view text = "a\xE2\x82\xC3\xA9"sv;
  std::size_t pos = 0;
  std::u32string got;
  while (pos < text.size()) got.push_back(next_utf8(text, pos, U'?'));
  EXPECT_EQ(got, U"a??\u00E9");
  EXPECT_EQ(pos, text.size());
}

TEST(Utf8, AppendedValuesDecodeBackToThemselves) {
  for (const char32_t cp : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string text;
    append_utf8(text, cp);
    const Utf8Char got = decode_utf8(text);
    EXPECT_EQ(got.length, text.size());
    EXPECT_EQ(static_cast<std::uint32_t>(got.code_point), static_cast<std::uint32_t>(cp));
  }
}

static_assert(is_utf8("\xE2\x82\xAC"sv) && !is_utf8("\xC0\x80"sv), "the checks run at compile time");

}  // namespace
}  // namespace vexa
