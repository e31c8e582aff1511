// Best-effort tree removal on the host's drives: what stays (an unlistable folder, what a link
// points to), what goes, and the one error it reports.

#include "common/optimizer/tree_removal.h"

#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::optimizer {
namespace {

namespace fs = std::filesystem;

class TreeRemoval : public ::testing::Test {
 protected:
  void file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  platform::host::testing::TempRoot root_;
  platform::host::HostFileSystem files_{root_.path()};
  fs::path c_ = root_.drive_c();
};

TEST_F(TreeRemoval, RemovesTheTreeButNeverWhatALinkPointsTo) {
  file(c_ / "Outside/keep.txt");
  file(c_ / "Tree/a.txt");
  file(c_ / "Tree/sub/b.txt");
  fs::create_directory_symlink(c_ / "Outside", c_ / "Tree/sub/junction");
  ASSERT_TRUE(remove_tree_best_effort(files_, platform::WinPath("C:\\Tree")));
  EXPECT_FALSE(fs::exists(c_ / "Tree"));
  EXPECT_TRUE(fs::exists(c_ / "Outside/keep.txt"));
}

TEST_F(TreeRemoval, MissingPathAndSingleFileAreNoError) {
  EXPECT_TRUE(remove_tree_best_effort(files_, platform::WinPath("C:\\Nothing\\here")));
  file(c_ / "one.txt");
  EXPECT_TRUE(remove_tree_best_effort(files_, platform::WinPath("C:\\one.txt")));
  EXPECT_FALSE(fs::exists(c_ / "one.txt"));
}

TEST_F(TreeRemoval, AnUnlistableFolderStaysAndOnlyItsOwnLevelReportsIt) {
  file(c_ / "Tree/locked/inner.txt");
  file(c_ / "Tree/other.txt");
  platform::host::FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("file", "list", platform::win::kAccessDenied, std::nullopt, "c:\\tree\\locked"));
  EXPECT_TRUE(remove_tree_best_effort(files_, platform::WinPath("C:\\Tree")));
  const auto direct = remove_tree_best_effort(files_, platform::WinPath("C:\\Tree\\locked"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().code, platform::win::kAccessDenied);
  EXPECT_FALSE(fs::exists(c_ / "Tree/other.txt"));
  EXPECT_TRUE(fs::exists(c_ / "Tree/locked/inner.txt"));
}

}  // namespace
}  // namespace vexa::optimizer
