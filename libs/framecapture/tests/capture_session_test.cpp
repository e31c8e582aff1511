/*
 * Runs whole captures through start_presentmon and checks their result code, records and log
 * lines. The fixture starts the capture on its own thread, pushes presents into the named session
 * and ends it with a stop signal; captures expected to fail at once are called directly.
 * TestCallbacks is the meeting point: the capture's threads write into it under one mutex, and the
 * tests wait on its condition variable instead of sleeping. A test must start before it pushes,
 * since a push retries until the session exists.
 */
#include "libs/framecapture/capture_session.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_frame_presents.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/win_time.h"

namespace vexa::framecapture {
namespace {

using namespace std::chrono_literals;
// Performance-counter ticks in a millisecond, so 11 * kMs is the 11 ms mark.
constexpr std::uint64_t kMs = 10'000;
constexpr auto kPatience = 20s;  // only ever reached when a test fails

// Records, log lines and the stop signal of one capture, with waits on what arrives.
class TestCallbacks final : public CaptureCallbacks {
 public:
  void send_data_frame(FrameRecord&& record) override {
    std::lock_guard lock(mu_);
    // Thrown before the record is stored, as a frame channel without a receiver would do.
    if (refuse_records_) throw CaptureError("send to a half closed channel");
    records_.push_back(std::move(record));
    cv_.notify_all();
  }
  // The number of these calls also serves as the count of output cycles that
  // wait_for_a_whole_cycle() relies on.
  bool capture_paused() override {
    std::lock_guard lock(mu_);
    ++cycles_;
    cv_.notify_all();
    return paused_;
  }
  void send_stop() override {
    std::lock_guard lock(mu_);
    ++stops_;
    cv_.notify_all();
  }
  // Stops are counted, so a signal sent before this wait is not lost, and each wait uses up one.
  void wait_for_stop() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stops_ > 0; });
    --stops_;
  }
  void capture_log(int level, const char* text) override {
    std::lock_guard lock(mu_);
    // The level goes in front of the text, so an expected line such as "0 send to a half closed
    // channel" checks both.
    lines_.push_back(std::to_string(level) + " " + text);
    cv_.notify_all();
  }

  // Waits until an output cycle began after this call (the second pause check from now).
  bool wait_for_a_whole_cycle() {
    std::unique_lock lock(mu_);
    // With 5 checks so far it waits for the 7th: the cycle under way may have begun before this
    // call, but the one between checks 6 and 7 did not.
    const auto target = cycles_ + 2;
    return cv_.wait_for(lock, kPatience, [&] { return cycles_ >= target; });
  }
  bool wait_for_records(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return records_.size() >= n; });
  }
  std::vector<FrameRecord> records() {
    // Hands out a copy, because the capture may still be adding records.
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void refuse_records() {
    std::lock_guard lock(mu_);
    refuse_records_ = true;
  }

  // Atomic because tests set it directly, without taking the mutex.
  std::atomic<bool> paused_{false};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FrameRecord> records_;
  std::vector<std::string> lines_;
  int stops_ = 0;
  std::uint64_t cycles_ = 0;
  bool refuse_records_ = false;
};

// Spends 1 ms in Present and sets no display entry, so its record need not wait for a later screen
// time.
platform::PresentEvent present(std::uint32_t pid, double start_ms) {
  platform::PresentEvent p;
  p.process_id = pid;
  p.swap_chain = 1;
  p.timing.start_qpc = static_cast<std::uint64_t>(start_ms * kMs);
  p.timing.time_in_present = kMs;
  return p;
}

class CaptureSessionTest : public ::testing::Test {
 protected:
  // Starts the capture on its own thread, with a short cycle so that tests run quickly.
  void start() {
    result_ = std::async(std::launch::async, [this] {
      return start_presentmon(kit_, processes_, callbacks_, CaptureOptions{.output_cycle = 1ms});
    });
  }
  // Pushes presents until the session exists (the capture may still be starting).
  void push(const platform::PresentEvent& p) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    // A nonzero result means the present was not taken. After the patience runs out the push gives
    // up quietly, and the test's next wait fails instead.
    while (kit_.push_present(kCaptureSessionName, p) != 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
  }
  int stop() {
    callbacks_.send_stop();
    // The future gives its result once, so a test calls either stop() or result_.get(), not both.
    return result_.get();
  }

  platform::host::testing::TempRoot root_;
  platform::host::HostFramePresents kit_{root_.path()};
  platform::host::HostProcesses processes_{root_.path()};
  TestCallbacks callbacks_;
  // Declared last and so destroyed first: the future of std::async waits for the capture thread
  // while the callbacks and kit still exist.
  std::future<int> result_;
};

TEST_F(CaptureSessionTest, PresentsBecomeRecordsUntilStopped) {
  start();
  // Starts at 0, 10, 20 and 30 ms. The first only opens the chain, which leaves three records; the
  // second of them begins where the 10 ms present's call ended, at 11 ms.
  for (int i = 0; i < 4; ++i) push(present(4242, 10.0 * i));
  ASSERT_TRUE(callbacks_.wait_for_records(3));
  EXPECT_EQ(stop(), kCaptureStopped);
  const auto records = callbacks_.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].process_name, "<unknown>") << "no process 4242 runs here";
  EXPECT_EQ(records[1].cpu_start_qpc, 11 * kMs);
  EXPECT_TRUE(callbacks_.lines().empty());
}

