/*
 * Sends panics, other exceptions, failed assertions and poisoned locks through the runtime and
 * compares what callers get back with the exact text reported. Tests on the fixture log to a file
 * that is flushed and read back with its time stamps stripped. The hook and the log are
 * process-wide, so cases that need a fresh or dying process run in a child, and the parent checks
 * its exit, its standard error or the log file it left. Expected locations come from __LINE__ + 1,
 * so such a line must stay directly above the code it points at.
 */
#include "libs/runtime/panic.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "libs/runtime/log.h"
#include "libs/runtime/poison_mutex.h"
#include "tests/support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// Cuts a leading stamp such as "[12.345] " so the rest can be compared exactly; a line without one
// is kept as it is. A file that cannot be opened gives an empty list, just like an empty log.
std::vector<std::string> log_lines(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    static const std::regex kStamp(R"(^\[\d+\.\d{3}\] )");
    lines.push_back(std::regex_replace(line, kStamp, ""));
  }
  return lines;
}

std::string at(int line) { return std::string(__FILE__) + ":" + std::to_string(line); }

// Every test logs into its own file with the hook installed, as the programs do.
class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_panic_hook();
    log::init({.file = file_});
  }
  void TearDown() override { log::shutdown(); }
  std::vector<std::string> lines() {
    // Flush before reading, or a line not yet written out would be missed.
    EXPECT_TRUE(log::flush_sync());
    return log_lines(file_);
  }

  // Must stay declared before file_, whose initializer calls dir_.path(); members are initialized
  // in declaration order.
  TempFolder dir_;
  fs::path file_ = dir_.path() / "panic.log";
};

TEST_F(PanicTest, NamedThreadPanicIsLoggedWithItsNameAndLocation) {
  int line = 0;
  auto handle = spawn_thread("frame-monitor", [&] {
    line = __LINE__ + 1;
    panic("queue {} lost its receiver", "frames");
  });
  // Join before reading `line`, because the other thread writes it.
  const auto result = handle.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (PanicInfo{"queue frames lost its receiver", __FILE__, static_cast<std::uint32_t>(line)}));
  EXPECT_EQ(lines(), std::vector<std::string>{"ERROR [panic] thread 'frame-monitor' panicked at 'queue frames lost "
                                              "its receiver': " +
                                              at(line)});
}

TEST_F(PanicTest, UnnamedAndMainThreadsHaveTheirStandInNames) {
  int unnamed_line = 0;
  auto handle = spawn_thread(std::nullopt, [&] {
    unnamed_line = __LINE__ + 1;
    panic("worker gave up");
  });
  EXPECT_FALSE(handle.join().has_value());

  int main_line = 0;
  // catch_panic runs the body on the calling thread, so this report carries the name 'main'
  // although no thread is started.
  const auto result = catch_panic([&] {
    main_line = __LINE__ + 1;
    panic("main gave up");
  });
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "ERROR [panic] thread '<unnamed>' panicked at 'worker gave up': " + at(unnamed_line),
                         "ERROR [panic] thread 'main' panicked at 'main gave up': " + at(main_line),
                     }));
}

TEST_F(PanicTest, OtherExceptionsLeavingAnEntryAreLoggedAtTheEntry) {
  // A std::runtime_error or an int carries no source location, so the report uses that of the
  // spawn_thread call. Each call therefore stays on one line, directly below its constant.
  const int std_line = __LINE__ + 1;
  auto a = spawn_thread("io", [] { throw std::runtime_error("disk on fire"); });
  const int any_line = __LINE__ + 1;
  auto b = spawn_thread("io", [] { throw 42; });
  EXPECT_EQ(a.join().error().message, "disk on fire");
  // A thrown int has no message to read, so this fixed text takes its place.
  EXPECT_EQ(b.join().error().message, "Box<Any>");
  auto got = lines();
  // The two threads may log in either order. After sorting, 'Box<Any>' comes first because an
  // upper-case B sorts before a lower-case d.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "ERROR [panic] thread 'io' panicked at 'Box<Any>': " + at(any_line),
                     "ERROR [panic] thread 'io' panicked at 'disk on fire': " + at(std_line),
                 }));
}

TEST_F(PanicTest, ThreadThatEndsNormallyJoinsWithSuccessAndLogsNothing) {
  int value = 0;
  auto handle = spawn_thread("quiet", [&] { value = 7; });
  EXPECT_TRUE(handle.join().has_value());
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(lines().empty());
}

