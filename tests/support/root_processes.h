#pragma once
// The processes of a temporary host root: every process whose VEXA_HOST_ROOT is the root (or a
// folder in it), or whose program file lies in it. A test that started programs against a root
// stops all of them with `stop_processes_of_root` before it removes the root, also when it failed
// half-way: the service it killed may have left its own children (a worker, a helper) running.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tests/support/proc_files.h"

namespace vexa {

namespace root_processes_detail {

inline bool is_in(std::string_view path, std::string_view root) {
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// What one thread of a process shows of it: its program file and the environment it started with.
// Both come from the thread's own hold on the process's memory, which it gives up as it ends.
inline bool task_belongs_to(const std::filesystem::path& task, std::string_view root) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink(task / "exe", ec);
  if (!ec && is_in(exe.string(), root)) return true;
  const std::string environ = read_proc_file(task / "environ");
  constexpr std::string_view kKey = "VEXA_HOST_ROOT=";
  std::string_view rest(environ);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    if (entry.starts_with(kKey) && is_in(entry.substr(kKey.size()), root)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// A process is the root's while any of its threads still shows it so. Its first thread may have
// ended already (it called pthread_exit, or the process was killed and that thread finished first)
// while another one is still in a system call that creates a file; /proc/<pid> then shows no
// program and no environment, so the other threads are looked at too.
inline bool process_belongs_to(const std::filesystem::path& proc, std::string_view root) {
  if (task_belongs_to(proc, root)) return true;
  if (!read_proc_file(proc / "environ").empty()) return false;  // its first thread still runs
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec))
    if (task_belongs_to(task.path(), root)) return true;
  return false;
}

}  // namespace root_processes_detail

// The running processes of `root` (not this one; a process all of whose threads have ended, reaped
// or not, has no environment left and does not count: it can no longer open or create a file).
inline std::vector<pid_t> processes_of_root(const std::filesystem::path& root) {
  std::vector<pid_t> found;
  const std::string root_text = root.lexically_normal().string();
  if (root_text.empty() || root_text == "/") return found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    if (root_processes_detail::process_belongs_to(entry.path(), root_text)) found.push_back(pid);
  }
  return found;
}

// Kills every process of `root` and waits (up to `limit`) until each has ended. Not merely until
// /proc stops naming it: a killed process loses its environment and program link as soon as its
// first thread has left its memory behind, while another of its threads may still be finishing
// the system call it was in (an open that creates a file in the root). Its pidfd becomes readable
// only once every thread has ended and its files are closed.
inline void stop_processes_of_root(const std::filesystem::path& root,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + limit;
  for (;;) {
    const auto running = processes_of_root(root);
    if (running.empty() || clock::now() >= until) return;
    std::vector<int> pidfds;
    for (const pid_t pid : running) {
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0) continue;  // already reaped
      (void)::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      pidfds.push_back(fd);
    }
    for (const int fd : pidfds) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
      pollfd ended{.fd = fd, .events = POLLIN, .revents = 0};
      while (left > 0 && ::poll(&ended, 1, static_cast<int>(left)) < 0 && errno == EINTR) {}
      ::close(fd);
    }
  }
}

}  // namespace vexa
