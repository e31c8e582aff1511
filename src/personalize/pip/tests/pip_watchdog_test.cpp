#include "src/personalize/pip/watchdog/pip_watchdog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <streambuf>

#include "libs/platform/host/host_processes.h"
#include "src/personalize/pip/tests/pip_fixture.h"

namespace vexa::app::personalize {
namespace {

using Kind = WatchdogRecord::Kind;

TEST(WatchdogLine, KindsNumbersAndTheReleaseAreReadStrictly) {
  struct Case {
    std::string_view line;
    std::optional<WatchdogRecord> record;  // nullopt: ignored
    bool release = false;
  };
  const Case cases[] = {
      {"style 5 100 8", WatchdogRecord{Kind::Style, 5, 100, 8}},
      {"style -9223372036854775807 +7 -20", WatchdogRecord{Kind::Style, -9223372036854775807, 7, -20}},
      {"region 12 34 extra", WatchdogRecord{Kind::Region, 12, 34, 0}},
      {"  release \t", std::nullopt, true},
      {"release now", std::nullopt},
      {"Release", std::nullopt},
      {"STYLE 5 100 8", std::nullopt},
      {"style 5 100", std::nullopt},
      {"style 5a 100 8", std::nullopt},
      {"region 5 -1", std::nullopt},
      {"region 5 4294967296", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_watchdog_line(c.line);
    EXPECT_EQ(std::holds_alternative<WatchdogRelease>(parsed), c.release);
    auto* record = std::get_if<WatchdogRecord>(&parsed);
    ASSERT_EQ(record != nullptr, c.record.has_value());
    if (record) {
      EXPECT_EQ(*record, *c.record);
    }
  }
}

TEST(WatchdogInputReader, RecordsUntilTheReleaseAndNothingAfterIt) {
  std::istringstream in("style 5 100 8\r\nbogus\nregion 6 100\n release \nstyle 7 100 0\n");
  WatchdogRecords records;
  WatchdogEvents events;
  read_watchdog_input(in, records, events);
  EXPECT_EQ(events.receive(std::chrono::steady_clock::now()), WatchdogEvent::Release);
  EXPECT_EQ(records.list, (std::vector<WatchdogRecord>{{Kind::Style, 5, 100, 8}, {Kind::Region, 6, 100, 0}}));
}

TEST(WatchdogInputReader, TheEndOrABrokenLineClosesTheInput) {
  struct Case {
    std::string_view name, text;
    std::size_t records;
  };
  const Case cases[] = {{"last line without a line feed", "style 1 2 3\nregion 4 5", 2},
                        {"not UTF-8", "style 1 2 3\nregion \xff 5\nregion 4 5\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in{std::string(c.text)};
    WatchdogRecords records;
    WatchdogEvents events;
    read_watchdog_input(in, records, events);
    EXPECT_EQ(events.receive(std::chrono::steady_clock::now()), WatchdogEvent::InputClosed);
    EXPECT_EQ(records.list.size(), c.records);
  }
}

// Lines handed over while the watchdog reads; reading blocks until more come or the end.
class FeedBuffer final : public std::streambuf {
 public:
  void feed(std::string text) {
    std::lock_guard lock(mutex_);
    pending_ += text;
    cv_.notify_all();
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !pending_.empty() || ended_; });
    if (pending_.empty()) return traits_type::eof();
    current_ = std::move(pending_);
    pending_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string pending_, current_;
  bool ended_ = false;
};

// A watched process that ends when the test says so.
class FakeParent final : public platform::ProcessHandle {
 public:
  explicit FakeParent(std::shared_future<void> ended) : ended_(std::move(ended)) {}
  std::uint32_t pid() const override { return 1; }
  platform::WinResult<platform::WinPath> image_path() const override { return fail(); }
  platform::WinResult<platform::FileTime> creation_time() const override { return fail(); }
  platform::WinResult<std::uint32_t> exit_code() override { return fail(); }
  platform::WinResult<platform::MemoryCounters> memory() const override { return fail(); }
  platform::WinResult<std::string> owner_sid() const override { return fail(); }
  platform::WinResult<void> terminate(std::uint32_t) override { return fail(); }
  platform::WinResult<bool> wait(std::chrono::milliseconds timeout) override {
    return ended_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  static std::unexpected<platform::WinError> fail() { return std::unexpected(platform::WinError{120}); }
  std::shared_future<void> ended_;
};

// The input stream owns its buffer: the watchdog's reader thread is never joined.
struct FeedStream : std::istream {
  explicit FeedStream(std::shared_ptr<FeedBuffer> b) : std::istream(b.get()), buffer(std::move(b)) {}
  std::shared_ptr<FeedBuffer> buffer;
};

class PipWatchdog : public testing::PipFixture {
 protected:
  // Runs the watchdog on its own thread; `done` is ready when it has returned.
  std::future<void> start(std::chrono::milliseconds grace) {
    auto input = std::make_shared<FeedStream>(buffer_);
    return std::async(std::launch::async, [this, input, grace] {
      run_pip_watchdog(std::make_unique<FakeParent>(parent_ended_.get_future().share()), input, pip_.windows, grace);
    });
  }
  void end_parent() { parent_ended_.set_value(); }

  std::shared_ptr<FeedBuffer> buffer_ = std::make_shared<FeedBuffer>();
  FeedBuffer& feed_ = *buffer_;
  std::promise<void> parent_ended_;
};

TEST_F(PipWatchdog, AKilledProgramsWindowsAreRestoredInArrivalOrderOnceEach) {
  const auto w = add({.ex_style = testing::kTopmost | testing::kClickThrough});
  const auto other = add({.pid = 400, .ex_style = testing::kClickThrough});
  ASSERT_TRUE(pip_.windows->set_window_region(w, platform::WindowRegion::Empty, true).has_value());
  auto done = start(std::chrono::hours(1));
  feed_.feed(fmt::format("style {0} 100 1\nstyle {0} 100 8\nregion {0} 100\nstyle {1} 100 0\n", w, other));
  feed_.end();
  end_parent();
  done.get();
  EXPECT_EQ(changes(w).ex_style, testing::kTopmost);
  EXPECT_FALSE(changes(w).empty_region);
  EXPECT_EQ(changes(w).frame_changes, 1);
  // Recorded for pid 100, now owned by 400: left alone.
  EXPECT_EQ(changes(other).ex_style, testing::kClickThrough);
  EXPECT_EQ(changes(other).frame_changes, 0);
}

TEST_F(PipWatchdog, AReleaseEvenInTheGraceEndsItWithoutTouchingAnyWindow) {
  const auto w = add({.ex_style = testing::kClickThrough});
  auto done = start(std::chrono::hours(1));
  feed_.feed(fmt::format("style {} 100 8\n", w));
  end_parent();
  feed_.feed("release\n");
  done.get();
  EXPECT_EQ(changes(w).ex_style, testing::kClickThrough);
}

TEST_F(PipWatchdog, AfterTheParentEndsTheInputsEndOrTheGraceDecides) {
  const auto w = add({.ex_style = testing::kClickThrough});
  auto done = start(std::chrono::hours(1));
  feed_.feed(fmt::format("style {} 100 8\n", w));
  end_parent();
  feed_.end();  // the input ends within the grace: restored at once, the hour never waited
  done.get();
  EXPECT_EQ(changes(w).ex_style, 8);
}

TEST_F(PipWatchdog, TheGraceEndsTheWaitForAnInputThatStaysOpen) {
  auto done = start(std::chrono::milliseconds(1));
  end_parent();
  done.get();
  feed_.end();
}

// The host's processes, with `program` as this program's own image (the launcher started).
class LauncherProcesses final : public platform::Processes {
 public:
  LauncherProcesses(std::unique_ptr<platform::Processes> inner, platform::WinPath program)
      : inner_(std::move(inner)), program_(std::move(program)) {}
  platform::WinResult<std::vector<platform::ProcessEntry>> snapshot() override { return inner_->snapshot(); }
  platform::WinResult<std::unique_ptr<platform::ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) override {
    return inner_->open(pid, access);
  }
  platform::WinResult<std::unique_ptr<platform::ChildProcess>> spawn(const asio::any_io_executor& executor,
                                                                     const platform::SpawnOptions& options) override {
    return inner_->spawn(executor, options);
  }
  platform::WinResult<platform::WinPath> current_executable() override { return program_; }
  std::uint32_t current_process_id() override { return inner_->current_process_id(); }

 private:
  std::unique_ptr<platform::Processes> inner_;
  platform::WinPath program_;
};

// The children of this process, running or ended but not reaped.
std::vector<std::string> children_of_this_process() {
  std::vector<std::string> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    if ((rest >> state >> parent) && parent == ::getpid())
      children.push_back(entry.path().filename().string() + " " + state);
  }
  return children;
}

TEST(WatchdogLauncher, EveryLauncherIsReapedWhenItsInputClosesAlsoRightAfterItsStart) {
  TempFolder root{"vexa-pip-launcher"};
  // A launcher that is still starting the watchdog: it ends only when its input closes.
  const auto script = root.path() / "launcher.sh";
  std::ofstream(script) << "#!/bin/sh\nexec cat >/dev/null\n";
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  std::string windows_path = "Z:" + script.string();
  std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
  auto processes =
      std::make_shared<LauncherProcesses>(platform::host::make_processes(root.path()), platform::WinPath(windows_path));
  ASSERT_TRUE(children_of_this_process().empty());
  const auto launch = make_watchdog_launcher(processes);
  for (int i = 0; i < 5; ++i) {
    auto input = launch();
    ASSERT_TRUE(input.has_value()) << input.error();
    EXPECT_TRUE((*input)->write_line("release").has_value());
    input->reset();  // click-through off at once
  }
  EXPECT_EQ(children_of_this_process(), std::vector<std::string>{}) << "launchers left running or <defunct>";
}

}  // namespace
}  // namespace vexa::app::personalize
