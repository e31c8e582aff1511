#include "service/vexa-service/src/frame_monitor/frame_capture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "libs/framecapture/capture_session.h"
#include "libs/platform/host/host_frame_presents.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/tests/pipe_test_client.h"

namespace vexa::service::frame_monitor {
namespace {

using namespace std::chrono_literals;
using platform_windows::testing::block_on;

constexpr std::uint64_t kMs = 10'000;
constexpr auto kPatience = 20s;  // only ever reached when a test fails

TEST(FrameSample, CarriesTheFirstNineMetricsAndTheRunningValuesAndMarksOtherFrameKinds) {
  framecapture::FrameRecord r{.process_name = "game.exe", .process_id = 7, .cpu_start_qpc = 99};
  r.ms_cpu_busy = 1;
  r.ms_input_to_display = 9;
  r.ms_pc_latency = 10;
  r.avg_ms_cpu_frame = 16.5f;
  r.display_fps = 59.5f;
  const FrameSample s = frame_sample_of(framecapture::FrameRecord(r));
  EXPECT_EQ(s.process_name, "game.exe");
  EXPECT_EQ(s.process_id, 7u);
  EXPECT_EQ(s.cpu_start_qpc, 99u);
  EXPECT_EQ(s.ms_cpu_busy, 1);
  EXPECT_EQ(s.ms_input_to_display, 9);
  EXPECT_EQ(s.avg_ms_cpu_frame, 16.5f);
  EXPECT_EQ(s.display_fps, 59.5f);
  EXPECT_FALSE(s.synthetic);

  struct Case {
    std::uint8_t kind;
    bool non_application;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}, Case{255, true}}) {
    SCOPED_TRACE(int{c.kind});
    r.frame_kind = c.kind;
    EXPECT_EQ(frame_sample_of(framecapture::FrameRecord(r)).non_application_frame, c.non_application);
  }
}

class FrameCaptureTest : public ::testing::Test {
 protected:
  FrameCaptureTest() { log::init({.file = root_.path() / "service.log", .max_level = log::Level::Info}); }
  ~FrameCaptureTest() override {
    rt_.shutdown();
    log::shutdown();
  }

  FrameCapture start(bool paused) {
    return start_frame_capture(
        rt_.executor(), paused,
        FrameCaptureInputs{.token = token_,
                           .kit = &kit_,
                           .processes = &processes_,
                           .pool = &rt_.blocking_pool(),
                           .retry = {.wait_slice = [](auto) {}, .capture = {.output_cycle = 1ms}}});
  }
  // Pushes a present of `pid` until the capture's session takes it (it may still be starting).
  void push(std::uint32_t pid, double start_ms) {
    platform::PresentEvent p;
    p.process_id = pid;
    p.swap_chain = 1;
    p.timing.start_qpc = static_cast<std::uint64_t>(start_ms * kMs);
    p.timing.time_in_present = kMs;
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (kit_.push_present(framecapture::kCaptureSessionName, p) != 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
  }
  std::optional<FrameSample> next(FrameCapture& capture) {
    return block_on(rt_.executor(), [&]() -> asio::awaitable<std::optional<FrameSample>> {
      auto got = co_await runtime::with_timeout(kPatience, capture.samples.recv());
      co_return got ? *got : std::nullopt;
    }());
  }
  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(root_.path() / "service.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::host::testing::TempRoot root_;
  platform::host::HostFramePresents kit_{root_.path()};
  platform::host::HostProcesses processes_{root_.path()};
  runtime::CancellationToken token_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "frame-capture-test", .worker_threads = 2}};
};

TEST_F(FrameCaptureTest, FramesArriveAsSamplesAndTheStreamEndsAfterTheStop) {
  auto capture = start(false);
  EXPECT_FALSE(capture.paused->load());
  for (int i = 0; i < 3; ++i) push(4242, 10.0 * i);
  const auto first = next(capture);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->process_id, 4242u);
  EXPECT_EQ(first->cpu_start_qpc, 1 * kMs) << "the first present of a chain makes no record";
  ASSERT_TRUE(next(capture).has_value());

  ASSERT_TRUE(framecapture::stop_presentmon(std::move(capture.stop)));
  ASSERT_TRUE(block_on(rt_.executor(), capture.task.join()).has_value());
  EXPECT_EQ(next(capture), std::nullopt) << "the stream ends once the capture task has finished";
  const auto log = log_text();
  EXPECT_NE(log.find("start presentmon exited attempt=0"), std::string::npos) << log;
  EXPECT_EQ(log.find("starting presentmon in paused mode"), std::string::npos) << log;
}

TEST_F(FrameCaptureTest, StartingPausedSetsTheFlagAndSaysSo) {
  auto capture = start(true);
  EXPECT_TRUE(capture.paused->load());
  ASSERT_TRUE(framecapture::stop_presentmon(std::move(capture.stop)));
  ASSERT_TRUE(block_on(rt_.executor(), capture.task.join()).has_value());
  const auto log = log_text();
  EXPECT_NE(log.find("INFO [vexa_service::frame_monitor::windows::system_api] starting presentmon in paused mode"),
            std::string::npos)
      << log;
}

TEST_F(FrameCaptureTest, ACancelledTokenStartsNoCaptureAndEndsTheStream) {
  token_.cancel();
  auto capture = start(false);
  ASSERT_TRUE(block_on(rt_.executor(), capture.task.join()).has_value());
  EXPECT_EQ(next(capture), std::nullopt);
  EXPECT_NE(log_text().find("PresentMon start aborted due to stop signal"), std::string::npos);
}

}  // namespace
}  // namespace vexa::service::frame_monitor
