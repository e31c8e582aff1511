/*
 * These tests pin down how a spawned task ends (with a value, a panic or a cancellation) and how
 * its handle reports that through join, on_done and try_join. Coroutine tests run under run_local;
 * those about worker or pool threads build a Runtime or BlockingPool, and where the test body is a
 * plain function a LocalSet blocks on the join. Results can nest: the outer has_value() tells
 * whether the wait or the poll gave an outcome, the inner one whether the task succeeded. The last
 * part checks separately that strand_of recognises strands behind a type-erased executor.
 */
#include "libs/runtime/task.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/panic.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/tests/concurrency_support.h"
#include "libs/runtime/timer.h"

namespace vexa::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_local;

asio::awaitable<int> add(int a, int b) {
  co_await sleep(1ms);
  co_return a + b;
}

asio::awaitable<void> throws_after_a_step() {
  co_await sleep(1ms);
  throw std::runtime_error("ledger is corrupt");
}

TEST(Task, JoinYieldsTheResult) {
  run_local([]() -> asio::awaitable<void> {
    auto handle = spawn(co_await asio::this_coro::executor, add(2, 3));
    EXPECT_EQ((co_await handle.join()).value(), 5);
    EXPECT_TRUE(handle.is_finished());
  }());
}

TEST(Task, FailureCarriesTheExceptionText) {
  run_local([]() -> asio::awaitable<void> {
    auto handle = spawn(co_await asio::this_coro::executor, throws_after_a_step());
    auto result = co_await handle.join();
    EXPECT_FALSE(result.has_value());
    // A coroutine body cannot contain the plain return that ASSERT macros expand to, so the tests
    // inside coroutines use EXPECT and guard access to the error with an if.
    if (!result) {
      EXPECT_TRUE(result.error().is_panic());
      EXPECT_EQ(result.error().text, "task panicked: ledger is corrupt");
      EXPECT_NE(result.error().exception, nullptr);
    }
  }());
}

// The co_await makes this a coroutine, so no co_return is needed: panic ends it by unwinding. The
// message is formatted first, giving "ledger 7 is corrupt".
asio::awaitable<int> panics_after_a_step() {
  co_await sleep(1ms);
  panic("ledger {} is corrupt", 7);
}

TEST(Task, PanicKeepsItsMessageAndIsReportedOnce) {
  ::testing::internal::CaptureStderr();
  run_local([]() -> asio::awaitable<void> {
    auto result = co_await spawn(co_await asio::this_coro::executor, panics_after_a_step()).join();
    EXPECT_FALSE(result.has_value());
    if (!result) {
      EXPECT_TRUE(result.error().is_panic());
      EXPECT_EQ(result.error().text, "task panicked: ledger 7 is corrupt");
      EXPECT_EQ(debug::debug_string(result.error()), "Panicked(\"ledger 7 is corrupt\")");
    }
  }());
  // Reading the capture also ends it, so this has to come after run_local has returned and the
  // report has been written.
  const std::string reports = ::testing::internal::GetCapturedStderr();
  const auto first = reports.find("panicked at 'ledger 7 is corrupt'");
  EXPECT_NE(first, std::string::npos) << reports;
  // The second search starts one character past the first hit, so just a second report can match.
  // Had the first search failed, npos + 1 wraps to 0 and the whole text is searched.
  EXPECT_EQ(reports.find("panicked at", first + 1), std::string::npos) << reports;
}

TEST(Task, EscapingExceptionIsReportedAsAPanicAtTheSpawnSite) {
  ::testing::internal::CaptureStderr();
  run_local([]() -> asio::awaitable<void> {
    auto result = co_await spawn(co_await asio::this_coro::executor, throws_after_a_step()).join();
    EXPECT_FALSE(result.has_value());
  }());
  const std::string reports = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reports.find("panicked at 'ledger is corrupt': "), std::string::npos) << reports;
  // The location in the report names this source file, so renaming the file means changing this
  // string too.
  EXPECT_NE(reports.find("task_test.cpp:"), std::string::npos) << reports;
}

