/*
 * Checks how a background picture is recognised, saved and removed, first with bare byte strings
 * and then with the full commands on a host platform rooted in a temporary folder. The format
 * tests call the recogniser directly and touch no files. The command tests put a chosen file under
 * C:\chosen, pass its path as text to the copy command, and feed the returned path to reads and
 * removals. Custom fonts appear too, because both kinds share one folder and are told apart by
 * name prefix.
 */
#include "src/customization/background_image.h"

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/machine.h"
#include "src/customization/custom_font.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::customization {
namespace {

using platform::WinPath;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(BackgroundImageFormat, RecognisesFiveSignaturesAndNothingElse) {
  struct Case {
    std::string_view bytes;
    std::optional<std::string_view> want;
  };
  // Literals holding a zero byte need an explicit length, as a string_view built from a plain
  // literal stops at the first zero.
  const Case cases[] = {
      {std::string_view("\x89PNG\r\n\x1A\n garbage", 16), "png"},
      {"\xFF\xD8\xFF\xE0", "jpg"},
      {"GIF87a", "gif"},
      {"GIF89a...", "gif"},
      {"RIFF\x01\x02\x03\x04WEBPVP8 ", "webp"},
      {"BM plain text", "bmp"},
      {"\x89PNG\r\n", std::nullopt},  // cut short
      {"RIFF\x01\x02\x03\x04WAVE", std::nullopt},
      {"GIF88a", std::nullopt},
      {"II*\x00", std::nullopt},                                // TIFF
      {std::string_view("\x00\x00\x01\x00", 4), std::nullopt},  // ICO
      {"B", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(background_image_extension(bytes_of(c.bytes)), c.want);
  }
}

class BackgroundImageCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "drives/C");
    platform_ = platform::host::make_platform(root_.path());
    const auto local =
        platform::default_known_folder_path(platform::KnownFolder::LocalAppData, platform::host::linux_user_name());
    ASSERT_TRUE(platform_.files->create_directories(local).has_value());
    ASSERT_TRUE(platform_.files->create_directories(WinPath(R"(C:\chosen)")).has_value());
  }
  std::string put(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    // A failed write is reported with EXPECT, since ASSERT can only return from a void function
    // and this one has to return the path.
    const WinPath path = WinPath(R"(C:\chosen)").join(name);
    EXPECT_TRUE(platform_.files->write_file(path, bytes).has_value());
    return path.text();
  }

  // Declared before the platform and therefore destroyed after it, so the platform never outlives
  // the folder it was built on.
  TempFolder root_{"vexa-background-image"};
  platform::Platform platform_;
};

TEST_F(BackgroundImageCommandTest, SavesByContentUpToTenMebibytes) {
  auto& files = *platform_.files;
  auto& folders = *platform_.known_folders;
  // Two matching bytes are enough for a bitmap, so this text is accepted as .bmp although the
  // chosen name ends in .txt.
  auto bmp = copy_background_image(files, folders, put("notes.txt", bytes_of("BM but really text")));
  ASSERT_TRUE(bmp.has_value());
  EXPECT_EQ(WinPath(*bmp).extension(), ".bmp");
  std::vector<std::uint8_t> png = bytes_of(std::string_view("\x89PNG\r\n\x1A\n", 8));
  // Pads to exactly the limit; the one byte pushed later makes the same picture too large, which
  // pins the limit as inclusive.
  png.resize(kBackgroundImageLimitBytes, 0xAB);
  auto renamed = copy_background_image(files, folders, put("photo.jpg", png));
  ASSERT_TRUE(renamed.has_value());
  EXPECT_TRUE(WinPath(*renamed).file_name().starts_with("background_image_"));
  EXPECT_EQ(WinPath(*renamed).extension(), ".png");
  EXPECT_EQ(files.read_file(WinPath(*renamed)).value(), png);
  png.push_back(0);
  EXPECT_EQ(background_image_error_code(copy_background_image(files, folders, put("big.png", png)).error()),
            "file_too_large");
  auto text = copy_background_image(files, folders, put("x.png", bytes_of("just text")));
  EXPECT_EQ(background_image_error_code(text.error()), "unsupported_image");
  EXPECT_EQ(background_image_error_text(text.error()), "the chosen file is not a JPEG, PNG, WebP, BMP, or GIF image");
}

TEST_F(BackgroundImageCommandTest, EachKindRemovesOnlyItsOwnCopies) {
  auto& files = *platform_.files;
  auto& folders = *platform_.known_folders;
  const auto folder = saved_assets_dir(folders).value();
  // Goes straight through save_asset, so four bytes that are no font still land in the folder
  // under the font prefix.
  auto font = save_asset(files, folder, kCustomFontPrefix, "ttf", bytes_of("font"));
  auto image = copy_background_image(files, folders, put("a.gif", bytes_of("GIF89a")));
  ASSERT_TRUE(font.has_value());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(background_image_error_code(remove_background_image(files, folders, *font).error()), "not_a_saved_file");
  EXPECT_EQ(custom_font_error_code(remove_custom_font(files, folders, *image).error()), "not_a_saved_file");
  EXPECT_TRUE(files.exists(WinPath(*font)));
  EXPECT_TRUE(files.exists(WinPath(*image)));
  ASSERT_TRUE(remove_background_image(files, folders, *image).has_value());
  EXPECT_FALSE(files.exists(WinPath(*image)));
  // The second removal finds no file and still succeeds, so a caller may repeat it.
  EXPECT_TRUE(remove_background_image(files, folders, *image).has_value());
}

}  // namespace
}  // namespace vexa::app::customization
