// The time resync against the host: W32Time is a real test service in the root's service table,
// w32tm.exe the host's stand-in (it fails while W32Time is not running) playing scenarios.

#include "common/optimizer/maintenance.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/optimizer/tests/tool_test_support.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/scm_store.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tool_scenario.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::host::tool_run;
using Json = nlohmann::ordered_json;

// Builds a finished command's result from text. Each stream is copied byte for byte, so a literal
// may hold bytes that are not valid UTF-8, as the \xFF below.
CommandOutput output(std::int32_t code, std::string_view out, std::string_view err) {
  return {code, std::vector<std::uint8_t>(out.begin(), out.end()), std::vector<std::uint8_t>(err.begin(), err.end())};
}

TEST(CommandOutputText, TrimsEachStreamAndNamesAnEmptyOne) {
  EXPECT_EQ(describe_command_output(output(1, "  Sending resync command...\r\n", "")),
            "exit_code=Some(1), stdout=Sending resync command..., stderr=<empty>");
  // Trimming comes before the empty check, so a stream of only white space also reads as <empty>.
  // The lone byte FF is not valid UTF-8 and comes out as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(describe_command_output(output(-1, " \r\n", "bad \xFF")),
            "exit_code=Some(-1), stdout=<empty>, stderr=bad \xEF\xBF\xBD");
}

// The nullopt environment has no SystemRoot, so the path falls back to C:\Windows; a set value
// replaces the drive and the folder together.
TEST(W32tmPath, ComesFromSystemRootOrTheDefaultWindowsFolder) {
  tool_tests::FakeEnvironment set("D:\\Win");
  tool_tests::FakeEnvironment unset(std::nullopt);
  EXPECT_EQ(w32tm_path(set).text(), "D:\\Win\\System32\\w32tm.exe");
  EXPECT_EQ(w32tm_path(unset).text(), "C:\\Windows\\System32\\w32tm.exe");
}

