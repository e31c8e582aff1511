// Recordings end to end: VEXA.exe on an installed host root, the real vexa_service.exe it starts,
// a copy of /bin/sleep running as C:\Games\quake3.exe (a registered game) and present_feed.exe
// presenting 60 frames a second for it; the test is the window `main` on the loopback bridge.

#include <fstream>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "common/recording/recording_file.h"
#include "libs/json/reader.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/processes.h"
#include "libs/runtime/runtime.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kSetupDone = "[VEXA::setup] setup: done";
constexpr auto kConnected = "pipe handler: handshake matched";

class RecordingsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-recordings-e2e"));
    platform_ = platform::host::make_platform(root_.root());
    std::filesystem::create_directories(root_.root() / "drives" / "C" / "Games");
    std::filesystem::create_directories(root_.root() / "drives" / "C" / "runs");
    std::filesystem::copy_file("/bin/sleep", root_.root() / "drives" / "C" / "Games" / "quake3.exe");
  }
  // Puts a recording in the user's recordings folder, as an earlier run of the program left it.
  void save_recording_file(const std::string& id, const ipc::Recording& seed) {
    const auto folder = root_.maker_folder() / "FrameMonitor";
    std::filesystem::create_directories(folder);
    const auto bytes = recording::encode_recording_file(seed);
    std::ofstream(folder / id, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void TearDown() override {
    if (game_) (void)game_->terminate(1);
    game_.reset();
    program_.reset();
    rt_.shutdown();
  }

  void start_program() {
    program_ = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{});
    ASSERT_TRUE(root_.wait_for_log(kSetupDone)) << root_.log();
    ASSERT_TRUE(root_.wait_for_log(kConnected)) << root_.log();
  }
  void start_game() {
    auto child = platform_.processes->spawn(
        rt_.executor(), {.image = platform::WinPath("C:\\Games\\quake3.exe"), .arguments = {"120"}});
    ASSERT_TRUE(child.has_value());
    game_ = std::move(*child);
  }
  // The next recording_update whose entry for `id` passes `pick`.
  static std::optional<json::Value> next_update(shell::BridgeClient& main, const std::string& id,
                                                const std::function<bool(const json::Value&)>& pick,
                                                std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto event = main.next_event(5s);
      if (!event) continue;
      if (event->event != "recording_update" || !event->payload.contains(id)) continue;
      if (pick(event->payload[id])) return event->payload[id];
    }
    return std::nullopt;
  }
  static std::string read(const std::filesystem::path& p) { return read_file(p); }

  DesktopRoot root_;
  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "recordings-e2e", .worker_threads = 2}};
  std::unique_ptr<platform::ChildProcess> game_;
  std::unique_ptr<DesktopProcess> program_;
};

