/*
 * Checks how a profile icon is accepted and stored, using a real option database and files in a
 * temporary folder that stands in for the C: drive. The fixture writes an icon under the folder's
 * drive tree, then stores it by its Windows path, and the tests read the database back.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/host/machine.h"
#include "src/commands/profile_commands.h"
#include "src/options/option_database.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

class ProfileIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = platform::host::make_platform(root_.path());
    // Paths such as `C:\icons\me.PNG` resolve below `drives/C` of the temporary root.
    std::filesystem::create_directories(root_ / "drives/C/icons");
    auto opened = open_option_database(root_ / "vexa.db");
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<OptionDatabase>(*opened);
  }
  // Writes `size` bytes (a repeating pattern) as C:\icons\<name>.
  std::string file(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    // 7 is odd, so the pattern runs through all 256 byte values before repeating (index 37 gives
    // 259, stored as 3). Zero and line-end bytes are thus included, which is why the file is
    // written in binary mode.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(root_ / "drives/C/icons" / name, std::ios::binary) << bytes;
    return bytes;
  }
  std::expected<void, std::string> store(const std::string& path) {
    return store_profile_icon(*platform_.files, *db_, path);
  }

  // Declared first and so destroyed last, after the database that lives inside it.
  TempFolder root_{"vexa-profile-icon"};
  platform::Platform platform_;
  std::shared_ptr<OptionDatabase> db_;
};

TEST_F(ProfileIconTest, ExtensionDecidesBeforeTheFileIsOpened) {
  struct Case {
    std::string_view path;
    bool accepted;
  };
  // Case is ignored and only the last extension counts; `.png` alone is a name without an
  // extension.
  const Case cases[] = {
      {R"(C:\icons\me.PNG)", true},
      {R"(C:\icons\archive.tar.png)", true},
      {"C:/icons/a.JpEg", true},
      {R"(C:\icons\me.gif)", false},
      {R"(C:\icons\png)", false},
      {R"(C:\icons\.png)", false},
      {R"(C:\icons\photo.jpe)", false},
      {R"(C:\icons\..)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_profile_icon_name(c.path), c.accepted);
  }
  // Neither file exists, so the differing errors show the order of the checks.
  EXPECT_EQ(store(R"(C:\icons\missing.gif)"), std::unexpected(std::string("invalid file type")));
  EXPECT_EQ(store(R"(C:\icons\missing.png)"), std::unexpected(std::string("failed to open file")));
}

TEST_F(ProfileIconTest, FilesUpToTheLimitAreStoredUnchangedAndLargerOnesKeepTheOldIcon) {
  const auto at_limit = file("me.PNG", kProfileIconLimitBytes);
  ASSERT_TRUE(store(R"(C:\icons\me.PNG)").has_value());
  EXPECT_EQ(db_->tree.get(kProfileIconKey).value(), at_limit);
  (void)file("big.png", kProfileIconLimitBytes + 1);
  EXPECT_EQ(store(R"(C:\icons\big.png)"), std::unexpected(std::string("file too large")));
  // The refused file must not have replaced the stored bytes.
  EXPECT_EQ(db_->tree.get(kProfileIconKey).value(), at_limit);
}

}  // namespace
}  // namespace vexa::app
