/*
 * Carries out a due restart or shutdown of the machine kept under one host root.
 * carry_out_when_due polls the pending record and takes it once its time has come, then hands a
 * MachineRestart to restart_machine. That ends services before programs and, for a restart, writes
 * the new boot time before it starts services and then Run entries. The steps share the root, the
 * log file and one open service control manager. A step that fails for one service or program is
 * skipped or logged, and the sequence goes on.
 */
#include "libs/platform/host/machine_restart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/core.h>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/duration_overrides.h"
#include "libs/platform/host/host_system_info.h"
#include "libs/platform/host/install.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/registry.h"
#include "libs/platform/service_control.h"

namespace vexa::platform::host {
namespace {

// Relative to a hive: start_run_entries opens the same path under the machine's and the user's.
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The file is opened in append mode for each line, so earlier restarts stay in it. A folder or
// file that cannot be created loses the line without stopping the restart.
void log_line(const std::filesystem::path& root, const std::string& line) {
  std::error_code ec;
  std::filesystem::create_directories(restart_log_file(root).parent_path(), ec);
  std::ofstream out(restart_log_file(root), std::ios::app);
  out << "restart: " << line << '\n';
}

// Resolves symlinks so that two spellings of one folder compare equal as text. When resolving
// fails, the path is only normalised as written.
std::string same_path(const std::filesystem::path& p) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(p, ec);
  return (ec ? p : canonical).lexically_normal().string();
}

// The slash check keeps siblings out: with folder "/srv/root", "/srv/root/a" lies in it, while
// "/srv/root2/a" and "/srv/root" itself do not. The size test comes first because it makes the
// index valid.
bool lies_in(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The VEXA_HOST_ROOT a process runs on, "" when it has none or cannot be read.
std::string root_of(const std::filesystem::path& proc) {
  // Entries in environ are separated by NUL bytes, not newlines. The kernel shows the environment
  // the process was started with, so a variable it set later is not seen. An unreadable file
  // yields no entries and so "".
  std::ifstream in(proc / "environ", std::ios::binary);
  constexpr std::string_view kName = "VEXA_HOST_ROOT=";
  for (std::string entry; std::getline(in, entry, '\0');)
    if (entry.starts_with(kName)) return entry.substr(kName.size());
  return {};
}

// The programs a restart ends: the product's programs and the programs under the root, running on it.
std::vector<pid_t> programs_of_machine(const std::filesystem::path& root) {
  const std::string root_text = same_path(root);
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    // Only the all-digit names in /proc are processes, which also makes the stoi below valid.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = std::stoi(name);
    // The process carrying out the restart may itself match the tests below, and must survive to
    // bring the machine up again.
    if (pid == ::getpid()) continue;
    std::error_code link_ec;
    const auto image = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
    // The link cannot be read for kernel threads, for processes that have just exited, or without
    // permission; these are left alone.
    if (link_ec) continue;
    const std::string process_root = root_of(entry.path());
    // The root must match for product programs too, so a copy serving another root keeps running.
    // A process without the variable is not ended even if its image lies in this root.
    if (process_root.empty() || same_path(process_root) != root_text) continue;
    const auto file = image.filename().string();
    const bool product =
        std::find(std::begin(kProductPrograms), std::end(kProductPrograms), file) != std::end(kProductPrograms);
    if (product || lies_in(same_path(image), root_text)) out.push_back(pid);
  }
  return out;
}

// The services are told first, as Windows tells them.
void end_services(const MachineRestart& restart, HostServiceControlManager& scm) {
  // If the manager cannot be opened or the services cannot be listed, no service is told or killed
  // here.
  auto manager = scm.open_manager(svc::kScManagerConnect | svc::kScManagerEnumerateService);
  if (!manager) return;
  auto running = scm.enumerate_services_status(*manager, svc::kWin32, svc::kStateActive);
  if (!running) return;
  std::vector<std::string> told;
  for (const auto& entry : *running) {
    const auto accepted = entry.status.status.controls_accepted;
    // A service accepting both controls gets only the pre-shutdown one; 0 stands for accepting
    // neither.
    const std::uint32_t control = (accepted & svc::kAcceptPreshutdown) != 0 ? svc::kControlPreshutdown
                                  : (accepted & svc::kAcceptShutdown) != 0  ? svc::kControlShutdown
                                                                            : 0;
    if (control == 0) continue;
    auto sent = scm.send_system_control(entry.service_name, control, 0);
    log_line(restart.root, fmt::format("{} {}{}", control == svc::kControlPreshutdown ? "pre-shutdown" : "shutdown",
                                       entry.service_name, sent ? "" : fmt::format(" failed: {}", sent.error().code)));
    // Only services that took the control are waited for. One whose send failed does not hold up
    // the loop.
    if (sent) told.push_back(entry.service_name);
  }
  // The services told are waited for; what still runs then is ended, as Windows ends it.
  const auto until = std::chrono::steady_clock::now() + restart.service_limit;
  // Polls until no told service is active or the limit has passed, then kills whatever is still
  // active, including services that were never told. With nothing told, that happens on the first
  // pass. If listing fails, the loop ends without killing.
  for (;;) {
    auto left = scm.enumerate_services_status(*manager, svc::kWin32, svc::kStateActive);
    if (!left) break;
    const bool waiting = std::any_of(left->begin(), left->end(), [&](const EnumServiceStatusProcess& e) {
      return std::find(told.begin(), told.end(), e.service_name) != told.end();
    });
    if (!waiting || std::chrono::steady_clock::now() >= until) {
      for (const auto& entry : *left) {
        // kill with process id 0 would signal the caller's own process group.
        if (entry.status.process_id == 0) continue;
        log_line(restart.root, fmt::format("ending {}", entry.service_name));
        ::kill(static_cast<pid_t>(entry.status.process_id), SIGKILL);
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
}

// Then the session's programs end.
void end_programs(const MachineRestart& restart) {
  // Every program is signalled before any is waited for, so they shut down side by side. The pidfd
  // keeps naming the same process even if its number is reused during the wait.
  std::vector<std::pair<pid_t, UniqueFd>> ending;
  for (pid_t pid : programs_of_machine(restart.root)) {
    UniqueFd fd(pidfd_open(pid));
    // Typically the process has exited since the scan, so there is nothing left to end.
    if (!fd.valid()) continue;
    std::error_code ec;
    const auto image = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec).filename().string();
    log_line(restart.root, fmt::format("ending {} (pid {})", image, pid));
    ::syscall(SYS_pidfd_send_signal, fd.get(), SIGTERM, nullptr, 0);
    ending.emplace_back(pid, std::move(fd));
  }
  // One deadline serves all programs. With 5000 ms, if the first takes 3000 ms to exit, the second
  // is waited for at most 2000 ms more.
  const auto until = std::chrono::steady_clock::now() + restart.program_limit;
  for (auto& [pid, fd] : ending) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    // A pidfd becomes readable when its process exits, so a positive result means it is gone; a
    // timeout or error leads to SIGKILL. The clamp to 0 matters because poll takes a negative
    // timeout as "wait forever".
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) > 0) continue;
    ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
  }
}

