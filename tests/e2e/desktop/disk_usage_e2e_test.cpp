// Disk usage end to end: the real VEXA.exe as window `main` on a fresh installed root, with a
// drive D: made as a folder of the root holding a small tree.
#include <future>

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/platform/host/host_environment.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
constexpr auto kSetupDone = "[VEXA::setup] setup: done";

void write_bytes(const fs::path& path, std::size_t n) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(n, 'x');
}

class DiskUsageE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-disk-usage-e2e"));
    d_ = root_.root() / "drives" / "D";
    write_bytes(d_ / "XboxGames" / "Big" / "data.pak", 3 << 20);
    write_bytes(d_ / "top" / "shared.bin", 1 << 20);
    fs::create_directories(d_ / "deep" / "er");
    fs::create_hard_link(d_ / "top" / "shared.bin", d_ / "deep" / "er" / "shared-link.bin");
    fs::create_directory_symlink(d_ / "XboxGames", d_ / "games-link");
    // Large enough to be one of the folders shown.
    write_bytes(d_ / "a\\b" / "inside.bin", 51 << 20);
    ASSERT_TRUE(platform::host::set_volume_serial(root_.root(), 'D', 0x00D15C00));
    ASSERT_TRUE(platform::host::set_volume_label(root_.root(), 'D', "Data"));
    const auto before = root_.count_in_log(kSetupDone);
    program_ = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{});
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (root_.count_in_log(kSetupDone) == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    ASSERT_GT(root_.count_in_log(kSetupDone), before) << root_.log();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
    ASSERT_TRUE(main_->listen("disk_usage_scan_progress").has_value());
    ASSERT_TRUE(main_->listen("disk_usage_scan_finished").has_value());
  }

  fs::path history_folder() const { return root_.maker_folder() / "DiskUsage" / "00D15C00"; }
  std::vector<std::string> history_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(history_folder(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The events received so far (and within `wait` for the first).
  std::vector<shell::ReceivedEvent> events(std::chrono::milliseconds wait = 50ms) {
    std::vector<shell::ReceivedEvent> out;
    while (auto e = main_->next_event(out.empty() ? wait : 20ms)) out.push_back(std::move(*e));
    return out;
  }
  std::expected<json::Value, json::Value> scan_d() {
    return main_->invoke("start_disk_usage_scan", {{"root", "d:\\"}});
  }

  DesktopRoot root_;
  fs::path d_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

TEST_F(DiskUsageE2e, DrivesThenACompletedScanWithItsEventsHistoryAndTree) {
  auto drives = main_->invoke("list_disk_usage_drives", json::Value::object());
  ASSERT_TRUE(drives.has_value()) << drives.error().dump();
  ASSERT_EQ(drives->size(), 2u) << drives->dump();
  EXPECT_EQ((*drives)[0]["root"], "C:\\");
  EXPECT_EQ((*drives)[0]["isSystem"], true);
  EXPECT_EQ((*drives)[1]["root"], "D:\\");
  EXPECT_EQ((*drives)[1]["label"], "Data");
  EXPECT_EQ((*drives)[1]["isSystem"], false);

  EXPECT_EQ(main_->invoke("start_disk_usage_scan", {{"root", "C:"}}),
            std::unexpected(json::Value("C: is not a fixed drive root")));
  EXPECT_TRUE(events(100ms).empty());

  auto answer = scan_d();
  ASSERT_TRUE(answer.has_value()) << answer.error().dump();
  auto seen = events();
  ASSERT_GE(seen.size(), 2u);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].event, "disk_usage_scan_progress");
    EXPECT_EQ(seen[i].payload["root"], "D:\\");
    EXPECT_LE(seen[i].payload["percent"].get<int>(), 99);
  }
  EXPECT_EQ(seen.back().event, "disk_usage_scan_finished");
  EXPECT_EQ(seen.back().payload, json::Value({{"root", "D:\\"}, {"status", "completed"}, {"saved", true}}));
  EXPECT_EQ(main_->invoke("get_disk_usage_scan_state", json::Value::object()), json::Value(nullptr));

  ASSERT_EQ((*answer)["status"], "completed");
  EXPECT_EQ((*answer)["saved"], true);
  const json::Value& scan = (*answer)["scan"];
  std::vector<std::string> keys;
  for (auto it = scan.begin(); it != scan.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "root", "volumeSerial", "scannedAtMs", "volumeTotalBytes",
                                            "volumeUsedBytes", "countedBytes", "unreadableCount", "folders",
                                            "largestFiles", "categories", "previousScanAtMs", "volumeFreeBytes"}));
  EXPECT_EQ(scan["root"], "D:\\");
  // What the user can write is at most what the volume does not use.
  ASSERT_TRUE(scan["volumeFreeBytes"].is_number());
  EXPECT_LE(scan["volumeFreeBytes"].get<std::uint64_t>(),
            scan["volumeTotalBytes"].get<std::uint64_t>() - scan["volumeUsedBytes"].get<std::uint64_t>());
  EXPECT_EQ(scan["volumeSerial"], 0x00D15C00);
  // The linked file once (in the shallower "top"), the link to Games nothing.
  std::uint64_t counted = scan["countedBytes"];
  EXPECT_GE(counted, (54u << 20));
  EXPECT_LT(counted, (55u << 20) + (512u << 10));  // a second count of the link would add 1 MiB
  bool link_listed = false;
  bool shared_once = false;
  for (const auto& f : scan["largestFiles"]) {
    const std::string path = f["path"];
    link_listed = link_listed || path.find("games-link") != std::string::npos;
    if (path.find("shared") != std::string::npos) {
      EXPECT_EQ(path, "D:\\top\\shared.bin");
      shared_once = true;
    }
  }
  EXPECT_FALSE(link_listed);
  EXPECT_TRUE(shared_once);
  bool replaced_name = false;
  for (const auto& f : scan["folders"])
    replaced_name = replaced_name || f["name"] ==
                                         "a\xEF\xBF\xBD"
                                         "b";
  EXPECT_TRUE(replaced_name) << scan["folders"].dump();
  bool games = false;
  for (const auto& c : scan["categories"]) games = games || c["category"] == "games";
  EXPECT_TRUE(games) << scan["categories"].dump();

  auto files = history_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].size(), 13u + 1 + 36 + 5) << files[0];
  EXPECT_EQ(files[0].substr(14, 36), scan["id"].get<std::string>());
  auto history = main_->invoke("get_disk_usage_history", {{"root", "D:\\"}});
  ASSERT_TRUE(history.has_value()) << history.error().dump();
  EXPECT_EQ((*history)["latest"]["id"], scan["id"]);  // the "a\b" folder name loads back
  EXPECT_EQ((*history)["summaries"].size(), 1u);
}