TEST_F(PanicTest, CatchPanicPassesTheValueThrough) {
  const auto result = catch_panic([] { return 5; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 5);
}

TEST_F(PanicTest, RunMainReturnsTheBodysCodeOrThePanicCode) {
  EXPECT_EQ(run_main([] { return 3; }), 3);
  // The return type is spelled out because the body has no return statement to deduce int from.
  EXPECT_EQ(run_main([]() -> int { panic("Failed building the Runtime"); }), kPanicExitCode);
  // The first run_main returned 3 without a panic, so only the second one left a line.
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].starts_with("ERROR [panic] thread 'main' panicked at 'Failed building the Runtime': "));
}

asio::awaitable<int> task_that_panics() {
  panic("task failed");
  // Never reached, but it makes this function a coroutine. Without it the panic would leave the
  // plain call, before catch_panic_async had anything to wrap.
  co_return 0;
}
asio::awaitable<int> task_that_is_cancelled() {
  // This is the error with which asio reports a cancelled operation; the wrapper must pass it on
  // as an exception and not turn it into a PanicInfo.
  throw std::system_error(asio::error::operation_aborted);
  co_return 0;
}
asio::awaitable<int> task_that_works() { co_return 9; }

TEST_F(PanicTest, TaskWrapperTurnsAPanicIntoAResultAndLetsCancellationThrough) {
  using Result = std::expected<int, PanicInfo>;
  struct Outcome {
    // Set only when an exception leaves the wrapper; a caught panic arrives in `result` with this
    // still null.
    std::exception_ptr error;
    Result result;
  };
  auto keep = [](Outcome& into) {
    return [&into](std::exception_ptr e, Result r) {
      into.error = e;
      into.result = std::move(r);
    };
  };
  // Declared before `io` so that they outlive it: the completion handlers write into them by
  // reference.
  Outcome panicked, cancelled, worked;
  asio::io_context io;
  asio::co_spawn(io, catch_panic_async(task_that_panics()), keep(panicked));
  asio::co_spawn(io, catch_panic_async(task_that_is_cancelled()), keep(cancelled));
  asio::co_spawn(io, catch_panic_async(task_that_works()), keep(worked));
  // The three coroutines run here, on this thread, and run() returns once all have completed. The
  // outcomes must not be read earlier.
  io.run();
  EXPECT_FALSE(panicked.error);
  ASSERT_FALSE(panicked.result.has_value());
  EXPECT_EQ(panicked.result.error().message, "task failed");
  ASSERT_TRUE(cancelled.error);
  EXPECT_THROW(std::rethrow_exception(cancelled.error), std::system_error);
  EXPECT_FALSE(worked.error);
  EXPECT_EQ(worked.result, Result(9));
  const auto got = lines();
  // Three tasks ran but only the panic is logged; cancellation and success leave no line.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("ERROR [panic] thread 'main' panicked at 'task failed': ")) << got[0];
}

TEST(PanicText, HasTheSharedForm) {
  EXPECT_EQ(panic_text("worker", PanicInfo{"boom", "src/a.cpp", 12}),
            "thread 'worker' panicked at 'boom': src/a.cpp:12");
}

