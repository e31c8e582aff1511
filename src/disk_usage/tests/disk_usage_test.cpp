// Disk usage without the program: path keys and categories, the tree builder, the snapshot, the
// history store and the volume functions, on a temporary host root where files are involved.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/file_system.h"
#include "libs/platform/host/host_environment.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/volumes.h"
#include "src/disk_usage/category_roots.h"
#include "src/disk_usage/history.h"
#include "src/disk_usage/scan_reporter.h"
#include "src/disk_usage/scan_tree.h"
#include "src/disk_usage/snapshot.h"
#include "src/disk_usage/volume_info.h"

namespace vexa::app::disk_usage {
namespace {

namespace fs = std::filesystem;
using contract::DiskUsageCategory;
using platform::WalkEntry;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Category maps are looked up by whole key, so two spellings of one folder that gave different
// keys could land in different categories.
TEST(DiskUsagePaths, KeysAreLowerCaseBackslashedWithoutPrefixOrEmptyParts) {
  // 0xFF can begin no UTF-8 sequence and becomes one U+FFFD (EF BF BD). E2 82 lacks its third byte
  // and becomes two, ED A0 80 would be a surrogate and becomes three, while a U+FFFD already in
  // the path is kept. In ΣΟΦΟΣ only the last sigma takes the final form.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\Users\\User\\AppData\\", "c:\\users\\user\\appdata"},
      {"\\\\?\\C:\\Users\\User\\AppData", "c:\\users\\user\\appdata"},
      {"C:\\", "c:"},
      {"C:\\\\Windows//Temp", "c:\\windows\\temp"},
      {"C:/Users//User/", "c:\\users\\user"},
      {"\\\\?\\D:\\", "d:"},
      {"D:\\ÄRGER\\ΣΟΦΟΣ", "d:\\ärger\\σοφος"},
      {"D:\\bad\xff", "d:\\bad\xEF\xBF\xBD"},
      // Each byte of a malformed sequence becomes one U+FFFD; an overlong "/" divides nothing.
      {"D:\\a\xC0\xAFz", "d:\\a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"D:\\s\xED\xA0\x80", "d:\\s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"D:\\cut\xE2\x82", "d:\\cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"D:\\kept\xEF\xBF\xBD", "d:\\kept\xEF\xBF\xBD"},
  };
  for (const auto& [path, key] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(category_path_key(path), key);
  }
}

TEST(DiskUsagePaths, ClassifyTakesTheNearestRegisteredAncestorAndThePagingFilesAsWindows) {
  const CategoryMap map = {{"c:", DiskUsageCategory::Personal},
                           {"c:\\windows", DiskUsageCategory::Windows},
                           {"c:\\windows\\temp", DiskUsageCategory::Temp}};
  // C:\Windows starts at c: and is therefore Personal. C:\Windows\Temp\x\y.tmp passes
  // c:\windows\temp\x and stops at c:\windows\temp. A pagefile.sys inside C:\Users does not stand
  // directly below the drive, so it falls through to c:. The E: path ends without a match, and
  // nofolder has no folder to start from.
  const std::pair<std::string_view, std::optional<DiskUsageCategory>> cases[] = {
      {"C:\\hiberfil.sys", DiskUsageCategory::Windows},
      {"C:\\PAGEFILE.SYS", DiskUsageCategory::Windows},
      {"C:\\Windows", DiskUsageCategory::Personal},  // its own key is never looked up
      {"C:\\Windows\\notepad.exe", DiskUsageCategory::Windows},
      {"C:\\Windows\\Temp\\x\\y.tmp", DiskUsageCategory::Temp},
      {"C:\\Users\\pagefile.sys", DiskUsageCategory::Personal},
      {"E:\\file.bin", std::nullopt},
      {"nofolder", std::nullopt},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(classify_path(map, path), want);
  }
}

TEST(DiskUsageProgress, PercentIsExactForLargeProductsAndNeverReaches100) {
  struct Case {
    std::uint64_t bytes, divisor;
    std::uint8_t want;
  };
  // Full and overfull both give 99, and with a divisor of 0 only the byte count decides between 0
  // and 99. In the last row the division by 100 drops a remainder of 15, so the value lies just
  // under 98 percent and rounds down to 97.
  const Case cases[] = {
      {50, 100, 50},
      {100, 100, 99},
      {500, 100, 99},
      {0, 0, 0},
      {1, 0, 99},
      {~0ull / 3, ~0ull, 33},  // bytes x 100 far beyond 64 bits
      {(~0ull / 100) * 98, ~0ull, 97},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << "/" << c.divisor);
    EXPECT_EQ(progress_percent(c.bytes, c.divisor), c.want);
  }
}

// Walker entries of a small tree, built by hand.
WalkEntry root_entry(std::string root = "D:\\") {
  WalkEntry e;
  e.name = std::move(root);
  e.folder_index = 1;
  e.is_directory = true;
  e.has_size_data = true;
  return e;
}
// `index` and `parent` are walker indices, one above the node numbers: index 2 with parent 1
// becomes nodes[1] below nodes[0].
WalkEntry folder(std::string name, std::string parent_path, std::uint32_t index, std::uint32_t parent,
                 std::uint32_t depth) {
  WalkEntry e;
  e.name = std::move(name);
  e.folder = std::make_shared<const std::string>(std::move(parent_path));
  e.folder_index = index;
  e.parent_index = parent;
  e.depth = depth;
  e.is_directory = true;
  e.has_size_data = true;
  return e;
}
// With the default arguments a file has one link and no id, so the builder does not look for a
// second name. No depth is set, as links are compared by the depth of their parent nodes.
WalkEntry file(std::string name, std::string parent_path, std::uint32_t parent, std::uint64_t bytes,
               std::optional<std::uint64_t> id = std::nullopt, std::uint32_t links = 1) {
  WalkEntry e;
  e.name = std::move(name);
  e.folder = std::make_shared<const std::string>(std::move(parent_path));
  e.parent_index = parent;
  e.has_size_data = true;
  e.allocated_bytes = bytes;
  e.has_file_id = id.has_value();
  e.file_id = id.value_or(0);
  e.link_count = links;
  return e;
}

TEST(DiskUsageNodePath, JoinsTopFirstWithOneBackslashAndStopsAtTheArraysEdge) {
  using Parent = std::optional<std::uint32_t>;
  auto tree = [](std::vector<std::pair<std::string, Parent>> spec) {
    std::vector<ScanNode> nodes;
    for (auto& [name, parent] : spec) nodes.push_back(ScanNode{std::move(name), parent});
    return nodes;
  };
  struct Case {
    std::string_view name;
    std::vector<ScanNode> nodes;
    std::size_t start;
    std::string_view path;
  };
  // Where Users names parent 9, Games and Users are collected and the walk leaves the array, so
  // the path has no drive. An empty middle name adds a backslash but no text, and the next name
  // finds the backslash in place: C:\x. In the two-node cycle a and b are collected, the step
  // limit of 2 ends the walk, and reversing gives b\a.
  const Case cases[] = {
      {"root with a backslash", tree({{"C:\\", {}}, {"Users", 0}, {"Games", 1}}), 2, "C:\\Users\\Games"},
      {"root without one", tree({{"C:", {}}, {"Users", 0}, {"Games", 1}}), 2, "C:\\Users\\Games"},
      {"the top node alone", tree({{"C:\\", {}}}), 0, "C:\\"},
      {"the bare drive alone", tree({{"C:", {}}}), 0, "C:"},
      {"start at the length", tree({{"C:", {}}}), 1, ""},
      {"start beyond it", tree({{"C:", {}}}), 7, ""},
      {"a parent outside the array", tree({{"C:", {}}, {"Users", 9}, {"Games", 1}}), 2, "Users\\Games"},
      {"an empty middle name", tree({{"C:", {}}, {"", 0}, {"x", 1}}), 2, "C:\\x"},
      {"an empty top name", tree({{"", {}}, {"Users", 0}}), 1, "Users"},
      {"an empty start name", tree({{"C:", {}}, {"", 0}}), 1, "C:\\"},
      // A parent cycle ends after as many steps as there are nodes.
      {"a node that is its own parent", tree({{"loop", 0}}), 0, "loop"},
      {"two nodes in a cycle", tree({{"a", 1}, {"b", 0}}), 0, "b\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(disk_usage_node_path(c.nodes, c.start), c.path) << c.name;
}

// The two orders take different ways through `add`: deep first moves the file out of its old
// folder, shallow first rejects the second name. The results have to be the same.
TEST(ScanTreeBuilder, AHardLinkedFileCountsOnceInTheShallowerFolderWhateverTheOrder) {
  for (const bool deep_first : {true, false}) {
    SCOPED_TRACE(deep_first);
    auto b = ScanTreeBuilder::start(root_entry());
    b.add(folder("a", "D:\\", 2, 1, 1));
    b.add(folder("b", "D:\\", 3, 1, 1));
    b.add(folder("c", "D:\\b", 4, 3, 2));
    const auto shallow = file("x.bin", "D:\\a", 2, 4096, 77, 2);
    const auto deep = file("x.bin", "D:\\b\\c", 4, 4096, 77, 2);
    b.add(deep_first ? deep : shallow);
    b.add(deep_first ? shallow : deep);
    EXPECT_EQ(b.counters(), (ScanCounters{1, 4, 4096}));
    auto tree = std::move(b).finish();
    EXPECT_EQ(tree.nodes[1].own_bytes, 4096u);
    EXPECT_EQ(tree.nodes[3].own_bytes, 0u);
    EXPECT_EQ(tree.nodes[0].total_bytes, 4096u);
    ASSERT_EQ(tree.largest_files.size(), 1u);
    // With the deep name first, its entry has to leave the heap again when the file moves.
    EXPECT_EQ(tree.largest_files[0].first, "D:\\a\\x.bin");
  }
}

// Both folders are at depth 1, so the lower-cased paths decide: d:\a sorts before d:\b, and A gets
// the file in either order.
TEST(ScanTreeBuilder, EqualDepthLinksGoToTheLowerCasedPathThatSortsFirst) {
  for (const bool b_first : {true, false}) {
    SCOPED_TRACE(b_first);
    auto builder = ScanTreeBuilder::start(root_entry());
    builder.add(folder("b", "D:\\", 2, 1, 1));
    builder.add(folder("A", "D:\\", 3, 1, 1));
    const auto in_b = file("f", "D:\\b", 2, 100, 5, 2);
    const auto in_a = file("f", "D:\\A", 3, 100, 5, 2);
    builder.add(b_first ? in_b : in_a);
    builder.add(b_first ? in_a : in_b);
    // The same file twice in one folder counts once as well.
    builder.add(b_first ? in_a : in_b);
    auto tree = std::move(builder).finish();
    EXPECT_EQ(tree.nodes[2].own_bytes, 100u) << "A";
    EXPECT_EQ(tree.nodes[1].own_bytes, 0u) << "b";
    EXPECT_EQ(tree.counted_bytes, 100u);
  }
}

TEST(ScanTreeBuilder, SingleLinkFilesAndMissingIdsAreCountedPerName) {
  auto b = ScanTreeBuilder::start(root_entry());
  // Only names that carry a usable id and more than one link can be merged, and none of these five
  // has both. The first two share id 9 but have one link each, `three` has no id, and the last two
  // carry the all-ones id.
  b.add(file("one", "D:\\", 1, 10, 9, 1));
  b.add(file("two", "D:\\", 1, 10, 9, 1));  // one link each: never the same file
  b.add(file("three", "D:\\", 1, 10, std::nullopt, 2));
  b.add(file("four", "D:\\", 1, 10, ~0ull, 2));
  b.add(file("five", "D:\\", 1, 10, ~0ull, 2));
  EXPECT_EQ(b.counters().files, 5u);
  EXPECT_EQ(b.counters().bytes, 50u);
}

TEST(ScanTreeBuilder, KeepsTheFiftyLargestFilesByBytesThenPath) {
  auto b = ScanTreeBuilder::start(root_entry());
  // f00 to f49 fill the 50 places with equal sizes, so the path alone orders them.
  for (int i = 0; i < 50; ++i) b.add(file(fmt::format("f{:02}", i), "D:\\", 1, 100));
  b.add(file("small", "D:\\", 1, 99));
  b.add(file("f99", "D:\\", 1, 100));  // replaces the kept one whose path sorts first (f00)
  b.add(file("e", "D:\\", 1, 100));    // sorts first itself: dropped
  // Pushes out f01, by now the smallest kept entry.
  b.add(file("big", "D:\\", 1, 5000));
  auto tree = std::move(b).finish();
  ASSERT_EQ(tree.largest_files.size(), 50u);
  EXPECT_EQ(tree.largest_files.front(), (std::pair<std::string, std::uint64_t>{"D:\\big", 5000}));
  // After big come f02 to f49, which are 48 files, and f99 last.
  EXPECT_EQ(tree.largest_files[1].first, "D:\\f02");
  EXPECT_EQ(tree.largest_files.back().first, "D:\\f99");
  for (const auto& [path, bytes] : tree.largest_files) {
    EXPECT_NE(path, "D:\\small");
    EXPECT_NE(path, "D:\\e");
    EXPECT_NE(path, "D:\\f00");
    EXPECT_NE(path, "D:\\f01");
  }
}

TEST(ScanTreeBuilder, RootSystemFilesLateFolderEntriesAndIgnoredItems) {
  auto b = ScanTreeBuilder::start(root_entry());
  // The name matches in capitals; the .bak name has 16 characters, not 12, and is an ordinary
  // file.
  b.add(file("PAGEFILE.SYS", "D:\\", 1, 8 * kMiB));
  b.add(file("pagefile.sys.bak", "D:\\", 1, 1));
  // Creates node 1 without a name or parent, which the folder's entry fills in afterwards without
  // touching the 300 bytes.
  b.add(file("x", "D:\\late", 2, 300));  // before its folder's own entry
  b.add(folder("late", "D:\\", 2, 1, 1));
  b.add(file("hiberfil.sys", "D:\\late", 2, 7));
  // A link and an item without size data add neither bytes nor files; the 999 would show up in the
  // root's total.
  WalkEntry link = file("link", "D:\\", 1, 999);
  link.is_link = true;
  b.add(link);
  WalkEntry no_size = file("nosize", "D:\\", 1, 999);
  no_size.has_size_data = false;
  b.add(no_size);
  b.record_unreadable({5});
  b.record_unreadable({5});
  auto tree = std::move(b).finish();
  ASSERT_EQ(tree.root_system_files.size(), 1u);
  EXPECT_EQ(tree.root_system_files[0], (std::pair<std::string, std::uint64_t>{"PAGEFILE.SYS", 8 * kMiB}));
  EXPECT_EQ(tree.nodes[1].name, "late");
  EXPECT_EQ(tree.nodes[1].parent, 0u);
  EXPECT_EQ(tree.nodes[1].own_bytes, 307u);
  // The paging file and the 1-byte .bak file lie in the root itself, and 300 + 7 come up from
  // `late`.
  EXPECT_EQ(tree.nodes[0].total_bytes, 8 * kMiB + 1 + 307);
  EXPECT_EQ(tree.unreadable_count, 2u);
}

// A tree of nodes for the snapshot: {name, parent, own bytes, depth}.
ScanTree tree_of(
    std::vector<std::tuple<std::string, std::optional<std::uint32_t>, std::uint64_t, std::uint16_t>> rows) {
  ScanTree tree;
  for (auto& [name, parent, own, depth] : rows) tree.nodes.push_back(ScanNode{name, parent, own, 0, depth});
  // Totals: own plus children's, children first (rows list a parent before its children).
  for (auto& n : tree.nodes) n.total_bytes = n.own_bytes;
  // The test comes before the decrement, so the body runs from the last index down to 1 and the
  // root is added to nothing.
  for (auto i = tree.nodes.size(); i-- > 1;)
    if (tree.nodes[i].parent) tree.nodes[*tree.nodes[i].parent].total_bytes += tree.nodes[i].total_bytes;
  return tree;
}

TEST(ScanSnapshot, ShowsTheRootCategoryRootsBigFoldersAndCandidatesInDepthThenNameOrder) {
  // The root, a, x, y and huge reach 1 GiB and are shown for their size. b and d3 come in as
  // candidates, Games as a category root. B and c3 are too small, d4 is too deep, and deep has
  // neither the size nor an entry in the map.
  auto tree = tree_of({
      {"D:\\", std::nullopt, 0, 0},
      {"b", 0u, 60 * kMiB, 1},  // candidate at depth 1
      {"B", 0u, 10 * kMiB, 1},  // too small
      {"Games", 0u, 1024, 1},   // a category root, tiny
      {"deep", 3u, 1024, 2},    // below a category root: not shown for that
      {"a", 0u, 0, 1},          // holds a 1 GiB folder deep down
      {"x", 5u, 0, 2},
      {"y", 6u, 0, 3},
      {"huge", 7u, kGiB, 4},     // always shown, with its ancestors
      {"d4", 7u, 50 * kMiB, 4},  // candidate size at depth 4: not shown
      {"d3", 6u, 50 * kMiB, 3},  // exactly the candidate size at depth 3
      {"c3", 6u, 50 * kMiB - 1, 3},
  });
  const CategoryMap map = {{"d:\\games", DiskUsageCategory::Games}, {"d:", DiskUsageCategory::Personal}};
  VolumeInfo volume{"", 10 * kGiB, 5 * kGiB, 0xABCD, 3 * kGiB};
  auto scan = build_scan_snapshot(std::move(tree), "D:\\", volume, map, std::nullopt, {"id-1", 1234});
  std::vector<std::pair<std::optional<std::uint32_t>, std::string>> got;
  for (const auto& f : scan.folders) got.emplace_back(f.parent, f.name);
  // The first number is the parent's position in the list, not its node. Names sort by byte value,
  // so Games comes before a; d3 and y both refer to x at position 4, and huge to y at 6.
  const std::vector<std::pair<std::optional<std::uint32_t>, std::string>> want = {
      {std::nullopt, "D:\\"}, {0u, "Games"}, {0u, "a"}, {0u, "b"}, {2u, "x"}, {4u, "d3"}, {4u, "y"}, {6u, "huge"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(scan.folders[0].label, DiskUsageCategory::Personal);
  EXPECT_EQ(scan.folders[1].label, DiskUsageCategory::Games);
  // a inherits Personal for the totals, but only a category root gets a label.
  EXPECT_EQ(scan.folders[2].label, std::nullopt);
  EXPECT_FALSE(scan.previous_scan_at_ms.has_value());
  EXPECT_EQ(scan.volume_serial, 0xABCDu);
  EXPECT_EQ(scan.volume_free_bytes, 3 * kGiB);
  EXPECT_EQ(scan.id, "id-1");
  // Games has its own 1024 and "deep" inherits it; everything else falls under personal.
  ASSERT_EQ(scan.categories.size(), 2u);
  // Folders that are not shown still count: Personal gets 60 + 10 + 1024 + 50 + 50 + 50 MiB less
  // one byte, far more than Games.
  EXPECT_EQ(scan.categories[0].category, DiskUsageCategory::Personal);
  EXPECT_EQ(scan.categories[1], (contract::CategoryTotal{DiskUsageCategory::Games, 2048}));
}

TEST(ScanSnapshot, PreviousSizesMatchByRelativeKeyIgnoringCaseAndTheDriveLetter) {
  contract::DiskUsageScan previous;
  previous.scanned_at_ms = 99;
  previous.folders = {
      {std::nullopt, "E:\\", 500, 0, {}, {}}, {0u, "GAMES", 300, 0, {}, {}}, {5u, "broken", 1, 0, {}, {}}};
  auto tree = tree_of({{"D:\\", std::nullopt, 0, 0}, {"Games", 0u, 0, 1}, {"New", 0u, 0, 1}});
  const CategoryMap map = {{"d:\\games", DiskUsageCategory::Games}, {"d:\\new", DiskUsageCategory::Temp}};
  auto scan = build_scan_snapshot(std::move(tree), "D:\\", {}, map, previous, {"id", 1});
  ASSERT_EQ(scan.folders.size(), 3u);
  EXPECT_EQ(scan.folders[0].previous_bytes, 500u);
  EXPECT_EQ(scan.folders[1].previous_bytes, 300u);
  EXPECT_EQ(scan.folders[2].previous_bytes, std::nullopt);
  EXPECT_EQ(scan.previous_scan_at_ms, 99);
}

TEST(ScanSnapshot, RootPagingFilesMoveFromTheRootsCategoryToWindows) {
  for (const bool root_personal : {true, false}) {
    SCOPED_TRACE(root_personal);
    // The 1000 bytes include the 400 of the paging file, whose category comes from its name, as
    // the map has no Windows root.
    auto tree = tree_of({{"D:\\", std::nullopt, 1000, 0}});
    tree.root_system_files = {{"pagefile.sys", 400}};
    CategoryMap map;
    if (root_personal) map["d:"] = DiskUsageCategory::Personal;
    auto scan = build_scan_snapshot(std::move(tree), "D:\\", {}, map, std::nullopt, {"id", 1});
    // Without a category for the root the other 600 bytes appear nowhere; with one they come
    // first, as the larger total.
    std::vector<contract::CategoryTotal> want = {{DiskUsageCategory::Windows, 400}};
    if (root_personal) want.insert(want.begin(), {DiskUsageCategory::Personal, 600});
    EXPECT_EQ(scan.categories, want);
  }
}

TEST(ScanSnapshot, TheFolderBudgetStopsCandidatesAtTwentyThousand) {
  for (const std::size_t already : {kFolderBudget - 1, kFolderBudget}) {
    SCOPED_TRACE(already);
    std::vector<std::tuple<std::string, std::optional<std::uint32_t>, std::uint64_t, std::uint16_t>> rows = {
        {"D:\\", std::nullopt, 0, 0}};
    CategoryMap map;
    // With the root this makes `already` folders that are shown whatever the budget, since each
    // one is a category root.
    for (std::size_t i = 1; i < already; ++i) {
      rows.emplace_back(fmt::format("r{}", i), 0u, 0, 1);
      map[fmt::format("d:\\r{}", i)] = DiskUsageCategory::Temp;
    }
    rows.emplace_back("cand", 0u, 0, 1);
    // rows.size() - 1 is read before the new row is added and is therefore the index of cand,
    // which gets its 60 MiB from this child.
    rows.emplace_back("leaf", static_cast<std::uint32_t>(rows.size() - 1), 60 * kMiB, 2);
    auto scan = build_scan_snapshot(tree_of(std::move(rows)), "D:\\", {}, map, std::nullopt, {"id", 1});
    // The candidate "cand" (60 MiB at depth 1) comes first; taken at 19999 it lifts the count to 20000.
    EXPECT_EQ(scan.folders.size(), kFolderBudget);
    // leaf has the same size but lies deeper, so it comes after cand and finds the budget used up.
    const bool has_cand =
        std::any_of(scan.folders.begin(), scan.folders.end(), [](const auto& f) { return f.name == "cand"; });
    EXPECT_EQ(has_cand, already == kFolderBudget - 1);
  }
}

// --- on a host root ------------------------------------------------------------------------------

class DiskUsageRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "drives" / "D");
    platform_ = platform::host::make_platform(root_.path());
  }
  fs::path drive_d() const { return root_.path() / "drives" / "D"; }
  // Declared before the platform, so it is destroyed after it and the folder outlives its user.
  platform::host::testing::TempRoot root_;
  platform::Platform platform_;
};

TEST_F(DiskUsageRoot, VolumeInfoReadsLabelSerialAndSpaceAndReportsANotReadyDrive) {
  ASSERT_TRUE(platform::host::set_volume_label(root_.path(), 'D', "Games"));
  ASSERT_TRUE(platform::host::set_volume_serial(root_.path(), 'D', 0x00C0FFEE));
  // More free than total, which a plain unsigned subtraction would turn into a huge used size.
  ASSERT_TRUE(platform::host::set_volume_space(root_.path(), 'D', 1000, 1500));
  auto info = read_volume_info(*platform_.volumes, "D:\\");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->label, "Games");
  EXPECT_EQ(info->volume_serial, 0x00C0FFEEu);
  EXPECT_EQ(info->total_bytes, 1000u);
  EXPECT_EQ(info->used_bytes, 0u);  // more free than total
  // A serial made once stays.
  auto c1 = read_volume_info(*platform_.volumes, "C:\\");
  auto c2 = read_volume_info(*platform_.volumes, "C:\\");
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(c1->volume_serial, c2->volume_serial);
  EXPECT_EQ(c1->label, "");

  // The number in this file becomes the error code of space queries for D: 21 is 0x15, the end of
  // 0x80070015 in the message.
  std::ofstream(root_.path() / "faults" / "volume.space.D") << "21\n";
  auto failed = read_volume_info(*platform_.volumes, "D:\\");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(disk_usage_error_message(failed.error()),
            "failed to read volume information for D:\\: The device is not ready. (0x80070015)");
  // The drive list leaves it out and goes on.
  auto drives = list_disk_usage_drives(platform_);
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].root, "C:\\");
  EXPECT_TRUE(drives[0].is_system);
}

