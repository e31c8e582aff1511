// The DISM runner: its line splitter, progress values and kept details, and whole runs of the
// host's DISM.exe stand-in playing redrawn progress bars, exit codes, silence and overruns.

#include "common/optimizer/dism.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/optimizer/tests/tool_test_support.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tool_scenario.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DismOutputLines, CarriageReturnsSplitLikeLineFeedsAndTheTailWaits) {
  // The buffer carries the unfinished line from one call to the next: "[=====  5" stays in it
  // after the first call and becomes "[=====  50.0% ]" when the second brings the rest. Empty and
  // blank lines are dropped, so the leading carriage return yields nothing.
  std::string buffer;
  EXPECT_EQ(split_output_lines(buffer, bytes("\r[==   10.0%   ]\r[=====  5")),
            std::vector<std::string>{"[==   10.0%   ]"});
  EXPECT_EQ(split_output_lines(buffer, bytes("0.0% ]\r\n\r\n  \nDone \xFF")),
            std::vector<std::string>{"[=====  50.0% ]"});
  // The byte 0xFF is not valid UTF-8 and comes out as U+FFFD, the three bytes EF BF BD. Taking the
  // tail empties the buffer, so a second take finds nothing.
  EXPECT_EQ(take_output_tail(buffer), std::optional<std::string>("Done \xEF\xBF\xBD"));
  EXPECT_EQ(take_output_tail(buffer), std::nullopt);
}

// A run is made of digits and full stops together, so "10.0.19041.844" is one run that is no
// number, and "100" fails for want of a full stop. A run out of range is passed over: 150.5 is
// skipped and 20.5 taken. No percent sign is needed, which is why the 7.89 of a size counts too.
TEST(DismProgressValue, TakesTheFirstRunWithAFullStopInRange) {
  struct Case {
    std::string_view line;
    std::optional<float> want;
  } const cases[] = {
      {"[=====                      10.0%                          ]", 10.0F},
      {"Deployment Image Servicing and Management tool Version: 10.0.19041.844", std::nullopt},
      {"Size of Component Store : 7.89 GB", 7.89F},
      {"100", std::nullopt},
      {"[==========================100.0%==========================]", 100.0F},
      {"150.5 then 20.5", 20.5F},
      {"no digits", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(dism_progress_value(c.line), c.want);
  }
}

// Before the section heading a line is kept only for a known phrase, so the version line and
// "noise" are dropped. From the heading on each line is kept, and each ends with a line feed in
// the text.
TEST(DismDetailsText, KeepsThePhrasesThenEverythingFromTheSection) {
  DismDetails d;
  for (std::string_view line : {"Image Version: 10.0", "No component store corruption detected.", "noise",
                                "Component Store (WinSxS) information:", "Windows Explorer Reported Size : 7.89 GB",
                                "The operation completed successfully."})
    d.add_line(line);
  EXPECT_EQ(d.text(),
            "No component store corruption detected.\nComponent Store (WinSxS) information:\n"
            "Windows Explorer Reported Size : 7.89 GB\nThe operation completed successfully.\n");
}

class DismRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_tests::use_root_for_tools(root_.path());
    tool_tests::place_tools(root_.drive_c(), {"DISM.exe"});
    tools_.processes = std::make_shared<platform::host::HostProcesses>(root_.path());
    tools_.system_folder = platform::WinPath("C:\\Windows\\System32");
    // A short poll keeps the tests quick. The silence limit keeps its default here, and the stall
    // test lowers it for itself.
    tools_.exit_poll_interval = 2ms;
  }
  void TearDown() override { log::shutdown(); }

  // The single run names no arguments, so it plays for whichever operation the test starts.
  void scenario(Json steps, int exit_code = 0) {
    ASSERT_TRUE(platform::host::set_tool_scenario(
        root_.path(), "DISM",
        Json{{"runs", Json::array({Json{{"steps", std::move(steps)}, {"exit_code", exit_code}}})}}));
  }
  // Runs one operation with a phase of span 20; the increments it sent land in `increments_`.
  std::expected<DismRun, diagnostics::IoError> run(const DismOperation& op,
                                                   std::optional<std::chrono::nanoseconds> limit,
                                                   runtime::CancellationToken cancel = {}) {
    // Nothing receives until the run is over, so the events of one run have to fit in these 64
    // places.
    auto [tx, rx] = runtime::make_channel<ActionProgressEvent>(64);
    auto done = runtime::LocalSet().block_on([&]() -> asio::awaitable<std::expected<DismRun, diagnostics::IoError>> {
      ProgressPhase phase{tx, 20.0F, 0.0F};
      auto running = run_dism(tools_, limit, op.args, phase, cancel);
      co_return co_await std::move(running);
    }());
    increments_.clear();
    while (auto e = rx.try_recv()) increments_.push_back(e->increment);
    EXPECT_TRUE(done.has_value());
    return std::move(*done);
  }
  std::string log_text() { return tool_tests::logged_text(root_.path()); }
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that nobody
  // has reaped still exists, so this also requires that run_dism has collected it. With no run
  // recorded the answer is true.
  bool all_dism_runs_ended() {
    for (const auto& r : platform::host::tool_runs(root_.path(), "DISM"))
      if (::kill(static_cast<pid_t>(r.pid), 0) == 0) return false;
    return true;
  }

  // Declared first and so destroyed last, after the tools that work inside this folder.
  platform::host::testing::TempRoot root_;
  DismTools tools_;
  std::vector<float> increments_;
};

