#pragma once
// The Linux process primitives under the host's process and service facilities: /proc/<pid>/stat
// fields, start times that tell a process from a later one with the same id, and one spawn
// (posix_spawn plus a pidfd, so later calls cannot reach a process that reused the id).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/host/unique_fd.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_time.h"

namespace vexa::platform::host {

// Fields of /proc/<pid>/stat after the parenthesised command name (which may hold blanks and
// parentheses): [0] state, [1] parent pid, ... [19] start time in clock ticks since boot.
[[nodiscard]] std::optional<std::vector<std::string>> proc_stat_fields(std::uint32_t pid);
// The program the process `pid` runs (/proc/<pid>/exe, without the " (deleted)" of a replaced file);
// nothing when the link cannot be read (ended, a kernel thread, another account's).
[[nodiscard]] std::optional<std::filesystem::path> exe_path(std::uint32_t pid);
// Whether the fields `proc_stat_fields` read are a kernel thread's (PF_KTHREAD in its flags).
[[nodiscard]] bool is_kernel_thread(const std::vector<std::string>& fields);
// Whether they are of a child that has not run a program of its own yet (PF_FORKNOEXEC: between
// its fork and its exec), whose image and environment are still its parent's. Windows has no such
// process: it is looked at once it runs its program.
[[nodiscard]] bool runs_no_program_yet(const std::vector<std::string>& fields);

// Whether every thread of the process `pid` has exited (it may still wait, a zombie, to be reaped).
// A leader that is a zombie while other threads of its group still run has not ended.
[[nodiscard]] bool thread_group_ended(pid_t pid);
// The process's start time in clock ticks since boot; 0 when it is gone or has ended (its whole
// thread group: a zombie leader whose other threads still run is counted as running).
[[nodiscard]] std::int64_t process_start_ticks(pid_t pid);
// "btime" of <proc_root>/stat: when the machine booted, in seconds since 1970; nullopt when absent.
[[nodiscard]] std::optional<std::int64_t> read_boot_time(const std::filesystem::path& proc_root);
// The boot time of this machine (read_boot_time of /proc, 0 when absent). Read once per program:
// the kernel derives it from the wall clock, so a clock step would otherwise move every creation
// time below and a process would no longer match its own identity.
[[nodiscard]] std::uint64_t boot_time_seconds();
// The creation time of a process that started `start_ticks` clock ticks after boot.
[[nodiscard]] FileTime creation_time_from_start_ticks(std::uint64_t start_ticks);

// True while `pid` is the same live process that started at `start_ticks` (0: any process with
// that id): live while any thread of it has not exited.
[[nodiscard]] bool process_alive(pid_t pid, std::int64_t start_ticks);

[[nodiscard]] int pidfd_open(pid_t pid);

struct HostSpawn {
  std::filesystem::path program;
  std::vector<std::string> arguments;                   // not counting the program itself
  std::optional<std::vector<std::string>> environment;  // "KEY=value"; nullopt inherits this process's
  std::optional<std::filesystem::path> working_folder;
  int std_fds[3] = {-1, -1, -1};  // descriptors that become the child's 0, 1, 2; -1 inherits
  // A session of its own (no terminal, no caller's process group), with the signal mask cleared
  // and every signal at its default action.
  bool new_session = false;
  // A terminal (a pseudo terminal's device) that becomes the child's 0, 1 and 2 and the controlling
  // terminal of a session of its own (as new_session), so that the session ends when the terminal
  // hangs up.
  std::optional<std::filesystem::path> terminal;
};

struct SpawnedProcess {
  pid_t pid = 0;
  UniqueFd pidfd;
};

// 2 when the program does not exist, 193 when it is not an executable, else the errno's number.
[[nodiscard]] WinResult<SpawnedProcess> spawn_host_process(const HostSpawn& spawn);

}  // namespace vexa::platform::host
