// Stopping the processes of a root: when `stop_processes_of_root` returns, every process it
// killed has ended for good (it can no longer open, create or write a file), not merely vanished
// from /proc's view of the root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/proc_files.h"
#include "tests/support/root_processes.h"

namespace vexa {
namespace {

// A process's state letter from /proc/<pid>/stat ('Z' once it has ended and waits to be reaped).
char state_of(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// A child process of a temporary root; it and the root go with the test, whatever the test found.
struct RootChild {
  explicit RootChild(std::string pattern) {
    if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
  }
  RootChild(const RootChild&) = delete;
  RootChild& operator=(const RootChild&) = delete;
  ~RootChild() {
    if (pid > 0 && !reaped) ::kill(pid, SIGKILL);
    reap();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  void reap() {
    if (pid > 0 && !reaped) reaped = ::waitpid(pid, &status, 0) == pid;
  }
  // Reaps the child if it has ended by now; true when it has.
  bool reap_if_ended() {
    if (pid > 0 && !reaped) reaped = ::waitpid(pid, &status, WNOHANG) == pid;
    return reaped;
  }
  std::filesystem::path root;
  pid_t pid = -1;
  int status = 0;
  bool reaped = false;
};

TEST(StopProcessesOfRoot, AKilledProcessHasEndedWhenItReturnsEvenWhileItsMemoryIsStillBeingFreed) {
  RootChild child("/tmp/vexa-root-processes-XXXXXX");
  ASSERT_FALSE(child.root.empty());
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  // A process of the root holding 256 MB: the kernel drops its memory (and with it the
  // environment /proc shows) first, and takes a while to free it before the process has ended.
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(hold[0], 0);
    ::dup2(ready[1], 1);
    for (const int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
    std::string entry = "VEXA_HOST_ROOT=" + child.root.string();
    char* env[] = {entry.data(), nullptr};
    ::execle("/usr/bin/awk", "awk",
             "BEGIN { s = \"x\"; while (length(s) < 268435456) s = s s; print \"ready\"; fflush(); getline line }",
             static_cast<char*>(nullptr), env);
    ::_exit(127);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  ASSERT_GT(child.pid, 0);
  char line[8] = {};
  const auto got = ::read(ready[0], line, 6);
  ::close(ready[0]);
  ASSERT_EQ(got, 6) << "the holding process did not start";
  ASSERT_EQ(processes_of_root(child.root), std::vector<pid_t>{child.pid});

  stop_processes_of_root(child.root);
  const char state = state_of(child.pid);
  child.reap();
  ::close(hold[1]);
  EXPECT_EQ(state, 'Z');
  ASSERT_TRUE(child.reaped);
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL);
}

TEST(StopProcessesOfRoot, AProcessWhoseFirstThreadHasEndedIsFoundAndEnded) {
  RootChild child("/tmp/vexa-root-processes-XXXXXX");
  ASSERT_FALSE(child.root.empty());
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const std::string program = std::string(VEXA_BIN_DIR) + "/first_thread_ends.exe";
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(hold[0], 0);
    std::string entry = "VEXA_HOST_ROOT=" + child.root.string();
    char* env[] = {entry.data(), nullptr};
    ::execle(program.c_str(), "first_thread_ends.exe", static_cast<char*>(nullptr), env);
    ::_exit(127);
  }
  ::close(hold[0]);
  ASSERT_GT(child.pid, 0);
  // Its first thread has ended once /proc/<pid> shows it waiting to be reaped with no environment.
  const std::string proc = "/proc/" + std::to_string(child.pid);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(state_of(child.pid) == 'Z' && read_proc_file(proc + "/environ").empty()) &&
         std::chrono::steady_clock::now() < until && !child.reap_if_ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(child.reaped) << "the process ended on its own, status " << child.status;
  ASSERT_EQ(state_of(child.pid), 'Z') << "its first thread did not end";

  EXPECT_EQ(processes_of_root(child.root), std::vector<pid_t>{child.pid});
  stop_processes_of_root(child.root);
  const bool ended = child.reap_if_ended();
  ::close(hold[1]);
  ASSERT_TRUE(ended) << "it still runs";
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL);
}

}  // namespace
}  // namespace vexa
