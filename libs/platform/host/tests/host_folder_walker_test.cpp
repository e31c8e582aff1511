// The folder walker on this machine: a real tree under a drive folder of a temporary root.
#include "libs/platform/host/host_folder_walker.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, std::size_t n) { std::ofstream(path, std::ios::binary) << std::string(n, 'x'); }

// The list keeps the order of arrival and any duplicates. The map is for lookup by path, where a
// second entry with the same path would replace the first.
struct Walked {
  std::vector<WalkEntry> items;
  std::map<std::string, WalkEntry> by_path;
};

Walked walk_all(FolderWalker& walker, const WinPath& root, const std::atomic<bool>* cancel = nullptr) {
  FolderWalkOptions options;
  // A link to a folder is reported with is_directory false, so this test does not follow it.
  options.descend = [](const WalkEntry& e) { return e.is_directory; };
  options.cancel = cancel;
  options.queue_capacity = 4;  // the producers wait for the consumer often
  auto walk = walker.start(root, options);
  Walked out;
  while (auto item = walk->next()) {
    // The copy into the map has to come before the move on the next line empties the item.
    out.by_path[item->path()] = *item;
    out.items.push_back(std::move(*item));
  }
  return out;
}

class HostFolderWalker : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = root_.path() / "drives" / "D";
    fs::create_directories(d_ / "a" / "deep");
    fs::create_directories(d_ / "big");
    write_bytes(d_ / "a" / "one.bin", 10000);
    write_bytes(d_ / "big" / "f", 20000);
    // A second name for the same file: both entries must carry one file id, and the link count
    // becomes 2.
    fs::create_hard_link(d_ / "big" / "f", d_ / "a" / "deep" / "f-link");
    // If the walk followed this link, f would turn up once more as D:\link-to-big\f.
    fs::create_directory_symlink(d_ / "big", d_ / "link-to-big");
    // Here a backslash is an ordinary character in a name, so this is one folder. Passed on
    // unchanged it would read as b inside a, hence the replacement character expected in its path.
    fs::create_directories(d_ / "a\\b");
    write_bytes(d_ / "a\\b" / "in", 1);
    // The byte 0xff is not valid UTF-8 and must also come out as the replacement character.
    std::ofstream(d_ / std::string("bad\xff")) << "x";
    walker_ = make_folder_walker(root_.path());
  }
  testing::TempRoot root_;
  fs::path d_;
  std::unique_ptr<FolderWalker> walker_;
};

TEST_F(HostFolderWalker, ReportsEveryEntryOnceWithSizesIdsLinksAndWindowsNames) {
  auto walked = walk_all(*walker_, WinPath("D:\\"));
  ASSERT_FALSE(walked.items.empty());
  const WalkEntry& root = walked.items.front();
  EXPECT_EQ(root.name, "D:\\");
  // Folder indices start at 1 with the root. 0 means no folder, both as the root's parent and as
  // the index of an entry that is not walked.
  EXPECT_EQ(root.folder_index, 1u);
  EXPECT_EQ(root.parent_index, 0u);
  std::set<std::string> paths;
  for (const auto& item : walked.items) {
    EXPECT_FALSE(item.error.has_value()) << item.path();
    EXPECT_TRUE(paths.insert(item.path()).second) << "twice: " << item.path();
  }
  // The literals break off before the b because it is a hex digit and would otherwise be read as
  // part of the escape \xBD.
  const std::set<std::string> want = {"D:\\",
                                      "D:\\a",
                                      "D:\\a\\one.bin",
                                      "D:\\a\\deep",
                                      "D:\\a\\deep\\f-link",
                                      "D:\\big",
                                      "D:\\big\\f",
                                      "D:\\link-to-big",
                                      "D:\\a\xEF\xBF\xBD"
                                      "b",
                                      "D:\\a\xEF\xBF\xBD"
                                      "b\\in",
                                      "D:\\bad\xEF\xBF\xBD"};
  EXPECT_EQ(paths, want);

  const auto& link = walked.by_path.at("D:\\link-to-big");
  EXPECT_TRUE(link.is_link);
  EXPECT_FALSE(link.is_directory);
  EXPECT_EQ(link.folder_index, 0u);
  const auto& f = walked.by_path.at("D:\\big\\f");
  const auto& f_link = walked.by_path.at("D:\\a\\deep\\f-link");
  EXPECT_TRUE(f.has_file_id && f_link.has_file_id);
  EXPECT_EQ(f.file_id, f_link.file_id);
  EXPECT_EQ(f.link_count, 2u);
  EXPECT_GE(f.allocated_bytes, 20000u);
  // Allocated size counts whole 512-byte units: 20000 bytes need at least 40 of them, or 20480
  // bytes.
  EXPECT_EQ(f.allocated_bytes % 512, 0u);
  const auto& deep = walked.by_path.at("D:\\a\\deep");
  const auto& a = walked.by_path.at("D:\\a");
  EXPECT_EQ(deep.parent_index, a.folder_index);
  EXPECT_EQ(deep.depth, 2u);
  EXPECT_EQ(f_link.parent_index, deep.folder_index);
}

