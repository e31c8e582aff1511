/*
 * Exercises the shared file work beneath fonts and background pictures: finding the folder,
 * reading a chosen file, saving a copy and removing it again. The fixture builds a host platform
 * in a temporary folder and keeps the path of the saved assets folder for the tests. Most set-up
 * files and every link are made through the native file system, and the functions under test then
 * reach them by their Windows paths. The refusal tests place real files, folders and links where
 * they can, so that a refusal cannot be mistaken for a missing file.
 */
#include "src/customization/saved_assets.h"

#include <algorithm>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::customization {
namespace {

using platform::WinPath;

// SetUp creates LocalAppData and C:\chosen but not the saved assets folder, which leaves its
// creation to the code under test. The temporary folder is declared before the platform and so is
// destroyed after it.
class SavedAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "drives/C");
    platform_ = platform::host::make_platform(root_.path());
    local_ = platform::default_known_folder_path(platform::KnownFolder::LocalAppData, user());
    ASSERT_TRUE(platform_.files->create_directories(local_).has_value());
    ASSERT_TRUE(platform_.files->create_directories(WinPath(R"(C:\chosen)")).has_value());
    auto dir = saved_assets_dir(*platform_.known_folders);
    ASSERT_TRUE(dir.has_value());
    folder_ = *dir;
  }
  static std::string user() { return platform::host::linux_user_name(); }
  // Dereferences without a check, so it is meant for paths the host platform can map, such as
  // those on C:.
  std::filesystem::path native(const WinPath& path) { return *platform_.files->native_path(path); }
  // Writes `size` bytes (a pattern) at `path`.
  void write(const WinPath& path, std::size_t size) {
    // The pattern i * 13, cut to one byte, makes content depend on position, so a shifted or
    // shortened read shows up.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13);
    ASSERT_TRUE(platform_.files->create_directories(*path.parent()).has_value());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when the helper returns.
    std::ofstream(native(path), std::ios::binary) << bytes;
  }
  bool exists(const WinPath& path) {
    std::error_code ec;
    // Looks at the entry itself without following links, so a link counts as existing on its own
    // account. The error_code overload keeps a missing path from throwing.
    return std::filesystem::symlink_status(native(path), ec).type() != std::filesystem::file_type::not_found;
  }

  TempFolder root_{"vexa-saved-assets"};
  platform::Platform platform_;
  WinPath local_;
  WinPath folder_;
};

TEST_F(SavedAssetsTest, FolderIsTheAssetsFolderOfTheMakerFolderAndNeedsTheKnownFolder) {
  EXPECT_EQ(saved_assets_relative_path(), "VexaDigital\\assets");
  EXPECT_EQ(folder_.text(), local_.text() + "\\VexaDigital\\assets");
  // Set after the platform was built and folder_ was fetched; only later requests for LocalAppData
  // see the failure.
  platform::host::FaultTable(root_.path()).set("known_folder", "get", 2, std::nullopt, "LocalAppData");
  auto dir = saved_assets_dir(*platform_.known_folders);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().kind, SavedAssetErrorKind::DataDirUnavailable);
}

TEST_F(SavedAssetsTest, ErrorTextsAndCodes) {
  struct Case {
    SavedAssetError error;
    std::string_view text;
    std::string_view code;
  };
  // Eight kinds fold into five codes. Unreadable and NotAFile share one, and the three ways of
  // failing to store a copy share "save_failed"; only the text tells them apart.
  const Case cases[] = {
      {{.kind = SavedAssetErrorKind::Unreadable, .io_error = "oops"},
       "failed to read the chosen file: oops",
       "unreadable_file"},
      {{.kind = SavedAssetErrorKind::NotAFile}, "the chosen path is not a regular file", "unreadable_file"},
      {{.kind = SavedAssetErrorKind::TooLarge, .size = 33554433, .limit = 33554432},
       "the chosen file is 33554433 bytes, over the 33554432-byte limit",
       "file_too_large"},
      {{.kind = SavedAssetErrorKind::DataDirUnavailable}, "the local data directory is unavailable", "save_failed"},
      {{.kind = SavedAssetErrorKind::SaveFailed, .io_error = "x"}, "failed to save the chosen file: x", "save_failed"},
      {{.kind = SavedAssetErrorKind::SavedPathNotUtf8}, "the saved file path is not valid UTF-8", "save_failed"},
      {{.kind = SavedAssetErrorKind::NotSaved}, "the path is not a file saved by this app", "not_a_saved_file"},
      {{.kind = SavedAssetErrorKind::RemoveFailed, .io_error = "y"},
       "failed to remove the saved file: y",
       "remove_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(saved_asset_error_text(c.error), c.text);
    EXPECT_EQ(saved_asset_error_code(c.error.kind), c.code);
  }
}

TEST_F(SavedAssetsTest, ReadsAFileUpToTheLimitAndRefusesOneByteMore) {
  write(WinPath(R"(C:\chosen\at_limit.bin)"), 4096);
  write(WinPath(R"(C:\chosen\over.bin)"), 4097);
  auto read = read_chosen_file(*platform_.files, WinPath(R"(C:\chosen\at_limit.bin)"), 4096);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), 4096u);
  // The last byte of the pattern: 4095 * 13 = 53235, which is 243 in one byte.
  EXPECT_EQ((*read)[4095], static_cast<std::uint8_t>(4095 * 13));
  auto over = read_chosen_file(*platform_.files, WinPath(R"(C:\chosen\over.bin)"), 4096);
  ASSERT_FALSE(over.has_value());
  // The comparison covers all fields, so io_error has to be empty here as well.
  EXPECT_EQ(over.error(), (SavedAssetError{.kind = SavedAssetErrorKind::TooLarge, .size = 4097, .limit = 4096}));
}