TEST(Task, AbortCancelsAtTheNextSuspensionPoint) {
  run_local([]() -> asio::awaitable<void> {
    auto reached = std::make_shared<std::atomic<int>>(0);
    Notify never;
    // The state goes in as parameters, not captures: parameters are copied into the coroutine
    // frame, while captures would stay in the temporary closure, which is gone before the task
    // resumes.
    auto handle = spawn(co_await asio::this_coro::executor,
                        [](std::shared_ptr<std::atomic<int>> reached, Notify never) -> asio::awaitable<void> {
                          *reached = 1;
                          co_await never.notified();
                          *reached = 2;  // never: the wait above is where the abort lands
                        }(reached, never));
    // Gives the task time to start and park in its wait; without this pause the abort could arrive
    // before 1 is stored.
    co_await sleep(1ms);
    EXPECT_EQ(*reached, 1);
    handle.abort();
    // The outer result tells whether the task ended within the second, the inner one how it ended.
    // A lost abort thus fails the test instead of hanging it.
    auto result = co_await with_timeout(1s, handle.on_done());
    EXPECT_TRUE(result.has_value());
    if (result) {
      EXPECT_FALSE(result->has_value());
      if (!result->has_value()) {
        EXPECT_TRUE(result->error().is_cancelled());
        EXPECT_EQ(result->error().text, "task was cancelled");
      }
    }
    EXPECT_EQ(*reached, 1);
  }());
}

TEST(Task, AbortBeforeTheFirstSuspensionLandsThere) {
  run_local([]() -> asio::awaitable<void> {
    auto reached = std::make_shared<std::atomic<int>>(0);
    auto handle = spawn(co_await asio::this_coro::executor,
                        [](std::shared_ptr<std::atomic<int>> reached) -> asio::awaitable<void> {
                          *reached = 1;
                          co_await sleep(10s);
                          *reached = 2;
                        }(reached));
    // Nothing is awaited between spawn and abort, so the body may not have started yet. Both 0 and
    // 1 are therefore acceptable below; just 2, stored after the sleep, is ruled out.
    handle.abort();
    auto result = co_await handle.join();
    EXPECT_FALSE(result.has_value());
    EXPECT_NE(*reached, 2);
  }());
}

TEST(Task, AbortOnAMultiThreadedRuntimeStopsASleepingTask) {
  Runtime runtime(RuntimeOptions{.name = "abort", .worker_threads = 3});
  auto handle = runtime.spawn(sleep(10s));
  std::this_thread::sleep_for(1ms);
  handle.abort();
  LocalSet joiner;
  auto result = joiner.block_on(handle.join());
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(result->error().is_cancelled());
}

TEST(Task, AbortWhileInASelectAlsoCancelsTheSelectsOwnWork) {
  run_local([]() -> asio::awaitable<void> {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    auto child = [](std::shared_ptr<int> alive) -> asio::awaitable<int> {
      co_await sleep(10s);
      co_return *alive;
    };
    // The child arrives as an awaitable that has not started; it first runs when the select awaits
    // it, so it is the select's own work and not a separate task.
    auto parent = [](asio::awaitable<int> child) -> asio::awaitable<void> {
      Notify never;
      (void)co_await select(never.on_notified(), on_complete(std::move(child)));
    };
    // Moving the pointer leaves the child's frame as its sole owner, which is what lets the weak
    // pointer show whether that frame still exists.
    auto handle = spawn(co_await asio::this_coro::executor, parent(child(std::move(alive))));
    co_await sleep(1ms);
    handle.abort();
    auto result = co_await handle.join();
    EXPECT_FALSE(result.has_value());
    // The cancelled select waited for its work: it has ended (its frame is gone) with the task.
    EXPECT_TRUE(watch.expired());
  }());
}

// Reads one byte from `stream` and, given `seen`, notes how that went there: both are its waiter's.
asio::awaitable<std::size_t> read_one_byte(asio::posix::stream_descriptor& stream, std::string* seen) {
  char byte = 0;
  // The error goes to ec instead of being thrown, so a cancelled read also resumes here and writes
  // its note through seen. That late write is what the caller's string must outlive.
  std::error_code ec;
  const std::size_t n =
      co_await stream.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
  if (seen != nullptr) seen->assign(ec ? "failed" : "read");
  co_return n;
}

