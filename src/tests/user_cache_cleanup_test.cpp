/*
 * Runs the user cache cleanup on a temporary tree that stands in for drive C and compares the
 * removed and skipped counts with what is left on disk. Each test builds files or links under
 * local(), calls clean() and then looks at the host paths directly. The cleanup is given a Windows
 * path while the setup uses host paths, so both spellings have to name the same folder.
 */
#include "src/optimizer/user_cache_cleanup.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::app {
namespace {

namespace fs = std::filesystem;

class UserCacheCleanupTest : public ::testing::Test {
 protected:
  // C:\Users\ann\AppData\Local on this machine.
  fs::path local() const { return root_.drive_c() / "Users/ann/AppData/Local"; }
  // Creates the missing parents first, because an ofstream does not make directories and would
  // fail silently here.
  void file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "cache";
  }
  UserCacheCleanup clean() {
    // This path must stay in step with local(); otherwise the cleanup looks at a folder that no
    // test fills.
    return clean_user_cache_folders(files_, platform::WinPath("C:\\Users\\ann\\AppData\\Local"));
  }

  // Declared before files_, whose initializer reads the root's path; members are built in
  // declaration order.
  platform::host::testing::TempRoot root_;
  platform::host::HostFileSystem files_{root_.path()};
};

TEST_F(UserCacheCleanupTest, NoCacheFoldersCountNothing) {
  fs::create_directories(local());
  EXPECT_EQ(clean(), (UserCacheCleanup{0, 0}));
  EXPECT_EQ(user_cache_cleanup_text({3, 1}), "UserCacheCleanup { removed: 3, skipped: 1 }");
}

TEST_F(UserCacheCleanupTest, FilesAtEveryDepthGoAndTheFoldersStay) {
  file(local() / "D3DSCache/a.bin");
  file(local() / "D3DSCache/x/y/b.bin");
  file(local() / "Microsoft/Windows/INetCache/IE/ABCD1234/page.htm");
  EXPECT_EQ(clean(), (UserCacheCleanup{3, 0}));
  EXPECT_TRUE(fs::is_directory(local() / "D3DSCache/x/y"));
  EXPECT_TRUE(fs::is_empty(local() / "D3DSCache/x/y"));
  EXPECT_TRUE(fs::is_directory(local() / "Microsoft/Windows/INetCache/IE/ABCD1234"));
}

TEST_F(UserCacheCleanupTest, LinksAreCountedAndNeverFollowed) {
  // A junction inside the cache: its target's files stay.
  file(root_.drive_c() / "Precious/keep.txt");
  file(local() / "D3DSCache/a.bin");
  // The directory link plays the junction. With the file link below it gives the two skips, and
  // a.bin gives the one removal.
  fs::create_directory_symlink(root_.drive_c() / "Precious", local() / "D3DSCache/link");
  fs::create_symlink(root_.drive_c() / "Precious/keep.txt", local() / "D3DSCache/file-link");
  EXPECT_EQ(clean(), (UserCacheCleanup{1, 2}));
  EXPECT_TRUE(fs::exists(root_.drive_c() / "Precious/keep.txt"));

  // The cache folder itself a junction: nothing there is touched.
  fs::remove_all(local() / "D3DSCache");
  fs::create_directory_symlink(root_.drive_c() / "Precious", local() / "D3DSCache");
  EXPECT_EQ(clean(), (UserCacheCleanup{0, 1}));
  EXPECT_TRUE(fs::exists(root_.drive_c() / "Precious/keep.txt"));

  // A link on the way to it is refused the same way.
  fs::remove(local() / "D3DSCache");
  // The tree behind the link repeats the rest of the cache path, so following `Microsoft` would
  // reach x.htm. D3DSCache is absent by now and adds nothing to the counts.
  file(root_.drive_c() / "Elsewhere/Windows/INetCache/IE/x.htm");
  fs::create_directory_symlink(root_.drive_c() / "Elsewhere", local() / "Microsoft");
  EXPECT_EQ(clean(), (UserCacheCleanup{0, 1}));
  EXPECT_TRUE(fs::exists(root_.drive_c() / "Elsewhere/Windows/INetCache/IE/x.htm"));
}

TEST_F(UserCacheCleanupTest, AFileInUseStaysAndTheRestGo) {
  file(local() / "D3DSCache/in-use.bin");
  file(local() / "D3DSCache/free.bin");
  const platform::host::FaultTable faults(root_.path());
  // Makes the delete of in-use.bin fail with a sharing violation. free.bin must still go, so one
  // failure may not end the walk.
  ASSERT_TRUE(faults.set("file", "delete", platform::win::kSharingViolation, std::nullopt, "in-use.bin"));
  EXPECT_EQ(clean(), (UserCacheCleanup{1, 1}));
  EXPECT_TRUE(fs::exists(local() / "D3DSCache/in-use.bin"));
  EXPECT_FALSE(fs::exists(local() / "D3DSCache/free.bin"));
}

TEST_F(UserCacheCleanupTest, ACacheNameThatIsAFileIsSkipped) {
  file(local() / "D3DSCache");
  EXPECT_EQ(clean(), (UserCacheCleanup{0, 1}));
  EXPECT_TRUE(fs::exists(local() / "D3DSCache"));
}

}  // namespace
}  // namespace vexa::app
