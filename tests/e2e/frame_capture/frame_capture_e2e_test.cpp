// The frame capture of this process fed by present_feed.exe (another process writing to the
// session's feed), and its session stopped by name by logman.exe, all against one host root.

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "libs/framecapture/capture_bridge.h"
#include "libs/framecapture/capture_session.h"
#include "libs/platform/host/host_frame_presents.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/log.h"

namespace vexa::framecapture {
namespace {

using namespace std::chrono_literals;

// Runs a program of build/bin against `root` to its end; its exit code and standard output.
std::pair<int, std::string> run_tool(const std::filesystem::path& root, const std::string& arguments) {
  const std::string command = fmt::format("VEXA_HOST_ROOT='{}' {}/{}", root.string(), VEXA_BIN_DIR, arguments);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Collects the records of one capture; stop is a flag the capture waits for.
class Collector final : public CaptureCallbacks {
 public:
  void send_data_frame(FrameRecord&& record) override {
    std::lock_guard lock(mu_);
    records_.push_back(std::move(record));
    cv_.notify_all();
  }
  bool wait_for_records(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return records_.size() >= n; });
  }
  bool capture_paused() override { return false; }
  void send_stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  void wait_for_stop() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopped_; });
  }
  void capture_log(int level, const char* text) override { ADD_FAILURE() << "log " << level << ": " << text; }
  std::vector<FrameRecord> records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FrameRecord> records_;
  bool stopped_ = false;
};

class FrameCaptureE2e : public ::testing::Test {
 protected:
  // The records of this process while present_feed.exe runs with `feed_arguments`.
  std::vector<FrameRecord> capture(const std::string& feed_arguments) {
    Collector collector;
    auto result = std::async(std::launch::async, [&] { return start_presentmon(kit_, processes_, collector); });
    const auto [code, output] =
        run_tool(root_.path(), "present_feed.exe --pid " + std::to_string(::getpid()) + " " + feed_arguments);
    EXPECT_EQ(code, 0) << output;
    std::size_t sent = 0;
    EXPECT_EQ(std::sscanf(output.c_str(), "sent %zu presents", &sent), 1) << output;
    // Every present but the first (it starts the chain) and the last two (a displayed present
    // waits for the next one, and an undisplayed one may wait behind it) becomes a record.
    EXPECT_TRUE(sent > 3 && collector.wait_for_records(sent - 3));
    collector.send_stop();
    EXPECT_EQ(result.get(), kCaptureStopped);
    return collector.records();
  }

  platform::host::testing::TempRoot root_;
  platform::host::HostFramePresents kit_{root_.path()};
  platform::host::HostProcesses processes_{root_.path()};
};

TEST_F(FrameCaptureE2e, SixtyFramesASecondOfARunningProcessSettleAtSixty) {
  const auto records = capture("--fps 60 --seconds 3");
  ASSERT_GE(records.size(), 150u);
  EXPECT_EQ(records.front().process_name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto delta = static_cast<double>(records[i].cpu_start_qpc - records[i - 1].cpu_start_qpc);
    ASSERT_NEAR(delta, 166'667, 2) << "record " << i;
  }
  EXPECT_NEAR(records.back().cpu_fps, 60.05, 0.2);
  EXPECT_NEAR(records.back().display_fps, 60.05, 0.2);
}

TEST_F(FrameCaptureE2e, EveryTenthDroppedFrameHasNoDisplayMetrics) {
  const auto records = capture("--fps 60 --seconds 1 --drop-every 10");
  ASSERT_GE(records.size(), 40u);
  std::size_t undisplayed = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const bool shown = records[i].ms_displayed_time > 0;
    if (!shown) {
      ++undisplayed;
      EXPECT_EQ(records[i].ms_display_latency, 0.0);
      // Presents 9, 19, ... are dropped; the first present makes no record, so they are records
      // 8, 18, ...
      EXPECT_EQ(i % 10, 8u) << "record " << i;
    }
  }
  EXPECT_GE(undisplayed, 4u);
}

TEST_F(FrameCaptureE2e, SessionStoppedByNameFromAnotherProcessEndsTheCapture) {
  const auto log_path = root_.path() / "capture.log";
  log::init({.file = log_path});
  auto [frames, frames_rx] = make_frame_channel();
  auto [stop_tx, stop_rx] = make_stop_channel();
  auto task = std::async(std::launch::async, [&, frames = frames, link = StopLink{stop_tx, stop_rx}] {
    start_presentmon_with_retry(runtime::CancellationToken(), kit_, processes_, frames, link,
                                std::make_shared<std::atomic<bool>>(false));
  });
  // Until the capture's session exists, logman finds nothing to stop.
  std::pair<int, std::string> stopped;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  do {
    stopped = run_tool(root_.path(), "logman.exe stop VexaFrameMonitor -ets");
  } while (stopped.first != 0 && std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(stopped.second, "The command completed successfully.\n");
  task.get();
  ASSERT_TRUE(log::flush_sync());
  log::shutdown();
  std::ifstream in(log_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("INFO [vexa_service::frame_monitor::windows::system_api] start presentmon exited attempt=0"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vexa::framecapture
