#include "src/frame_monitor/save_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "common/recording/recording_file.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::app::frame_monitor {
namespace {

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const platform::WinPath kFolder("C:\\Users\\player\\AppData\\Local\\VexaDigital\\FrameMonitor");

ipc::Recording finished_recording() {
  ipc::Recording r;
  r.started = 0;
  r.stopped = 20'000'000;
  r.finished = true;
  r.process_filter = ipc::filter::Name{"quake3.exe"};
  r.summary_floats = {60.0f, 10'000'000.0f};
  r.cpu_start = {5'000'000, 15'000'001, 25'000'002};
  for (auto* series : {&r.cpu_busy, &r.gpu_latency, &r.gpu_busy, &r.video_busy, &r.gpu_wait, &r.display_latency,
                       &r.displayed_time, &r.click_to_photon_latency, &r.average_cpu_fps})
    *series = {16.5f, 60.0f, 0.001f};
  return r;
}

TEST(RecordingCsv, NumbersAreShortestPositionalText) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, std::string_view> cases[] = {{16.5f, "16.5"},
                                                      {60.0f, "60"},
                                                      {0.001f, "0.001"},
                                                      {1e-7f, "0.0000001"},
                                                      {1e20f, "100000000000000000000"},
                                                      {-0.0f, "-0"},
                                                      {inf, "inf"},
                                                      {-inf, "-inf"},
                                                      {std::numeric_limits<float>::quiet_NaN(), "NaN"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(csv_number(value), text);
}

TEST(RecordingCsv, LinesCarryTheHardwareSampleOfTheirMoment) {
  auto r = finished_recording();
  // The first sample has only a CPU load: its columns are cpu_load and the always-present
  // cpu_temperature. The second has a GPU load without a temperature.
  ipc::HardwareSample first;
  first.cpu_load = 10.0f;
  ipc::HardwareSample second;
  second.cpu_load = 20.0f;
  second.cpu_temperature = 55.5f;
  second.gpu_load = 70.0f;
  r.hardware_samples = {first, second};
  r.hardware_sample_times = {0, 10'000'000};
  auto csv = recording_csv(r);
  ASSERT_TRUE(csv.has_value());
  EXPECT_EQ(*csv,
            "cpu_start,cpu_busy,cpu_wait,gpu_latency,gpu_busy,video_busy,gpu_wait,display_latency,displayed_time,"
            "click_to_photon_latency,average_cpu_fps,cpu_load,cpu_temperature\n"
            // 5,000,000 - 10,000,000 is below 0: the first sample stays.
            "5000000,16.5,,16.5,16.5,16.5,16.5,16.5,16.5,16.5,16.5,10,\n"
            // The first stamp (0) lies more than a second before 15,000,001: one step.
            "15000001,60,,60,60,60,60,60,60,60,60,20,55.5,70,\n"
            // One more step runs past the last sample: the line has no hardware fields.
            "25000002,0.001,,0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001\n");
}

TEST(RecordingCsv, RefusesFrameMetricsTheFileRulesRefuse) {
  auto r = finished_recording();
  r.gpu_busy.pop_back();
  EXPECT_EQ(recording_csv(r).error(), "failed to save recording file");
}

class SaveRecording : public ::testing::Test {
 protected:
  SaveRecording() {
    std::filesystem::create_directories(root_.drive_c() / "runs");
    recordings_.by_id[kId] = build_recording_snapshot(finished_recording(), 3);
  }
  std::filesystem::path host(std::string_view name) const { return root_.drive_c() / "runs" / name; }
  std::vector<std::string> files_in_runs() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_.drive_c() / "runs"))
      names.push_back(e.path().filename().string());
    return names;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The save as the command makes it, the user's data folder its own.
  std::expected<void, std::string> save(std::string_view id, std::string_view path) {
    const OwnData own{{kFolder.parent().value()}, {}};
    return save_recording_to_path(*platform_.files, recordings_, kFolder, id, path, own);
  }

  platform::host::testing::TempRoot root_;
  platform::Platform platform_ = platform::host::make_platform(root_.path());
  RecordingsMap recordings_;
};

TEST_F(SaveRecording, TheExtensionChoosesTheFormAndNothingElseIsLeftBehind) {
  ASSERT_TRUE(save(kId, "C:\\runs\\fight.CSV").has_value());
  const std::string csv = read(host("fight.CSV"));
  EXPECT_TRUE(csv.starts_with(std::string(kCsvHeader) + "\n5000000,16.5,"));
  EXPECT_EQ(csv.find('\r'), std::string::npos);

  // Upper case and braces find the same recording; "fight." has an empty extension, and is the
  // file "fight", since Windows drops the dot that ends a name.
  for (const auto& [name, on_disk] : {std::pair<std::string_view, std::string_view>{"fight.rec", "fight.rec"},
                                      std::pair<std::string_view, std::string_view>{"fight.", "fight"}}) {
    const std::string path = "C:\\runs\\" + std::string(name);
    ASSERT_TRUE(save("{0F8FAD5B-D9CB-469F-A165-70867728950E}", path).has_value());
    const std::string bytes = read(host(on_disk));
    auto decoded =
        recording::decode_recording_file(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, finished_recording());
  }
  auto names = files_in_runs();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fight", "fight.CSV", "fight.rec"}));
}

