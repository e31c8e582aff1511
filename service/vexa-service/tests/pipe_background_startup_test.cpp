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

// A reconciliation that records its values; while `hold` is set it blocks until released; with
// `fail_first` its first pass fails with "access denied".
class RecordingReconcile {
 public:
  explicit RecordingReconcile(bool fail_first = false) : fail_first_(fail_first) {}
  platform::WinResult<bool> operator()(bool automatic) {
    std::unique_lock lock(mu_);
    values_.push_back(automatic);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    if (fail_first_ && values_.size() == 1) return std::unexpected(platform::WinError{platform::win::kAccessDenied});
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
  const bool fail_first_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool hold_ = false;
  std::vector<bool> values_;
};

struct Fixture {
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "startup-test", .worker_threads = 2}};
  std::shared_ptr<RecordingReconcile> reconcile;
  std::optional<runtime::WatchSender<bool>> flag;
  runtime::TaskHandle<void> task;

  explicit Fixture(bool initial = false, bool fail_first = false)
      : reconcile(std::make_shared<RecordingReconcile>(fail_first)) {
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
  // Once the task has ended, whatever it would have done is done.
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
  EXPECT_TRUE(f.ends());
  EXPECT_EQ(f.reconcile->values(), (std::vector<bool>{true, false}));
}

TEST(BackgroundStartup, WriterReleasedDuringAPassEndsTheTaskAfterThatPass) {
  Fixture f;
  f.reconcile->hold();
  f.flag->set(false);
  ASSERT_TRUE(f.reconcile->wait_for(1));
  f.flag.reset();
  // The pass still runs: the task does not end within a while.
  auto early = block_on(f.rt.executor(), runtime::with_timeout(20ms, f.task.on_done()));
  EXPECT_FALSE(early.has_value()) << "the task ended during its pass";
  f.reconcile->release();
  EXPECT_TRUE(f.ends());
  EXPECT_EQ(f.reconcile->values(), (std::vector<bool>{false}));
}

TEST(BackgroundStartup, FailedReconciliationIsLoggedAndTheNextChangeIsServed) {
  Fixture f(false, true);
  f.flag->set(true);
  ASSERT_TRUE(f.reconcile->wait_for(1));
  f.flag->set(false);
  ASSERT_TRUE(f.reconcile->wait_for(2));
  EXPECT_TRUE(f.ends());
  EXPECT_EQ(f.reconcile->values(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace vexa::service::platform_windows
