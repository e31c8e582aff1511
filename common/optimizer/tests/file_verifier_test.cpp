// The System File Checker scan and the file verifier against the host: cmd.exe and sfc.exe
// stand-ins in a real pseudo terminal, the servicing log in the root's C: drive, DISM.exe playing
// the component store stages, the registry and the service database.

#include "common/optimizer/file_verifier.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/optimizer/scrambled_texts.h"
#include "common/optimizer/tests/tool_test_support.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tool_scenario.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/task.h"

namespace vexa::optimizer {
namespace {

namespace fs = std::filesystem;
namespace fv = ipc::file_verifier;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Stage = ipc::ActionStage;

constexpr std::string_view kCbsLog = "C:\\Windows\\Logs\\CBS\\CBS.log";
// The scenario waits for this Windows path and the test creates the same file through host_path,
// so both sides have to use this one constant.
constexpr std::string_view kSfcGoOn = "C:\\sfc-go-on";

// Spaces may stand between the number and the sign, the no-break ones included. Digits inside the
// escape sequences don't matter, since they are not next to the sign. A first sign without digits
// settles the answer, so the 5% in "abc% then 5%" is not tried. 150 is out of range and
// 99999999999 does not fit an int; both give no value.
TEST(SfcChunkPercentage, OnlyTheDigitsBeforeTheFirstPercentSign) {
  struct Case {
    std::string_view chunk;
    std::optional<int> want;
  } const cases[] = {
      {"\rVerification 42% complete.", 42},
      {"Verification 7 % complete.", 7},
      {"Verification 8\u00a0\u202f% complete.", 8},     // no-break spaces, as some locales print them
      {"Verification 9\xa0% complete.", std::nullopt},  // a stray byte is no space
      {"\x1b[2K\x1b[1GVerification 100% complete.", 100},
      {"%", std::nullopt},
      {"abc% then 5%", std::nullopt},
      {"Verification 150% complete.", std::nullopt},
      {"99999999999%", std::nullopt},
      {"no sign at all", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(sfc_chunk_percentage(c.chunk), c.want);
  }
}

// The order of the markers in the text does not matter: one failure marker is enough for
// Unrepaired. Markers are matched with their exact case, and text with neither marker, or no text,
// is Unconfirmed.
TEST(SfcLogVerdict, AFailureMarkerWinsOverCompletion) {
  EXPECT_EQ(sfc_verdict_of_log_text("x [SR] Verify complete\r\n"), SfcVerdict::Verified);
  EXPECT_EQ(sfc_verdict_of_log_text("[SR] Verify complete\n[SR] Cannot repair member file [l:10]"),
            SfcVerdict::Unrepaired);
  EXPECT_EQ(sfc_verdict_of_log_text("[SR] Could not reproject corrupted file"), SfcVerdict::Unrepaired);
  EXPECT_EQ(sfc_verdict_of_log_text("[sr] verify complete"), SfcVerdict::Unconfirmed);
  EXPECT_EQ(sfc_verdict_of_log_text(""), SfcVerdict::Unconfirmed);
}

// Holds the root, the host services and the tools for both kinds of run. The scan tests use only
// tools_.sfc, through scan(); the verifier tests hand over tools_ as a whole, through verify().
class FileVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_tests::use_root_for_tools(root_.path());
    tool_tests::place_tools(root_.drive_c(), {"cmd.exe", "sfc.exe", "DISM.exe"});
    auto registry = platform::host::HostRegistry::open(root_.path());
    ASSERT_TRUE(registry.has_value());
    registry_ = std::move(*registry);
    // The first duration is the silence allowed to sfc and the second the grace period after it.
    // At 10 s a slow start on a busy machine is not taken for silence; the test of a silent sfc
    // sets its own values.
    tools_.sfc = {processes_, files_, std::make_shared<tool_tests::FakeEnvironment>(std::nullopt),
                  SfcDurations{10s, 5s, 2ms}};
    tools_.dism = {processes_, platform::WinPath("C:\\Windows\\System32"), 10s, 2ms};
    tools_.registry = registry_;
    // A fixed clock makes the stored record predictable. Its bytes all differ and it needs more
    // than 32 bits, so a wrong byte order or a shortened value would show in the record test.
    tools_.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(0x0102030405)); };
    // A failure marker from before the scan. Code that judged the whole log instead of the
    // appended part would answer Unrepaired in the tests that expect Verified.
    write_cbs("2024-05-01 [SR] Cannot repair member file (an earlier run)\r\n");
  }
  void TearDown() override {
    // Scenarios with a hang or a wait would otherwise outlive a failed test. For a process that
    // has already ended the call fails, and that is ignored.
    for (const auto& r : platform::host::tool_runs(root_.path())) ::kill(static_cast<pid_t>(r.pid), SIGKILL);
    log::shutdown();
  }

  fs::path host_path(std::string_view windows) {
    // Cuts off "C:\", so the path must be absolute, on C: and at least three characters long. What
    // remains has to be relative: with a leading slash the join below would replace the drive
    // folder instead of extending it. "C:\sfc-go-on" becomes "sfc-go-on" under the drive folder.
    std::string rest(windows.substr(3));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return root_.drive_c() / rest;
  }
  void write_cbs(std::string_view text) {
    fs::create_directories(host_path(kCbsLog).parent_path());
    std::ofstream(host_path(kCbsLog), std::ios::trunc) << text;
  }
  // sfc prints a redrawn progress line, then does `log_step` to the servicing log.
  void sfc_scenario(Json log_step, Json extra = Json::array()) {
    Json steps = Json::array({Json{{"out", "Beginning verification phase of system scan.\r\n"}},
                              Json{{"out", "\rVerification 42% complete."}}});
    // The extra steps come after the 42% line and before the log step, so a hang among them means
    // that the log text is never written.
    for (auto& s : extra) steps.push_back(s);
    steps.push_back(std::move(log_step));
    steps.push_back(Json{{"out", "\rVerification 100% complete.\r\n"}});
    // One run without "in_order" plays for each start, so a first scan and a rescan find the same
    // thing. Use sfc_script where they have to differ.
    ASSERT_TRUE(
        platform::host::set_tool_scenario(root_.path(), "sfc", Json{{"runs", Json::array({Json{{"steps", steps}}})}}));
  }
  // sfc plays one run per scan, in turn: the first scan appends `first`, the next `second`.
  void sfc_script(std::string_view first, std::string_view second) {
    // An empty text appends nothing, which is how a scan without a verdict is scripted.
    Json runs = Json::array();
    for (const auto text : {first, second})
      runs.push_back(Json{{"args", {"/scannow"}},
                          {"steps", Json::array({Json{{"out", "\rVerification 42% complete."}}, append_cbs(text),
                                                 Json{{"out", "\rVerification 100% complete.\r\n"}}})}});
    ASSERT_TRUE(platform::host::set_tool_scenario(root_.path(), "sfc", Json{{"runs", runs}, {"in_order", true}}));
  }
  // Runs the sfc stand-in itself with `args`: what it printed and its exit code.
  std::pair<std::string, int> run_sfc(std::string_view args) {
    const std::string command = std::string(VEXA_BIN_DIR) + "/sfc.exe " + std::string(args) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (const auto n = std::fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
    const int status = ::pclose(pipe);
    // An exit code exists only if the process ended by itself; -1 stands for an end by a signal.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
  static Json append_cbs(std::string_view text) { return Json{{"append_file", kCbsLog}, {"text", text}}; }
  // DISM: every operation exits 0 but the repair, which exits `repair_code`.
  void dism_scenario(std::int64_t repair_code, std::string_view analysis = "Component Store Cleanup Recommended : No") {
    // The arguments must match in full, "/English" included, which run_dism adds to each
    // operation. The code is 64 bits wide because 0x800F081F does not fit a signed 32-bit int.
    const auto run = [](std::string_view verb, std::int64_t code, std::string_view out) {
      return platform::host::tool_run(
          code, out, {}, std::vector<std::string>{"/Online", "/Cleanup-Image", std::string(verb), "/English"});
    };
    std::string analysis_text = "Component Store (WinSxS) information:\r\n" + std::string(analysis) + "\r\n";
    // The first run that matches plays, so the one without arguments has to stay last: it answers
    // the remaining operations, such as the health check, the scan and the cleanup, with exit code
    // 0. Placed first it would also take the analysis and the repair.
    ASSERT_TRUE(platform::host::set_tool_scenario(
        root_.path(), "DISM",
        Json{{"runs", Json::array({run("/AnalyzeComponentStore", 0, analysis_text),
                                   run("/RestoreHealth", repair_code, ""), platform::host::tool_run(0)})}}));
  }

  // The increments are in the order they were sent, the one taken by the watcher included.
  struct Scan {
    std::expected<SfcVerdict, diagnostics::IoError> verdict;
    std::vector<float> increments;
  };
  // What the test does once the scan has reported its first progress.
  enum class AtFirstProgress : std::uint8_t { Nothing, Cancel, LetSfcGoOn };
  // Plays one scan with a phase of 30 points. If the test wants to act during the scan, a second
  // task on the same local set waits for the first event and then cancels or releases sfc.
  Scan scan(runtime::CancellationToken cancel = {}, AtFirstProgress at_first = AtFirstProgress::Nothing) {
    auto [tx, rx] = runtime::make_channel<ActionProgressEvent>(64);
    // Starts as an error, so a scan that returned nothing cannot pass for a verdict.
    Scan out{std::unexpected(diagnostics::IoError{}), {}};
    std::optional<float> first;
    runtime::LocalSet local;
    auto done = local.block_on([&]() -> asio::awaitable<std::expected<SfcVerdict, diagnostics::IoError>> {
      std::optional<runtime::TaskHandle<void>> watcher;
      // The watcher gets what it needs as parameters, not captures: the lambda object is gone once
      // this statement ends, while the coroutine goes on running and keeps its parameters. The
      // receiver and `first` are passed by reference and belong to scan(), which outlives the
      // local set's run.
      if (at_first != AtFirstProgress::Nothing)
        watcher =
            runtime::spawn(co_await asio::this_coro::executor,
                           [](runtime::Receiver<ActionProgressEvent>& r, runtime::CancellationToken c,
                              AtFirstProgress at, fs::path go, std::optional<float>& taken) -> asio::awaitable<void> {
                             // This removes the event from the channel, so its increment is kept
                             // aside for the caller.
                             auto got = co_await r.recv();
                             if (got) taken = got->increment;
                             if (at == AtFirstProgress::Cancel) {
                               c.cancel();
                             } else {
                               std::ofstream{go};
                             }
                           }(rx, cancel, at_first, host_path(kSfcGoOn), first));
      ProgressPhase phase{tx, 30.0F, 0.0F};
      auto running = run_sfc_scan(tools_.sfc, phase, cancel);
      co_return co_await std::move(running);
    }());
    EXPECT_TRUE(done.has_value());
    if (done) out.verdict = std::move(*done);
    // The watcher's increment was the earliest, so it goes in before the rest is drained;
    // otherwise the sum would fall short of 30.
    if (first) out.increments.push_back(*first);
    while (auto e = rx.try_recv()) out.increments.push_back(e->increment);
    return out;
  }
  // An sfc step that holds the run until the test has seen the scan's first progress: the scan
  // stops reading once sfc has exited, so output sfc wrote just before it would go unread.
  static Json until_first_progress_seen() { return Json{{"wait_for_file", kSfcGoOn}, {"tick_ms", 2}}; }

  // Stages are listed in the order they were reported, and the points are the sum of the
  // increments over all stages.
  struct Verify {
    std::expected<ipc::FileVerifierResult, OptimizerRunError> result;
    std::vector<Stage> stages;
    float points = 0;
  };
  // Without a database the run has nowhere to record a restart. Events are read only after the
  // run, so they have to fit in the channel's 256 places.
  Verify verify(std::optional<store::Tree> database, runtime::CancellationToken cancel = {}) {
    auto [tx, rx] = runtime::make_channel<ActionProgressEvent>(256);
    Verify out{std::unexpected(OptimizerRunError::cancelled()), {}, 0};
    auto done = runtime::LocalSet().block_on(run_file_verifier(tools_, std::move(database), tx, cancel));
    // The placeholder above is itself a cancelled error, so this check is what tells a run that
    // gave no result from one that was really cancelled.
    EXPECT_TRUE(done.has_value());
    if (done) out.result = std::move(*done);
    while (auto e = rx.try_recv()) {
      if (e->kind == ActionProgressEvent::Kind::Stage)
        out.stages.push_back(e->stage);
      else
        out.points += e->increment;
    }
    return out;
  }
  // Keeps the database open in database_, so that a test can look at the record after the verifier
  // is done with its tree. A further call opens the same file and replaces the kept database.
  store::Tree database() {
    auto db = store::Database::open(root_.path() / "service.db");
    EXPECT_TRUE(db.has_value());
    database_ = std::move(*db);
    return database_->default_tree();
  }
  std::string log_text() { return tool_tests::logged_text(root_.path()); }
  // Whether every recorded stand-in run has ended (waiting up to 10 s for each to go).
  bool sfc_runs_ended() {
    for (const auto& r : platform::host::tool_runs(root_.path())) {
      // A pidfd becomes readable when its process ends, and unlike waitpid it works for processes
      // that are not children of the test. An ended process that has not been reaped counts as
      // ended.
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(r.pid), 0));
      if (fd < 0) continue;  // gone already
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 10000);
      ::close(fd);
      // Zero means that the 10 s ran out and a negative value that the poll failed; neither shows
      // that the process ended.
      if (ready != 1) return false;
    }
    return true;
  }

  // Has to stay ahead of processes_ and files_, whose initialisers use its path: members are
  // initialised in the order they are declared and destroyed in reverse.
  platform::host::testing::TempRoot root_;
  std::shared_ptr<platform::Processes> processes_ = std::make_shared<platform::host::HostProcesses>(root_.path());
  std::shared_ptr<platform::FileSystem> files_ = platform::host::make_file_system(root_.path());
  // Filled in SetUp, because opening it can fail and the failure should end the test there.
  std::shared_ptr<platform::host::HostRegistry> registry_;
  std::optional<store::Database> database_;
  FileVerifierTools tools_;
};

