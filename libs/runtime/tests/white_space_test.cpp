#include "common/text/white_space.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vexa::text {
namespace {

using namespace std::string_view_literals;

// Only well-formed UTF-8 white space is trimmed: an overlong or broken form of a space is not a
// space, at either end.
TEST(TrimWhiteSpace, TrimsWellFormedWhiteSpaceOnly) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {" \t\r\nname\x0B\x0C "sv, "name"sv},
      {"\xC2\x85\xC2\xA0name\xE2\x80\xAF\xE3\x80\x80"sv, "name"sv},  // NEL, no-break, narrow and ideographic
      {"\xE2\x80\x8Bname"sv, "\xE2\x80\x8Bname"sv},                  // zero-width space is not White_Space
      {"\xC0\xA0name\xC0\xA0"sv, "\xC0\xA0name\xC0\xA0"sv},          // overlong U+0020
      {"\xE0\x80\xA0name"sv, "\xE0\x80\xA0name"sv},                  // overlong U+0020, three bytes
      {"\xE0\x82\x85name"sv, "\xE0\x82\x85name"sv},                  // overlong NEL
      {"name\xA0"sv, "name\xA0"sv},                                  // a stray continuation byte
      {"name\xC2"sv, "name\xC2"sv},                                  // a cut no-break space
      {"\xE3\x80"sv, "\xE3\x80"sv},
      {"  "sv, ""sv},
      {""sv, ""sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(trim_white_space(c.in), c.want);
  }
}

}  // namespace
}  // namespace vexa::text
