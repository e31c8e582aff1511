#include "libs/platform/host/host_job_objects.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "tests/support/proc_files.h"

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

// The live processes whose environment holds `mark` (an ended one waiting to be reaped is ended).
std::vector<pid_t> marked(const std::string& mark) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = read_proc_file(entry.path() / "environ");
    if (environ.find(mark + '\0') != std::string::npos) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class HostJobObjectsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever escaped a failed check does not outlive the test.
    for (const auto pid : marked(mark_)) ::kill(pid, SIGKILL);
  }

  testing::TempRoot root_;
  HostProcesses processes_{root_.path()};
  std::unique_ptr<JobObjects> jobs_ = make_job_objects(root_.path());
  asio::io_context io_;
  // A shell running `script` with the test's mark in its environment (its children inherit it).
  WinResult<std::unique_ptr<ChildProcess>> start_marked(const std::string& script) {
    return processes_.spawn(io_.get_executor(), {.image = WinPath("Z:\\bin\\sh"),
                                                 .arguments = {"-c", script},
                                                 .environment =
                                                     std::vector<std::pair<std::string, std::string>>{
                                                         {"PATH", "/bin:/usr/bin"}, {"VEXA_JOB_TEST", mark_value_}},
                                                 .discard_output = true});
  }

  std::string mark_value_ = std::to_string(::getpid());
  std::string mark_ = "VEXA_JOB_TEST=" + mark_value_;
};

// A member that starts children as fast as it can (300 of them) is ended with every child it started, also the
// ones whose start was under way while the job was being terminated.
TEST_F(HostJobObjectsTest, TerminateEndsChildrenStartedWhileItRuns) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto job = jobs_->create();
    ASSERT_TRUE(job);
    auto shell = start_marked("i=0; while [ $i -lt 300 ]; do sleep 30 & i=$((i + 1)); done; wait");
    ASSERT_TRUE(shell);
    ASSERT_TRUE((*job)->assign(**shell));
    ASSERT_TRUE(eventually([&] { return marked(mark_).size() >= 4; }, 10s));
    ASSERT_TRUE((*job)->terminate(1));
    EXPECT_TRUE(eventually([&] { return marked(mark_).empty(); }, 10s))
        << "attempt " << attempt << ": " << marked(mark_).size() << " processes outlived their job";
    const auto accounting = (*job)->accounting();
    ASSERT_TRUE(accounting);
    EXPECT_EQ(accounting->active_processes, 0u) << "attempt " << attempt;
    EXPECT_GE(accounting->total_processes, 4u);
    ASSERT_TRUE((*shell)->wait(10s).value_or(false));
  }
}

// A stopped tree is ended too, and a member this test stopped itself does not hold terminate up.
TEST_F(HostJobObjectsTest, TerminateEndsAStoppedTree) {
  auto job = jobs_->create();
  ASSERT_TRUE(job);
  auto shell = start_marked("sleep 30 & sleep 30 & wait");
  ASSERT_TRUE(shell);
  ASSERT_TRUE((*job)->assign(**shell));
  ASSERT_TRUE(eventually([&] { return marked(mark_).size() == 3; }, 10s));
  ASSERT_TRUE((*job)->accounting());  // adopts the two children
  for (const auto pid : marked(mark_)) ::kill(pid, SIGSTOP);
  ASSERT_TRUE((*job)->terminate(1));
  EXPECT_TRUE(eventually([&] { return marked(mark_).empty(); }, 10s));
}

}  // namespace
}  // namespace vexa::platform::host
