#include "libs/platform/host/host_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/exit_codes.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/spawn_records.h"
#include "libs/platform/host/token_table.h"
#include "libs/platform/host/unique_fd.h"

extern char** environ;

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kAllAccess = 0x001FFFFF;  // PROCESS_ALL_ACCESS

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

std::uint64_t status_kib(std::string_view status, std::string_view key) {
  const auto pos = status.find(key);
  if (pos == std::string_view::npos) return 0;
  std::istringstream in(std::string(status.substr(pos + key.size(), 32)));
  std::uint64_t value = 0;
  in >> value;
  return value * 1024;
}

// One end of a child's standard stream.
// A pseudo terminal's side reads EIO once nothing has it open any more: that is its end.
class DescriptorStream final : public PipeStream {
 public:
  DescriptorStream(const asio::any_io_executor& executor, UniqueFd fd, bool terminal = false)
      : stream_(executor, fd.release()), terminal_(terminal) {}
  asio::awaitable<WinResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    std::error_code ec;
    const std::size_t n = co_await stream_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (terminal_ && ec.value() == EIO) co_return std::size_t{0};
    if (ec == asio::error::operation_aborted) co_return fail(win::kOperationAborted);
    if (ec) co_return std::unexpected(win_error_from_errno(ec.value()));
    co_return n;
  }
  asio::awaitable<WinResult<void>> write_all(std::span<const std::uint8_t> bytes) override {
    std::error_code ec;
    co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return fail(win::kOperationAborted);
    if (ec == asio::error::broken_pipe) co_return fail(win::kNoData);
    if (ec) co_return std::unexpected(win_error_from_errno(ec.value()));
    co_return WinResult<void>{};
  }
  void cancel() override {
    std::error_code ec;
    stream_.cancel(ec);
  }
  void close() override {
    std::error_code ec;
    stream_.close(ec);
  }

 private:
  asio::posix::stream_descriptor stream_;
  bool terminal_ = false;
};

// A pseudo terminal of the given size: the parent's side, and the path of the child's side.
struct PseudoTerminal {
  UniqueFd parent;
  std::filesystem::path child_path;
};

WinResult<PseudoTerminal> open_pseudo_terminal(const SpawnOptions::ConsoleSize& size) {
  UniqueFd parent(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!parent.valid()) return std::unexpected(win_error_from_errno(errno));
  if (::grantpt(parent.get()) != 0 || ::unlockpt(parent.get()) != 0)
    return std::unexpected(win_error_from_errno(errno));
  char name[128] = {};
  if (::ptsname_r(parent.get(), name, sizeof name) != 0) return std::unexpected(win_error_from_errno(errno));
  struct winsize ws {};
  ws.ws_col = size.columns;
  ws.ws_row = size.rows;
  if (::ioctl(parent.get(), TIOCSWINSZ, &ws) != 0) return std::unexpected(win_error_from_errno(errno));
  return PseudoTerminal{std::move(parent), name};
}

