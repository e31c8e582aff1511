// The update installation against the host's Windows Update Agent: the calls made, the progress
// lines, and the result codes that decide the outcome.

#include "common/optimizer/updates.h"

#include <gtest/gtest.h>

#include "libs/platform/host/host_windows_update.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::optimizer {
namespace {

using platform::host::UpdateAgentState;

// Each test gets its own temp root. set() writes the agent's state there, install_updates() works
// on it through agent_, and calls() reads back which agent calls were made.
class InstallUpdates : public ::testing::Test {
 protected:
  void set(UpdateAgentState state) { ASSERT_TRUE(platform::host::set_update_agent_state(root_.path(), state)); }
  // KB0 is already installed, so a run over these four entries must report "Found 3 updates", not
  // 4.
  static UpdateAgentState three_pending() {
    UpdateAgentState s;
    s.updates = {{"KB1", "Cumulative update", false},
                 {"KB2", "Defender", false},
                 {"KB3", "Driver", false},
                 {"KB0", "Old", true}};
    return s;
  }
  // Folds the outcome into one string, "ok" or the error message, so one comparison covers both.
  // Clearing lines_ first lets a test run several times.
  std::string run() {
    lines_.clear();
    auto r = install_updates(*agent_, [this](std::string_view line) { lines_.emplace_back(line); });
    return r ? "ok" : r.error().message();
  }
  std::vector<std::string> calls() { return platform::host::update_agent_calls(root_.path()); }

  platform::host::testing::TempRoot root_;
  // Built from root_.path(), so root_ has to stay declared above it.
  std::unique_ptr<platform::UpdateAgent> agent_ = platform::host::make_update_agent(root_.path());
  std::vector<std::string> lines_;
};

TEST_F(InstallUpdates, NothingPendingPrintsOneLineAndCreatesNoDownloader) {
  UpdateAgentState s;
  s.updates = {{"KB0", "Old", true}};
  set(s);
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(lines_, std::vector<std::string>{"No updates found"});
  EXPECT_EQ(calls(), (std::vector<std::string>{"CreateSession", "Search"}));
}

TEST_F(InstallUpdates, PendingUpdatesAreDownloadedAndInstalled) {
  set(three_pending());
  EXPECT_EQ(run(), "ok");
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], "Found 3 updates");
  // What follows 0x is not fixed, so only the start of the line is compared.
  EXPECT_TRUE(lines_[1].starts_with("Download result: IDownloadResult(0x")) << lines_[1];
  EXPECT_TRUE(lines_[2].starts_with("Install result: IInstallationResult(0x")) << lines_[2];
  EXPECT_EQ(calls(), (std::vector<std::string>{"CreateSession", "Search", "Download", "Install"}));
  // Reads the state back instead of trusting the result codes; KB0 was installed from the start,
  // so all four must be true.
  for (const auto& u : platform::host::update_agent_state(root_.path()).updates) EXPECT_TRUE(u.installed) << u.id;
}

TEST_F(InstallUpdates, ResultCodesOtherThanSucceededFailTheAction) {
  struct Case {
    std::string_view name;
    std::int32_t download, install;
    std::string want;
    // Shows where the run stopped: a bad download code ends it before Install, so the aborted case
    // never gets to use its install code 2.
    std::vector<std::string> calls;
  } const cases[] = {
      {"installation failed",
       2,
       4,
       "Failed to install updates: installation finished with result code 4",
       {"CreateSession", "Search", "Download", "Install"}},
      {"installation with errors",
       2,
       3,
       "Failed to install updates: installation finished with result code 3",
       {"CreateSession", "Search", "Download", "Install"}},
      {"download aborted",
       5,
       2,
       "Failed to install updates: download finished with result code 5",
       {"CreateSession", "Search", "Download"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call log lives in the root that the cases share. Without this removal a case would also
    // see the calls of the one before it.
    std::filesystem::remove(root_.path() / "windows_update_calls.jsonl");
    auto s = three_pending();
    s.download_result = c.download;
    s.install_result = c.install;
    set(s);
    EXPECT_EQ(run(), c.want);
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(InstallUpdates, FailedCallsStopWithTheirErrorText) {
  // 0x80070005 is the HRESULT form of Win32 error 5, access denied, so both faults below must give
  // this text.
  const std::string denied = diagnostics::windows_error(platform::WinError{platform::win::kAccessDenied}).text();
  {
    auto s = three_pending();
    s.search_fault = 0x80070005;
    set(s);
    EXPECT_EQ(run(), "Failed to install updates: " + denied);
    // A failed search ends the run before even the "Found" line.
    EXPECT_TRUE(lines_.empty());
  }
  std::filesystem::remove(root_.path() / "windows_update_calls.jsonl");
  {
    auto s = three_pending();
    s.download_fault = 0x80070005;
    set(s);
    EXPECT_EQ(run(), "Failed to install updates: " + denied);
    EXPECT_EQ(calls(), (std::vector<std::string>{"CreateSession", "Search", "Download"}));
  }
}

}  // namespace
}  // namespace vexa::optimizer
