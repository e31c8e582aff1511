#include "libs/runtime/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "libs/runtime/utf8.h"

namespace vexa::text {
namespace {

using namespace std::string_view_literals;

// The 25 code points of the White_Space property.
constexpr char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

std::string utf8_of(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

TEST(WhiteSpace, EveryWhiteSpaceCodePointIsTrimmedAtEitherEnd) {
  for (const char32_t c : kWhiteSpace) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_white_space(c));
    const std::string space = utf8_of(c);
    EXPECT_EQ(trim_white_space(space + "a b" + space + space), "a b");
    EXPECT_EQ(trim_leading_white_space(space + "a" + space), "a" + space);
    EXPECT_EQ(trim_trailing_white_space(space + "a" + space), space + "a");
  }
}

// Neighbours of the set and characters often taken for blanks that the property leaves out.
TEST(WhiteSpace, CodePointsOutsideThePropertyAreKept) {
  for (const char32_t c : {char32_t{0x00}, char32_t{0x08}, char32_t{0x0E}, char32_t{0x1F}, char32_t{0x21},
                           char32_t{0x84}, char32_t{0x86}, char32_t{0x9F}, char32_t{0xA1}, char32_t{0x180E},
                           char32_t{0x200B}, char32_t{0x200C}, char32_t{0x2060}, char32_t{0x3001}, char32_t{0xFEFF}}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_white_space(c));
    const std::string kept = utf8_of(c) + "a" + utf8_of(c);
    EXPECT_EQ(trim_white_space(kept), kept);
  }
}

// Only well-formed UTF-8 white space is trimmed: a stray byte, a cut sequence and an overlong form
// of a space are text, kept at either end, and the white space beyond them stays too.
TEST(WhiteSpace, TrimsWellFormedWhiteSpaceOnly) {
  struct Case {
    std::string_view name, in, want;
  };
  const Case cases[] = {
      {"ascii_blanks", " \t\r\nname\x0B\x0C "sv, "name"sv},
      {"two_and_three_bytes", "\xC2\x85\xC2\xA0name\xE2\x80\xAF\xE3\x80\x80"sv, "name"sv},
      {"inside_kept", " a\xE3\x80\x80 b "sv, "a\xE3\x80\x80 b"sv},
      {"letters_of_several_bytes", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE "sv, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE"sv},
      {"overlong_space_two_bytes", "\xC0\xA0name\xC0\xA0"sv, "\xC0\xA0name\xC0\xA0"sv},
      {"overlong_space_three_bytes", "\xE0\x80\xA0name\xE0\x80\xA0"sv, "\xE0\x80\xA0name\xE0\x80\xA0"sv},
      {"overlong_nel", "\xE0\x82\x85name"sv, "\xE0\x82\x85name"sv},
      {"overlong_space_four_bytes", "\xF0\x80\x80\xA0name"sv, "\xF0\x80\x80\xA0name"sv},
      {"stray_continuation_after_space", "name \xA0"sv, "name \xA0"sv},
      {"stray_continuation_before_space", "\x80 name"sv, "\x80 name"sv},
      {"stray_lead_byte", " \xFFname\xFE "sv, "\xFFname\xFE"sv},
      {"cut_no_break_space", "name\xC2"sv, "name\xC2"sv},
      {"cut_ideographic_space", "\xE3\x80"sv, "\xE3\x80"sv},
      {"cut_sequence_then_space", "name\xF0\x9F \xE2\x80\x80"sv, "name\xF0\x9F"sv},
      {"surrogate_form", " \xED\xA0\x80 "sv, "\xED\xA0\x80"sv},
      {"only_white_space", " \xE3\x80\x80\t"sv, ""sv},
      {"empty", ""sv, ""sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.in), c.want);
  }
}

static_assert(trim_white_space(" \xE3\x80\x80x\xC2\xA0") == "x");

}  // namespace
}  // namespace vexa::text