TEST_F(SavedAssetsTest, FoldersAndLinksAreNotReadAndMissingFilesAreUnreadable) {
  write(WinPath(R"(C:\chosen\real.ttf)"), 10);
  // The first argument is the target and the second the new link. Both targets exist, so the links
  // are refused for being links and not because they lead nowhere.
  std::filesystem::create_symlink(native(WinPath(R"(C:\chosen\real.ttf)")), native(WinPath(R"(C:\chosen\link.ttf)")));
  std::filesystem::create_directory_symlink(native(WinPath(R"(C:\chosen)")), native(WinPath(R"(C:\folder_link)")));
  struct Case {
    std::string_view path;
    SavedAssetErrorKind kind;
  };
  // Only the missing file is Unreadable; an entry that exists but is no plain file gives NotAFile.
  // Both carry the same code for the page.
  const Case cases[] = {
      {R"(C:\chosen)", SavedAssetErrorKind::NotAFile},
      {R"(C:\chosen\link.ttf)", SavedAssetErrorKind::NotAFile},
      {R"(C:\folder_link)", SavedAssetErrorKind::NotAFile},
      {R"(C:\chosen\missing.ttf)", SavedAssetErrorKind::Unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = read_chosen_file(*platform_.files, WinPath(c.path), 100);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, c.kind);
  }
  auto missing = read_chosen_file(*platform_.files, WinPath(R"(C:\chosen\missing.ttf)"), 100);
  EXPECT_EQ(saved_asset_error_text(missing.error()),
            "failed to read the chosen file: The system cannot find the file specified. (os error 2)");
}

TEST_F(SavedAssetsTest, SavesUnderAFreshUuidNameCreatingTheFolder) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  auto first = save_asset(*platform_.files, folder_, "custom_font_", "ttf", bytes);
  // The same bytes, prefix and extension a second time: only the UUID can make the two names
  // differ.
  auto second = save_asset(*platform_.files, folder_, "custom_font_", "ttf", bytes);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  // The fixed 4 marks the UUID version and [89ab] the variant. regex_match has to cover the whole
  // name, so nothing may follow the extension.
  const std::regex name(R"(custom_font_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.ttf)");
  const WinPath saved(*first);
  EXPECT_TRUE(std::regex_match(std::string(saved.file_name()), name)) << *first;
  EXPECT_EQ(saved.parent()->text(), folder_.text());
  EXPECT_EQ(platform_.files->read_file(saved).value(), bytes);
}

TEST_F(SavedAssetsTest, RemovesOnlyPlainFilesOfTheKindDirectlyInTheFolder) {
  auto saved = save_asset(*platform_.files, folder_, "custom_font_", "ttf", std::vector<std::uint8_t>{7});
  ASSERT_TRUE(saved.has_value());
  const WinPath font(*saved);
  const std::string name(font.file_name());
  const std::string folder = folder_.text();
  // Copies with the very same file name outside the folder and in a subfolder, so that a check of
  // the name alone would delete them.
  write(WinPath(R"(C:\chosen\)" + name), 1);
  write(folder_.join("sub").join(name), 1);
  ASSERT_TRUE(platform_.files->create_directories(folder_.join("custom_font_dir")).has_value());
  std::filesystem::create_symlink(native(font), native(folder_.join("custom_font_link.ttf")));
  std::string upper_case = folder;
  // Windows would take this spelling for the same folder; the exact comparison refuses it all the
  // same.
  upper_case.replace(upper_case.find("VexaDigital"), 11, "VEXADIGITAL");

  // The folder and the link pass the prefix and folder check and are refused for not being plain
  // files. The picture path, the bare name and the empty text name no existing file, yet they must
  // give NotSaved and not the success of a file already gone.
  const std::string refused[] = {
      R"(C:\chosen\)" + name,               // elsewhere, with the prefix
      folder + "\\sub\\" + name,            // a subfolder
      folder + "\\sub\\..\\" + name,        // a parent step is a name, not resolved
      upper_case + "\\" + name,             // the folder in other letter case
      folder + "\\background_image_x.png",  // another kind
      folder + "\\custom_font_dir",         // a folder
      folder + "\\custom_font_link.ttf",    // a link to a saved font
      name,                                 // no folder
      "",
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    auto removed = remove_saved_asset(*platform_.files, folder_, "custom_font_", path);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, SavedAssetErrorKind::NotSaved);
  }
  // The error alone does not prove that nothing was deleted, so each entry that was created is
  // looked up again. The link is checked as an entry of its own, apart from the font it points to.
  EXPECT_TRUE(exists(font));
  EXPECT_TRUE(exists(WinPath(R"(C:\chosen\)" + name)));
  EXPECT_TRUE(exists(folder_.join("sub").join(name)));
  EXPECT_TRUE(exists(folder_.join("custom_font_dir")));
  EXPECT_TRUE(exists(folder_.join("custom_font_link.ttf")));

  // Separators of either kind, repeated, and "." components name the same file.
  std::string spelled = folder + "//./" + name;
  // Gives a path such as C:/.../assets//./custom_font_....ttf, whose components equal those of the
  // folder plus the name once empty and "." ones are dropped.
  std::replace(spelled.begin(), spelled.end(), '\\', '/');
  ASSERT_TRUE(remove_saved_asset(*platform_.files, folder_, "custom_font_", spelled).has_value());
  EXPECT_FALSE(exists(font));
  // Already gone: success.
  EXPECT_TRUE(remove_saved_asset(*platform_.files, folder_, "custom_font_", *saved).has_value());
}

}  // namespace
}  // namespace vexa::app::customization