TEST_F(CaptureSessionTest, SessionLeftByAnotherProgramIsStoppedAndTheCaptureRuns) {
  // A second kit on the same root plays the other program, since sessions are shared through that
  // folder.
  platform::host::HostFramePresents other(root_.path());
  auto left = other.make_consumer();
  ASSERT_EQ(left->start_session(kCaptureSessionName), 0u);
  start();
  push(present(7, 0));
  push(present(7, 10));
  ASSERT_TRUE(callbacks_.wait_for_records(1));
  EXPECT_EQ(stop(), kCaptureStopped);
}

TEST_F(CaptureSessionTest, SessionStoppedFromOutsideEndsTheCaptureNormally) {
  start();
  // Returns once the session exists, so the stop from outside has something to stop.
  push(present(7, 0));
  platform::host::HostFramePresents elsewhere(root_.path());
  EXPECT_EQ(elsewhere.make_consumer()->stop_session_by_name(kCaptureSessionName), 0u);
  EXPECT_EQ(result_.get(), kCaptureStopped);
}

TEST_F(CaptureSessionTest, FailedStartsGiveTheirResultAndLogLine) {
  const platform::host::FaultTable faults(root_.path());
  struct Case {
    std::string_view name;
    bool other_session;
    std::uint32_t skip;  // starts that pass before the fault
    int want;
    std::string_view line;
  };
  const Case cases[] = {
      {"start refused", false, 0, kSessionStartFailed, "0 Failed to start pmSession with code: 5"},
      {"retry after 183 refused", true, 1, kSessionRestartFailed, "0 Failed to start pmSession (retry) with code: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCallbacks callbacks;
    platform::host::HostFramePresents other(root_.path());
    auto left = other.make_consumer();
    if (c.other_session) {
      ASSERT_EQ(left->start_session(kCaptureSessionName), 0u);
    }
    // Set after the other session has started, so the skipped start is the capture's own first
    // one, which finds the name taken; the fault then hits its retry.
    faults.set("etw", "start", 5, 1, {}, c.skip);
    EXPECT_EQ(start_presentmon(kit_, processes_, callbacks), c.want);
    EXPECT_EQ(callbacks.lines(), std::vector<std::string>{std::string(c.line)});
    faults.clear("etw", "start");
  }
}

TEST_F(CaptureSessionTest, MissingManifestIsLoggedAndTheCaptureGoesOn) {
  const platform::host::FaultTable faults(root_.path());
  // One failed load costs only a warning at level 2; records must still arrive.
  faults.set("tdh", "load", 1168, 1);
  start();
  push(present(7, 0));
  push(present(7, 10));
  ASSERT_TRUE(callbacks_.wait_for_records(1));
  EXPECT_EQ(stop(), kCaptureStopped);
  EXPECT_EQ(callbacks_.lines(), std::vector<std::string>{"2 Failed to load the NVIDIA display-driver event manifest; "
                                                         "flip delays are unavailable. TDH status: 1168"});
}

TEST_F(CaptureSessionTest, RefusedRecordEndsTheOutputThreadWithResult4) {
  // Set before the start, so the very first record is refused. No stop is sent: the capture has to
  // end by itself.
  callbacks_.refuse_records();
  start();
  push(present(7, 0));
  push(present(7, 10));
  EXPECT_EQ(result_.get(), kOutputFailed);
  EXPECT_EQ(callbacks_.lines(), std::vector<std::string>{"0 send to a half closed channel"});
}

TEST_F(CaptureSessionTest, PausedCaptureMakesNoRecordsAndResumingStartsChainsAfresh) {
  callbacks_.paused_ = true;
  start();
  push(present(7, 0));
  push(present(7, 10));
  push(present(7, 20));
  // Without this wait, presents pushed during the pause could still be unhandled when it is
  // lifted, and would then make records.
  ASSERT_TRUE(callbacks_.wait_for_a_whole_cycle());
  EXPECT_TRUE(callbacks_.records().empty());
  callbacks_.paused_ = false;
  push(present(7, 30));
  push(present(7, 40));
  ASSERT_TRUE(callbacks_.wait_for_records(1));
  EXPECT_EQ(stop(), kCaptureStopped);
  const auto records = callbacks_.records();
  ASSERT_GE(records.size(), 1u);
  // Had the chain carried over from the 20 ms present, the first record would start at 21 ms.
  EXPECT_EQ(records.front().cpu_start_qpc, 31 * kMs) << "the present at 30 ms only starts the chain again";
}

TEST_F(CaptureSessionTest, SecondCaptureWhileOneRunsFails) {
  start();
  // Makes sure the first capture is really running before the second is tried.
  push(present(7, 0));
  TestCallbacks second;
  EXPECT_EQ(start_presentmon(kit_, processes_, second), kCaptureCallFailed);
  EXPECT_EQ(second.lines(), std::vector<std::string>{"0 start_presentmon() is already running"});
  // The refused second call must leave the first capture working.
  EXPECT_EQ(stop(), kCaptureStopped);
}

}  // namespace
}  // namespace vexa::framecapture