TEST_F(RecordingsE2e, ARecordingOfARunningGameIsCreatedStartedStoppedMeasuredAndSaved) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(root_.service().wait_for_log("starting presentmon in paused mode"));
  ASSERT_NO_FATAL_FAILURE(start_game());
  ASSERT_TRUE(root_.service().wait_for_log("resuming PresentMon"));
  auto main = root_.window("main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(main->listen("recording_update").has_value());
  const std::string pid = std::to_string(game_->pid());
  auto feed = std::async(std::launch::async, [&] {
    return root_.service().run(kBin + "/present_feed.exe --pid " + pid + " --fps 60 --seconds 8");
  });

  auto created = main->invoke("create_recording",
                              json::parse(R"({"filter":{"Name":"C:\\Games\\Quake3.EXE"},"duration":30})").value());
  ASSERT_TRUE(created.has_value()) << created.error();
  const std::string id = created->get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The service took the New request: it announces the recording with the stored name and the
  // requested ticks.
  auto announced = next_update(*main, id, [](const json::Value&) { return true; });
  ASSERT_TRUE(announced) << root_.log();
  EXPECT_EQ((*announced)["executable"], "quake3.exe");
  EXPECT_EQ((*announced)["duration"], 300'000'000u);

  EXPECT_EQ(main->invoke("start_recording", {{"id", id}, {"delay", 0}}), json::Value(nullptr));
  // About three seconds of frames (the counter runs at 10 MHz), then stop.
  auto running = next_update(*main, id, [](const json::Value& r) {
    return r["started"].is_number() && r["length"].get<std::uint64_t>() >= 180;
  });
  ASSERT_TRUE(running);
  EXPECT_EQ(main->invoke("save_recording", {{"id", id}, {"path", "C:\\runs\\early.csv"}}),
            std::unexpected(json::Value("recording has no completed frame data")));
  EXPECT_EQ(main->invoke("stop_recording", {{"id", id}}), json::Value(nullptr));
  auto finished = next_update(*main, id, [](const json::Value& r) { return r["finished"] == true; });
  ASSERT_TRUE(finished) << root_.log();
  ASSERT_TRUE((*finished)["averaged_cpu_fps"].is_number());
  EXPECT_NEAR((*finished)["averaged_cpu_fps"].get<double>(), 60.0, 1.0);
  EXPECT_EQ((*finished)["qpc_frequency"], 10'000'000.0);
  EXPECT_EQ((*finished)["title"], "Quake III");

  // Statistics, hardware summary and the chart of the finished recording.
  auto statistics = main->invoke("recording_statistics", {{"id", id}, {"useFps", true}});
  ASSERT_TRUE(statistics.has_value()) << statistics.error();
  EXPECT_NEAR((*statistics)["median"].get<double>(), 60.0, 2.0);
  EXPECT_EQ((*statistics)["samples"], (*finished)["length"]);
  EXPECT_EQ(main->invoke("recording_statistics", {{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"useFps", true}}),
            std::unexpected(json::Value("statistics: recording not found")));
  EXPECT_TRUE(main->invoke("hardware_statistics", {{"id", id}})->is_object());
  ASSERT_TRUE(main->listen(id + "-frame-chart").has_value());
  EXPECT_EQ(main->invoke("frame_chart", {{"id", id}, {"min", 0}, {"max", 1000}, {"numPoints", 0}, {"requestId", 7}}),
            json::Value(nullptr));
  std::optional<shell::ReceivedEvent> chart;
  for (int i = 0; i < 50 && !chart; ++i) {
    auto event = main->next_event(5s);
    if (event && event->event == id + "-frame-chart") chart = std::move(event);
  }
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->payload["requestId"], 7);
  EXPECT_EQ(chart->payload["points"].size(), 2u);

  // Saving: the exact header with LF line ends; a destination without extension creates nothing.
  EXPECT_EQ(main->invoke("save_recording", {{"id", id}, {"path", "C:\\runs\\fight.CSV"}}), json::Value(nullptr));
  const std::string csv = read(root_.root() / "drives" / "C" / "runs" / "fight.CSV");
  EXPECT_TRUE(
      csv.starts_with("cpu_start,cpu_busy,cpu_wait,gpu_latency,gpu_busy,video_busy,gpu_wait,display_latency,"
                      "displayed_time,click_to_photon_latency,average_cpu_fps"))
      << csv.substr(0, 200);
  EXPECT_EQ(csv.find('\r'), std::string::npos);
  EXPECT_EQ(main->invoke("save_recording", {{"id", id}, {"path", "C:\\runs\\fight"}}),
            std::unexpected(json::Value("no extension")));
  std::vector<std::string> saved;
  for (const auto& e : std::filesystem::directory_iterator(root_.root() / "drives" / "C" / "runs"))
    saved.push_back(e.path().filename().string());
  EXPECT_EQ(saved, std::vector<std::string>{"fight.CSV"});

  // The game lists and icons of the running game.
  EXPECT_EQ(main->invoke("game_details", {{"executable", "C:\\Games\\QUAKE3.exe"}}),
            json::Value({{"title", "Quake III"}, {"creation_time", nullptr}}));
  EXPECT_EQ(main->invoke("game_details", {{"executable", "unknown.exe"}}), json::Value(nullptr));
  EXPECT_TRUE(main->invoke("get_available_games", json::Value::object())->contains("quake3"));
  auto icon = main->invoke("get_active_game_icon", {{"gameKey", " Quake3 "}});
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_TRUE(icon->is_null() || icon->get<std::string>().starts_with("data:image/png;base64,")) << icon->dump();
  EXPECT_EQ(main->invoke("get_active_game_icon", {{"gameKey", "notrunning"}}), json::Value(nullptr));

  // Renaming and deleting reach the service, whose answers come back as updates.
  EXPECT_EQ(main->invoke("set_recording_title", {{"id", id}, {"title", "  Fight night  "}}), json::Value(nullptr));
  auto renamed = next_update(*main, id, [](const json::Value& r) { return r["title"] == "Fight night"; });
  EXPECT_TRUE(renamed) << root_.service().service_log();
  EXPECT_EQ(main->invoke("set_recording_title", {{"id", id}, {"title", "tab\there"}}),
            std::unexpected(json::Value("invalid_title")));
  EXPECT_EQ(main->invoke("delete_recording", {{"id", id}}), json::Value(nullptr));
  bool deleted = false;
  for (int i = 0; i < 50 && !deleted; ++i) {
    auto event = main->next_event(5s);
    deleted = event && event->event == "recording_update" && !event->payload.contains(id);
  }
  EXPECT_TRUE(deleted) << root_.service().service_log();
  EXPECT_EQ(feed.get().exit_code, 0);
}