class HostProcess : public virtual ProcessHandle {
 public:
  // `access` holds the rights the handle was opened with; a child's handle has them all.
  HostProcess(std::uint32_t pid, UniqueFd pidfd, std::filesystem::path root, const DriveTable& drives,
              FaultTable faults, bool child, std::uint32_t access = kAllAccess)
      : pid_(pid),
        pidfd_(std::move(pidfd)),
        root_(std::move(root)),
        drives_(drives),
        faults_(std::move(faults)),
        child_(child),
        access_(access) {}
  ~HostProcess() override {
    // A child that has ended is reaped here; one still running is left to run. One reaped earlier
    // through this handle stops being queryable by others now.
    if (child_ && reaped_) record_handle_closed(root_, pid_);
    if (child_ && !reaped_) {
      siginfo_t info{};
      // A code the child left in the root goes with it.
      if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) {
        record_reaped(root_, pid_);
        if (info.si_code == CLD_EXITED) (void)take_exit_code(root_, pid_, info.si_status);
      }
    }
  }

  std::uint32_t pid() const override { return pid_; }

  WinResult<WinPath> image_path() const override {
    auto path = exe_path(pid_);
    if (!path) {
      // Its image is gone from /proc, but the process still exists until its starter reaps it: the
      // record its spawn left, else what the process-event feed read while it ran. Either must be
      // of this process, not of an earlier one with the same id.
      if (auto ticks = unreaped_start_ticks()) {
        if (auto spawned = find_spawn(root_, pid_, monotonic_ns()); spawned && spawned->start_ticks == *ticks)
          return WinPath(spawned->image);
        if (auto seen = seen_start_image(pid_, *ticks)) return WinPath(*seen);
      }
    }
    if (!path) return fail(alive() ? win::kAccessDenied : win::kInvalidParameter);
    if (!alive()) return fail(win::kInvalidParameter);
    return drives_.to_windows(*path);
  }

  WinResult<FileTime> creation_time() const override {
    auto fields = proc_stat_fields(pid_);
    if (!fields || !alive()) return fail(win::kInvalidParameter);
    return creation_time_from_start_ticks(std::stoull((*fields)[19]));
  }

  WinResult<std::uint32_t> exit_code() override {
    if (reaped_) return exit_code_;
    if (!child_) return alive() && !ended_unreaped() ? kStillActive : 0;
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0)
      return std::unexpected(win_error_from_errno(errno));
    if (info.si_pid == 0) return kStillActive;
    reaped_ = true;
    // A signal ends a process the way TerminateProcess does; its code is what terminate() asked
    // for, otherwise 1.
    if (info.si_code == CLD_EXITED) {
      exit_code_ = take_exit_code(root_, pid_, info.si_status).value_or(static_cast<std::uint32_t>(info.si_status));
    } else {
      exit_code_ = terminate_code_.value_or(1);
    }
    // This handle stays open, so others can still open the ended process until it closes.
    record_reaped(root_, pid_, exit_code_);
    return exit_code_;
  }

  WinResult<MemoryCounters> memory() const override {
    std::ifstream in(fmt::format("/proc/{}/status", pid_));
    std::stringstream text;
    text << in.rdbuf();
    if (!in || !alive()) return fail(win::kInvalidParameter);
    const std::string status = text.str();
    MemoryCounters out;
    out.working_set_bytes = status_kib(status, "VmRSS:");
    out.peak_working_set_bytes = status_kib(status, "VmHWM:");
    out.private_bytes = status_kib(status, "RssAnon:") + status_kib(status, "VmSwap:");
    return out;
  }

  WinResult<std::string> owner_sid() const override {
    if (auto fault = faults_.take("process", "owner")) return std::unexpected(*fault);
    constexpr std::uint32_t kQuery = process_access::kQueryInformation | process_access::kQueryLimitedInformation;
    if ((access_ & kQuery) == 0) return fail(win::kAccessDenied);
    auto uid = real_uid();
    if (!uid || !alive()) return fail(win::kInvalidParameter);
    return Accounts(root_).sid_for_uid(*uid);
  }

  WinResult<void> terminate(std::uint32_t code) override {
    if (auto fault = faults_.take("process", "terminate")) return std::unexpected(*fault);
    if ((access_ & process_access::kTerminate) == 0) return fail(win::kAccessDenied);
    terminate_code_ = code;
    if (pidfd_send_signal(pidfd_.get(), SIGKILL) != 0) {
      if (errno == ESRCH) return fail(win::kAccessDenied);  // TerminateProcess on an ended process
      return std::unexpected(win_error_from_errno(errno));
    }
    return {};
  }

  WinResult<bool> wait(std::chrono::milliseconds timeout) override {
    pollfd p{pidfd_.get(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(win_error_from_errno(errno));
      return n > 0;
    }
  }

  // The process descriptor turns readable when the process ends: one wake, at its end.
  asio::awaitable<WinResult<void>> ended(std::chrono::milliseconds) override {
    const int copy = ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) co_return std::unexpected(win_error_from_errno(errno));
    asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, copy);
    std::error_code error;
    co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(win_error_from_errno(error.value()));
    co_return WinResult<void>{};
  }

 protected:
  [[nodiscard]] bool alive() const { return pidfd_send_signal(pidfd_.get(), 0) == 0; }

  // Ended and not yet reaped by its parent: /proc still lists it, without its image.
  [[nodiscard]] bool ended_unreaped() const {
    auto fields = proc_stat_fields(pid_);
    return fields && !fields->empty() && (*fields)[0] == "Z";
  }

  // The start ticks of the process while it has ended and is not yet reaped.
  [[nodiscard]] std::optional<std::int64_t> unreaped_start_ticks() const {
    auto fields = proc_stat_fields(pid_);
    if (!fields || fields->size() < 20 || (*fields)[0] != "Z") return std::nullopt;
    try {
      return std::stoll((*fields)[19]);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The first field of "Uid:" in /proc/<pid>/status: the account the process runs as, also while
  // it acts with another effective uid.
  [[nodiscard]] std::optional<std::uint32_t> real_uid() const {
    std::ifstream in(fmt::format("/proc/{}/status", pid_));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("Uid:")) continue;
      std::istringstream fields(line.substr(4));
      std::uint32_t uid = 0;
      if (fields >> uid) return uid;
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::uint32_t pid_;
  UniqueFd pidfd_;
  std::filesystem::path root_;
  DriveTable drives_;
  FaultTable faults_;
  bool child_;
  std::uint32_t access_;
  bool reaped_ = false;
  std::uint32_t exit_code_ = 0;
  std::optional<std::uint32_t> terminate_code_;
};

// An ended process reaped by its starter, which still holds its handle: Windows keeps such a
// process queryable (image, creation time, exit code) until the last handle closes.
class HeldEndedProcess final : public ProcessHandle {
 public:
  HeldEndedProcess(std::uint32_t pid, SpawnRecord record, std::filesystem::path root)
      : pid_(pid), record_(std::move(record)), root_(std::move(root)) {}
  std::uint32_t pid() const override { return pid_; }
  WinResult<WinPath> image_path() const override { return WinPath(record_.image); }
  WinResult<FileTime> creation_time() const override {
    return creation_time_from_start_ticks(static_cast<std::uint64_t>(record_.start_ticks));
  }
  WinResult<std::uint32_t> exit_code() override { return record_.held_exit_code.value_or(0); }
  WinResult<MemoryCounters> memory() const override { return MemoryCounters{}; }
  WinResult<std::string> owner_sid() const override {
    // The process ran as its starter, the account that wrote the record.
    struct stat st {};
    if (::stat((root_ / "spawned" / std::to_string(pid_)).c_str(), &st) != 0) return fail(win::kInvalidParameter);
    return Accounts(root_).sid_for_uid(st.st_uid);
  }
  WinResult<void> terminate(std::uint32_t) override { return fail(win::kAccessDenied); }
  WinResult<bool> wait(std::chrono::milliseconds) override { return true; }

 private:
  std::uint32_t pid_;
  SpawnRecord record_;
  std::filesystem::path root_;
};

class HostChildProcess final : public HostProcess, public ChildProcess {
 public:
  HostChildProcess(std::uint32_t pid, UniqueFd pidfd, std::filesystem::path root, const DriveTable& drives,
                   FaultTable faults, std::unique_ptr<PipeStream> in, std::unique_ptr<PipeStream> out,
                   std::unique_ptr<PipeStream> err)
      : HostProcess(pid, std::move(pidfd), std::move(root), drives, std::move(faults), true),
        in_(std::move(in)),
        out_(std::move(out)),
        err_(std::move(err)) {}
  PipeStream* std_in() override { return in_.get(); }
  PipeStream* std_out() override { return out_.get(); }
  PipeStream* std_err() override { return err_.get(); }

 private:
  std::unique_ptr<PipeStream> in_;
  std::unique_ptr<PipeStream> out_;
  std::unique_ptr<PipeStream> err_;
};

}  // namespace