TEST_F(HostFolderWalker, RootErrorsComeAsTheFirstItem) {
  write_bytes(d_ / "file", 1);
  {
    // A root that cannot be found is reported in the stream, not by start: one item with the
    // error, then the end.
    auto walk = walker_->start(WinPath("Q:\\"), {.descend = [](const WalkEntry&) { return true; }});
    auto first = walk->next();
    ASSERT_TRUE(first && first->error);
    EXPECT_EQ(first->error->code, win::kPathNotFound);
    EXPECT_FALSE(walk->next().has_value());
  }
  {
    auto walk = walker_->start(WinPath("D:\\file"), {.descend = [](const WalkEntry& e) { return e.is_directory; }});
    auto first = walk->next();
    ASSERT_TRUE(first && !first->error);
    EXPECT_EQ(first->folder_index, 0u);  // not a folder: nothing walked
    EXPECT_FALSE(walk->next().has_value());
  }
}

TEST_F(HostFolderWalker, ASetCancelFlagEndsTheStreamAndAnUnreadableFolderIsOneError) {
  std::atomic<bool> cancel{true};
  // The flag is set before the walk starts, so not even the root entry is delivered.
  EXPECT_TRUE(walk_all(*walker_, WinPath("D:\\"), &cancel).items.empty());
  // One unreadable folder: its permissions taken away or, for root (who reads every folder), the
  // listing fault on the first folder listed after the drive's own.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    std::ofstream(root_.path() / "faults" / "walk.list") << win::kAccessDenied << " 1 1\n";
  } else {
    fs::permissions(d_ / "big", fs::perms::none);
  }
  auto walked = walk_all(*walker_, WinPath("D:\\"));
  // Restored before the checks, so that the temporary tree can be removed whatever they find.
  if (!as_root) fs::permissions(d_ / "big", fs::perms::owner_all);
  std::size_t errors = 0;
  for (const auto& item : walked.items)
    if (item.error) {
      ++errors;
      EXPECT_EQ(item.error->code, win::kAccessDenied);
    }
  // The folder that cannot be listed costs one error, and the walk still runs to its end.
  EXPECT_EQ(errors, 1u);
}

TEST_F(HostFolderWalker, BackgroundModeLowersTheCallingThreadOrReportsTheInjectedFault) {
  auto priority = make_thread_priority(root_.path());
  // Runs on a thread of its own because the mode applies to the calling thread, and the test
  // runner's should keep its priority. The join makes sure this call is over before the fault
  // below is written.
  std::thread([&] { EXPECT_TRUE(priority->enter_background_mode().has_value()); }).join();
  std::ofstream(root_.path() / "faults" / "thread.background") << "5 1\n";
  std::thread([&] {
    auto failed = priority->enter_background_mode();
    // Leaves the lambda on failure, before error() is asked of a result that has none.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, win::kAccessDenied);
  }).join();
}

}  // namespace
}  // namespace vexa::platform::host