TEST_F(DiskUsageE2e, TwentyOneScansKeepTwentyAndACorruptNewestFileIsSkipped) {
  std::string first;
  for (int i = 0; i < 21; ++i) {
    auto answer = scan_d();
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    if (i == 0) first = history_files().front();
  }
  auto files = history_files();
  EXPECT_EQ(files.size(), 20u);
  EXPECT_EQ(std::count(files.begin(), files.end(), first), 0);
  const std::string newest = files.back();
  const std::string next = files[files.size() - 2];
  std::ofstream(history_folder() / newest, std::ios::trunc) << "{\"version\":";
  auto history = main_->invoke("get_disk_usage_history", {{"root", "D:\\"}});
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ((*history)["latest"]["id"], next.substr(14, 36));
  EXPECT_EQ((*history)["summaries"].size(), 19u);
  EXPECT_TRUE(root_.wait_for_log("skipping disk usage history file " + newest + ": "));
}

TEST_F(DiskUsageE2e, CancelDuringTheWalkAndASecondStartMeanwhile) {
  auto second = root_.window("vpn_tray");
  ASSERT_TRUE(second);
  const fs::path hold = root_.root() / "faults" / "walk.list";
  std::ofstream(hold) << "hold\n";
  auto running = std::async(std::launch::async, [&] { return scan_d(); });
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(fs::path(hold.string() + ".held")) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(fs::path(hold.string() + ".held")));
  auto state = second->invoke("get_disk_usage_scan_state", json::Value::object());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["root"], "D:\\");
  EXPECT_EQ(second->invoke("start_disk_usage_scan", {{"root", "D:\\"}}),
            std::unexpected(json::Value("a disk usage scan is already running")));
  EXPECT_EQ(second->invoke("cancel_disk_usage_scan", json::Value::object()), json::Value(nullptr));
  fs::remove(hold);
  auto answer = running.get();
  EXPECT_EQ(answer, json::Value({{"status", "cancelled"}}));
  auto seen = events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().payload, json::Value({{"root", "D:\\"}, {"status", "cancelled"}, {"saved", false}}));
  EXPECT_TRUE(history_files().empty());
}

TEST_F(DiskUsageE2e, AVolumeThatIsNotReadyFailsAfterItsFinishedEvent) {
  std::ofstream(root_.root() / "faults" / "volume.space.D") << "21\n";
  auto answer = scan_d();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "failed to read volume information for D:\\: The device is not ready. (0x80070015)");
  auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payload, json::Value({{"root", "D:\\"}, {"status", "failed"}, {"saved", false}}));
  EXPECT_EQ(main_->invoke("get_disk_usage_scan_state", json::Value::object()), json::Value(nullptr));
}

}  // namespace
}  // namespace vexa::e2e