// With a span of 20, 10% is 2 points, 50% brings the total to 10 with an increment of 8, and the
// end of the run adds the missing 10. The last line has no line end, so it reaches the details
// only through the tail.
TEST_F(DismRunTest, RedrawnProgressMovesThePhaseAndTheFinalLineIsKept) {
  scenario(Json::array({Json{{"out", "\r[==     10.0%     ]"}}, Json{{"delay_ms", 20}},
                        Json{{"out", "\r[=====  50.0%     ]\r\n"}},
                        Json{{"out", "The operation completed successfully."}}}));
  auto got = run(dism_analyze_component_store(), 60s);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->outcome, (DismOutcome{DismOutcome::Kind::Exited, 0}));
  EXPECT_EQ(got->details, "The operation completed successfully.\n");
  EXPECT_EQ(increments_, (std::vector<float>{2.0F, 8.0F, 10.0F}));
  const auto runs = platform::host::tool_runs(root_.path(), "DISM");
  ASSERT_EQ(runs.size(), 1u);
  // The process gets "/English" in addition to the operation's own arguments, while the log line
  // below shows the operation's arguments alone.
  EXPECT_EQ(runs[0].args,
            (std::vector<std::string>{"/Online", "/Cleanup-Image", "/AnalyzeComponentStore", "/English"}));
  EXPECT_NE(log_text().find("DISM [\"/Online\", \"/Cleanup-Image\", \"/AnalyzeComponentStore\"] finished after "),
            std::string::npos);
}

TEST_F(DismRunTest, OtherExitCodesAreLoggedAsWarningsWithTheirHexadecimalCode) {
  scenario(Json::array({Json{{"out", "Error: 5\r\n"}}}), 5);
  auto got = run(dism_check_health(), 60s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->outcome, (DismOutcome{DismOutcome::Kind::Exited, 5}));
  // "Error: 5" holds none of the kept phrases and no section was opened, so the details are empty.
  // They are logged all the same.
  EXPECT_EQ(got->details, "");
  const auto log = log_text();
  EXPECT_NE(log.find("WARN [common::optimizer::run::platform_impl::commands] DISM [\"/Online\", \"/Cleanup-Image\", "
                     "\"/CheckHealth\"] exited with code Some(\"0x00000005\") after "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("/CheckHealth\"] details: \n"), std::string::npos) << log;
}

TEST_F(DismRunTest, SilenceEndsTheRunAsStalledAndKillsDism) {
  // Far below the 60 s limit of this run, so the silence after the 5% line is what ends it.
  tools_.silence_limit = 200ms;
  scenario(Json::array({Json{{"out", "[=  5.0% ]\r"}}, Json{{"hang", true}}}));
  auto got = run(dism_scan_health(), 60s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->outcome.kind, DismOutcome::Kind::Stalled);
  EXPECT_TRUE(all_dism_runs_ended());
  EXPECT_NE(log_text().find("DISM produced no output for 200ms; killing it"), std::string::npos);
}

TEST_F(DismRunTest, OverrunEndsAtTheLimitAndCompletesThePhase) {
  scenario(Json::array({Json{{"hang", true}}}));
  auto got = run(dism_restore_health(), 200ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->outcome.kind, DismOutcome::Kind::LimitReached);
  EXPECT_EQ(increments_, std::vector<float>{20.0F});
  EXPECT_TRUE(all_dism_runs_ended());
  EXPECT_NE(log_text().find("DISM ran for Some(200ms); killing it"), std::string::npos);
}

TEST_F(DismRunTest, CancellationKillsDismAndReportsInterrupted) {
  scenario(Json::array({Json{{"hang", true}}}));
  runtime::CancellationToken cancel;
  // Cancelled before the run begins: the answer is an error, not an outcome, unlike a stall or an
  // overrun.
  cancel.cancel();
  auto got = run(dism_scan_health(), 60s, cancel);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), diagnostics::IoError::custom(diagnostics::IoErrorKind::Interrupted, "cancelled"));
  EXPECT_TRUE(all_dism_runs_ended());
}

}  // namespace
}  // namespace vexa::optimizer