// UTC with milliseconds, zero-padded: 45 ms after 07:08:09 ends in "07:08:09.045Z". Flooring to
// milliseconds first makes subseconds() a millisecond count.
std::string now_rfc3339() {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto days = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss time{now - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// At boot: the services that start with Windows.
void start_services(const MachineRestart& restart, HostServiceControlManager& scm) {
  auto manager = scm.open_manager(svc::kScManagerConnect | svc::kScManagerEnumerateService);
  if (!manager) return;
  // Lists stopped services too, since by now end_services has stopped or killed the running ones.
  auto all = scm.enumerate_services_status(*manager, svc::kWin32, svc::kStateAll);
  if (!all) return;
  for (const auto& entry : *all) {
    auto service = scm.open_service(*manager, entry.service_name, svc::kServiceStart | svc::kServiceQueryConfig);
    if (!service) continue;
    auto config = scm.query_service_config(*service);
    // A service whose configuration cannot be read is passed over like one without automatic
    // start. A failed start is logged and the next service is tried.
    if (!config || config->start_type != svc::kAutoStart) continue;
    auto started = scm.start_service(*service);
    log_line(restart.root, fmt::format("started {}{}", entry.service_name,
                                       started ? "" : fmt::format(" failed: {}", started.error().code)));
  }
}

// At boot: the Run entries, machine-wide first.
void start_run_entries(const MachineRestart& restart) {
  auto registry = HostRegistry::open(restart.root);
  if (!registry) return;
  // Maps the Windows paths in the entries to files under this root.
  const DriveTable drives(restart.root);
  for (const auto hive : {PredefinedKey::LocalMachine, PredefinedKey::CurrentUser}) {
    auto key = (*registry)->open_key(RegistryKey::predefined(hive), kRunKey, reg::kKeyRead);
    if (!key) continue;
    for (std::uint32_t i = 0;; ++i) {
      auto value = (*registry)->enum_value(*key, i);
      // Any error ends the enumeration of this hive, the normal one being that index i is past the
      // last value.
      if (!value) break;
      auto line = registry_value_as_text(value->value);
      if (!line) continue;
      const auto parts = split_service_command_line(*line);
      // Guarantees parts[0] and the begin() + 1 below.
      if (parts.empty()) continue;
      auto image = host_image_path(parts[0], drives);
      if (!image) {
        log_line(restart.root, fmt::format("run entry {} names no program here: {}", value->name, *line));
        continue;
      }
      HostSpawn spawn;
      spawn.program = *image;
      spawn.arguments.assign(parts.begin() + 1, parts.end());
      spawn.new_session = true;
      UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
      // All three standard streams share the one descriptor, which has to stay open until
      // spawn_host_process has returned.
      for (int& fd : spawn.std_fds) fd = null_fd.get();
      auto started = spawn_host_process(spawn);
      if (!started) {
        log_line(restart.root, fmt::format("run entry {} failed: {}", value->name, started.error().code));
        continue;
      }
      log_line(restart.root, fmt::format("started {} (pid {})", value->name, started->pid));
    }
  }
}

}  // namespace

// Any failure on the way answers false. The file test comes first, so a root without scm.db is
// answered without opening a service manager.
bool carries_out_restarts(const std::filesystem::path& root) {
  std::error_code ec;
  if (!std::filesystem::exists(root / "scm.db", ec)) return false;
  auto scm = HostServiceControlManager::open(root);
  if (!scm) return false;
  auto manager = (*scm)->open_manager(svc::kScManagerConnect);
  return manager && (*scm)->open_service(*manager, kServiceName, svc::kServiceQueryStatus).has_value();
}

void restart_machine(const MachineRestart& restart) {
  log_line(restart.root, fmt::format("{} begins", restart.kind));
  // Kept open for both the ending and the starting phase. If it fails to open, both service steps
  // are skipped, but programs are still ended and Run entries still started.
  auto scm = HostServiceControlManager::open(restart.root);
  if (scm) end_services(restart, **scm);
  end_programs(restart);
  // Any kind other than "restart" stops here, with no new boot time.
  if (restart.kind != "restart") {
    log_line(restart.root, "the machine is off");
    return;
  }
  {
    std::error_code ec;
    std::filesystem::create_directories(boot_time_file(restart.root).parent_path(), ec);
    // The temporary stream closes at the end of this statement, so the complete file is on hand
    // before the first service starts and may ask for the boot time.
    std::ofstream(boot_time_file(restart.root), std::ios::trunc) << now_rfc3339() << '\n';
  }
  log_line(restart.root, "the machine has started");
  if (scm) start_services(restart, **scm);
  start_run_entries(restart);
  log_line(restart.root, "done");
}

void carry_out_when_due(const std::filesystem::path& root, const PendingShutdown& pending) {
  const auto poll = duration_override(root, "shutdown.poll").value_or(std::chrono::milliseconds{50});
  for (;;) {
    // Wall-clock time, because the due time is in Unix seconds; setting the system clock moves the
    // moment of the restart.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Checked before the due time on every pass, so a cancellation is noticed even on the last
    // one.
    if (read_pending_shutdown(root) != pending) return;  // called off, replaced, or the root is gone
    if (now.count() >= pending.due_unix_seconds) break;
    std::this_thread::sleep_for(poll);
  }
  // The record can still change after the check above; whoever fails to take it does nothing.
  if (!take_pending_shutdown(root, pending)) return;
  MachineRestart restart;
  restart.root = root;
  restart.kind = pending.kind;
  // Without an override for the root, the defaults in MachineRestart stand.
  if (auto limit = duration_override(root, "shutdown.service_limit")) restart.service_limit = *limit;
  if (auto limit = duration_override(root, "shutdown.program_limit")) restart.program_limit = *limit;
  restart_machine(restart);
}

std::filesystem::path restart_log_file(const std::filesystem::path& root) { return root / "machine" / "restarts.log"; }

// Oldest line first; empty when nothing has been logged yet.
std::vector<std::string> restart_log(const std::filesystem::path& root) {
  std::vector<std::string> lines;
  std::ifstream in(restart_log_file(root));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vexa::platform::host
