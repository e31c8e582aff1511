// Stopping the processes of a root: when `stop_processes_of_root` returns, every process it
// killed has ended for good (it can no longer open, create or write a file), not merely vanished
// from /proc's view of the root.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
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

TEST(StopProcessesOfRoot, AKilledProcessHasEndedWhenItReturnsEvenWhileItsMemoryIsStillBeingFreed) {
  char pattern[] = "/tmp/vexa-root-processes-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // The holding process and the root go with the test, whatever the test found.
  struct Child {
    std::filesystem::path root;
    pid_t pid = -1;
    int status = 0;
    bool reaped = false;
    void reap() {
      if (pid > 0 && !reaped) reaped = ::waitpid(pid, &status, 0) == pid;
    }
    ~Child() {
      if (pid > 0 && !reaped) ::kill(pid, SIGKILL);
      reap();
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
  } child{.root = pattern};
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

}  // namespace
}  // namespace vexa