// ---- the scan ----------------------------------------------------------------------------------

TEST_F(FileVerifierTest, AScanMovesItsPhaseAndJudgesOnlyWhatItAppendedToTheLog) {
  // sfc is held at 42% until that increment has been received, so the first value checked below
  // does not depend on how the output was cut into reads.
  sfc_scenario(append_cbs("2026-12-20 [SR] Verify complete\r\n"), Json::array({until_first_progress_seen()}));
  const auto r = scan({}, AtFirstProgress::LetSfcGoOn);
  ASSERT_TRUE(r.verdict.has_value()) << r.verdict.error().text();
  EXPECT_EQ(*r.verdict, SfcVerdict::Verified);
  float total = 0;
  for (float f : r.increments) total += f;
  // 42% of 30 points is 12.6, and the other 17.4 follow by the end of the scan. Their number of
  // increments is left open, hence the check for at least two.
  EXPECT_FLOAT_EQ(total, 30.0F);
  EXPECT_GE(r.increments.size(), 2u);
  EXPECT_FLOAT_EQ(r.increments.front(), 30.0F * 0.42F);
  const auto runs = platform::host::tool_runs(root_.path(), "sfc");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"/scannow"});
  const std::string log = log_text();
  EXPECT_NE(log.find("sfc details: "), std::string::npos) << log;
  EXPECT_NE(log.find("sfc read loop exited: Finished"), std::string::npos);
  EXPECT_NE(log.find("sfc result: Verified"), std::string::npos);
}

