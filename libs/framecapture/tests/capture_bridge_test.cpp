#include "libs/framecapture/capture_bridge.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_frame_presents.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/log.h"

namespace vexa::framecapture {
namespace {

using namespace std::chrono_literals;

// The process's log written to a file of the test's root while the object lives.
class LogFile {
 public:
  // Takes over the process's log until the destructor shuts it down, so make it after the
  // temporary root it writes into.
  explicit LogFile(const std::filesystem::path& folder, log::Level level = log::Level::Info)
      : path_(folder / "capture.log") {
    log::init({.file = path_, .max_level = level});
  }
  ~LogFile() { log::shutdown(); }
  // The lines written so far, without their time stamps.
  std::vector<std::string> lines() {
    // Without the flush, the latest lines could still be on their way to the file and be missed.
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(path_);
    std::vector<std::string> out;
    // Cuts up to and including the first space. A line without a space is kept whole, because npos
    // + 1 wraps to 0.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

 private:
  std::filesystem::path path_;
};

// Units are counted, not merged: two sends satisfy two receives, even though nobody was waiting
// when they were sent.
TEST(StopChannel, UnitSentBeforeTheWaitIsKeptForIt) {
  auto [sender, receiver] = make_stop_channel();
  ASSERT_TRUE(sender.send());
  ASSERT_TRUE(sender.send());
  EXPECT_TRUE(receiver.recv());
  EXPECT_TRUE(receiver.recv());
  // The thread gets its own copy of the receiver. Whether it waits before or after the stop is
  // sent, the unit reaches it.
  auto waiting = std::async(std::launch::async, [r = receiver] { return r.recv(); });
  ASSERT_TRUE(stop_presentmon(sender));
  EXPECT_TRUE(waiting.get());
}

// Two kinds of ending have different texts: an end that was destroyed leaves the channel "half
// closed", while close() makes it "closed" for both sides.
TEST(StopChannel, EndsThatAreGoneOrClosedGiveTheChannelTexts) {
  {
    // Moving an end into a local of an inner block destroys it at that block's brace, leaving the
    // other end alone.
    auto [sender, receiver] = make_stop_channel();
    { auto gone = std::move(receiver); }
    EXPECT_EQ(stop_presentmon(sender).error(), "send to a half closed channel");
  }
  {
    auto [sender, receiver] = make_stop_channel();
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.recv().error(), "receive from a half closed channel");
  }
  {
    auto [sender, receiver] = make_stop_channel();
    auto waiting = std::async(std::launch::async, [r = receiver] { return r.recv(); });
    // The wait may begin before or after this close; both orders must give the same error.
    receiver.close();
    EXPECT_EQ(waiting.get().error(), "receive from a closed channel");
    EXPECT_EQ(sender.send().error(), "send to a closed channel");
  }
}

TEST(BridgeCallbacks, RecordWithoutAReceiverFailsAndPauseIsTheFlag) {
  auto [frames, frames_rx] = make_frame_channel();
  auto [stop_tx, stop_rx] = make_stop_channel();
  // Shared with the callbacks, which report its value as the pause state.
  auto paused = std::make_shared<std::atomic<bool>>(true);
  BridgeCallbacks callbacks(frames, StopLink{stop_tx, stop_rx}, paused);
  EXPECT_TRUE(callbacks.capture_paused());
  callbacks.send_data_frame(FrameRecord{.process_id = 1});
  EXPECT_EQ(frames_rx.try_recv()->process_id, 1u);
  { auto gone = std::move(frames_rx); }
  // The channel's error becomes a CaptureError here, with its text unchanged, so the capture is
  // told that nobody takes its records.
  try {
    callbacks.send_data_frame(FrameRecord{});
    ADD_FAILURE() << "a record without receiver must fail";
  } catch (const CaptureError& e) {
    EXPECT_STREQ(e.what(), "send to a half closed channel");
  }
  callbacks.send_stop();
  callbacks.wait_for_stop();  // returns at once: the unit is queued
}

TEST(CaptureLog, LevelsMapAndNullLogsNothing) {
  platform::host::testing::TempRoot root;
  // Trace level is needed, since the default of Info would filter out the DEBUG and TRACE lines.
  LogFile log_file(root.path(), log::Level::Trace);
  capture_log(0, "zero");
  capture_log(2, "two");
  capture_log(3, "three");
  capture_log(4, "four");
  // The byte 0xFF is never valid UTF-8, so it is expected back as the replacement character, bytes
  // EF BF BD.
  capture_log(7, "seven \xff");
  capture_log(1, nullptr);
  EXPECT_EQ(log_file.lines(), (std::vector<std::string>{
                                  "ERROR [vexa_framecapture::bridge] zero",
                                  "WARN [vexa_framecapture::bridge] two",
                                  "INFO [vexa_framecapture::bridge] three",
                                  "DEBUG [vexa_framecapture::bridge] four",
                                  "TRACE [vexa_framecapture::bridge] seven \xEF\xBF\xBD",
                              }));
}

class StartRetryTest : public ::testing::Test {
 protected:
  // Holds both channels' ends for the whole call, so a failed start is the only reason for an
  // attempt to end early.
  void run(runtime::CancellationToken token, std::function<void(std::chrono::milliseconds)> wait) {
    auto [frames, frames_rx] = make_frame_channel();
    auto [stop_tx, stop_rx] = make_stop_channel();
    start_presentmon_with_retry(token, kit_, processes_, frames, StopLink{stop_tx, stop_rx},
                                std::make_shared<std::atomic<bool>>(false),
                                RetryOptions{.wait_slice = std::move(wait), .capture = {.output_cycle = 1ms}});
  }