namespace {

// The CPU times ([11] user, [12] kernel, in clock ticks) and resident set ([21], in pages) of the
// fields after the command name of /proc/<pid>/stat.
std::optional<ProcessUsage> stat_usage(const std::vector<std::string>& fields) {
  if (fields.size() < 22) return std::nullopt;
  auto number = [&](std::size_t at) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const std::string& text = fields[at];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  const auto user = number(11);
  const auto kernel = number(12);
  const auto pages = number(21);
  if (!user || !kernel || !pages) return std::nullopt;
  static const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  static const auto page_size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return ProcessUsage{.kernel_time = *kernel * 10'000'000 / hz,
                      .user_time = *user * 10'000'000 / hz,
                      .working_set_bytes = *pages * page_size};
}

}  // namespace

HostProcesses::HostProcesses(std::filesystem::path root) : root_(root), drives_(root), faults_(root), machine_(root) {}

WinResult<std::vector<ProcessEntry>> HostProcesses::snapshot() {
  if (auto fault = faults_.take("process", "snapshot")) return std::unexpected(*fault);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::unexpected(win_error_from_errno(errno));
  std::vector<ProcessEntry> entries;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    // Known (while the process-event feed vouches for it) to be another machine's or a kernel
    // thread: most processes of a busy computer, passed over without reading them.
    if (machine_.kept_as_foreign(static_cast<std::uint32_t>(pid))) continue;
    const std::uint64_t ends_before = ProcessMachine::ends_seen();
    auto fields = proc_stat_fields(static_cast<std::uint32_t>(pid));
    if (!fields) continue;
    // An ended process waiting to be reaped: a snapshot lists running processes only.
    if ((*fields)[0] == "Z" || (*fields)[0] == "X") continue;
    std::int64_t ticks = 0;
    const std::string& start = (*fields)[19];
    if (std::from_chars(start.data(), start.data() + start.size(), ticks).ec != std::errc{}) continue;
    // A kernel thread is no process of a program (it has neither image nor command line): left out
    // before its links are read, which would only find that out.
    if (is_kernel_thread(*fields)) {
      ProcessMachine::keep_kernel_thread(static_cast<std::uint32_t>(pid), ticks, ends_before);
      continue;
    }
    // A child that has not run its program yet would be listed (and its machine judged, once for
    // its life) by its parent's image and environment: it is listed once it runs its own.
    if (runs_no_program_yet(*fields)) continue;
    // A process of another machine (another root, or none) is not listed here.
    if (machine_.owns(static_cast<std::uint32_t>(pid), ticks) == false) continue;
    ProcessEntry out;
    out.pid = static_cast<std::uint32_t>(pid);
    out.parent_pid = static_cast<std::uint32_t>(std::stoul((*fields)[1]));
    // What get_process_times and memory() of an opened handle read, from the same fields.
    out.usage = stat_usage(*fields);
    if (auto exe = exe_path(out.pid)) {
      out.exe_file = exe->filename().string();
      // What image_path() and creation_time() of an opened handle read: the same link, the same
      // start time.
      out.image_path = drives_.to_windows(*exe);
      out.creation_time = creation_time_from_start_ticks(static_cast<std::uint64_t>(ticks));
    } else {
      // Not readable (kernel threads have no image): the program name the process started with.
      std::ifstream cmdline(fmt::format("/proc/{}/cmdline", pid));
      std::string argv0;
      std::getline(cmdline, argv0, '\0');
      if (argv0.empty()) continue;
      out.exe_file = std::filesystem::path(argv0).filename().string();
    }
    entries.push_back(std::move(out));
  }
  ::closedir(proc);
  return entries;
}

