// When a process counts as ended: only once every thread of it has. A process whose leader has
// exited while another of its threads still runs (as a killed process's leader does for a moment,
// while its other threads are still ending and holding its files) is still running.

#include "libs/platform/host/linux_process.h"

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

// Waits for the byte that ends it, then exits with the whole group.
void* wait_for_release(void* fd) {
  char byte = 0;
  (void)::read(*static_cast<int*>(fd), &byte, 1);
  ::_exit(0);
}

// The state letter of /proc/<pid>/stat, or '?' once it is gone.
char state_of(pid_t pid) {
  auto fields = proc_stat_fields(static_cast<std::uint32_t>(pid));
  return fields ? (*fields)[0][0] : '?';
}

TEST(LinuxProcess, AProcessWhoseLeaderHasExitedRunsUntilItsLastThreadEnds) {
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(release[1]);
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, wait_for_release, &release[0]) != 0) ::_exit(2);
    ::syscall(SYS_exit, 0);  // the leader alone
  }
  ::close(release[0]);
  const UniqueFd pidfd(pidfd_open(child));
  ASSERT_TRUE(pidfd.valid());
  const auto started = process_start_ticks(child);
  ASSERT_NE(started, 0);
  // The leader turns zombie; nothing signals that but the state itself.
  while (state_of(child) != 'Z') ::sched_yield();

  EXPECT_FALSE(thread_group_ended(child));
  EXPECT_EQ(process_start_ticks(child), started);
  EXPECT_TRUE(process_alive(child, started));

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  pollfd ended{pidfd.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ended, 1, 10'000), 1);
  EXPECT_TRUE(thread_group_ended(child));
  EXPECT_EQ(process_start_ticks(child), 0);
  EXPECT_FALSE(process_alive(child, started));

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(release[1]);
  EXPECT_TRUE(thread_group_ended(child));
  EXPECT_FALSE(process_alive(child, 0));
}

}  // namespace
}  // namespace vexa::platform::host
