#include "libs/platform/host/linux_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/unique_fd.h"

extern char** environ;

namespace vexa::platform::host {

std::optional<std::vector<std::string>> proc_stat_fields(std::uint32_t pid) {
  // Read with plain system calls: the process monitor reads every process's line each inventory
  // pass, and a stream per read cost more than the read itself.
  char path[32];
  const auto formatted = fmt::format_to_n(path, sizeof path - 1, "/proc/{}/stat", pid);
  *formatted.out = '\0';
  const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  char buffer[4096];
  std::size_t size = 0;
  while (size < sizeof buffer) {
    const ssize_t got = ::read(file.get(), buffer + size, sizeof buffer - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
    // The kernel hands the whole line to one read: a line that arrived complete needs no second
    // read to see the end of the file.
    if (buffer[size - 1] == '\n') break;
  }
  std::string_view text(buffer, size);
  text = text.substr(0, text.find('\n'));
  if (text.empty()) return std::nullopt;
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string> fields;
  fields.reserve(52);
  std::string_view rest = text.substr(close + 1);
  // Blanks as isspace() knows them (the kernel writes single spaces); tested by hand rather than
  // with find_first_of, which searches the set once per character of the line.
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && blank(rest[at])) ++at;
    if (at == rest.size()) break;
    const std::size_t start = at;
    while (at < rest.size() && !blank(rest[at])) ++at;
    fields.emplace_back(rest.substr(start, at - start));
  }
  if (fields.size() < 20) return std::nullopt;
  return fields;
}

namespace {
// Whether the process flags among `proc_stat_fields`' fields ([6]) have `flag` set.
bool has_process_flag(const std::vector<std::string>& fields, unsigned long flag) {
  return fields.size() > 6 && (std::strtoul(fields[6].c_str(), nullptr, 10) & flag) != 0;
}
}  // namespace

std::optional<std::filesystem::path> exe_path(std::uint32_t pid) {
  // One readlink into a buffer of the longest path: a snapshot reads every process's link and the
  // process-event feed every new one's, and std::filesystem::read_symlink first stats the link to
  // size its buffer.
  char link[32];
  *fmt::format_to_n(link, sizeof link - 1, "/proc/{}/exe", pid).out = '\0';
  char target[PATH_MAX];
  const ssize_t size = ::readlink(link, target, sizeof target);
  if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) return std::nullopt;
  std::string_view text(target, static_cast<std::size_t>(size));
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.remove_suffix(kDeleted.size());
  return std::filesystem::path(text);
}

bool is_kernel_thread(const std::vector<std::string>& fields) {
  return has_process_flag(fields, 0x00200000);  // PF_KTHREAD
}

bool runs_no_program_yet(const std::vector<std::string>& fields) {
  return has_process_flag(fields, 0x00000040);  // PF_FORKNOEXEC
}

bool thread_group_ended(pid_t pid) {
  const UniqueFd pidfd(pidfd_open(pid));
  if (!pidfd.valid()) {
    if (errno == ESRCH) return true;
    // No pidfd to be had (out of descriptors): the leader's own entry is all that is left of an
    // ended group under /proc/<pid>/task.
    std::error_code ec;
    std::size_t threads = 0;
    for (std::filesystem::directory_iterator it(fmt::format("/proc/{}/task", pid), ec), end; !ec && it != end;
         it.increment(ec))
      ++threads;
    return threads <= 1;
  }
  // A process's pidfd becomes readable once its whole thread group has exited.
  pollfd ready{pidfd.get(), POLLIN, 0};
  int n = 0;
  while ((n = ::poll(&ready, 1, 0)) < 0 && errno == EINTR) {}
  return n != 0;
}

std::int64_t process_start_ticks(pid_t pid) {
  if (pid <= 0) return 0;
  auto fields = proc_stat_fields(static_cast<std::uint32_t>(pid));
  if (!fields || (*fields)[0] == "X") return 0;
  // A killed process's leader turns zombie while its other threads are still ending, and until the
  // last of them has gone the process still holds its files and locks (a pipe's instance lock):
  // it has ended only once its whole thread group has.
  if ((*fields)[0] == "Z" && thread_group_ended(pid)) return 0;
  const std::string& text = (*fields)[19];
  std::int64_t ticks = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ticks);
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return ticks;
}

std::optional<std::int64_t> read_boot_time(const std::filesystem::path& proc_root) {
  std::ifstream in(proc_root / "stat");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("btime ")) continue;
    const std::string_view text = std::string_view(line).substr(6);
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec == std::errc()) return seconds;
  }
  return std::nullopt;
}

std::uint64_t boot_time_seconds() {
  static const auto seconds = static_cast<std::uint64_t>(read_boot_time("/proc").value_or(0));
  return seconds;
}

FileTime creation_time_from_start_ticks(std::uint64_t start_ticks) {
  const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  const auto seconds = static_cast<std::int64_t>(boot_time_seconds() + start_ticks / hz);
  const auto nanos = static_cast<std::int64_t>((start_ticks % hz) * 1'000'000'000 / hz);
  return filetime_from_unix(seconds, nanos);
}

bool process_alive(pid_t pid, std::int64_t start_ticks) {
  if (pid <= 0) return false;
  const auto ticks = process_start_ticks(pid);
  return ticks != 0 && (start_ticks == 0 || ticks == start_ticks);
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

WinResult<SpawnedProcess> spawn_host_process(const HostSpawn& spawn) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spawn.terminal) {
    // Opened after the new session begins, the terminal becomes the session's controlling one.
    posix_spawn_file_actions_addopen(&actions, 0, spawn.terminal->c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
  }
  for (int i = 0; i < 3; ++i)
    if (spawn.std_fds[i] >= 0) posix_spawn_file_actions_adddup2(&actions, spawn.std_fds[i], i);
  if (spawn.working_folder) posix_spawn_file_actions_addchdir_np(&actions, spawn.working_folder->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (spawn.new_session || spawn.terminal) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const std::string program = spawn.program.string();
  std::vector<std::string> arg_texts{program};
  arg_texts.insert(arg_texts.end(), spawn.arguments.begin(), spawn.arguments.end());
  std::vector<char*> argv;
  for (auto& text : arg_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (spawn.environment) {
    env_texts = *spawn.environment;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
  }

  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), spawn.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    if (error == ENOENT) return std::unexpected(WinError{win::kFileNotFound});
    if (error == ENOEXEC) return std::unexpected(WinError{win::kBadExeFormat});
    return std::unexpected(win_error_from_errno(error));
  }
  // Our own child cannot be reaped before this point, so the pidfd names exactly this process.
  return SpawnedProcess{pid, UniqueFd(pidfd_open(pid))};
}

}  // namespace vexa::platform::host
