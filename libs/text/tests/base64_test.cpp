#include "libs/text/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::text {
namespace {

// The variants the programs read: WireGuard keys, the segments of a signed token, minisign files.
constexpr Base64Options kCanonical{};
constexpr Base64Options kUrlUnpadded{Base64Alphabet::UrlSafe, Base64Padding::Absent};
constexpr Base64Options kFileLines{Base64Alphabet::Standard, Base64Padding::Required, false, "\r\n "};

using namespace std::string_view_literals;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct DecodeCase {
  std::string_view name;
  Base64Options options;
  std::string_view text;
  std::optional<std::string_view> want;  // the bytes, or nullopt with the error below
  Base64Error::Kind error = Base64Error::Kind::Length;
  std::size_t offset = 0;
};

using K = Base64Error::Kind;
const DecodeCase kDecodeCases[] = {
    {"empty", kCanonical, "", ""},
    {"one_byte", kCanonical, "YQ==", "a"},
    {"two_bytes", kCanonical, "YWI=", "ab"},
    {"three_bytes", kCanonical, "YWJj", "abc"},
    {"both_extra_symbols", kCanonical, "+/8=", "\xFB\xFF"},
    {"unpadded_refused", kCanonical, "YWI", std::nullopt, K::Length},
    {"one_symbol_too_many", kCanonical, "YWJjZ", std::nullopt, K::Length},
    {"unused_bits_of_two", kCanonical, "YWJ=", std::nullopt, K::LastSymbol},
    {"unused_bits_of_one", kCanonical, "YR==", std::nullopt, K::LastSymbol},
    {"padding_in_the_middle", kCanonical, "YW=I", std::nullopt, K::Symbol, 2},
    {"three_pads", kCanonical, "Y===", std::nullopt, K::Symbol, 1},
    {"only_padding", kCanonical, "====", std::nullopt, K::Symbol, 0},
    {"padding_before_the_last_group", kCanonical, "YQ==YWJj", std::nullopt, K::Symbol, 2},
    {"space", kCanonical, "YW I=", std::nullopt, K::Length},
    {"space_counted_as_a_symbol", kCanonical, "YW IjA==", std::nullopt, K::Symbol, 2},
    {"url_symbol_in_standard", kCanonical, "YWI-", std::nullopt, K::Symbol, 3},
    {"line_break_not_skipped", kCanonical, "YWJj\nYWJj", std::nullopt, K::Length},
    {"high_byte", kCanonical, "YWJ\xC3", std::nullopt, K::Symbol, 3},
    {"nul", kCanonical, "YW\0="sv, std::nullopt, K::Symbol, 2},

    {"url_empty", kUrlUnpadded, "", ""},
    {"url_one_byte", kUrlUnpadded, "YQ", "a"},
    {"url_two_bytes", kUrlUnpadded, "YWI", "ab"},
    {"url_extra_symbols", kUrlUnpadded, "-_8", "\xFB\xFF"},
    {"url_standard_symbol_refused", kUrlUnpadded, "+_8", std::nullopt, K::Symbol, 0},
    {"url_padding_refused", kUrlUnpadded, "YQ==", std::nullopt, K::Symbol, 2},
    {"url_one_symbol_left", kUrlUnpadded, "YWJjZ", std::nullopt, K::Length},
    {"url_unused_bits", kUrlUnpadded, "YR", std::nullopt, K::LastSymbol},
    {"url_unused_bits_of_three", kUrlUnpadded, "YWJ", std::nullopt, K::LastSymbol},

    {"file_line_breaks_and_spaces", kFileLines, " YW\r\nJj\n ", "abc"},
    {"file_padding_before_a_break", kFileLines, "YQ=\r\n=\n", "a"},
    {"file_unused_bits_allowed", kFileLines, "YR==", "a"},
    {"file_counts_symbols_only", kFileLines, "YWJ\n", std::nullopt, K::Length},
    {"file_tab_not_skipped", kFileLines, "YWJj\t\t\t\t", std::nullopt, K::Symbol, 4},
    {"file_padding_in_the_middle", kFileLines, "YW=j", std::nullopt, K::Symbol, 2},
};

TEST(Base64, DecodesEachVariantAndRefusesWhatItsEncoderNeverWrites) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_base64(c.text, c.options);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, bytes(*c.want));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, c.error);
      if (c.error == K::Symbol) {
        EXPECT_EQ(got.error().offset, c.offset);
      }
    }
  }
}

TEST(Base64, ErrorTextsNameTheFault) {
  EXPECT_EQ(decode_base64("YWI").error().text(), "invalid length");
  EXPECT_EQ(decode_base64("YW*=").error().text(), "invalid symbol at offset 2");
  EXPECT_EQ(decode_base64("YWJ=").error().text(), "invalid last symbol");
}

TEST(Base64, EncodesWithOrWithoutPaddingAndReadsItBack) {
  struct Case {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"a", "YQ==", "YQ"},
      {"ab", "YWI=", "YWI"},
      {"abc", "YWJj", "YWJj"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
      {"\x00\x00\x00\x01"sv, "AAAAAQ==", "AAAAAQ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(encode_base64(c.bytes), c.standard);
    EXPECT_EQ(encode_base64(c.bytes, kUrlUnpadded), c.url);
    EXPECT_EQ(decode_base64(c.standard).value(), bytes(c.bytes));
    EXPECT_EQ(decode_base64(c.url, kUrlUnpadded).value(), bytes(c.bytes));
  }
  std::vector<std::uint8_t> every(256);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(decode_base64(encode_base64(every)).value(), every);
  EXPECT_EQ(decode_base64(encode_base64(every, kUrlUnpadded), kUrlUnpadded).value(), every);
}

}  // namespace
}  // namespace vexa::text
