/*
 * Tests the process-wide logger from the format of a line to the bytes in the file, along with the
 * helpers that bound and escape text. init sets up the output, log calls queue lines, and
 * flush_sync waits for them and tells whether they were written; shutdown finishes the queue and
 * turns logging off. This state is shared by the whole process, so the fixture shuts the logger
 * down after each test, and the tests read a file only after flush_sync or shutdown.
 */
#include "libs/runtime/log.h"
#include "libs/runtime/log_file_cap.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads in binary so that sizes and line ends are the ones on disk. A file that can't be opened
// gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The newline that ends the last line adds no empty entry, so the size is the number of lines
// written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Strips the "[seconds.millis] " time stamp, checking its form.
std::string without_time(const std::string& line) {
  static const std::regex kStamp(R"(^\[\d+\.\d{3}\] )");
  std::smatch m;
  // The marker makes the caller's comparison fail and still shows the line in the message.
  if (!std::regex_search(line, m, kStamp)) return "<no time stamp> " + line;
  return m.suffix();
}

// Captures the writer's failure report.
struct FailureReports {
  std::mutex mutex;
  std::vector<std::string> reports;
  // The callback keeps a pointer to this object, so the logger must be shut down before the object
  // goes out of scope.
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view r) {
      std::lock_guard lock(mutex);
      reports.emplace_back(r);
    };
  }
  // Returns a copy under the lock; the reports stay in the list.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return reports;
  }
};

// TearDown runs before the members are destroyed, so the logger has stopped before dir_ goes away,
// even when an ASSERT ended the test early.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { shutdown(); }
  TempFolder dir_;
};

