#include "libs/runtime/unicode_lower.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vexa {
namespace {

struct Case {
  std::string_view name;
  std::string_view text;
  std::string_view lowered;
};
constexpr Case kCases[] = {
    {"ascii", "C:\\Games\\Quake3.EXE", "c:\\games\\quake3.exe"},
    {"latin-1", "\xC3\x84RGER", "\xC3\xA4rger"},                           // ÄRGER
    {"greek", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                     // ΣΑ -> σα (no final-sigma rule)
    {"cyrillic", "\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"},  // МИР
    {"dotted capital I", "\xC4\xB0stanbul", "i\xCC\x87stanbul"},           // two code points
    {"sharp s stays", "\xC3\x9F", "\xC3\x9F"},
    {"not utf-8 unchanged", "AB\xFF", "AB\xFF"},
    {"empty", "", ""},
};

TEST(UnicodeLower, FullLowerCaseMappingOfEachCodePoint) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unicode_lower(c.text), c.lowered);
  }
}

}  // namespace
}  // namespace vexa