// Used is the size less every free byte; free is what the user can write, so a file system that
// keeps blocks back shows them as neither, and a scan of the drive carries both figures.
TEST_F(DiskUsageRoot, UsedSpaceCountsEveryFreeByteAndFreeIsWhatTheUserCanWrite) {
  struct Case {
    const char* name;
    std::uint64_t total, free, total_free;
    std::uint64_t want_used, want_free;
  };
  // Used is total less total free, and free is capped at the total. 1000 - 600 gives 400 used with
  // 300 writable, so 300 belong to neither; in the last row 1500 free would make used negative,
  // which is held at 0.
  const Case cases[] = {
      {"blocks kept back", 1000, 300, 600, 400, 300},
      {"nothing kept back", 1000, 600, 600, 400, 600},
      {"full for the user", 1000, 0, 50, 950, 0},
      {"more free than the size", 1000, 1500, 1500, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::host::set_volume_space(root_.path(), 'D', c.total, c.free, c.total_free));
    auto info = read_volume_info(*platform_.volumes, "D:\\");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->total_bytes, c.total);
    EXPECT_EQ(info->used_bytes, c.want_used);
    EXPECT_EQ(info->free_bytes, c.want_free);
  }
}

TEST_F(DiskUsageRoot, FixedDriveRootsMatchIgnoringCaseButNotOtherSpellings) {
  EXPECT_EQ(resolve_fixed_drive_root(platform_, "d:\\"), "D:\\");
  for (std::string_view bad : {"D:", "D:\\\\", "D:\\Games", "Q:\\", "Z:\\"}) {
    SCOPED_TRACE(bad);
    auto got = resolve_fixed_drive_root(platform_, bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(disk_usage_error_message(got.error()), std::string(bad) + " is not a fixed drive root");
  }
}

// A small scan for the history tests: `at` and `id` make up the file name, and `used` is the
// figure that comes back in the summaries.
contract::DiskUsageScan stored_scan(std::int64_t at, std::string id, std::uint64_t used = 5) {
  contract::DiskUsageScan s;
  s.id = std::move(id);
  s.root = "D:\\";
  s.scanned_at_ms = at;
  s.volume_used_bytes = used;
  s.folders = {{std::nullopt, "D:\\", 1, 1, {}, {}}};
  s.largest_files = {{"D:\\f", 1, {}}, {"weird", 1, {}}};
  return s;
}

TEST_F(DiskUsageRoot, HistoryKeepsTheTwentyNewestAndIgnoresNamesThatDoNotCount) {
  auto& files = *platform_.files;
  const auto base = history_base_dir(*platform_.known_folders);
  ASSERT_TRUE(base.has_value());
  const auto folder = volume_history_dir(*base, 0x0000BEEF);
  // The folder is named by the serial in eight upper-case hex digits; with the backslash that
  // makes 9 characters.
  EXPECT_EQ(folder.text().substr(folder.text().size() - 9), "\\0000BEEF");
  for (int i = 0; i < 21; ++i)
    ASSERT_TRUE(save_history_scan(files, folder, stored_scan(1000 + i, fmt::format("id{:02}", i))));
  // The names below fail one by one: a .tmp ending, 12 digits, 14 digits, an empty id, and an
  // underscore in place of the hyphen.
  const fs::path host = *files.native_path(folder);
  // Entries that never count, and are never pruned.
  for (std::string_view odd : {"0000000002000-x.json.tmp", "000000000300-x.json", "00000000030000-x.json",
                               "0000000003000-.json", "0000000003000_abcdefg.json"})
    std::ofstream(host / std::string(odd)) << "{}";
  // Both names are well formed and newer than the saved scans, so only the kind of entry, a folder
  // and a symbolic link, keeps them out.
  fs::create_directory(host / "0000000009999-folder.json");
  fs::create_symlink(host / "0000000001020-id20.json", host / "0000000009998-link.json");
  auto names = list_history_files(files, folder);
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 20u);
  // Newest first. The times are padded to 13 digits, so name order and time order agree.
  EXPECT_EQ(names->front(), "0000000001020-id20.json");
  EXPECT_EQ(names->back(), "0000000001001-id01.json");
  EXPECT_FALSE(fs::exists(host / "0000000001000-id00.json"));
  EXPECT_TRUE(fs::exists(host / "0000000002000-x.json.tmp"));
}