// Owns a descriptor of the pipe's reading end and the note its work may write; both are gone when
// it returns, also when an abort ends its wait.
asio::awaitable<void> read_under_a_deadline(int fd, bool noted) {
  std::string seen;
  // The stream takes over fd and closes it on destruction, which is why the test closes just the
  // writing end. Being declared after the note, it is destroyed before it.
  auto stream = std::make_unique<asio::posix::stream_descriptor>(co_await asio::this_coro::executor, fd);
  (void)co_await with_timeout(10s, read_one_byte(*stream, noted ? &seen : nullptr));
}

// The abort lands in the wait, or after the read (or the whole task) has completed; either way
// nothing reaches the descriptor or the note once the task has released them: not the work's own
// resumption (noted), not the cancellation of its read that the abort sends on (not noted). On
// several workers each task has its strand; on one, the abort comes from another thread to a
// context whose tasks have none.
TEST(Task, AbortRacingTheTasksOwnCompletionNeverReachesWhatTheTaskHasReleased) {
  struct Case {
    std::size_t workers;
    int rounds;
  };
  LocalSet joiner;
  for (const Case c : {Case{4, 10000}, Case{1, 4000}})
    for (const bool noted : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.workers << " workers, " << (noted ? "noted" : "read only"));
      Runtime runtime(RuntimeOptions{.name = "abort-race", .worker_threads = c.workers});
      int cancelled = 0;
      int completed = 0;
      // The delay cycles every 64 rounds: round 0 aborts at once, round 63 after 25 * 63 = 1575
      // microseconds, round 64 at once again. The wait spins because a sleep could overshoot such
      // short steps.
      for (int i = 0; i < c.rounds; ++i) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        auto handle = runtime.spawn(read_under_a_deadline(fds[0], noted));
        // The byte is there before the abort, so the read can finish by itself; with an empty pipe
        // it would wait for the deadline and the abort would have no completion to race.
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        // From at once to a millisecond and a half later: early aborts land in the wait, late ones after
        // the read or the whole task.
        const auto abort_at = std::chrono::steady_clock::now() + std::chrono::microseconds(25 * (i % 64));
        while (std::chrono::steady_clock::now() < abort_at) std::atomic_signal_fence(std::memory_order_seq_cst);
        handle.abort();
        auto result = joiner.block_on(handle.join());
        ::close(fds[1]);
        ASSERT_TRUE(result.has_value());
        if (result->has_value()) {
          ++completed;
        } else {
          ASSERT_TRUE(result->error().is_cancelled()) << result->error().text;
          ++cancelled;
        }
      }
      // A single round may go either way, but a sweep with just one kind of outcome would not have
      // crossed the moment of completion, so both must occur.
      EXPECT_GT(cancelled, 0);
      EXPECT_GT(completed, 0);
    }
}

TEST(Task, ReleasingTheHandleDoesNotStopTheTask) {
  run_local([]() -> asio::awaitable<void> {
    Channel<int> out(1);
    Notify go;
    {
      // The handle lives just in this inner block, so it is released before the task is told to go
      // on.
      auto released =
          spawn(co_await asio::this_coro::executor, [](Channel<int> out, Notify go) -> asio::awaitable<void> {
            co_await go.notified();
            (void)out.try_send(9);
          }(out, go));
    }
    // Nothing was awaited since the spawn, so the task may not be waiting yet; the test relies on
    // the notification being kept until it does.
    go.notify_one();
    EXPECT_EQ((co_await with_timeout(1s, out.on_recv())).value(), std::optional<int>(9));
  }());
}

TEST(Task, GracePeriodRaceLeavesTheHandleUsableForAbort) {
  run_local([]() -> asio::awaitable<void> {
    auto handle = spawn(co_await asio::this_coro::executor, sleep(10s));
    auto raced = co_await select(handle.on_done(), after(2ms));
    // The index follows the argument order: 1 is the timer, which wins with 2 milliseconds against
    // 10 seconds. Losing the race must neither consume the handle nor stop the task.
    EXPECT_EQ(raced.index(), 1u);
    handle.abort();
    auto result = co_await handle.join();
    EXPECT_FALSE(result.has_value());
    if (!result) {
      EXPECT_TRUE(result.error().is_cancelled());
    }
  }());
}

TEST(Task, TaskDroppedWithItsContextCountsAsCancelled) {
  // Declared outside the block so that it outlives the set that runs the task.
  TaskHandle<void> handle;
  {
    LocalSet set;
    Notify never;
    handle = set.spawn(never.notified());
    (void)set.block_on(sleep(1ms));  // lets the task start and park
    EXPECT_FALSE(handle.is_finished());
  }
  // No context is left to run the task, so the outcome must already be stored; try_join picks it
  // up without waiting.
  auto result = handle.try_join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(result->error().is_cancelled());
}