// A recording saved in the user's recordings folder before the program started: the list shows
// it, and saving it writes it from its file, before and after the page loads its details; an id
// that names no recording gets a clear error and writes nothing.
TEST_F(RecordingsE2e, ASavedRecordingIsSavedFromItsFileWhetherOrNotThePageLoadedIt) {
  const std::string id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  ipc::Recording seed;
  seed.started = 0;
  seed.stopped = 20'000'000;
  seed.finished = true;
  seed.timestamp = 1'700'000'000;
  seed.process_filter = ipc::filter::Name{"quake3.exe"};
  seed.summary_floats = {60.0f, 10'000'000.0f};
  seed.cpu_start = {5'000'000, 15'000'001, 25'000'002};
  for (auto* series :
       {&seed.cpu_busy, &seed.cpu_wait, &seed.gpu_latency, &seed.gpu_busy, &seed.video_busy, &seed.gpu_wait,
        &seed.display_latency, &seed.displayed_time, &seed.click_to_photon_latency, &seed.average_cpu_fps})
    *series = {16.5f, 60.0f, 0.001f};
  save_recording_file(id, seed);
  ASSERT_NO_FATAL_FAILURE(start_program());
  auto main = root_.window("main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(main->listen("recording_update").has_value());
  EXPECT_EQ(main->invoke("list_saved_recordings", json::Value::object()), json::Value(json::Value::array({id})));

  const std::string csv_header =
      "cpu_start,cpu_busy,cpu_wait,gpu_latency,gpu_busy,video_busy,gpu_wait,display_latency,displayed_time,"
      "click_to_photon_latency,average_cpu_fps\n";
  const auto runs = root_.root() / "drives" / "C" / "runs";
  EXPECT_EQ(main->invoke("save_recording", {{"id", id}, {"path", "C:\\runs\\not-loaded.csv"}}), json::Value(nullptr));
  EXPECT_EQ(read(runs / "not-loaded.csv"), csv_header +
                                               "5000000,16.5,16.5,16.5,16.5,16.5,16.5,16.5,16.5,16.5,16.5\n"
                                               "15000001,60,60,60,60,60,60,60,60,60,60\n"
                                               "25000002,0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001,"
                                               "0.001,0.001\n");
  EXPECT_EQ(main->invoke("save_recording",
                         {{"id", "a3bb189e-8bf9-3888-9912-ace4e6543002"}, {"path", "C:\\runs\\unknown.csv"}}),
            std::unexpected(json::Value("recording not found")));

  // The page loads the recording's details: the map then holds it without its frames.
  EXPECT_EQ(main->invoke("load_recording", {{"id", id}, {"detailsOnly", true}}), json::Value(nullptr));
  ASSERT_TRUE(next_update(*main, id, [](const json::Value&) { return true; })) << root_.service().service_log();
  EXPECT_EQ(main->invoke("save_recording", {{"id", id}, {"path", "C:\\runs\\details-loaded.rec"}}),
            json::Value(nullptr));
  const std::string saved = read(runs / "details-loaded.rec");
  auto decoded =
      recording::decode_recording_file(std::span(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->cpu_start, seed.cpu_start);
  EXPECT_EQ(decoded->cpu_busy, seed.cpu_busy);

  std::vector<std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(runs)) written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"details-loaded.rec", "not-loaded.csv"}));
}

// A long recording (a million frames, about 48 MB on the pipe) loads in full: the service's one
// frame reaches the program within its write deadline, even in a sanitizer build, and the page
// gets the recording with all its frames.
TEST_F(RecordingsE2e, AMillionFrameRecordingReachesThePageInFull) {
  constexpr std::size_t kFrames = 1'000'000;
  const std::string id = "5b3a1f0e-2c4d-4e6f-8a9b-0c1d2e3f4a5b";
  ipc::Recording seed;
  seed.started = 0;
  seed.stopped = kFrames * 166'667;
  seed.finished = true;
  seed.timestamp = 1'700'000'000;
  seed.process_filter = ipc::filter::Name{"quake3.exe"};
  seed.summary_floats = {60.0f, 10'000'000.0f};
  seed.cpu_start.resize(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) seed.cpu_start[i] = i * 166'667;
  for (auto* series :
       {&seed.cpu_busy, &seed.cpu_wait, &seed.gpu_latency, &seed.gpu_busy, &seed.video_busy, &seed.gpu_wait,
        &seed.display_latency, &seed.displayed_time, &seed.click_to_photon_latency, &seed.average_cpu_fps})
    series->assign(kFrames, 16.5f);
  save_recording_file(id, seed);
  ASSERT_NO_FATAL_FAILURE(start_program());
  auto main = root_.window("main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(main->listen("recording_update").has_value());

  EXPECT_EQ(main->invoke("load_recording", {{"id", id}, {"detailsOnly", false}}), json::Value(nullptr));
  // The bound only ends a test whose recording never comes.
  auto loaded = next_update(
      *main, id, [](const json::Value& r) { return r["details_only"] == false; }, 120s);
  ASSERT_TRUE(loaded) << root_.service().service_log();
  EXPECT_EQ((*loaded)["length"], kFrames);
  const std::string service_log = root_.service().service_log();
  EXPECT_EQ(service_log.find("timed out sending frame"), std::string::npos) << service_log;
  // One connection: the program never lost it to a frame that missed its deadline.
  const std::string log = root_.log();
  EXPECT_EQ(log.find(kConnected), log.rfind(kConnected)) << log;
}

}  // namespace
}  // namespace vexa::e2e
