/*
 * Runs one table of UTF-16 inputs through the strict conversion to UTF-8, which either converts
 * the whole text or refuses it with a fixed message. Accepted rows are also compared with the
 * lenient utf16_to_utf8, so the two conversions must agree on well-formed text.
 */
#include "libs/platform/utf16.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vexa::platform {
namespace {

using namespace std::string_view_literals;

struct StrictCase {
  std::string_view name;
  std::u16string_view units;
  std::optional<std::string_view> want;  // UTF-8, or nullopt for a refusal
};

const StrictCase kStrictCases[] = {
    {"empty", u""sv, ""sv},
    {"ascii", u"en-US"sv, "en-US"sv},
    {"nul_kept", u"a\0b"sv, "a\0b"sv},
    {"bmp", u"\u00E9\u20AC"sv, "\xC3\xA9\xE2\x82\xAC"sv},
    {"last_before_surrogates", u"\uD7FF"sv, "\xED\x9F\xBF"sv},
    {"first_after_surrogates", u"\uE000"sv, "\xEE\x80\x80"sv},
    {"pair_lowest", u"\xD800\xDC00"sv, "\xF0\x90\x80\x80"sv},
    {"pair_highest", u"\xDBFF\xDFFF"sv, "\xF4\x8F\xBF\xBF"sv},
    {"lone_high_at_end", u"a\xD800"sv, std::nullopt},
    {"lone_high_before_text", u"\xD83Dx"sv, std::nullopt},
    {"lone_low", u"\xDC00"sv, std::nullopt},
    {"pair_reversed", u"\xDC00\xD800"sv, std::nullopt},
    {"two_highs_then_low", u"\xD800\xD800\xDC00"sv, std::nullopt},
    {"lone_high_before_nul", u"\xD800\0"sv, std::nullopt},
};

// One bad unit refuses the whole text: D800 D800 DC00 fails although its last two units form a
// pair.
TEST(Utf16Strict, ConvertsWellFormedTextAndRefusesEveryLoneSurrogate) {
  for (const auto& c : kStrictCases) {
    SCOPED_TRACE(c.name);
    const auto got = utf16_to_utf8_strict(c.units);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.want);
      EXPECT_EQ(*got, utf16_to_utf8(c.units)) << "well-formed text converts as the lenient form does";
    } else {
      // ASSERT rather than EXPECT, because error() may not be read from a result that holds a
      // value.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "invalid utf-16: lone surrogate found");
    }
  }
}

}  // namespace
}  // namespace vexa::platform