TEST_F(DiskUsageRoot, ACorruptNewestFileIsSkippedAndTheQueryRebasesTheLatest) {
  auto& files = *platform_.files;
  ASSERT_TRUE(platform::host::set_volume_serial(root_.path(), 'D', 0x12345678));
  const auto folder = volume_history_dir(*history_base_dir(*platform_.known_folders), 0x12345678);
  auto older = stored_scan(1000, "a", 11);
  // Saved as if the volume had another letter; E: has to be turned into D: in the root, the root
  // folder and the largest files, and nodrive, which has no letter to turn, is dropped.
  older.root = "E:\\";
  older.folders[0].name = "E:\\";
  older.largest_files = {{"E:\\big", 9, {}}, {"nodrive", 1, {}}};
  ASSERT_TRUE(save_history_scan(files, folder, older));
  auto oldest = stored_scan(900, "z", 7);
  oldest.folders.push_back({5u, "bad", 1, 1, {}, {}});  // not a tree, but its point still counts
  ASSERT_TRUE(save_history_scan(files, folder, oldest));
  const fs::path host = *files.native_path(folder);
  // Both files have newer times than scan a: the first breaks off in the middle of its JSON, the
  // second is whole but has another version. Neither may become the latest or add a summary.
  std::ofstream(host / "0000000002000-bad.json") << "{\"version\":1,";
  std::ofstream(host / "0000000003000-v2.json") << R"({"version":2,"scannedAtMs":3000,"volumeUsedBytes":1})";

  auto history = load_disk_usage_history(platform_, "d:\\");
  ASSERT_TRUE(history.has_value()) << disk_usage_error_message(history.error());
  ASSERT_TRUE(history->latest.has_value());
  EXPECT_EQ(history->latest->id, "a");
  EXPECT_EQ(history->latest->root, "D:\\");
  EXPECT_EQ(history->latest->folders[0].name, "D:\\");
  EXPECT_EQ(history->latest->largest_files, (std::vector<contract::FileEntry>{{"D:\\big", 9, {}}}));
  EXPECT_EQ(history->summaries, (std::vector<HistorySummary>{{1000, 11}, {900, 7}}));

  json::Writer w;
  write_disk_usage_history(w, DiskUsageHistory{std::nullopt, {{1, 2}}});
  EXPECT_EQ(w.text(), R"({"latest":null,"summaries":[{"scannedAtMs":1,"volumeUsedBytes":2}]})");
}

