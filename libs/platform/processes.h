#pragma once
// Processes: snapshots (CreateToolhelp32Snapshot), open by id with access rights (OpenProcess),
// image paths as Windows paths, creation times, exit codes, memory counters, starting programs
// with arguments, working folder, environment and piped standard streams, waits with a deadline,
// termination. An open process keeps its identity: once it has ended, every call fails (87 for
// a process that is gone) rather than reaching a later process that got the same id. As on
// Windows, a process that has ended while its starter still holds its handle can still be opened
// for querying: its image, creation time and exit code stay readable until that handle closes.
// Processes and handles are thread-safe; the std stream ends of a child belong to one actor.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "libs/platform/file_system.h"
#include "libs/platform/named_pipe.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"
#include "libs/platform/win_time.h"

namespace vexa::platform {

// Access rights of OpenProcess.
namespace process_access {
inline constexpr std::uint32_t kTerminate = 0x0001;
inline constexpr std::uint32_t kVmRead = 0x0010;
inline constexpr std::uint32_t kSetInformation = 0x0200;
inline constexpr std::uint32_t kQueryInformation = 0x0400;
inline constexpr std::uint32_t kQueryLimitedInformation = 0x1000;
inline constexpr std::uint32_t kSynchronize = 0x00100000;
}  // namespace process_access

inline constexpr std::uint32_t kStillActive = 259;

// What a process has used so far, as GetProcessTimes and GetProcessMemoryInfo report it.
struct ProcessUsage {
  std::uint64_t kernel_time = 0;  // 100-ns units
  std::uint64_t user_time = 0;    // 100-ns units
  std::uint64_t working_set_bytes = 0;
};

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::string exe_file;  // the image's file name, "cs2.exe" (full length, never truncated)
  // The process's identity as the snapshot itself read it, where a facility's snapshot carries it:
  // the image path and creation time that ProcessHandle would report for this process. A Toolhelp
  // snapshot carries neither (callers open the process); the host's walk of /proc reads both, so
  // that an inventory need not open and read every process a second time. Both or neither.
  std::optional<WinPath> image_path;
  std::optional<FileTime> creation_time;
  // CPU time and working set as the snapshot read them, where a facility's snapshot carries them
  // (a system process information snapshot does; a Toolhelp one does not: callers open the
  // process). The host's walk reads them from the same /proc read as the rest of the entry; its
  // working set is the kernel's running count there, which may lag an open's exact figure by the
  // per-CPU batches the kernel has not folded in yet.
  std::optional<ProcessUsage> usage;
};

struct MemoryCounters {
  std::uint64_t working_set_bytes = 0;
  std::uint64_t peak_working_set_bytes = 0;
  std::uint64_t private_bytes = 0;  // PagefileUsage: memory only this process holds
};

class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  [[nodiscard]] virtual std::uint32_t pid() const = 0;
  // QueryFullProcessImageName: "C:\Games\cs2.exe", or "Z:\usr\bin\x" outside the drives.
  [[nodiscard]] virtual WinResult<WinPath> image_path() const = 0;
  [[nodiscard]] virtual WinResult<FileTime> creation_time() const = 0;
  // GetExitCodeProcess: kStillActive while it runs. The code is known for processes this
  // program started; any other ended process reads 0.
  [[nodiscard]] virtual WinResult<std::uint32_t> exit_code() = 0;
  [[nodiscard]] virtual WinResult<MemoryCounters> memory() const = 0;
  // OpenProcessToken + GetTokenInformation(TokenUser): the SID of the account the process runs
  // as, "S-1-5-21-...". Needs the handle's query right; 5 when the token may not be read.
  [[nodiscard]] virtual WinResult<std::string> owner_sid() const = 0;
  [[nodiscard]] virtual WinResult<void> terminate(std::uint32_t exit_code) = 0;
  // true when the process has ended, false when the deadline passed first (258 on Windows).
  [[nodiscard]] virtual WinResult<bool> wait(std::chrono::milliseconds timeout) = 0;
  // Completes once the process has ended, waiting on the process itself (a waitable handle on
  // Windows, a process descriptor here) so that the waiter is not woken before; a handle that
  // cannot be waited on that way is asked every `poll` instead. Cancelled with its task.
  [[nodiscard]] virtual asio::awaitable<WinResult<void>> ended(std::chrono::milliseconds poll);
};

struct SpawnOptions {
  WinPath image;
  std::vector<std::string> arguments;  // not counting the program itself
  std::optional<WinPath> working_folder;
  // The whole environment of the child; nullopt inherits this process's.
  std::optional<std::vector<std::pair<std::string, std::string>>> environment;
  bool pipe_stdin = false;
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  // Standard output and error to the NUL device (instead of inherited; piping wins).
  bool discard_output = false;
  // CreateProcess flags: CREATE_BREAKAWAY_FROM_JOB (0x01000000) starts the child outside the
  // caller's job, so that it outlives the caller; CREATE_NO_WINDOW (0x08000000).
  std::uint32_t creation_flags = 0;
  // Runs the child in a new pseudo console of this size (columns, rows): its standard streams are
  // the console, std_in() writes the console's input and std_out() reads what the console shows,
  // control sequences included, until the console is closed (0 at its end); the pipe flags are
  // ignored. Closing the console ends the programs attached to it.
  struct ConsoleSize {
    std::uint16_t columns = 80;
    std::uint16_t rows = 25;
  };
  std::optional<ConsoleSize> pseudo_console;
};

class ChildProcess : public virtual ProcessHandle {
 public:
  // The parent's ends of the piped streams (null when not piped): write to stdin, read the
  // others until they read 0.
  [[nodiscard]] virtual PipeStream* std_in() = 0;
  [[nodiscard]] virtual PipeStream* std_out() = 0;
  [[nodiscard]] virtual PipeStream* std_err() = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  [[nodiscard]] virtual WinResult<std::vector<ProcessEntry>> snapshot() = 0;
  // 87 when no such process exists, 5 when the caller may not open it with `access`.
  [[nodiscard]] virtual WinResult<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) = 0;
  // 2 when the image does not exist, 5 when it cannot be run, 267 for a missing working folder.
  [[nodiscard]] virtual WinResult<std::unique_ptr<ChildProcess>> spawn(const asio::any_io_executor& executor,
                                                                       const SpawnOptions& options) = 0;
  [[nodiscard]] virtual WinResult<WinPath> current_executable() = 0;
  [[nodiscard]] virtual std::uint32_t current_process_id() = 0;
  // ProcessIdToSessionId: the Windows session the process runs in; 87 when no such process exists.
  // Facilities that do not model sessions answer 120.
  [[nodiscard]] virtual WinResult<std::uint32_t> session_id(std::uint32_t pid) {
    (void)pid;
    return std::unexpected(WinError{win::kCallNotImplemented});
  }
};

}  // namespace vexa::platform
