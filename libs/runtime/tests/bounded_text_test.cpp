/*
 * Runs a table of texts through quote_bounded and bounded_prefix, covering lengths around the
 * bound, a split UTF-8 character and control characters.
 */
#include "libs/runtime/bounded_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::text {
namespace {

TEST(BoundedText, LongTextIsQuotedByAPrefixAndItsLength) {
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"short", "C:\\out.bat", 16, "C:\\out.bat"},
      {"exactly the bound", std::string(16, 'a'), 16, std::string(16, 'a')},
      {"one past", std::string(17, 'a'), 16, std::string(16, 'a') + "... (17 bytes)"},
      {"a megabyte", std::string(1 << 20, 'b'), 128, std::string(128, 'b') + "... (1048576 bytes)"},
      // "é" is two bytes: the bound falls inside it, so the prefix stops before it.
      {"cut inside a character", "abc\xc3\xa9zz", 4, "abc... (7 bytes)"},
      {"controls escaped", "a\nb", 16, "a\\nb"},
      {"controls in a cut prefix", std::string("\r") + std::string(20, 'x'), 4, "\\rxxx... (21 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound counts raw bytes before escaping: with max 4, "\r" and three x are kept and print
    // as five characters. The length in the suffix is that of the whole input, here 21.
    EXPECT_EQ(quote_bounded(c.text, c.max), c.want);
    EXPECT_LE(bounded_prefix(c.text, c.max).size(), c.max);
  }
}

}  // namespace
}  // namespace vexa::text