TEST_F(SaveRecording, RefusalsLeaveTheDiskUntouched) {
  auto running = finished_recording();
  running.finished = false;
  recordings_.by_id["7c9e6679-7425-40de-944b-e07fc1f90ae7"] = build_recording_snapshot(running, 3);
  struct Case {
    std::string_view id;
    std::string_view path;
    std::string_view error;
  };
  const Case cases[] = {
      {"not-a-uuid", "C:\\runs\\a.csv", "invalid recording id"},
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "C:\\runs\\a.csv", "recording has no completed frame data"},
      {kId, "C:\\runs\\fight", "no extension"},
      {kId, "C:\\runs\\.hidden", "no extension"},
      {kId, "fight.csv", "invalid destination path"},
      {kId, "C:\\missing\\fight.csv", "failed to create file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto saved = save(c.id, c.path);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.error);
  }
  EXPECT_TRUE(files_in_runs().empty());
  // An id that names neither a recording of the map nor a saved one is refused, never a success.
  auto unknown = save("a3bb189e-8bf9-3888-9912-ace4e6543002", "C:\\runs\\x.csv");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), kRecordingNotFound);
  EXPECT_TRUE(files_in_runs().empty());
}

// A saved recording the page has not loaded, or has loaded for its details only, is written from
// its file; a saved file that cannot be read fails with a clear error and writes nothing.
TEST_F(SaveRecording, ARecordingNotHeldInFullIsSavedFromItsFile) {
  const std::string saved_id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  ASSERT_TRUE(recording::save_recording_file(*platform_.files, finished_recording(), kFolder,
                                             {recording::RecordingSaveMode::Kind::Save, saved_id}));
  struct Case {
    const char* name;
    std::optional<ipc::Recording> held;
  };
  const Case cases[] = {
      {"not loaded", std::nullopt},
      {"loaded for its details", recording::make_details_only(finished_recording())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recordings_.by_id.erase(saved_id);
    if (c.held) recordings_.by_id[saved_id] = build_recording_snapshot(*c.held, 3);
    auto csv = save(saved_id, "C:\\runs\\saved.csv");
    ASSERT_TRUE(csv.has_value()) << csv.error();
    const std::string text = read(host("saved.csv"));
    EXPECT_TRUE(text.starts_with(std::string(kCsvHeader) + "\n5000000,16.5,")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    auto rec = save(saved_id, "C:\\runs\\saved.rec");
    ASSERT_TRUE(rec.has_value()) << rec.error();
    const std::string bytes = read(host("saved.rec"));
    auto decoded =
        recording::decode_recording_file(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->cpu_start, finished_recording().cpu_start);
    EXPECT_FALSE(decoded->details_only);
  }

  std::filesystem::remove(host("saved.csv"));
  std::filesystem::remove(host("saved.rec"));
  {
    std::ofstream(root_.drive_c() / "Users" / "player" / "AppData" / "Local" / "VexaDigital" / "FrameMonitor" /
                  saved_id)
        << "damaged";
  }
  recordings_.by_id.erase(saved_id);
  auto damaged = save(saved_id, "C:\\runs\\saved.csv");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error(), "failed to load recording file");
  EXPECT_TRUE(files_in_runs().empty());
}

TEST_F(SaveRecording, AFailedCsvRemovesItsTemporaryFileAndKeepsTheOldDestination) {
  {
    std::ofstream old(host("fight.csv"));
    old << "old";
  }
  auto bad = finished_recording();
  bad.cpu_busy[1] = -1.0f;
  recordings_.by_id[kId] = build_recording_snapshot(bad, 3);
  auto saved = save(kId, "C:\\runs\\fight.csv");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "failed to save recording file");
  EXPECT_EQ(files_in_runs(), std::vector<std::string>{"fight.csv"});
  EXPECT_EQ(read(host("fight.csv")), "old");
}

// The write-out of the buffer and the force to disk fail with their own texts; either way the
// temporary file goes and the destination keeps its old content.
TEST_F(SaveRecording, AFailedFlushOrSyncSaysWhichAndKeepsTheOldDestination) {
  {
    std::ofstream old(host("fight.csv"));
    old << "old";
  }
  const std::pair<std::string_view, std::string_view> cases[] = {{"replace_write", "failed to flush file"},
                                                                 {"replace_sync", "failed to sync file"}};
  for (const auto& [fault, error] : cases) {
    SCOPED_TRACE(fault);
    for (std::string_view path : {"C:\\runs\\fight.csv", "C:\\runs\\fight.rec"}) {
      ASSERT_TRUE(platform::host::FaultTable(root_.path()).set("file", fault, platform::win::kDiskFull, 1));
      auto saved = save(kId, path);
      ASSERT_FALSE(saved.has_value()) << path;
      EXPECT_EQ(saved.error(), error) << path;
    }
  }
  EXPECT_EQ(files_in_runs(), std::vector<std::string>{"fight.csv"});
  EXPECT_EQ(read(host("fight.csv")), "old");
}

// A folder named as the destination, with an extension or without, a drive's root or a link to a
// folder, is answered as a folder before anything is written, and the folder keeps what it held.
TEST_F(SaveRecording, AFolderAsDestinationIsAnsweredAsAFolder) {
  std::filesystem::create_directories(host("stuff"));
  std::filesystem::create_directories(host("folder.csv"));
  std::filesystem::create_directory_symlink(host("stuff"), host("link.csv"));
  std::ofstream(host("stuff") / "kept.txt") << "kept";
  for (const std::string_view path :
       {"C:\\runs\\stuff", "C:\\runs\\folder.csv", "C:\\runs\\..", "C:\\", "C:\\runs\\link.csv", "c:\\RUNS\\STUFF."}) {
    SCOPED_TRACE(path);
    auto saved = save(kId, path);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "the destination is a folder, not a file (" + platform::WinPath(path).text() + ")");
  }
  auto names = files_in_runs();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.csv", "link.csv", "stuff"}));
  EXPECT_TRUE(std::filesystem::is_directory(host("folder.csv")));
  EXPECT_EQ(read(host("stuff") / "kept.txt"), "kept");
}

}  // namespace
}  // namespace vexa::app::frame_monitor
