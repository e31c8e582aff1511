#include "service/vexa-service/src/platform/windows/background_startup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/runtime/runtime.h"
#include "service/vexa-service/tests/pipe_test_client.h"

namespace vexa::service::platform_windows {
namespace {

using namespace std::chrono_literals;
using testing::block_on;

// A reconciliation that records its values; while `hold` is set it blocks until released.
class RecordingReconcile {
 public:
  platform::WinResult<bool> operator()(bool automatic) {
    std::unique_lock lock(mu_);
    values_.push_back(automatic);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    return true;
  }
  void hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    changed_.notify_all();
  }
  // Waits (bounded) until `n` passes have started.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 5s, [&] { return values_.size() >= n; });
  }
  std::vector<bool> values() {
    std::lock_guard lock(mu_);
    return values_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool hold_ = false;
  std::vector<bool> values_;
};

struct Fixture {
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "startup-test", .worker_threads = 2}};
  std::shared_ptr<RecordingReconcile> reconcile = std::make_shared<RecordingReconcile>();
  std::optional<runtime::WatchSender<bool>> flag;
  runtime::TaskHandle<void> task;

  explicit Fixture(bool initial = false) {
    auto [writer, reader] = runtime::make_watch(initial);
    flag.emplace(std::move(writer));
    task = rt.spawn(background_startup_task(std::move(reader), rt.blocking_pool(),
                                            [r = reconcile](bool automatic) { return (*r)(automatic); }));
  }
  // Releases the writer and waits (bounded) for the task to end.
  bool ends() {
    flag.reset();
    auto done = block_on(rt.executor(), runtime::with_timeout(5s, task.on_done()));
    return done.has_value() && done->has_value();
  }
};

TEST(BackgroundStartup, ValueHeldAtStartIsNotActedOnAndTheTaskEndsWithTheWriter) {
  Fixture f(true);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(f.ends());
  EXPECT_TRUE(f.reconcile->values().empty());
}

TEST(BackgroundStartup, EveryPublicationReconcilesAlsoOneThatRepeatsTheValue) {
  Fixture f;
  f.flag->set(true);
  ASSERT_TRUE(f.reconcile->wait_for(1));
  f.flag->set(true);
  ASSERT_TRUE(f.reconcile->wait_for(2));
  EXPECT_TRUE(f.ends());
  EXPECT_EQ(f.reconcile->values(), (std::vector<bool>{true, true}));
}

TEST(BackgroundStartup, PublicationsDuringAPassCoalesceIntoOneWithTheLatestValue) {
  Fixture f;
  f.reconcile->hold();
  f.flag->set(true);
  ASSERT_TRUE(f.reconcile->wait_for(1));
  f.flag->set(false);
  f.flag->set(true);
  f.flag->set(false);
  f.reconcile->release();
  ASSERT_TRUE(f.reconcile->wait_for(2));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(f.reconcile->values(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(f.ends());
}

TEST(BackgroundStartup, WriterReleasedDuringAPassEndsTheTaskAfterThatPass) {
  Fixture f;
  f.reconcile->hold();
  f.flag->set(false);
  ASSERT_TRUE(f.reconcile->wait_for(1));
  f.flag.reset();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(f.task.is_finished());
  f.reconcile->release();
  EXPECT_TRUE(f.ends());
  EXPECT_EQ(f.reconcile->values(), (std::vector<bool>{false}));
}

TEST(BackgroundStartup, FailedReconciliationIsLoggedAndTheNextChangeIsServed) {
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "startup-test", .worker_threads = 2}};
  std::mutex mu;
  std::vector<bool> seen;
  auto [writer, reader] = runtime::make_watch(false);
  auto task = rt.spawn(
      background_startup_task(std::move(reader), rt.blocking_pool(), [&](bool automatic) -> platform::WinResult<bool> {
        std::lock_guard lock(mu);
        seen.push_back(automatic);
        if (seen.size() == 1) {
          return std::unexpected(platform::WinError{platform::win::kAccessDenied});
        }
        return false;
      }));
  writer.set(true);
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mu);
      if (!seen.empty()) break;
    }
    std::this_thread::sleep_for(2ms);
  }
  writer.set(false);
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mu);
      if (seen.size() >= 2) break;
    }
    std::this_thread::sleep_for(2ms);
  }
  { auto released = std::move(writer); }
  auto done = block_on(rt.executor(), runtime::with_timeout(5s, task.on_done()));
  ASSERT_TRUE(done.has_value());
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace vexa::service::platform_windows
