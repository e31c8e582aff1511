/*
 * Runs the restart and abort invocation lists through run_shutdown_exe against a shutdown tool
 * installed under a temporary root, then reads the pending shutdown back from that root. The
 * fixture sets the environment, installs the tool and drives the coroutine to its end on a
 * one-thread runtime. FaultTable makes chosen steps fail, so that exit codes and messages can be
 * checked.
 */
#include "src/commands/system_restart.h"

#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/install.h"
#include "libs/platform/host/pending_shutdown.h"
#include "libs/runtime/runtime.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

namespace host = platform::host;

TEST(ShutdownToolPath, SystemRootOrTheWindowsFolder) {
  EXPECT_EQ(shutdown_tool_path(nullptr).text(), "C:\\Windows\\System32\\shutdown.exe");
  EXPECT_EQ(shutdown_tool_path("D:\\WinNT").text(), "D:\\WinNT\\System32\\shutdown.exe");
  // The byte 0xFF cannot occur in UTF-8, so this root is passed over and the result is the same as
  // for null.
  EXPECT_EQ(shutdown_tool_path("D:\\\xff").text(), "C:\\Windows\\System32\\shutdown.exe") << "not UTF-8";
}

// The commands' invocations against the host's shutdown.exe, placed in C:\Windows\System32 as
// the installation does; the pending restart is read from the root.
class SystemRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VEXA_HOST_ROOT", root_.path().c_str(), 1);
    ::unsetenv("SystemRoot");
    // The environment is set before this point, with SystemRoot removed so that the tool is looked
    // up in the default Windows folder, where this installation puts it.
    auto installed = host::install_product({.root = root_.path(), .system_tools_folder = VEXA_BIN_DIR});
    ASSERT_TRUE(installed.has_value());
  }
  void TearDown() override {
    // The worker is stopped before the environment changes, because altering it while another
    // thread reads it is a data race.
    rt_.shutdown();
    ::unsetenv("VEXA_HOST_ROOT");
  }

  std::expected<void, std::string> run(std::vector<ShutdownInvocation> invocations) {
    // Blocks the test thread until the coroutine has finished on the runtime's one worker. Calling
    // it from that worker would wait for itself.
    return asio::co_spawn(rt_.executor(), run_shutdown_exe(processes_, std::move(invocations)), asio::use_future).get();
  }
  std::optional<host::PendingShutdown> pending() { return host::read_pending_shutdown(root_.path()); }

  // Declaration order matters: processes_ takes its path from root_, so root_ must be constructed
  // first and destroyed last.
  TempFolder root_{"vexa-system-restart"};
  host::HostProcesses processes_{root_.path()};
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "system-restart-test", .worker_threads = 1}};
};

TEST_F(SystemRestartTest, RestartReplacesAPendingOneAndAbortClearsIt) {
  EXPECT_TRUE(run(abort_invocations()).has_value()) << "nothing pending: 1116 is no failure";
  ASSERT_TRUE(run(restart_invocations(60)).has_value());
  ASSERT_TRUE(pending().has_value());
  EXPECT_EQ(pending()->kind, "restart");
  EXPECT_EQ(pending()->delay_seconds, 60u);
  ASSERT_TRUE(run(restart_invocations(0)).has_value());
  EXPECT_EQ(pending()->delay_seconds, 0u) << "the new delay replaces the pending one";
  ASSERT_TRUE(run(abort_invocations()).has_value());
  EXPECT_EQ(pending(), std::nullopt);
}

TEST_F(SystemRestartTest, FailuresNameTheExitCodeAndTheToolsMessage) {
  const host::FaultTable faults(root_.path());
  ASSERT_TRUE(run(restart_invocations(60)).has_value());
  // A restart begins by aborting what is pending, so a fault on the abort step is enough to make
  // the next restart fail. The plain abort further down succeeds, so the fault has been used up by
  // then.
  ASSERT_TRUE(faults.set("shutdown", "abort", 5, 1));
  EXPECT_EQ(run(restart_invocations(30)), std::unexpected(std::string("shutdown exited with 5: Access is denied.(5)")));
  EXPECT_EQ(pending()->delay_seconds, 60u) << "a failed abort schedules nothing";

  ASSERT_TRUE(run(abort_invocations()).has_value());
  // Nothing is pending now, so the abort step meets 1116, which is tolerated, and the run goes on
  // to the restart step, where 1314 is reported.
  ASSERT_TRUE(faults.set("shutdown", "restart", 1314, 1));
  EXPECT_EQ(
      run(restart_invocations(30)),
      std::unexpected(std::string("shutdown exited with 1314: A required privilege is not held by the client.(1314)")));
  EXPECT_EQ(pending(), std::nullopt);

  // Only "/a" tolerates 1116: a restart invocation that reports it is a failure.
  EXPECT_EQ(run({{{"/a"}, false}}),
            std::unexpected(std::string("shutdown exited with 1116: Unable to abort the system shutdown because no "
                                        "shutdown was in progress.(1116)")));
}

TEST_F(SystemRestartTest, AMissingToolCannotBeStarted) {
  // With the file gone the process never starts, so the error has its own prefix instead of
  // "shutdown exited with". Error 2 is Windows' file-not-found code, and the tolerance for 1116
  // does not hide it.
  std::filesystem::remove(root_.path() / "drives/C/Windows/System32/shutdown.exe");
  const auto ran = run(abort_invocations());
  ASSERT_FALSE(ran.has_value());
  EXPECT_TRUE(ran.error().starts_with("failed to run shutdown: ")) << ran.error();
  EXPECT_NE(ran.error().find("(os error 2)"), std::string::npos) << ran.error();
}

}  // namespace
}  // namespace vexa::app
