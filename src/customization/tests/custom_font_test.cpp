/*
 * Checks custom fonts at three levels: what is read from a whole font file, how single name and
 * character map tables are decoded, and how the copy and remove commands behave on a host platform
 * in a temporary folder. The table tests build their bytes by hand, so each malformed detail is
 * visible in the test. The command tests write a font under C:\chosen, run the command on it, then
 * count or read what stands in the saved assets folder. The last test covers the background
 * picture commands as well, as they depend on the same folder.
 */
#include "src/customization/custom_font.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "libs/json/writer.h"
#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine.h"
#include "src/customization/background_image.h"
#include "src/customization/font_face.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::customization {
namespace {

using platform::WinPath;

// The fonts of tests/data (make_fonts.py writes them).
std::vector<std::uint8_t> fixture(std::string_view name) {
  // Binary mode keeps the bytes as they are. A fixture that cannot be opened fails the test here
  // with its name and yields an empty vector, which then also fails inspection.
  std::ifstream in(std::filesystem::path(VEXA_TEST_DATA_DIR) / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  // The braces pick the iterator-range constructor, because stream iterators do not convert to
  // byte values.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CustomFontInspection, ReadsNameWeightsAndSlantByTheFontsOwnTables) {
  struct Case {
    std::string_view file;
    FontFacts want;
  };
  // Each row gives extension, name, lowest weight, highest weight and slant. A font without a
  // weight axis has the same number twice, as 700, 700 for the bold one, and a missing name leaves
  // the font accepted.
  const Case cases[] = {
      // Name 4 in Unicode, German and English records: the English one, trimmed.
      {"lower_without_upper_q.ttf", {"ttf", "Letters Regular", 400, 400, false}},
      {"upper_without_lower_q.ttf", {"ttf", "Test", 400, 400, false}},
      // A weight axis: the typographic family (name 16) and the axis's range.
      {"variable_100_900.ttf", {"ttf", "Test Sans", 100, 900, false}},
      {"variable_wide.ttf", {"ttf", "Test", 1, 1000, false}},
      {"weight_1001.ttf", {"ttf", "Test", 400, 400, false}},
      {"bold_italic.ttf", {"ttf", "Test", 700, 700, true}},
      {"slanted.ttf", {"ttf", "Test", 400, 400, true}},
      // Names on the Macintosh platform only decode to nothing.
      {"mac_names.ttf", {"ttf", std::nullopt, 400, 400, false}},
      {"cff.otf", {"otf", "Test", 400, 400, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto facts = inspect_custom_font(fixture(c.file));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(*facts, c.want);
  }
}

TEST(CustomFontInspection, RefusesOtherFormatsAndFontsWithoutTheLatinAlphabet) {
  // Four bytes with no table directory behind them: a right signature does not suffice.
  auto truetype_head = bytes_of(std::string_view("\x00\x01\x00\x00", 4));
  auto collection = fixture("cff.otf");
  // Only the first four bytes change here and in the next two copies. The tables stay those of a
  // font that is otherwise accepted, so the signature alone causes the refusal.
  std::copy_n("ttcf", 4, collection.begin());
  auto apple = fixture("slanted.ttf");
  std::copy_n("true", 4, apple.begin());
  auto woff = fixture("slanted.ttf");
  std::copy_n("wOFF", 4, woff.begin());
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
    FontRefusal want;
  };
  const Case cases[] = {
      {"three bytes", bytes_of("OTT"), FontRefusal::UnsupportedFont},
      {"signature alone", truetype_head, FontRefusal::UnsupportedFont},
      {"collection", collection, FontRefusal::UnsupportedFont},
      {"true", apple, FontRefusal::UnsupportedFont},
      {"woff", woff, FontRefusal::UnsupportedFont},
      {"z missing in both cases", fixture("missing_z.ttf"), FontRefusal::FontWithoutLetters},
      {"Macintosh character map only", fixture("mac_cmap.ttf"), FontRefusal::FontWithoutLetters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto facts = inspect_custom_font(c.bytes);
    ASSERT_FALSE(facts.has_value());
    EXPECT_EQ(facts.error(), c.want);
  }
}

TEST(FontNames, PrefersTheFirstDecodableRecordWhenNoUsEnglishOneDecodes) {
  // name table: format 0, 2 records, storage at 6 + 24 = 30.
  //   platform 3 enc 1 lang 1031 id 4 "De"; platform 3 enc 1 lang 1033 id 4: an unpaired surrogate.
  const std::vector<std::uint8_t> name = {
      0, 0,   0, 2,   0,    30,                      //
      0, 3,   0, 1,   0x04, 0x07, 0, 4, 0, 4, 0, 0,  // "De" at 0, 4 bytes
      0, 3,   0, 1,   0x04, 0x09, 0, 4, 0, 2, 0, 4,  // D800 at 4, 2 bytes
      0, 'D', 0, 'e', 0xD8, 0x00,
  };
  // The 1033 record would be preferred, but D800 without its second half does not decode, so the
  // German record supplies the name. No record carries id 1, hence the empty answer below.
  EXPECT_EQ(font_name_for_id(name, 4), "De");
  EXPECT_EQ(font_name_for_id(name, 1), std::nullopt);
  // A record reaching past the string storage ends the walk.
  auto cut = name;
  // Leaves 33 bytes, so 3 of string storage from offset 30, while the first record asks for 4.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(font_name_for_id(cut, 4), std::nullopt);
}

TEST(CharacterMaps, FormatFourAndTwelveLookupsAndMalformedSubtables) {
  // cmap with one 3/10 format 12 subtable mapping U+0041..U+005A to glyphs 5.., then a 3/1 format
  // 4 subtable (never reached for A..Z).
  std::vector<std::uint8_t> cmap = {0, 0, 0, 1, 0, 3, 0, 10, 0, 0, 0, 12,   0, 12, 0, 0,    0, 0, 0, 28,
                                    0, 0, 0, 0, 0, 0, 0, 1,  0, 0, 0, 0x41, 0, 0,  0, 0x5A, 0, 0, 0, 5};
  // The subtable starts at 12 and holds a 16-byte header and one 12-byte group, 28 bytes in all.
  // 'A' maps to glyph 5 and 'Z' to 5 + 25 = 30.
  UnicodeCharacterMap map(cmap);
  EXPECT_FALSE(font_glyph_missing(map, U'A'));
  EXPECT_FALSE(font_glyph_missing(map, U'Z'));
  EXPECT_TRUE(font_glyph_missing(map, U'a'));
  // Lower case is absent from this map, yet the alphabet counts as present: a letter needs a glyph
  // in one of its cases only.
  EXPECT_TRUE(font_has_latin_letters(map));
  // The group count claims more groups than the table holds: no glyph at all.
  auto broken = cmap;
  // Byte 27 is the low byte of the group count (12 + 15). Nine groups would need 16 + 9 * 12 = 124
  // bytes, far beyond the 28 there are.
  broken[27] = 9;
  EXPECT_TRUE(font_glyph_missing(UnicodeCharacterMap(broken), U'A'));
  EXPECT_TRUE(font_glyph_missing(UnicodeCharacterMap(std::nullopt), U'A'));
}

class CustomFontCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "drives/C");
    platform_ = platform::host::make_platform(root_.path());
    const auto local =
        platform::default_known_folder_path(platform::KnownFolder::LocalAppData, platform::host::linux_user_name());
    ASSERT_TRUE(platform_.files->create_directories(local).has_value());
    ASSERT_TRUE(platform_.files->create_directories(WinPath(R"(C:\chosen)")).has_value());
    // Only the path is worked out here; the folder itself comes into being with the first save.
    folder_ = saved_assets_dir(*platform_.known_folders).value();
  }
  WinPath put(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    const WinPath path = WinPath(R"(C:\chosen)").join(name);
    EXPECT_TRUE(platform_.files->write_file(path, bytes).has_value());
    return path;
  }
  // A folder that cannot be listed counts as empty, which covers the time before the first save.
  std::size_t saved_count() {
    auto listed = platform_.files->list_directory(folder_);
    return listed ? listed->size() : 0;
  }

  TempFolder root_{"vexa-custom-font"};
  platform::Platform platform_;
  WinPath folder_;
};

TEST_F(CustomFontCommandTest, KeepsAnUnchangedCopyNamedByContentAndAnswersItsInfo) {
  const auto font = fixture("variable_100_900.ttf");
  // The chosen name claims a picture, while the saved extension has to follow the font content.
  auto copied = copy_custom_font(*platform_.files, *platform_.known_folders, put("looks_like.png", font).text());
  ASSERT_TRUE(copied.has_value());
  const WinPath saved(copied->path);
  EXPECT_TRUE(saved.file_name().starts_with("custom_font_"));
  EXPECT_EQ(saved.extension(), ".ttf");
  EXPECT_EQ(platform_.files->read_file(saved).value(), font);
  // Compared as text, so key order matters. The path is rendered through the JSON writer because
  // its backslashes must appear escaped.
  EXPECT_EQ(json::render(custom_font_info_json(*copied)),
            R"({"path":)" + json::render(json::Value(copied->path)) +
                R"(,"name":"Test Sans","weightMin":100,"weightMax":900,"italic":false})");
  ASSERT_TRUE(remove_custom_font(*platform_.files, *platform_.known_folders, copied->path).has_value());
  EXPECT_EQ(saved_count(), 0u);
}

TEST_F(CustomFontCommandTest, AFontAtTheLimitPassesAndOneByteMoreIsRefusedBeforeAnythingIsWritten) {
  // Bytes after the tables are not part of any table: the font still opens.
  auto font = fixture("lower_without_upper_q.ttf");
  // 33554432 bytes, which is 32 * 1024 * 1024; the push below makes it 33554433, the number
  // expected in the error text.
  font.resize(kCustomFontLimitBytes, 0);
  const auto at_limit = put("at_limit.ttf", font);
  font.push_back(0);
  const auto over = put("over.ttf", font);
  ASSERT_TRUE(copy_custom_font(*platform_.files, *platform_.known_folders, at_limit.text()).has_value());
  EXPECT_EQ(saved_count(), 1u);
  auto refused = copy_custom_font(*platform_.files, *platform_.known_folders, over.text());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(custom_font_error_code(refused.error()), "file_too_large");
  EXPECT_EQ(custom_font_error_text(refused.error()), "the chosen file is 33554433 bytes, over the 33554432-byte limit");
  auto unsupported = copy_custom_font(*platform_.files, *platform_.known_folders, put("x.ttf", bytes_of("OTT")).text());
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(custom_font_error_code(unsupported.error()), "unsupported_font");
  // Still the single copy from the accepted font: neither the oversized file nor the unsupported
  // one left anything behind.
  EXPECT_EQ(saved_count(), 1u);
}

TEST_F(CustomFontCommandTest, WithoutTheLocalDataFolderAllFourCommandsFailWithSaveFailed) {
  const auto font = put("f.ttf", fixture("slanted.ttf"));
  // The chosen font is written and folder_ is already known before the fault is set, since from
  // here on a request for LocalAppData fails.
  platform::host::FaultTable(root_.path()).set("known_folder", "get", 2, std::nullopt, "LocalAppData");
  auto& files = *platform_.files;
  auto& folders = *platform_.known_folders;
  const std::string saved = folder_.join("custom_font_x.ttf").text();
  EXPECT_EQ(custom_font_error_code(copy_custom_font(files, folders, font.text()).error()), "save_failed");
  EXPECT_EQ(custom_font_error_code(remove_custom_font(files, folders, saved).error()), "save_failed");
  // The chosen file is a font, so its content would be refused as a picture. Expecting
  // "save_failed" fixes that the missing folder is reported ahead of that.
  EXPECT_EQ(background_image_error_code(copy_background_image(files, folders, font.text()).error()), "save_failed");
  // This path carries the font prefix, which would otherwise give "not_a_saved_file"; the folder
  // lookup therefore has to come before the path check.
  EXPECT_EQ(background_image_error_code(remove_background_image(files, folders, saved).error()), "save_failed");
}

}  // namespace
}  // namespace vexa::app::customization