// A scan stored as the array of its 13 members (in declaration order) is a scan like any other:
// the newest such file is the latest, its free space unknown; an object keeps its free space.
TEST_F(DiskUsageRoot, AScanStoredAsItsThirteenMemberArrayIsTheLatestWithItsFreeSpaceUnknown) {
  auto& files = *platform_.files;
  ASSERT_TRUE(platform::host::set_volume_serial(root_.path(), 'D', 0x0BADF00D));
  const auto folder = volume_history_dir(*history_base_dir(*platform_.known_folders), 0x0BADF00D);
  auto older = stored_scan(900, "z", 7);
  older.volume_free_bytes = 40;
  ASSERT_TRUE(save_history_scan(files, folder, older));
  const fs::path host = *files.native_path(folder);
  // In order: version, id, root, serial, time, total, used, counted, unreadable, folders, largest
  // files, categories and the earlier scan's time. 195948557 is 0x0BADF00D, the serial set above.
  // The two literals are joined into one text.
  std::ofstream(host / "0000000001000-a.json")
      << R"([1,"a","D:\\",195948557,1000,100,11,10,0,[[null,"D:\\",10,10,null,null],[0,"Temp",4,4,"temp",3]],)"
         R"([["D:\\Temp\\t",4,"temp"]],[["temp",4]],900])";

  auto history = load_disk_usage_history(platform_, "D:\\");
  ASSERT_TRUE(history.has_value()) << disk_usage_error_message(history.error());
  ASSERT_TRUE(history->latest.has_value());
  const auto& latest = *history->latest;
  EXPECT_EQ(latest.id, "a");
  EXPECT_EQ(latest.volume_total_bytes, 100u);
  EXPECT_EQ(latest.volume_used_bytes, 11u);
  EXPECT_EQ(latest.folders.size(), 2u);
  EXPECT_EQ(latest.largest_files, (std::vector<contract::FileEntry>{{"D:\\Temp\\t", 4, DiskUsageCategory::Temp}}));
  EXPECT_EQ(latest.previous_scan_at_ms, std::optional<std::int64_t>(900));
  EXPECT_EQ(latest.volume_free_bytes, std::nullopt);
  EXPECT_EQ(history->summaries, (std::vector<HistorySummary>{{1000, 11}, {900, 7}}));

  // Without it the object form is the latest, and keeps what the user could write.
  fs::remove(host / "0000000001000-a.json");
  history = load_disk_usage_history(platform_, "D:\\");
  ASSERT_TRUE(history.has_value() && history->latest.has_value());
  EXPECT_EQ(history->latest->id, "z");
  EXPECT_EQ(history->latest->volume_free_bytes, std::optional<std::uint64_t>(40));
}