TEST(PanicHook, BeforeItIsInstalledPanicsGoToStandardError) {
  // A fresh process: the hook is process-wide and other tests install it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process. Exit code 0 shows that a panic on a spawned thread ends
  // that thread and not the process, and the pattern is matched against the child's standard
  // error.
  EXPECT_EXIT(
      {
        auto handle = spawn_thread("early", [] { panic("no log yet"); });
        (void)handle.join();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "thread 'early' panicked at 'no log yet': .*panic_test.cpp:[0-9]+");
}

TEST(PanicHook, AReportTheLogWouldDropGoesToStandardError) {
  install_panic_hook();
  // The hook stays installed while the log is closed, so the report has to take the other way out.
  log::shutdown();
  ::testing::internal::CaptureStderr();
  auto handle = spawn_thread("late", [] { panic("log already closed"); });
  (void)handle.join();
  const auto reported = ::testing::internal::GetCapturedStderr();
  // regex_match has to cover the whole captured text, and '.' does not match a newline, so a
  // second report would fail the test.
  EXPECT_TRUE(std::regex_match(reported,
                               std::regex("thread 'late' panicked at 'log already closed': .*panic_test.cpp:[0-9]+\n")))
      << reported;
}

TEST(PanicDeath, TerminateHandlerLogsLikeAPanicFlushesAndAborts) {
  TempFolder dir;
  const auto file = dir.path() / "terminate.log";
  // The child ends without unwinding this function, so the folder made outside the block is still
  // there when the parent reads the log.
  EXPECT_DEATH(
      {
        install_panic_hook();
        log::init({.file = file});
        try {
          throw std::runtime_error("escaped everything");
        } catch (...) {
          // Called inside the handler, where the exception is still the current one, so the
          // terminate handler can get at its message.
          std::terminate();
        }
      },
      "");
  EXPECT_EQ(log_lines(file),
            std::vector<std::string>{"ERROR [panic] thread 'main' panicked at 'escaped everything': <unknown>:0"});
}

TEST(PanicDeath, PanicReachingTerminateIsLoggedOnce) {
  TempFolder dir;
  const auto file = dir.path() / "terminate.log";
  EXPECT_DEATH(
      {
        install_panic_hook();
        log::init({.file = file});
        // A panic that leaves a noexcept function goes straight to std::terminate.
        []() noexcept { panic("invariant broken"); }();
      },
      "");
  const auto got = log_lines(file);
  // The panic could be reported both when it is raised and by the terminate handler; a single line
  // shows that it is not.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("ERROR [panic] thread 'main' panicked at 'invariant broken': ")) << got[0];
}

// Evaluates to the number of the next line, so the function with the assertion must stay on one
// line right below.
constexpr int kAssertLine = __LINE__ + 1;
void check_queue_drained(int queued) { VEXA_ASSERT(queued == 0, "{} items still queued", queued); }

TEST(PanicDeath, AssertLogsTheConditionFlushesAndAborts) {
  TempFolder dir;
  const auto file = dir.path() / "assert.log";
  // With 0 queued the condition holds and the call simply returns; with 3, in the child below, it
  // logs and aborts.
  check_queue_drained(0);
  EXPECT_DEATH(
      {
        install_panic_hook();
        log::init({.file = file});
        check_queue_drained(3);
      },
      "");
  EXPECT_EQ(log_lines(file), std::vector<std::string>{"ERROR [panic] thread 'main' panicked at 'assertion failed: "
                                                      "queued == 0: 3 items still queued': " +
                                                      at(kAssertLine)});
}

TEST(PoisonMutex, ExceptionLeavingTheCriticalSectionPoisonsIt) {
  PoisonMutex<std::vector<int>> fonts;
  try {
    auto guard = fonts.lock();
    guard->push_back(1);
    // The guard is destroyed while this exception unwinds, and that is what marks the mutex as
    // poisoned.
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {}
  // Locking a poisoned mutex still succeeds; the holder has to ask the guard whether the value may
  // be half changed.
  auto guard = fonts.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, std::vector<int>{1});  // the value is still there to take over
}

TEST(PoisonMutex, PoisonStaysUntilAHolderClearsIt) {
  PoisonMutex<int> m(0);
  auto handle = spawn_thread("painter", [&] {
    auto guard = m.lock();
    *guard = 1;
    panic("statistics font_collection broke");
  });
  EXPECT_FALSE(handle.join().has_value());
  EXPECT_TRUE(m.is_poisoned());
  {
    // Locking and releasing without clear_poison() keeps the mark, so the next holder sees it as
    // well.
    auto guard = m.lock();
    EXPECT_TRUE(guard.poisoned());
  }
  {
    auto guard = m.lock();
    ASSERT_TRUE(guard.poisoned());
    // Takes effect on this guard at once and on the mutex for later holders, as the final lock
    // shows.
    guard.clear_poison();
    EXPECT_FALSE(guard.poisoned());
    *guard = 2;
  }
  auto guard = m.lock();
  EXPECT_FALSE(guard.poisoned());
  EXPECT_EQ(*guard, 2);
}

TEST(PoisonMutex, NormalReleaseDoesNotPoisonEvenDuringUnwinding) {
  PoisonMutex<int> m(0);
  // Its guard is both created and released while an exception is already in flight. A release that
  // only asked whether some exception is active would poison the mutex here; what counts is one
  // that started while the lock was held.
  struct LocksInDestructor {
    PoisonMutex<int>& m;
    ~LocksInDestructor() {
      auto guard = m.lock();  // taken and released while another exception unwinds
      *guard += 1;
    }
  };
  try {
    LocksInDestructor l{m};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {}
  auto guard = m.lock();
  EXPECT_FALSE(guard.poisoned());
  EXPECT_EQ(*guard, 1);
}

}  // namespace
}  // namespace vexa