// Each test gets its own root, service table and tools. scm_ and tools_.scm are the same object,
// so services installed and faults injected through scm_ are what resync_time meets.
class TimeResyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_tests::use_root_for_tools(root_.path());
    tool_tests::place_tools(root_.drive_c(), {"w32tm.exe"});
    auto scm = platform::host::HostServiceControlManager::open(root_.path());
    ASSERT_TRUE(scm);
    scm_ = std::move(*scm);
    tools_.scm = scm_;
    tools_.processes = std::make_shared<platform::host::HostProcesses>(root_.path());
    tools_.environment = std::make_shared<tool_tests::FakeEnvironment>(std::nullopt);
    tools_.durations = {5ms, 10s};
  }
  void TearDown() override {
    // The wait is skipped when the stop request fails, as it can when a test installed no service.
    // Otherwise it lets the service end while the root still exists, since root_ is destroyed
    // after TearDown. The wait's result is dropped on purpose: it is no part of the test.
    if (platform::stop_service(*scm_, "W32Time")) (void)wait_for_w32time_state(tools_, platform::svc::kStopped);
    log::shutdown();
  }

  // Only creates the service and leaves it stopped; a test that needs it running calls
  // start_w32time afterwards.
  void install_w32time() {
    auto manager = scm_->open_manager(platform::svc::kScManagerAllAccess);
    ASSERT_TRUE(manager);
    platform::NewService service;
    service.name = "W32Time";
    service.binary_path_name = std::string(VEXA_BIN_DIR) + "/scm_test_service.exe --name W32Time";
    ASSERT_TRUE(scm_->create_service(*manager, service));
  }
  void start_w32time() {
    ASSERT_TRUE(platform::start_windows_service(*scm_, "W32Time"));
    // A start request can return while the service is still starting. Without this wait
    // resync_time could find a state other than running and take another path.
    ASSERT_TRUE(wait_for_w32time_state(tools_, platform::svc::kRunning));
  }
  // Sets how w32tm.exe answers. A run listed with arguments answers the call with those arguments;
  // a run without them answers the rest, and can do so more than once.
  void scenario(std::vector<Json> runs) {
    ASSERT_TRUE(platform::host::set_tool_scenario(root_.path(), "w32tm", Json{{"runs", std::move(runs)}}));
  }
  // Gives one line per recorded run, in order, with the arguments joined by single spaces:
  // {"/query", "/source"} becomes "/query /source".
  std::vector<std::string> w32tm_calls() {
    std::vector<std::string> out;
    for (const auto& run : platform::host::tool_runs(root_.path(), "w32tm")) {
      std::string line;
      for (const auto& a : run.args) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::uint32_t> states() {
    auto store = platform::host::ScmStore::open(root_.path());
    EXPECT_TRUE(store);
    std::vector<std::uint32_t> out;
    const auto history = store->history("W32Time");
    EXPECT_TRUE(history);
    // Only neighbouring repeats are merged: stopped, stopped, running, stopped gives three
    // entries, so a return to an earlier state stays visible. The empty fallback keeps the loop
    // valid when the history could not be read.
    for (const auto& h : history.value_or(std::vector<platform::host::StatusHistoryEntry>{}))
      if (out.empty() || out.back() != h.status.current_state) out.push_back(h.status.current_state);
    return out;
  }
  std::string log_text() { return tool_tests::logged_text(root_.path()); }

  platform::host::testing::TempRoot root_;
  std::shared_ptr<platform::host::HostServiceControlManager> scm_;
  TimeResyncTools tools_;
};

TEST_F(TimeResyncTest, StoppedServiceIsStartedForTheResyncAndStoppedAgain) {
  install_w32time();
  scenario({tool_run(0, "The command completed successfully.\r\n")});

  ASSERT_TRUE(resync_time(tools_));

  EXPECT_EQ(w32tm_calls(), std::vector<std::string>{"/resync"});
  using namespace platform::svc;
  const auto seen = states();
  // Stopped, running, stopped is the shortest history that fits; pending states in between may add
  // entries, so the count is a lower bound. The assertion also guards back() against an empty
  // list.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.back(), kStopped);
  EXPECT_NE(std::find(seen.begin(), seen.end(), kRunning), seen.end());
  const auto log = log_text();
  EXPECT_NE(log.find("starting W32Time resync; initial service state=stopped"), std::string::npos) << log;
  EXPECT_NE(log.find("w32tm /resync succeeded: exit_code=Some(0), stdout=The command completed successfully., "
                     "stderr=<empty>"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("restoring W32Time to stopped state after temporary startup"), std::string::npos);
}

TEST_F(TimeResyncTest, RunningServiceIsLeftRunningAndTheFallbackRediscovers) {
  install_w32time();
  start_w32time();
  // The list is not in call order. Plain /resync matches none of the three runs with arguments, so
  // it gets the last one and fails with 2, which leads to the two queries and then to /resync
  // /rediscover.
  scenario({tool_run(0, "", "", std::vector<std::string>{"/resync", "/rediscover"}),
            tool_run(0, "Leap Indicator: 0\r\n", "", std::vector<std::string>{"/query", "/status"}),
            tool_run(0, "Local CMOS Clock\r\n", "", std::vector<std::string>{"/query", "/source"}),
            tool_run(2, "", "The computer did not resync because no time data was available.\r\n")});

  ASSERT_TRUE(resync_time(tools_));

  EXPECT_EQ(w32tm_calls(),
            (std::vector<std::string>{"/resync", "/query /source", "/query /status", "/resync /rediscover"}));
  EXPECT_EQ(platform::query_service_state(*scm_, "W32Time"), platform::svc::kRunning);
  const auto log = log_text();
  const auto warn = log.find("w32tm /resync failed: exit_code=Some(2), stdout=<empty>, stderr=The computer did not");
  const auto source = log.find("w32tm query source: exit_code=Some(0), stdout=Local CMOS Clock, stderr=<empty>");
  const auto status = log.find("w32tm query status: exit_code=Some(0)");
  const auto fallback = log.find("w32tm /resync /rediscover succeeded after fallback: ");
  // npos is the largest position, so each comparison below also fails when its left side is
  // missing. That leaves the last text: a missing fallback would still satisfy status < fallback,
  // hence its own check against npos.
  ASSERT_NE(warn, std::string::npos) << log;
  EXPECT_LT(warn, source);
  EXPECT_LT(source, status);
  EXPECT_LT(status, fallback);
  EXPECT_NE(fallback, std::string::npos);
  // The service was running beforehand, so there is no earlier stopped state to restore.
  EXPECT_EQ(log.find("restoring W32Time"), std::string::npos);
}

TEST_F(TimeResyncTest, BothAttemptsFailingGiveBothDescriptions) {
  install_w32time();
  start_w32time();
  // This single run has no arguments, so it answers both /resync and /resync /rediscover; that is
  // why both descriptions show code 5 and "first".
  scenario({tool_run(5, "first\r\n")});
  const auto result = resync_time(tools_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Failed to resync system time: w32tm resync failed; first attempt: exit_code=Some(5), stdout=first, "
            "stderr=<empty>; rediscover attempt: exit_code=Some(5), stdout=first, stderr=<empty>");
}

// Nothing is installed here, so the service error itself is the result, and the empty call list
// shows that w32tm was not tried.
TEST_F(TimeResyncTest, MissingServiceFailsBeforeAnythingRuns) {
  const auto result = resync_time(tools_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Failed to resync system time: " +
                diagnostics::windows_error(platform::WinError{platform::win::kServiceDoesNotExist}).text());
  EXPECT_TRUE(w32tm_calls().empty());
}

TEST_F(TimeResyncTest, RefusedStartEndsTheResyncBeforeW32tmRuns) {
  install_w32time();
  // The service exists but is stopped, so resync_time has to start it and meets the fault there.
  // The start error is returned as it is, with no attempt to run w32tm against a stopped service.
  ASSERT_TRUE(scm_->inject_fault({"StartService", "W32Time", platform::win::kServiceRequestTimeout, 1}));
  const auto result = resync_time(tools_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Failed to resync system time: " +
                diagnostics::windows_error(platform::WinError{platform::win::kServiceRequestTimeout}).text());
  EXPECT_TRUE(w32tm_calls().empty());
}

}  // namespace
}  // namespace vexa::optimizer
