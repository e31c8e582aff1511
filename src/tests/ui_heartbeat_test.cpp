#include "src/setup/ui_heartbeat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"

namespace vexa::app {
namespace {

using namespace std::chrono_literals;

// The heartbeat on a manual clock; the UI thread is a list of posted jobs that the test runs
// (or holds back, as a blocked UI thread would).
class UiHeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_file_ = std::filesystem::temp_directory_path() / ("vexa-heartbeat-" + std::to_string(std::random_device{}()));
    log::init(log::Config{log_file_, log::OpenMode::Truncate, log::Level::Info, {}, false, {}});
    UiHeartbeatInputs in;
    in.post = [this](std::function<void()> job) -> std::expected<void, std::string> {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
      return {};
    };
    in.token = token_;
    in.state = state_;
    in.pid = 42;
    in.clock = clock_;
    task_.emplace(runtime_.spawn(ui_heartbeat_task(std::move(in))));
  }
  void TearDown() override {
    token_.cancel();
    while (!task_->is_finished()) std::this_thread::yield();
    log::shutdown();
    std::filesystem::remove(log_file_);
  }
  // One tick: wait until the task waits on the clock, then move the clock on by the period.
  // The task has handled the last tick once it waits for a deadline after the clock's now.
  void tick() {
    wait_for_next_deadline();
    clock_->advance(kUiHeartbeatPeriod);
    wait_for_next_deadline();
  }
  void wait_for_next_deadline() {
    for (;;) {
      auto next = clock_->next_wake();
      if (next && *next > clock_->now()) return;
      std::this_thread::yield();
    }
  }
  std::size_t ticks_seen() {
    std::lock_guard lock(mu_);
    return jobs_.size();
  }
  void run_jobs() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mu_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }
  std::string log_text() {
    log::flush_sync();
    std::ifstream in(log_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::filesystem::path log_file_;
  runtime::Runtime runtime_{runtime::RuntimeOptions{"heartbeat-test", 1, {}}};
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  runtime::CancellationToken token_;
  std::shared_ptr<HeartbeatState> state_ = std::make_shared<HeartbeatState>();
  std::mutex mu_;
  std::vector<std::function<void()>> jobs_;
  std::optional<runtime::TaskHandle<void>> task_;
};

TEST_F(UiHeartbeatTest, BlockedUiThreadIsLoggedOnceAndItsRecoveryOnce) {
  tick();  // posts the first job, which the blocked UI thread does not run
  tick();
  tick();
  tick();
  EXPECT_EQ(ticks_seen(), 1u);
  run_jobs();
  tick();
  const auto text = log_text();
  EXPECT_EQ(count(text, "ui event-loop heartbeat missed: pid=42; collect a process dump before restarting"), 1u)
      << text;
  EXPECT_EQ(count(text, "ui event-loop heartbeat recovered: pid=42"), 1u) << text;
  EXPECT_EQ(ticks_seen(), 1u);  // a fresh job after the recovery
}

TEST_F(UiHeartbeatTest, HealthyLoopLogsEveryTwentiethJobAndTheCounterWraps) {
  for (int i = 0; i < 276; ++i) {
    tick();
    run_jobs();
  }
  EXPECT_EQ(count(log_text(), "ui event-loop heartbeat: pid=42"), 14u);  // 20..240, 256, 276
  EXPECT_EQ(state_->counter.load(), static_cast<std::uint8_t>(276 % 256));
}

}  // namespace
}  // namespace vexa::app
