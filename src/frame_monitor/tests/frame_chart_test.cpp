// The frame chart command: answered at once, the chart sent later as an event named after the
// recording; a chart that cannot be sent is logged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "libs/runtime/log.h"
#include "src/frame_monitor/commands.h"
#include "src/frame_monitor/frame_monitor_context.h"
#include "src/frame_monitor/recordings.h"
#include "src/options/tests/app_shell_support.h"

namespace vexa::app::frame_monitor {
namespace {

ipc::Recording finished_recording() {
  ipc::Recording r;
  r.started = 0;
  r.stopped = 20'000'000;
  r.finished = true;
  r.summary_floats = {60.0f, 10'000'000.0f};
  r.cpu_start = {5'000'000, 15'000'001, 25'000'002};
  for (auto* series : {&r.cpu_busy, &r.cpu_wait, &r.displayed_time}) *series = {16.5f, 17.0f, 16.0f};
  return r;
}

class FrameChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_);
    log::init(log::Config{log_file_, log::OpenMode::Truncate, log::Level::Warn, {}, false, {}});
    recordings_ = std::make_shared<RecordingsMap>();
    shell_->manage(recordings_);
    // The area's context as start-up hands it: the shell's services and this recording map.
    shell_->manage(std::make_shared<FrameMonitorContext>(
        FrameMonitorContext{.shell = *shell_, .app = shell_->try_state<AppServices>(), .recordings = recordings_}));
  }
  void TearDown() override {
    log::shutdown();
    std::filesystem::remove(log_file_);
  }

  std::pair<bool, std::string> chart(const std::string& id) {
    std::promise<std::pair<bool, std::string>> answered;
    auto answer = answered.get_future();
    shell::Invocation inv;
    inv.command = "frame_chart";
    inv.args = json::Value{
        {"id", id}, {"min", 0.0}, {"max", 40.0}, {"numPoints", std::uint64_t{8}}, {"requestId", std::uint64_t{3}}};
    inv.window_label = "main";
    inv.shell = shell_.get();
    inv.responder = shell::Responder([&answered](bool ok, std::string rendered) {
      answered.set_value({ok, rendered});
    });
    frame_chart_command(std::move(inv));
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
    return answer.get();
  }

  // Waits for a line of the log that holds `text` (the chart is sent from the blocking pool).
  bool logged(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      log::flush_sync();
      std::ifstream in(log_file_);
      std::ostringstream all;
      all << in.rdbuf();
      if (all.str().find(text) != std::string::npos) return true;
      std::this_thread::yield();
    }
    return false;
  }

  std::filesystem::path log_file_ =
      std::filesystem::temp_directory_path() / ("vexa-frame-chart-" + std::to_string(std::random_device{}()));
  testing::TempAppShell shell_{"vexa-frame-chart"};
  std::shared_ptr<RecordingsMap> recordings_;
};

TEST_F(FrameChartTest, TheChartArrivesAsTheRecordingsEvent) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  recordings_->by_id[id] = build_recording_snapshot(finished_recording(), 3);
  std::promise<std::string> sent;
  auto got = sent.get_future();
  shell_->listen(id + "-frame-chart", [&](std::string_view, const std::string& payload) { sent.set_value(payload); });
  EXPECT_EQ(chart(id), std::make_pair(true, std::string("null")));
  ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(json::Value::parse(got.get())["requestId"], 3);
  EXPECT_EQ(chart("a3bb189e-8bf9-3888-9912-ace4e6543002"),
            std::make_pair(false, std::string(R"("details: recording not found")")));
}

// A recording whose id makes no event name (the shell refuses a space): the command still
// answers null, and the failure is logged in its own words.
TEST_F(FrameChartTest, AChartThatCannotBeSentIsLogged) {
  recordings_->by_id["not an event name"] = build_recording_snapshot(finished_recording(), 3);
  EXPECT_EQ(chart("not an event name"), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(logged("WARN [VEXA::frame_monitor::commands] emitting frame chart failed"));
}

}  // namespace
}  // namespace vexa::app::frame_monitor