  // Declared first because the members below take its path; it is also destroyed last.
  platform::host::testing::TempRoot root_;
  platform::host::HostFramePresents kit_{root_.path()};
  platform::host::HostProcesses processes_{root_.path()};
  const platform::host::FaultTable faults_{root_.path()};
};

// Six attempts have five pauses between them, doubling from 100 ms: 100 + 200 + 400 + 800 + 1600 =
// 3100.
TEST_F(StartRetryTest, SixFailedStartsWaitThirtyOneHundredMillisecondsThenGiveUp) {
  LogFile log_file(root_.path());
  faults_.set("etw", "start", 1, 6);
  std::vector<std::chrono::milliseconds> slices;
  run(runtime::CancellationToken(), [&](std::chrono::milliseconds d) { slices.push_back(d); });

  std::chrono::milliseconds waited{0};
  for (auto d : slices) {
    // Long pauses arrive in slices, so that a cancelled token is noticed without sitting out the
    // full 1600 ms.
    EXPECT_LE(d, 100ms);
    waited += d;
  }
  EXPECT_EQ(waited, 3100ms);
  std::vector<std::string> want;
  int delay = 100;
  for (int attempt = 1; attempt <= 5; ++attempt, delay *= 2) {
    want.push_back("ERROR [vexa_framecapture::bridge] Failed to start pmSession with code: 1");
    want.push_back(
        fmt::format("WARN [vexa_service::frame_monitor::windows::system_api] PresentMon start failed on "
                    "attempt {}/6: 1 (retrying in {}ms)",
                    attempt, delay));
  }
  // The last failure has no pause after it and is logged as an error, not a warning.
  want.push_back("ERROR [vexa_framecapture::bridge] Failed to start pmSession with code: 1");
  want.push_back(
      "ERROR [vexa_service::frame_monitor::windows::system_api] PresentMon start failed on attempt 6/6: 1 "
      "(giving up)");
  EXPECT_EQ(log_file.lines(), want);
}

TEST_F(StartRetryTest, CancelledTokenEndsAPauseWithinOneSlice) {
  LogFile log_file(root_.path());
  faults_.set("etw", "start", 1);  // every start fails
  runtime::CancellationToken token;
  std::vector<std::chrono::milliseconds> slices;
  run(token, [&](std::chrono::milliseconds d) {
    slices.push_back(d);
    // At 100 ms a slice the first four pauses take 1 + 2 + 4 + 8 = 15 slices, so the 20th is the
    // fifth of the last pause.
    if (slices.size() == 20) token.cancel();  // during the pause after attempt 5 (1600 ms)
  });
  EXPECT_EQ(slices.size(), 20u);
  const auto lines = log_file.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "INFO [vexa_service::frame_monitor::windows::system_api] PresentMon start aborted due to stop "
            "signal");
}

TEST_F(StartRetryTest, StopQueuedBeforeTheStartEndsTheFirstCaptureNormally) {
  LogFile log_file(root_.path());
  auto [frames, frames_rx] = make_frame_channel();
  auto [stop_tx, stop_rx] = make_stop_channel();
  // The channel keeps this unit until the capture first waits for a stop, so the call below
  // returns without a second thread.
  ASSERT_TRUE(stop_presentmon(stop_tx));
  start_presentmon_with_retry(runtime::CancellationToken(), kit_, processes_, frames, StopLink{stop_tx, stop_rx},
                              std::make_shared<std::atomic<bool>>(false),
                              RetryOptions{.capture = {.output_cycle = 1ms}});
  EXPECT_EQ(log_file.lines(),
            std::vector<std::string>{
                "INFO [vexa_service::frame_monitor::windows::system_api] start presentmon exited attempt=0"});
}

}  // namespace
}  // namespace vexa::framecapture
