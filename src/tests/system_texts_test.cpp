/*
 * Feeds version-information blocks to query_version_string and policy strings to
 * settings_policy_hides_home. Most blocks are assembled byte by byte with node, string_node and
 * version_block, which gives control over terminators, lengths and odd characters. The last test
 * takes the longer path: it writes an executable with a version resource, reads the block back
 * through the file-version interface and queries that buffer.
 */
#include "src/personalize/system_texts.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/host_file_versions.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/utf16.h"
#include "tests/support/icon_files.h"

namespace vexa::app {
namespace {

// A node of a version-information block as the resource compiler lays it out: length, value
// length, type, the key with its NUL, padding to 4 bytes, the value, padding, the children.
std::vector<std::uint8_t> node(std::u16string_view key, std::vector<std::uint8_t> value, std::uint16_t value_length,
                               bool text, const std::vector<std::vector<std::uint8_t>>& children = {}) {
  // Reserves the three 16-bit header fields, which are filled in last because the total length is
  // not known until the children are in. With the key "ProductName" the header, 11 units and the
  // NUL take 6 + 22 + 2 = 30 bytes, so padding moves the value to offset 32.
  std::vector<std::uint8_t> out(6, 0);
  auto put16 = [&](std::size_t at, std::size_t v) {
    out[at] = static_cast<std::uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  };
  for (char16_t c : key)
    out.insert(out.end(), {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)});
  out.insert(out.end(), {0, 0});
  while (out.size() % 4 != 0) out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
  // Each child starts at a multiple of 4 within its parent, so the padding computed inside the
  // child stays right once it is embedded. No padding follows the last child.
  for (const auto& child : children) {
    while (out.size() % 4 != 0) out.push_back(0);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The length covers header, key, value, children and the padding between them. It is a 16-bit
  // field, so a node must stay below 65536 bytes.
  put16(0, out.size());
  put16(2, value_length);
  put16(4, text ? 1 : 0);
  return out;
}

// A String node holding `units` (the NUL included when the caller adds it).
std::vector<std::uint8_t> string_node(std::u16string_view key, std::u16string_view units) {
  // Text nodes give their value length in UTF-16 units, not bytes: "Juego" is 10 bytes but counts
  // as 5. The binary nodes below count bytes.
  return node(key, platform::utf16_to_le_bytes(units), static_cast<std::uint16_t>(units.size()), true);
}

// Nests the strings as root, StringFileInfo, language table, String. The Translation bytes are
// little-endian 0x0409 and 0x04B0 whatever `table` says, so tests that use another table show that
// lookup follows the arguments and not this entry.
std::vector<std::uint8_t> version_block(std::u16string_view table, std::vector<std::vector<std::uint8_t>> strings) {
  const std::vector<std::uint8_t> fixed(52, 0xAB);  // VS_FIXEDFILEINFO, not read here
  return node(u"VS_VERSION_INFO", fixed, 52, false,
              {node(u"StringFileInfo", {}, 0, true, {node(table, {}, 0, true, strings)}),
               node(u"VarFileInfo", {}, 0, true, {node(u"Translation", {0x09, 0x04, 0xB0, 0x04}, 4, false)})});
}

TEST(QueryVersionString, ValuesAreCutAtTheirNulTrimmedAndEmptyOnesAreNone) {
  // The NUL is appended separately, since a literal with a NUL inside would be taken as ending
  // there and "Right" would be lost.
  const std::u16string with_nul = std::u16string(u"Left") + u'\0' + u"Right";
  // A high surrogate without its partner is not valid UTF-16. It is expected to become U+FFFD, the
  // bytes EF BF BD, with the text around it kept.
  const std::u16string lone_surrogate = std::u16string(u"A") + char16_t{0xD800} + u"B";
  const auto block =
      version_block(u"040904B0", {
                                     string_node(u"ProductName", std::u16string(u" Big Game\r\n") + u'\0'),
                                     string_node(u"FileDescription", with_nul),
                                     string_node(u"CompanyName", u"\t \n"),
                                     string_node(u"Comments", u""),
                                     string_node(u"LegalCopyright", u"Maker Two"),
                                     string_node(u"InternalName", lone_surrogate),
                                     string_node(u"Spaced", u"\u00A0\u3000Wide\u2029"),
                                 });
  struct Case {
    std::string_view key;
    std::optional<std::string> want;
  };
  // Trimming covers Unicode spaces as well as ASCII ones: U+00A0, U+3000 and U+2029 all vanish
  // around "Wide". A value of nothing but whitespace gives no value, the same as a key that is not
  // in the table.
  const Case cases[] = {
      {"ProductName", "Big Game"},
      {"productname", "Big Game"},  // keys are matched ignoring case, as Windows does
      {"FileDescription", "Left"},
      {"CompanyName", std::nullopt},
      {"Comments", std::nullopt},
      {"LegalCopyright", "Maker Two"},  // no NUL within its length: every unit
      {"InternalName",
       "A\xEF\xBF\xBD"
       "B"},
      {"Spaced", "Wide"},
      {"OriginalFilename", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(query_version_string(block, 0x0409, 0x04B0, c.key), c.want);
  }
  // The block holds a 040904B0 table and no other, and the query does not fall back to it for a
  // different code page.
  EXPECT_EQ(query_version_string(block, 0x0409, 0x04E4, "ProductName"), std::nullopt) << "another code page";
  // The root header, its 15-unit key and the NUL take 38 bytes, padded to 40, so the cut falls
  // just where the fixed value would begin. The length field still claims the full block, so reads
  // have to be bounded by the span.
  EXPECT_EQ(query_version_string(std::span<const std::uint8_t>(block).first(40), 0x0409, 0x04B0, "ProductName"),
            std::nullopt)
      << "a cut block";
}

TEST(QueryVersionString, LanguageAndCodePageAreFourLowerCaseDigitsEach) {
  EXPECT_EQ(query_version_string(version_block(u"0c0a04e4", {string_node(u"ProductName", u"Juego")}), 0x0C0A, 0x04E4,
                                 "ProductName"),
            "Juego");
  // Code page 1200 is 0x04B0 and language 0 is padded to four digits, so the table key is
  // 000004b0.
  EXPECT_EQ(query_version_string(version_block(u"000004b0", {string_node(u"ProductName", u"Neutral")}), 0, 1200,
                                 "ProductName"),
            "Neutral");
}

TEST(SettingsPolicy, HidesHomeOnlyWhenTheListSaysSo) {
  struct Case {
    std::string_view policy;
    bool hides;
  };
  // With showonly, home is hidden unless listed; with hide, it is hidden if listed. Letter case
  // and spaces around an entry are ignored and empty entries are skipped, so "hide:;;home" hides
  // it. A space before the prefix, an unknown prefix or a second colon after home leaves it
  // visible.
  const Case cases[] = {
      {"showonly:home;display", false},
      {"showonly:display", true},
      {"SHOWONLY: Home ;display", false},
      {"hide:home", true},
      {"hide:display;bluetooth", false},
      {"hide:", false},
      {"hide:;;home", true},
      {" hide:home", false},
      {"home", false},
      {"show:home", false},
      {"hide:home:x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(settings_policy_hides_home(c.policy), c.hides);
  }
}

TEST(QueryVersionString, FindsTheProductNameOfARealExecutablesVersionBlock) {
  platform::host::testing::TempRoot root;
  const auto block = vexa::testing::version_block({{u"ProductName", u"Arena Game"}, {u"FileDescription", u"Arena"}});
  // Resource type 16 is RT_VERSION, stored here under id 1 and language 0x0409.
  const auto exe =
      vexa::testing::pe_file({vexa::testing::Resource{std::uint16_t{16}, std::uint16_t{1}, 0x0409, block}});
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read back.
  std::ofstream(root.drive_c() / "arena.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
  auto versions = platform::host::make_file_versions(root.path());
  const std::u16string path = u"C:\\arena.exe";
  const auto size = versions->get_file_version_info_size(path);
  ASSERT_TRUE(size.has_value());
  // The buffer is sized from the first call, which therefore has to succeed before the block
  // itself is fetched.
  std::vector<std::uint8_t> buffer(*size);
  ASSERT_TRUE(versions->get_file_version_info(path, buffer).has_value());
  EXPECT_EQ(query_version_string(buffer, 0x0409, 0x04B0, "ProductName"), "Arena Game");
  EXPECT_EQ(query_version_string(buffer, 0x0409, 0x04B0, "FileDescription"), "Arena");
}

}  // namespace
}  // namespace vexa::app