TEST(LogFormat, LineHasExactBytes) {
  using std::chrono::system_clock;
  struct Case {
    std::int64_t ms_since_epoch;
    Level level;
    std::string_view target;
    std::string_view message;
    std::string_view want;
  };
  // Milliseconds are padded to three digits: 1'700'000'000'005 splits into 1700000000 and 005, and
  // 7 gives 0.007. An empty message still leaves the space after the target.
  const Case cases[] = {
      {1'700'000'000'005, Level::Info, "vexa_service::host", "notifying shutdown [already_shutdown=false]",
       "[1700000000.005] INFO [vexa_service::host] notifying shutdown [already_shutdown=false]\n"},
      {1'700'000'000'120, Level::Error, "panic", "x", "[1700000000.120] ERROR [panic] x\n"},
      {7, Level::Warn, "VEXA", "", "[0.007] WARN [VEXA] \n"},
      {1'000, Level::Debug, "VEXA::options", "a b", "[1.000] DEBUG [VEXA::options] a b\n"},
      {999, Level::Trace, "t", "m", "[0.999] TRACE [t] m\n"},
      // Before 1970: 0 seconds and 0 milliseconds.
      {-1'500, Level::Info, "t", "m", "[0.000] INFO [t] m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const system_clock::time_point when{std::chrono::milliseconds(c.ms_since_epoch)};
    EXPECT_EQ(format_line(when, c.level, c.target, c.message), c.want);
  }
}

TEST(LogFormat, MillisecondsAreTruncatedNotRounded) {
  // The time lies 5.999 ms past the second; rounding would print 006.
  const std::chrono::system_clock::time_point when{std::chrono::microseconds(1'700'000'000'005'999)};
  EXPECT_EQ(format_line(when, Level::Info, "t", "m"), "[1700000000.005] INFO [t] m\n");
}

TEST(Log, NothingIsEnabledBeforeInit) {
  // Clears whatever an earlier test in this process may have set up.
  shutdown();
  EXPECT_FALSE(enabled(Level::Error, "anything"));
  info("t", "dropped {}", 1);  // must not crash or block
  // With the logger off nothing can be written, so the flush reports false.
  EXPECT_FALSE(flush_sync(10ms));
}

TEST_F(LogTest, WritesLinesInOrderWithTheirTimeStamp) {
  const auto file = dir_.path() / "service.log";
  const auto before = std::chrono::system_clock::now();
  init({.file = file});
  warn("vexa_service::platform::windows", "VEXA Service starting - version: {}, profile: {}", "1.2.3", "release");
  info("vexa_service::host", "second");
  error("panic", "third");
  ASSERT_TRUE(flush_sync());
  const auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(without_time(lines[0]),
            "WARN [vexa_service::platform::windows] VEXA Service starting - version: 1.2.3, profile: release");
  EXPECT_EQ(without_time(lines[1]), "INFO [vexa_service::host] second");
  EXPECT_EQ(without_time(lines[2]), "ERROR [panic] third");
  // Skipping the bracket and stopping at the point leaves the whole seconds. The lower limit is
  // cut to whole seconds too, or a stamp from the same second could seem too early.
  const auto seconds = std::stoll(lines[0].substr(1));
  EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
}

TEST_F(LogTest, LevelFilterDropsLessSevereLines) {
  struct Case {
    Level max_level;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {Level::Warn, {"ERROR", "WARN"}},
      {Level::Info, {"ERROR", "WARN", "INFO"}},
      {Level::Trace, {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"}},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(level_text(c.max_level));
    const auto file = dir_.path() / ("run" + std::to_string(run++) + ".log");
    // Each row replaces the logger of the row before, and its own file keeps earlier lines out of
    // the count.
    init({.file = file, .max_level = c.max_level});
    for (auto level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
      log(level, "vexa_overlay_x86_64_pc_windows_msvc", "{}", level_text(level));
    }
    ASSERT_TRUE(flush_sync());
    std::vector<std::string> got;
    // The message is the level's name and has no spaces, so the text after the last space tells
    // which level got through.
    for (const auto& line : lines_of(read_file(file))) got.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(got, c.want);
  }
}

// The longest matching filter decides alone and can be stricter than max_level: Info passes in
// general but not below vexa_service::vpn::split. A target matches a filter when it is equal or
// continues with "::", so vpnx falls back to the general Info level.
TEST_F(LogTest, TargetFiltersCoverModulesBelowThemAndTheLongestWins) {
  init({.file = dir_.path() / "t.log",
        .max_level = Level::Info,
        .filters = {{"vexa_service::vpn", Level::Debug}, {"vexa_service::vpn::split", Level::Warn}}});
  struct Case {
    Level level;
    std::string_view target;
    bool want;
  };
  const Case cases[] = {
      {Level::Debug, "vexa_service::vpn", true},
      {Level::Debug, "vexa_service::vpn::host", true},
      {Level::Trace, "vexa_service::vpn::host", false},
      {Level::Debug, "vexa_service::vpnx", false},  // not a module below the filter
      {Level::Info, "vexa_service::vpnx", true},
      {Level::Info, "vexa_service::vpn::split", false},
      {Level::Warn, "vexa_service::vpn::split::callout", true},
      {Level::Info, "vexa_service::vpn::split::callout", false},
      {Level::Debug, "vexa_service::host", false},
      {Level::Info, "vexa_service::host", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::string(level_text(c.level)));
    EXPECT_EQ(enabled(c.level, c.target), c.want);
  }
}

TEST_F(LogTest, MissingFolderReportsOnceAndLoggingStops) {
  // Whether the run has a log is settled when init returns: the folder made right after it (the
  // service's database makes it as soon as it starts, maybe before a writer thread looked) or
  // after the failure was reported changes nothing: there is no reopening.
  for (const bool made_after_failure : {false, true}) {
    SCOPED_TRACE(made_after_failure ? "folder made after the failure" : "folder made right after init");
    FailureReports failures;
    const auto file = dir_.path() / (made_after_failure ? "later" : "at-once") / "VEXA" / "service.log";
    init({.file = file, .on_failure = failures.sink()});
    if (!made_after_failure) fs::create_directories(file.parent_path());
    info("vexa_service::host", "lost");
    // The log call itself returns nothing, so the flush is where the caller learns that the line
    // was lost.
    EXPECT_FALSE(flush_sync());
    if (made_after_failure) fs::create_directories(file.parent_path());
    info("vexa_service::host", "also lost");
    EXPECT_FALSE(flush_sync());
    // Two lines were lost but there is one report, made from the error of opening the file.
    EXPECT_EQ(failures.take(), std::vector<std::string>{"Error writing log: No such file or directory (os error 2)\n"});
    EXPECT_FALSE(fs::exists(file));
    // Must come before the end of the pass, because the sink points into failures.
    shutdown();
  }
}

TEST_F(LogTest, WriteFailureReportsTheErrorOnStandardError) {
  // This device can be opened but refuses writes for lack of space, so the error comes from
  // writing, not from opening as in the missing folder test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  testing::internal::CaptureStderr();
  init({.file = fs::path("/dev/full")});
  error("vexa_update_check", "disk full");
  EXPECT_FALSE(flush_sync());
  // Stopping the logger before the capture is read means no report can arrive too late to be seen.
  shutdown();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error writing log: No space left on device (os error 28)\n");
}

TEST_F(LogTest, FlushSyncPutsTheLineInTheFileBeforeReturning) {
  const auto file = dir_.path() / "service.log";
  init({.file = file});
  // The filler puts a queue ahead of the last line; finding all 201 lines shows that the flush
  // waits for the whole queue and not just for the file to exist.
  for (int i = 0; i < 200; ++i) info("vexa_service::host", "filler {}", i);
  error("vexa_service::platform::windows", "failed to revert impersonation; exiting");
  ASSERT_TRUE(flush_sync());
  const auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_EQ(without_time(lines.back()),
            "ERROR [vexa_service::platform::windows] failed to revert impersonation; exiting");
}

TEST_F(LogTest, AppendKeepsEarlierRunsAndTruncateEmptiesTheFile) {
  struct Case {
    OpenMode mode;
    std::string want_prefix;
  };
  const Case cases[] = {{OpenMode::Append, "earlier run\n"}, {OpenMode::Truncate, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode == OpenMode::Append ? "append" : "truncate");
    const auto file = dir_.path() / "update_check.log";
    // Both rows use the same path, so the file is put back to its earlier content each time.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "earlier run\n";
    init({.file = file, .open_mode = c.mode, .max_level = Level::Warn});
    warn("vexa_update_check", "this run");
    ASSERT_TRUE(flush_sync());
    const auto text = read_file(file);
    // For truncation the prefix is empty and this check always passes. The next one catches
    // leftovers, since old text in front of the stamp would not match the wanted line.
    ASSERT_TRUE(text.starts_with(c.want_prefix)) << text;
    EXPECT_EQ(without_time(text.substr(c.want_prefix.size())), "WARN [vexa_update_check] this run\n");
    shutdown();
  }
}

// A log never grows past its cap: a full file moves to "<name>.1" (one older file kept) and
// starts afresh; a file already full when the writer opens it moves aside first; where the move
// is refused the file is emptied instead.
TEST_F(LogTest, AFullFileMovesAsideAndTheLogStaysUnderItsCap) {
  // With a ten-digit second count a line here takes 52 bytes, so seven fit (364 bytes) and 100
  // lines move the file aside many times.
  constexpr std::uint64_t kCap = 400;
  struct Case {
    std::string_view name;
    std::string earlier;  // the file before this run
    bool move_refused;    // "<name>.1" is a folder that cannot be replaced
  };
  const Case cases[] = {
      {"empty", "", false},
      {"already full", std::string(kCap, 'e') + "\n", false},
      {"move refused", "earlier run\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir_.path() / "service.log";
    const auto older = rotated_path(file);
    EXPECT_EQ(older.filename(), "service.log.1");
    fs::remove_all(older);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.earlier;
    // A folder with something in it can't be replaced by a rename, which forces the path where the
    // file is emptied instead.
    if (c.move_refused) {
      fs::create_directories(older / "keep");
    }
    // The cap has to be set before init, which takes it over for this run. Setting it to 0 right
    // after keeps it from reaching later tests and must not lift it for the open file.
    set_max_file_bytes(kCap);
    init({.file = file});
    set_max_file_bytes(0);
    for (int i = 0; i < 100; ++i) info("vexa_service::host", "line {:03}", i);
    ASSERT_TRUE(flush_sync());
    shutdown();
    const auto text = read_file(file);
    EXPECT_LE(text.size(), kCap);
    const auto lines = lines_of(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(without_time(lines.back()), "INFO [vexa_service::host] line 099");
    // Text from before this run must not be left in the current file, whether it was moved aside
    // or emptied.
    for (const auto& line : lines) EXPECT_TRUE(line.find("line ") != std::string::npos) << line;
    if (c.move_refused) {
      EXPECT_TRUE(fs::is_directory(older / "keep"));
    } else {
      // Only one older file is kept, so it holds the lines just before the current ones, not the
      // start of the run.
      const auto rotated = read_file(older);
      EXPECT_LE(rotated.size(), kCap);
      const auto older_lines = lines_of(rotated);
      ASSERT_FALSE(older_lines.empty());
      // The older file ends where the current one begins: nothing between them is lost.
      const int last_older = std::stoi(older_lines.back().substr(older_lines.back().size() - 3));
      // {:03} pads the number, so the last three characters are always the whole of it. With seven
      // lines to a file, the older one ends at 097 and the current one starts at 098.
      const int first_current = std::stoi(lines.front().substr(lines.front().size() - 3));
      EXPECT_EQ(last_older + 1, first_current);
    }
    fs::remove_all(older);
  }
}

// A line longer than the whole cap is cut to it rather than letting the file past the cap.
TEST_F(LogTest, ALineLongerThanTheCapIsCutToIt) {
  const auto file = dir_.path() / "vexa.log";
  set_max_file_bytes(64);
  init({.file = file});
  set_max_file_bytes(0);
  info("VEXA", "{}", std::string(1000, 'x'));
  ASSERT_TRUE(flush_sync());
  shutdown();
  // The size covers the whole line, stamp and target included, not just the message.
  EXPECT_EQ(read_file(file).size(), 64u);
}

// The bound applies to the text that is kept; the note about the rest comes on top, so a message
// one byte over ends up longer than it was.
TEST(LogBound, AMessageOverTheBoundIsCutOnACharacterAndCountsWhatWasLeftOut) {
  struct Case {
    std::string_view name;
    std::string message;
    std::size_t max;
    std::string want;
  };
  // The count starts at the cut, not at the bound. In "abc\xc3\xa9zz" with bound 4 the cut moves
  // back to 3, leaving 7 - 3 = 4 bytes. The megabyte row leaves 1048576 - 64 = 1048512.
  const Case cases[] = {
      {"short", "pipe server waiting", 32, "pipe server waiting"},
      {"exactly the bound", std::string(32, 'a'), 32, std::string(32, 'a')},
      {"one past", std::string(33, 'a'), 32, std::string(32, 'a') + "... (1 more bytes)"},
      {"a megabyte", std::string(1 << 20, 'k'), 64, std::string(64, 'k') + "... (1048512 more bytes)"},
      // "é" (two bytes) and "€" (three) straddle the bound: the cut falls before them.
      {"two-byte character at the cut", "abc\xc3\xa9zz", 4, "abc... (4 more bytes)"},
      {"three-byte character at the cut", "ab\xe2\x82\xac", 4, "ab... (3 more bytes)"},
      {"character ends on the bound", "ab\xe2\x82\xacz", 5, "ab\xe2\x82\xac... (1 more bytes)"},
      // Bytes that are no UTF-8 are taken one at a time.
      {"not UTF-8", "\xff\xff\xff\xff", 2, "\xff\xff... (2 more bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bounded_message(c.message, c.max), c.want);
  }
}

// Every line the logger writes holds at most kMaxMessageBytes of its message, whoever logs it.
TEST_F(LogTest, ALineIsBoundedWhateverTheCallerPassed) {
  const auto file = dir_.path() / "vexa.log";
  init({.file = file});
  // Exactly at the bound, so this line must come through whole; the next one goes past it.
  const std::string whole(kMaxMessageBytes, 'w');
  info("VEXA::vpn::commands", "{}", whole);
  error("VEXA::overlay::windows::commands", "failed to register hotkey {} for id 7: {}", std::string(1 << 20, 'x'),
        "Binding(UnsupportedKey)");
  ASSERT_TRUE(flush_sync());
  shutdown();
  const auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(without_time(lines[0]), "INFO [VEXA::vpn::commands] " + whole);
  const std::string head = "failed to register hotkey ";
  // Full length of the formatted message less the part that is kept. The bound applies after
  // formatting, so the text behind the long argument counts as left out too.
  const std::size_t left_out =
      head.size() + (1 << 20) + std::string(" for id 7: Binding(UnsupportedKey)").size() - kMaxMessageBytes;
  // This expected text holds only while the bound falls within the run of x, that is, while
  // kMaxMessageBytes is larger than the head.
  EXPECT_EQ(without_time(lines[1]), "ERROR [VEXA::overlay::windows::commands] " + head +
                                        std::string(kMaxMessageBytes - head.size(), 'x') + "... (" +
                                        std::to_string(left_out) + " more bytes)");
}

TEST_F(LogTest, LinesFromManyThreadsStayWholeAndKeepEachThreadsOrder) {
  const auto file = dir_.path() / "threads.log";
  init({.file = file});
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) info("t", "thread {} line {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  shutdown();  // writes every queued line before it returns
  // The next line number due from each thread. Lines of different threads may mix in any order, so
  // each thread is followed on its own.
  std::vector<int> next(kThreads, 0);
  const auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // The thread number is matched as one digit, so kThreads can't go above 10 without changing the
  // pattern. Matching the whole line also catches two lines run together.
  static const std::regex kLine(R"(^\[\d+\.\d{3}\] INFO \[t\] thread (\d) line (\d+)$)");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);
  }
}

TEST_F(LogTest, InitAgainFinishesThePreviousFileFirst) {
  const auto first = dir_.path() / "first.log";
  const auto second = dir_.path() / "second.log";
  init({.file = first});
  for (int i = 0; i < 100; ++i) info("t", "first {}", i);
  // There is no flush before this call: init itself must write out the queue of the first file, or
  // fewer than 100 lines would be found there. The new level applies from here on, so the Info
  // line is dropped.
  init({.file = second, .max_level = Level::Warn});
  info("t", "not written");
  warn("t", "second");
  ASSERT_TRUE(flush_sync());
  EXPECT_EQ(lines_of(read_file(first)).size(), 100u);
  const auto lines = lines_of(read_file(second));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(without_time(lines[0]), "WARN [t] second");
}

TEST_F(LogTest, MirrorCopiesLinesToStandardError) {
  testing::internal::CaptureStderr();
  // No file is given; the mirror alone is enough to turn the logger on.
  init({.mirror_to_stderr = true});
  warn("VEXA", "to the console");
  ASSERT_TRUE(flush_sync());
  shutdown();
  // The captured text is not split into lines, so the newline is still part of it.
  EXPECT_EQ(without_time(testing::internal::GetCapturedStderr()), "WARN [VEXA] to the console\n");
}

TEST_F(LogTest, NoFileAndNoMirrorTurnsTheLoggerOff) {
  // With nowhere to write, even Error is reported as disabled, so callers can skip the work of
  // building a line.
  init({});
  EXPECT_FALSE(enabled(Level::Error, "t"));
}

// Unlike the debug form, this adds no quotes and leaves backslashes and quotes alone, so paths
// stay readable. It escapes what could end or disturb a line.
TEST(LogEscape, OutsideTextCannotBreakALine) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // U+0085, U+2028 and U+2029 count as line breaks in Unicode, so they are escaped like \n. Bytes
  // that form no valid UTF-8, such as the overlong pair or a lead byte at the end of the text, are
  // each written as \x and two digits.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string_view("nul\0end", 7), "nul\\0end"},
      {"bell\x07 esc\x1b del\x7f", "bell\\u{7} esc\\u{1b} del\\u{7f}"},
      {"c1 \xc2\x85 next line", "c1 \\u{85} next line"},
      {"ls \xe2\x80\xa8 ps \xe2\x80\xa9", "ls \\u{2028} ps \\u{2029}"},
      {"C:\\Users\\x \"q\" \xc3\xa9 \xf0\x9f\x98\x80", "C:\\Users\\x \"q\" \xc3\xa9 \xf0\x9f\x98\x80"},
      {"bad \xff byte \xc3", "bad \\xff byte \\xc3"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(escape_controls(c.in), c.want);
  }
}

}  // namespace
}  // namespace vexa::log