TEST_F(DiskUsageRoot, AnOversizedScanIsRefusedBeforeAnythingIsWritten) {
  auto scan = stored_scan(1, "big");
  // The one path alone is as long as the limit, so with anything around it the encoded scan is
  // over.
  scan.largest_files.assign(1, {std::string(kMaxHistoryFileBytes, 'x'), 1, {}});
  const auto folder = volume_history_dir(*history_base_dir(*platform_.known_folders), 1);
  auto saved = save_history_scan(*platform_.files, folder, scan);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(describe_disk_usage_history_error(saved.error()).starts_with("the disk usage scan encodes to "));
  EXPECT_TRUE(
      describe_disk_usage_history_error(saved.error()).ends_with(" bytes, over the 33554432-byte history file limit"));
  // The folder is missing too, so the size was checked before the folder was made.
  EXPECT_FALSE(platform_.files->exists(folder));
}

TEST_F(DiskUsageRoot, CategoryRootsOfASecondDriveAndItsGameFolders) {
  fs::create_directories(drive_d() / "XboxGames");
  auto games = collect_game_roots(platform_, "D:\\");
  EXPECT_EQ(games, (std::vector<std::string>{"D:\\XboxGames"}));
  // The game roots go in with the spelling of the disk and come out as keys: lower case, no
  // closing backslash.
  auto map = build_category_roots(platform_, "D:\\", false, std::nullopt, games);
  EXPECT_EQ(map.at("d:"), DiskUsageCategory::Personal);
  EXPECT_EQ(map.at("d:\\xboxgames"), DiskUsageCategory::Games);
  EXPECT_EQ(map.at("d:\\program files"), DiskUsageCategory::Programs);
  // The Windows folder of C: is in the map although the scanned drive is D:.
  EXPECT_EQ(map.at("c:\\windows"), DiskUsageCategory::Windows);
  auto on_c = build_category_roots(platform_, "C:\\", true, std::nullopt, {});
  // No root category for C: here, so a file outside its category roots gets none.
  EXPECT_FALSE(on_c.contains("c:"));
}

}  // namespace
}  // namespace vexa::app::disk_usage