WinResult<std::unique_ptr<ProcessHandle>> HostProcesses::open(std::uint32_t pid, std::uint32_t access) {
  if (auto fault = faults_.take("process", "open")) return std::unexpected(*fault);
  if (pid == 0) return fail(win::kInvalidParameter);
  UniqueFd pidfd(pidfd_open(static_cast<pid_t>(pid)));
  if (!pidfd.valid() && errno != ESRCH) return fail(win::kAccessDenied);
  if (!pidfd.valid()) {
    // Only querying an ended process is possible, as on Windows.
    constexpr std::uint32_t kQuery =
        process_access::kQueryInformation | process_access::kQueryLimitedInformation | process_access::kSynchronize;
    if ((access & ~kQuery) == 0)
      if (auto held = find_held_ended(root_, pid)) return std::make_unique<HeldEndedProcess>(pid, *held, root_);
    return fail(win::kInvalidParameter);
  }
  // Rights beyond querying need the same account, or root.
  constexpr std::uint32_t kQueryOnly = process_access::kQueryLimitedInformation | process_access::kSynchronize;
  if ((access & ~kQueryOnly) != 0 && ::geteuid() != 0) {
    struct stat st {};
    if (::stat(fmt::format("/proc/{}", pid).c_str(), &st) != 0) return fail(win::kInvalidParameter);
    if (st.st_uid != ::geteuid()) return fail(win::kAccessDenied);
  }
  return std::make_unique<HostProcess>(pid, std::move(pidfd), root_, drives_, faults_, false, access);
}