// In the first two cases the log does contain the completion marker, yet it cannot be told apart
// from older text, so it must not count.
TEST_F(FileVerifierTest, ALogThatIsReplacedShorterOrMissingGivesNoVerdict) {
  struct Case {
    const char* name;
    Json step;
    bool remove_before;
    std::string warning;
  };
  const std::string log_path(kCbsLog);
  // The replacement is over 200 characters, longer than the 60 or so of the log it replaces, so a
  // check for a shrunken file alone would miss it.
  const Case cases[] = {
      {"replaced", Json{{"replace_file", kCbsLog}, {"text", std::string(200, 'x') + "[SR] Verify complete\r\n"}}, false,
       log_path + " was replaced or truncated during SFC"},
      {"missing before the run", append_cbs("[SR] Verify complete\r\n"), true,
       "could not mark " + log_path + " before SFC: "},
      {"nothing appended", Json{{"delay_ms", 0}}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.remove_before) fs::remove(host_path(kCbsLog));
    sfc_scenario(c.step);
    const auto r = scan();
    ASSERT_TRUE(r.verdict.has_value());
    EXPECT_EQ(*r.verdict, SfcVerdict::Unconfirmed);
    const std::string log = log_text();
    // Each case should see its own messages only, so the log file is deleted and the tools are set
    // up on the root again before the next one.
    fs::remove(root_.path() / "test.log");
    tool_tests::use_root_for_tools(root_.path());
    if (!c.warning.empty()) {
      EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
    // A warning must be logged exactly when the case names one; a scan that appended nothing is no
    // reason for a warning.
    EXPECT_EQ(c.warning.empty(), log.find("WARN") == std::string::npos) << log;
    // Gives the next case a log to start from, whatever the last one removed or replaced.
    write_cbs("old\r\n");
  }
}

TEST_F(FileVerifierTest, ASilentSfcIsStoppedAfterTheGracePeriodAndGivesNoVerdict) {
  tools_.sfc.durations = {30ms, 20ms, 2ms};
  // The hang precedes the log step, so the completion marker is never written and the stopped scan
  // has nothing to judge. That is still a verdict, Unconfirmed, and not an error.
  sfc_scenario(append_cbs("[SR] Verify complete\r\n"), Json::array({Json{{"hang", true}}}));
  const auto r = scan();
  ASSERT_TRUE(r.verdict.has_value());
  EXPECT_EQ(*r.verdict, SfcVerdict::Unconfirmed);
  const std::string log = log_text();
  EXPECT_NE(log.find("sfc produced no output for 30ms"), std::string::npos) << log;
  EXPECT_NE(log.find("sfc stopped before exiting, r=Ok(())"), std::string::npos) << log;
  EXPECT_NE(log.find("sfc read loop exited: Stopped"), std::string::npos);
  EXPECT_TRUE(sfc_runs_ended());
}

TEST_F(FileVerifierTest, CancellingWhileAReadIsPendingEndsTheScanAndSfc) {
  sfc_scenario(append_cbs("[SR] Verify complete\r\n"), Json::array({Json{{"hang", true}}}));
  runtime::CancellationToken cancel;
  const auto r = scan(cancel, AtFirstProgress::Cancel);
  ASSERT_FALSE(r.verdict.has_value());
  EXPECT_EQ(r.verdict.error().kind, diagnostics::IoErrorKind::Interrupted);
  EXPECT_EQ(r.verdict.error().text(), "cancelled");
  EXPECT_NE(log_text().find("SFC cancelled while reading, exiting"), std::string::npos);
  EXPECT_TRUE(sfc_runs_ended());
}

TEST_F(FileVerifierTest, AScriptedSfcPlaysItsRunsInTurnAcrossProcesses) {
  const auto run = [](std::string_view out, int code, std::optional<std::vector<std::string>> args = std::nullopt) {
    return platform::host::tool_run(code, out, {}, std::move(args));
  };
  // None of the runs names arguments, so "/verifyonly" may take the second turn. Each start is a
  // new process, so the turn has to be remembered outside of it.
  const Json script{{"runs", Json::array({run("first\r\n", 0), run("second\r\n", 2), run("last\r\n", 3)})},
                    {"in_order", true}};
  ASSERT_TRUE(platform::host::set_tool_scenario(root_.path(), "sfc", script));
  EXPECT_EQ(run_sfc("/scannow"), std::make_pair(std::string("first\r\n"), 0));
  EXPECT_EQ(run_sfc("/verifyonly"), std::make_pair(std::string("second\r\n"), 2));
  EXPECT_EQ(run_sfc("/scannow"), std::make_pair(std::string("last\r\n"), 3));
  EXPECT_EQ(run_sfc("/scannow"), std::make_pair(std::string("last\r\n"), 3)) << "past the end the last run repeats";
  EXPECT_EQ(platform::host::tool_runs(root_.path(), "sfc").size(), 4u);

  // Writing the scenario again starts from its first run; a run for other arguments is refused.
  ASSERT_TRUE(platform::host::set_tool_scenario(
      root_.path(), "sfc",
      Json{{"runs", Json::array({run("first\r\n", 0), run("second\r\n", 0, std::vector<std::string>{"/scannow"})})},
           {"in_order", true}}));
  EXPECT_EQ(run_sfc("/scannow").first, "first\r\n");
  // Runs are counted from 1 in the message. The first turn was used up by the call above, so this
  // start meets the run that insists on "/scannow".
  EXPECT_EQ(run_sfc("/verifyonly"),
            std::make_pair(std::string("sfc: run 2 of the scenario expects the arguments [\"/scannow\"], not "
                                       "[\"/verifyonly\"]\n"),
                           1));
  // Without "in_order" the first matching run plays every time.
  ASSERT_TRUE(
      platform::host::set_tool_scenario(root_.path(), "sfc", Json{{"runs", Json::array({run("a", 0), run("b", 0)})}}));
  EXPECT_EQ(run_sfc("/scannow").first, "a");
  EXPECT_EQ(run_sfc("/scannow").first, "a");
}

TEST_F(FileVerifierTest, ConcurrentRunsOfAScriptEachTakeTheirOwnTurn) {
  Json runs = Json::array();
  for (int i = 0; i < 8; ++i) runs.push_back(platform::host::tool_run(0, fmt::format("run {}\n", i)));
  ASSERT_TRUE(platform::host::set_tool_scenario(root_.path(), "sfc", Json{{"runs", runs}, {"in_order", true}}));
  std::vector<FILE*> pipes;
  // The eight processes are started before any is read or waited for, so that they compete for the
  // turns.
  for (int i = 0; i < 8; ++i) pipes.push_back(::popen((std::string(VEXA_BIN_DIR) + "/sfc.exe /scannow").c_str(), "r"));
  std::vector<std::string> outs;
  for (FILE* pipe : pipes) {
    char line[64] = {};
    outs.emplace_back(std::fgets(line, sizeof(line), pipe) ? line : "");
    EXPECT_EQ(::pclose(pipe), 0);
  }
  // Which process gets which turn is open, so the outputs are compared in sorted order. Two
  // processes sharing a turn would show as a repeated line and a missing one.
  std::sort(outs.begin(), outs.end());
  EXPECT_EQ(outs, (std::vector<std::string>{"run 0\n", "run 1\n", "run 2\n", "run 3\n", "run 4\n", "run 5\n", "run 6\n",
                                            "run 7\n"}));
}

TEST_F(FileVerifierTest, AWaitForAFileTicksUntilTheFileAppears) {
  const Json wait{{"wait_for_file", "C:\\go"}, {"tick", "."}, {"tick_ms", 1}};
  ASSERT_TRUE(platform::host::set_tool_scenario(
      root_.path(), "sfc", Json{{"runs", Json::array({Json{{"steps", Json::array({wait, Json{{"out", "done"}}})}}})}}));
  FILE* pipe = ::popen((std::string(VEXA_BIN_DIR) + "/sfc.exe /scannow").c_str(), "r");
  char first = 0;
  ASSERT_EQ(std::fread(&first, 1, 1, pipe), 1u);
  EXPECT_EQ(first, '.');
  std::ofstream(root_.drive_c() / "go") << "";
  std::string out;
  char buffer[256];
  while (const auto n = std::fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  ASSERT_TRUE(out.ends_with("done")) << out;
  // Only ticks may come before "done", so the first other character is four from the end. The
  // assertion above guarantees that the output is at least that long.
  EXPECT_EQ(out.find_first_not_of('.'), out.size() - 4);

  // With nobody left to read the ticks the wait ends instead of outliving its reader.
  fs::remove(root_.drive_c() / "go");
  pipe = ::popen((std::string(VEXA_BIN_DIR) + "/sfc.exe /scannow").c_str(), "r");
  ASSERT_EQ(std::fread(&first, 1, 1, pipe), 1u);
  const int status = ::pclose(pipe);
  EXPECT_NE(status, 0) << "the run ended without its file";
  EXPECT_FALSE(fs::exists(root_.drive_c() / "go"));
}

// ---- the verifier ------------------------------------------------------------------------------

TEST_F(FileVerifierTest, ARescanThatFindsNothingLeftIsRepaired) {
  // The two scans differ: damage first, then a clean rescan after the repair. Only this pair leads
  // to Repaired, since a clean first scan would end the run before DISM.
  sfc_script("[SR] Cannot repair member file [l:24]\"x.dll\"\r\n", "[SR] Verify complete\r\n");
  dism_scenario(0);
  const auto r = verify(std::nullopt);
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(*r.result, ipc::FileVerifierResult(fv::Repaired{}));
  // There is no cleanup stage because the analysis text says that none is recommended.
  EXPECT_EQ(r.stages,
            (std::vector<Stage>{Stage::SystemFileScan, Stage::ComponentStoreAnalysis, Stage::ComponentStoreHealthCheck,
                                Stage::ComponentStoreScan, Stage::ComponentStoreRepair, Stage::SystemFileRescan}));
  EXPECT_EQ(platform::host::tool_runs(root_.path(), "sfc").size(), 2u);
}

// A rescan whose log gives no verdict after a repair that succeeded is not damage: the result
// says the state could not be confirmed, and only a rescan that still finds damage says
// files were not repaired.
TEST_F(FileVerifierTest, ARescanWithoutAVerdictIsUnconfirmedNotUnrepaired) {
  const struct {
    const char* name;
    std::string_view rescan;
    ipc::FileVerifierResult want;
    const char* logged;
  } cases[] = {
      {"no verdict", "", fv::FilesUnconfirmed{}, "file verifier result: FilesUnconfirmed"},
      {"damage left", "[SR] Cannot repair member file [l:24]\"x.dll\"\r\n", fv::FilesNotRepaired{}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first scan gives no verdict either, and the verifier still goes through the DISM stages:
    // only a confirmed clean scan lets it stop early. Writing the script again also restarts its
    // turns for the next case.
    sfc_script("", c.rescan);
    // Exit code 3010 counts as a repair that succeeded, just like 0, so the rescan follows.
    dism_scenario(3010);
    const auto r = verify(database());
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, c.want);
    EXPECT_EQ(r.stages.back(), Stage::SystemFileRescan);
    if (c.logged != nullptr) {
      EXPECT_NE(log_text().find(c.logged), std::string::npos);
    }
  }
}

TEST_F(FileVerifierTest, AnUnrepairableSourceAfterTheFiveStagesIsRecorded) {
  sfc_scenario(append_cbs("[SR] Cannot repair member file [l:24]\"x.dll\"\r\n"));
  // The exit code is reported as an unsigned number: 0x800F081F is 2148468767. It ends the run
  // without a rescan, and it has a result of its own instead of RepairFailed.
  dism_scenario(0x800F081F);
  const auto r = verify(database());
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(*r.result, ipc::FileVerifierResult(fv::RepairSourceUnavailable{2148468767u}));
  EXPECT_EQ(r.stages,
            (std::vector<Stage>{Stage::SystemFileScan, Stage::ComponentStoreAnalysis, Stage::ComponentStoreHealthCheck,
                                Stage::ComponentStoreScan, Stage::ComponentStoreRepair}));
  auto record = database_->default_tree().get(kPreviouslyRestartedKey);
  // The outer check is that the read worked, the inner one that a value is stored under the key.
  ASSERT_TRUE(record && *record);
  // The fixed time 0x0102030405 as eight bytes, lowest first. The length is given because the text
  // would otherwise end at the first zero byte.
  EXPECT_EQ(**record, std::string("\x05\x04\x03\x02\x01\x00\x00\x00", 8));
  EXPECT_NE(log_text().find("file verifier result: RepairSourceUnavailable { code: 2148468767 }"), std::string::npos);
}

TEST_F(FileVerifierTest, RepairOutcomesDecideTheResult) {
  struct Case {
    const char* name;
    std::int64_t repair_code;
    std::string_view analysis;
    ipc::FileVerifierResult want;
    std::vector<Stage> stages;
  };
  // The first case says "Yes" in the analysis, which puts a cleanup stage between the analysis and
  // the health check. In the second, exit code 5 is no success: it is passed on in the result and
  // no rescan takes place.
  const Case cases[] = {
      {"repaired but the rescan still finds damage",
       3010,
       "Component Store Cleanup Recommended : Yes",
       fv::FilesNotRepaired{},
       {Stage::SystemFileScan, Stage::ComponentStoreAnalysis, Stage::ComponentStoreCleanup,
        Stage::ComponentStoreHealthCheck, Stage::ComponentStoreScan, Stage::ComponentStoreRepair,
        Stage::SystemFileRescan}},
      {"another exit code",
       5,
       "Component Store Cleanup Recommended : No",
       fv::RepairFailed{5u},
       {Stage::SystemFileScan, Stage::ComponentStoreAnalysis, Stage::ComponentStoreHealthCheck,
        Stage::ComponentStoreScan, Stage::ComponentStoreRepair}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same run plays for the scan and the rescan, so the damage is still there after the
    // repair that succeeded.
    sfc_scenario(append_cbs("[SR] Could not reproject corrupted file\r\n"));
    dism_scenario(c.repair_code, c.analysis);
    const auto r = verify(std::nullopt);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, c.want);
    EXPECT_EQ(r.stages, c.stages);
  }
}

TEST_F(FileVerifierTest, ACleanFirstScanIsVerifiedWithThirtyPoints) {
  sfc_scenario(append_cbs("[SR] Verify complete\r\n"));
  const auto r = verify(std::nullopt);
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(*r.result, ipc::FileVerifierResult(fv::Verified{}));
  EXPECT_EQ(r.stages, std::vector<Stage>{Stage::SystemFileScan});
  // The scan's own share is all that is handed out: a run that ends here does not fill up the
  // points of the stages it left out.
  EXPECT_FLOAT_EQ(r.points, 30.0F);
  EXPECT_TRUE(platform::host::tool_runs(root_.path(), "DISM").empty());
}

TEST_F(FileVerifierTest, APendingServicingRebootStopsBeforeDism) {
  sfc_scenario(append_cbs("[SR] Cannot repair member file\r\n"));
  const auto pending = host_path("C:\\Windows\\WinSxS\\pending.xml");
  fs::create_directories(pending.parent_path());
  std::ofstream(pending) << "<pending/>";
  {
    // The file stays open through this handle until the end of the block, so for the whole
    // verifier run, and is let go before it is removed.
    auto locked = files_->open_lock_file(platform::WinPath("C:\\Windows\\WinSxS\\pending.xml"));
    ASSERT_TRUE(locked.has_value());
    const auto r = verify(std::nullopt);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, ipc::FileVerifierResult(fv::RestartRequired{}));
  }
  // With the file gone, the second RestartRequired can come only from the registry key created
  // next.
  fs::remove(pending);
  auto key = registry_->create_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                                   unscramble_str(scrambled::kServicingRebootKey), platform::reg::kKeyAllAccess);
  ASSERT_TRUE(key.has_value());
  const auto r = verify(std::nullopt);
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(*r.result, ipc::FileVerifierResult(fv::RestartRequired{}));
  // Covers both runs above: neither got as far as starting DISM.
  EXPECT_TRUE(platform::host::tool_runs(root_.path(), "DISM").empty());
}