TEST(SpawnBlocking, JoinYieldsTheResultOfThePoolThread) {
  BlockingPool pool(BlockingPoolOptions{.name = "io"});
  run_local([](BlockingPool& pool) -> asio::awaitable<void> {
    const auto caller = std::this_thread::get_id();
    auto handle = spawn_blocking(pool, [caller] {
      EXPECT_NE(std::this_thread::get_id(), caller);
      // Searching backwards from position 0 can match just at the start, so this is a prefix test.
      EXPECT_EQ(current_thread_name().rfind("io-", 0), 0u);
      return std::string("done");
    });
    EXPECT_EQ((co_await handle.join()).value(), "done");

    // The explicit return type is needed because a body that just throws would be deduced as void.
    auto failing = spawn_blocking(pool, []() -> int { throw std::runtime_error("access denied"); });
    auto failed = co_await failing.join();
    EXPECT_FALSE(failed.has_value());
    if (!failed) {
      EXPECT_EQ(failed.error().text, "task panicked: access denied");
    }
  }(pool));
}

TEST(SpawnBlocking, LongRunningJobsDoNotStarveOthers) {
  BlockingPool pool(BlockingPoolOptions{.name = "io", .max_threads = 8});
  std::latch release(1);
  auto first = pool.spawn([&] { release.wait(); });
  auto second = pool.spawn([&] { release.wait(); });
  // Both earlier jobs block until the latch opens, which happens after this join. The third can
  // finish just if it gets a thread of its own; queued behind them, it would hang the test.
  auto third = pool.spawn([] { return 3; });
  LocalSet joiner;
  auto got = joiner.block_on(third.join());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value(), 3);
  release.count_down();
  // The jobs hold the latch by reference, so they are joined before it goes out of scope.
  EXPECT_TRUE(joiner.block_on(first.join()).has_value());
  EXPECT_TRUE(joiner.block_on(second.join()).has_value());
}

TEST(SpawnBlocking, JobsQueuedAtShutdownFailAsCancelled) {
  BlockingPool pool(BlockingPoolOptions{.name = "io", .max_threads = 1});
  std::latch release(1);
  auto busy = pool.spawn([&] { release.wait(); });
  // The sole thread is held by the busy job, so this one stays in the queue.
  auto queued = pool.spawn([] { return 1; });
  // Shutdown blocks the calling thread, so another one has to open the latch. The 2 millisecond
  // delay lets shutdown begin while the second job is still queued, well inside its 1 second
  // limit.
  std::jthread releaser([&] {
    std::this_thread::sleep_for(2ms);
    release.count_down();
  });
  pool.shutdown(1s);
  auto result = queued.try_join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(result->error().is_cancelled());
  // A job handed over after shutdown must fail at once: its outcome is polled without any wait.
  auto late = pool.spawn([] { return 2; }).try_join();
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->has_value());
}

}  // namespace
}  // namespace vexa::runtime

namespace vexa::runtime {
namespace {

// asio's `target<T>()` casts without looking at the type; `strand_of` looks first.
TEST(StrandOf, FindsAStrandOnlyWhereThereIsOne) {
  asio::io_context io;
  // The erased type matters: a strand made from it is a strand over any_io_executor, whereas one
  // made from the context's own executor type would be a different type.
  const asio::any_io_executor plain = io.get_executor();
  const asio::any_io_executor strand = asio::make_strand(plain);
  const asio::any_io_executor nested = asio::make_strand(strand);
  EXPECT_EQ(strand_of(plain), nullptr);
  EXPECT_EQ(strand_of(asio::any_io_executor()), nullptr);
  ASSERT_NE(strand_of(strand), nullptr);
  EXPECT_TRUE(strand_of(strand)->get_inner_executor() == plain);
  ASSERT_NE(strand_of(nested), nullptr);
  // A strand over a strand gives the outer one, whose inner executor is the first strand and not
  // the plain executor.
  EXPECT_TRUE(strand_of(nested)->get_inner_executor() == strand);
}

}  // namespace
}  // namespace vexa::runtime