WinResult<std::unique_ptr<ChildProcess>> HostProcesses::spawn(const asio::any_io_executor& executor,
                                                              const SpawnOptions& options) {
  if (auto fault = faults_.take("process", "spawn")) return std::unexpected(*fault);
  auto image = drives_.to_host(options.image);
  if (!image) return std::unexpected(image.error());
  std::optional<std::filesystem::path> folder;
  if (options.working_folder) {
    auto host = drives_.to_host(*options.working_folder);
    struct stat st {};
    if (!host || ::stat(host->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(win::kDirectory);
    folder = host->path;
  }
  struct Pipe {
    UniqueFd parent;
    UniqueFd child;
  };
  auto make_pipe = [](bool parent_reads) -> std::optional<Pipe> {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return parent_reads ? Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])} : Pipe{UniqueFd(fds[1]), UniqueFd(fds[0])};
  };
  std::optional<Pipe> pipes[3];
  std::optional<PseudoTerminal> console;
  UniqueFd console_input;
  if (options.pseudo_console) {
    auto opened = open_pseudo_terminal(*options.pseudo_console);
    if (!opened) return std::unexpected(opened.error());
    console = std::move(*opened);
    console_input = UniqueFd(::fcntl(console->parent.get(), F_DUPFD_CLOEXEC, 0));
    if (!console_input.valid()) return std::unexpected(win_error_from_errno(errno));
  }
  const bool wanted[3] = {options.pipe_stdin && !console, options.pipe_stdout && !console,
                          options.pipe_stderr && !console};
  for (int i = 0; i < 3; ++i)
    if (wanted[i] && !(pipes[i] = make_pipe(i != 0))) return std::unexpected(win_error_from_errno(errno));

  // Leaving the job is leaving the caller's session here: no terminal, no process group, so the
  // child lives on when the caller (or its whole group) is killed.
  constexpr std::uint32_t kBreakawayFromJob = 0x01000000;
  HostSpawn spawn{image->path, options.arguments, std::nullopt,
                  folder,      {-1, -1, -1},      (options.creation_flags & kBreakawayFromJob) != 0};
  UniqueFd null_device;
  if (options.discard_output) {
    null_device = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_device.get() < 0) return std::unexpected(win_error_from_errno(errno));
    for (int i = 1; i < 3; ++i) spawn.std_fds[i] = null_device.get();
  }
  // The child runs on this machine: its environment names this root unless the caller named one.
  const std::string root_entry = std::string(kHostRootEnv) + "=" + root_.string();
  if (options.environment) {
    spawn.environment.emplace();
    bool named = false;
    for (const auto& [key, value] : *options.environment) {
      named = named || key == kHostRootEnv;
      spawn.environment->push_back(key + "=" + value);
    }
    if (!named) spawn.environment->push_back(root_entry);
  } else if (const char* own = std::getenv(kHostRootEnv); own == nullptr || root_.string() != own) {
    spawn.environment.emplace();
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with(std::string(kHostRootEnv) + "=")) spawn.environment->push_back(*e);
    spawn.environment->push_back(root_entry);
  }
  for (int i = 0; i < 3; ++i)
    if (pipes[i]) spawn.std_fds[i] = pipes[i]->child.get();
  if (console) {
    spawn.terminal = console->child_path;
    for (int& fd : spawn.std_fds) fd = -1;
  }
  const std::uint64_t spawned_ns = monotonic_ns();
  auto spawned = spawn_host_process(spawn);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = spawned->pid;
  // The child cannot be reaped before its handle exists, so its /proc entry is still there.
  if (auto fields = proc_stat_fields(static_cast<std::uint32_t>(pid)); fields && fields->size() >= 20) {
    std::error_code ec;
    auto real = std::filesystem::canonical(image->path, ec);
    try {
      record_spawn(root_, static_cast<std::uint32_t>(pid),
                   {spawned_ns, std::stoll((*fields)[19]), static_cast<std::uint32_t>(::getpid()),
                    drives_.to_windows(ec ? image->path : real).text(), std::nullopt});
    } catch (const std::exception&) {}
  }
  UniqueFd pidfd = std::move(spawned->pidfd);
  std::unique_ptr<PipeStream> streams[3];
  for (int i = 0; i < 3; ++i) {
    if (!pipes[i]) continue;
    pipes[i]->child = UniqueFd();
    streams[i] = std::make_unique<DescriptorStream>(executor, std::move(pipes[i]->parent));
  }
  if (console) {
    streams[0] = std::make_unique<DescriptorStream>(executor, std::move(console_input), true);
    streams[1] = std::make_unique<DescriptorStream>(executor, std::move(console->parent), true);
  }
  return std::make_unique<HostChildProcess>(static_cast<std::uint32_t>(pid), std::move(pidfd), root_, drives_, faults_,
                                            std::move(streams[0]), std::move(streams[1]), std::move(streams[2]));
}

WinResult<WinPath> HostProcesses::current_executable() {
  auto path = exe_path(static_cast<std::uint32_t>(::getpid()));
  if (!path) return fail(win::kAccessDenied);
  return drives_.to_windows(*path);
}

std::uint32_t HostProcesses::current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::unique_ptr<Processes> make_processes(const std::filesystem::path& root) {
  return std::make_unique<HostProcesses>(root);
}

WinResult<std::uint32_t> HostProcesses::session_id(std::uint32_t pid) {
  struct stat st {};
  if (::stat(fmt::format("/proc/{}", pid).c_str(), &st) != 0) return std::unexpected(WinError{win::kInvalidParameter});
  const Accounts accounts(root_);
  const TokenTable table(root_);
  std::uint32_t session = st.st_uid == accounts.local_system_uid() ? 0 : 1;
  for (const auto& record : {table.find_uid(st.st_uid), table.find_pid(pid)})
    if (record && record->session_id) session = *record->session_id;
  return session;
}

}  // namespace vexa::platform::host