TEST_F(FileVerifierTest, DismThatCannotStartIsARepairFailureWithoutACode) {
  sfc_scenario(append_cbs("[SR] Cannot repair member file\r\n"));
  // The scan still works and finds damage, so the run reaches the DISM stages and fails there.
  // With no process there is no exit code, hence the empty value where the exit code 5 case
  // carries its number.
  fs::remove(root_.drive_c() / "Windows" / "System32" / "DISM.exe");
  const auto r = verify(std::nullopt);
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(*r.result, ipc::FileVerifierResult(fv::RepairFailed{std::nullopt}));
  EXPECT_NE(log_text().find("component store repair could not run: "), std::string::npos);
}

TEST_F(FileVerifierTest, ACancelledRunIsCancelledAndRecordsNothing) {
  runtime::CancellationToken cancel;
  // Cancelled before the start, so not even the stage of the first scan is reported.
  cancel.cancel();
  const auto r = verify(database(), cancel);
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error().kind, OptimizerRunError::Kind::Cancelled);
  EXPECT_TRUE(r.stages.empty());
  auto record = database_->default_tree().get(kPreviouslyRestartedKey);
  // The read itself has to succeed and find nothing; a failed read would not prove that the record
  // is absent.
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->has_value());
}

}  // namespace
}  // namespace vexa::optimizer
