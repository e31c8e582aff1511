/*
 * Replaces the installed version of the product and keeps the version a machine reports. run_setup
 * drives the work in a fixed order: it waits for the old program, stops the service, rewrites the
 * uninstall entry, and then starts the service and the program again. The other public functions
 * are the pieces it shares with callers: they build and parse a package's text, and write and read
 * DisplayVersion in the registry of the given root. Nothing is kept in memory between calls; what
 * lasts is the registry and the log below that root.
 */
#include "libs/platform/host/product_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/core.h>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/install.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/registry.h"
#include "libs/platform/service_control.h"

namespace vexa::platform::host {
namespace {

// make_setup_package writes this word and setup_package_version demands it, so a change here makes
// packages built earlier unreadable.
constexpr std::string_view kVersionField = "version=";
constexpr std::string_view kPublisher = "VEXA Digital LLC";

// Opens the log anew for every line and closes it on return, so an installer that is ended
// half-way leaves its earlier lines behind. A directory that cannot be made or a file that cannot
// be opened is passed over: the install goes on without its log.
void log_line(const std::filesystem::path& root, const std::string& line) {
  std::error_code ec;
  std::filesystem::create_directories(setup_log_file(root).parent_path(), ec);
  std::ofstream out(setup_log_file(root), std::ios::app);
  out << "setup: " << line << '\n';
}

// Accepts 1 to 64 ASCII letters, digits, dots, hyphens and pluses: "1.3.0-rc+7" passes, "1.3 0"
// does not. The same test guards both ways in, a package's text and the DisplayVersion read back
// from the registry.
bool version_text_is_plain(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  for (char c : v) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Waits until the process behind `pidfd` has ended; false when `limit` passed first.
bool wait_for_end(int pidfd, std::chrono::milliseconds limit) {
  // A pidfd turns readable when its process ends, so poll works as a wait with a time limit. Only
  // a positive result counts as ended; a time-out (0) and a failed poll (-1) both give false.
  pollfd p{pidfd, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(limit.count()));
  return r > 0;
}

// The program that handed the package over ends (it is this installer's parent until then).
void wait_for_program(const SetupRun& run) {
  if (run.handed_over_by <= 0) return;
  // The pidfd is opened before the parent is checked. If the id still names this installer's
  // parent afterwards, the descriptor is sure to refer to the program and not to a later process
  // with the same id.
  UniqueFd pidfd(pidfd_open(run.handed_over_by));
  // Once the program has ended this installer has another parent: the id may name someone else.
  if (!pidfd.valid() || ::getppid() != run.handed_over_by) {
    log_line(run.root, fmt::format("the program (pid {}) has ended", run.handed_over_by));
    return;
  }
  log_line(run.root, fmt::format("waiting for the program (pid {}) to end", run.handed_over_by));
  if (wait_for_end(pidfd.get(), run.program_exit_limit)) {
    log_line(run.root, fmt::format("the program (pid {}) has ended", run.handed_over_by));
    return;
  }
  // The signal below goes through the pidfd rather than the number, so it reaches this process or
  // none, even if the id is given away meanwhile.
  log_line(run.root, fmt::format("closing the program (pid {}): it did not end within {} ms", run.handed_over_by,
                                 run.program_exit_limit.count()));
  ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
  // Gives the killed process up to 10 s to be gone; the result is not looked at, as the install
  // goes on either way.
  wait_for_end(pidfd.get(), std::chrono::seconds{10});
}

// The service stops for the install. False when it is still running at the limit.
bool stop_service(const SetupRun& run, HostServiceControlManager& scm, const ServiceHandle& service) {
  auto status = scm.query_service_status(service);
  // A failed status query counts as stopped, here and in the loop below; only a service seen in
  // another state holds up the install.
  if (!status || status->status.current_state == svc::kStopped) return true;
  log_line(run.root, fmt::format("stopping {}", kServiceName));
  if (auto stopped = scm.control_service(service, svc::kControlStop); !stopped) {
    // Both codes are normal here: the service ended between the query and the control, or it is in
    // a state, such as already stopping, that takes no control. Whatever the error, the wait below
    // decides.
    if (stopped.error().code != win::kServiceNotActive && stopped.error().code != win::kServiceCannotAcceptCtrl)
      log_line(run.root, fmt::format("stopping {} failed: {}", kServiceName, stopped.error().code));
  }
  // The steady clock keeps the limit right when the computer's time is set meanwhile.
  const auto until = std::chrono::steady_clock::now() + run.service_stop_limit;
  while (std::chrono::steady_clock::now() < until) {
    status = scm.query_service_status(service);
    if (!status || status->status.current_state == svc::kStopped) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  log_line(run.root, fmt::format("{} did not stop within {} ms", kServiceName, run.service_stop_limit.count()));
  return false;
}

// An empty file gives an empty vector, not nullopt, so run_setup tells a file that cannot be
// opened from one that is no setup package.
std::optional<std::vector<std::uint8_t>> read_package(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program starts again in a session of its own, so that it outlives this installer.
bool start_program(const SetupRun& run) {
  HostSpawn spawn;
  spawn.program = run.program;
  spawn.arguments = run.program_arguments;
  spawn.new_session = true;
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // The spawn holds bare descriptor numbers; null_in and null_out own them and must live until
  // spawn_host_process has returned.
  spawn.std_fds[0] = null_in.get();
  spawn.std_fds[1] = null_out.get();
  spawn.std_fds[2] = null_out.get();
  auto started = spawn_host_process(spawn);
  if (!started) {
    log_line(run.root, fmt::format("starting {} failed: {}", run.program.filename().string(), started.error().code));
    return false;
  }
  log_line(run.root, fmt::format("started {} (pid {})", run.program.filename().string(), started->pid));
  return true;
}

}  // namespace

// The version is not checked here: one with a space in it gives a package that
// setup_package_version refuses.
std::vector<std::uint8_t> make_setup_package(std::string_view version) {
  const std::string text = fmt::format("{}{}{}\n", kSetupPackageHeader, kVersionField, version);
  return {text.begin(), text.end()};
}

std::optional<std::string> setup_package_version(std::span<const std::uint8_t> package) {
  const std::string_view text(reinterpret_cast<const char*>(package.data()), package.size());
  if (!text.starts_with(kSetupPackageHeader)) return std::nullopt;
  std::string_view rest = text.substr(kSetupPackageHeader.size());
  if (!rest.starts_with(kVersionField)) return std::nullopt;
  rest.remove_prefix(kVersionField.size());
  // The line must be complete. A package cut off after "version=1.3" has no newline and is
  // refused, rather than installing 1.3 in place of 1.3.0.
  const auto end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view version = rest.substr(0, end);
  if (!version_text_is_plain(version)) return std::nullopt;
  return std::string(version);
}

std::optional<std::string> installed_product_version(const std::filesystem::path& root) {
  // HostRegistry::open creates tables and the usual keys, so a root without a registry is answered
  // before it: asking for a version leaves such a root as it is.
  if (!std::filesystem::exists(root / "registry.db")) return std::nullopt;
  auto registry = HostRegistry::open(root);
  if (!registry) return std::nullopt;
  auto key = (*registry)->open_key(RegistryKey::predefined(PredefinedKey::LocalMachine), kUninstallKey, reg::kKeyRead);
  if (!key) return std::nullopt;
  auto value = (*registry)->query_value(*key, "DisplayVersion");
  if (!value) return std::nullopt;
  auto text = registry_value_as_text(*value);
  if (!text || !version_text_is_plain(*text)) return std::nullopt;
  return *text;
}

std::string program_version(const std::filesystem::path& root) {
  return installed_product_version(root).value_or(VEXA_VERSION);
}

WinResult<void> record_installed_version(const std::filesystem::path& root, std::string_view version,
                                         std::string_view install_location) {
  auto registry = HostRegistry::open(root);
  if (!registry) return std::unexpected(registry.error());
  auto& reg = **registry;
  // An entry that is already there is opened, so an update overwrites the values of the install
  // before it.
  auto key = reg.create_key(RegistryKey::predefined(PredefinedKey::LocalMachine), kUninstallKey, reg::kKeyAllAccess);
  if (!key) return std::unexpected(key.error());
  const std::pair<std::string_view, std::string_view> values[] = {{"DisplayName", "VEXA"},
                                                                  {"DisplayVersion", version},
                                                                  {"Publisher", kPublisher},
                                                                  {"InstallLocation", install_location}};
  // Each set_value commits on its own and the first failure ends the loop, so the values before it
  // stay written.
  for (const auto& [name, text] : values)
    if (auto set = reg.set_value(key->key, name, RegistryValue::string(text)); !set) return set;
  return {};
}

std::filesystem::path setup_log_file(const std::filesystem::path& root) {
  return root / "desktop" / "updates" / "setup.log";
}

std::vector<std::string> setup_log(const std::filesystem::path& root) {
  std::vector<std::string> lines;
  std::ifstream in(setup_log_file(root));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int run_setup(const SetupRun& run) {
  log_line(run.root, fmt::format("running {}", run.package.filename().string()));
  wait_for_program(run);

  auto opened = HostServiceControlManager::open(run.root);
  if (!opened) {
    log_line(run.root, fmt::format("the service control manager cannot be opened: {}", opened.error().code));
    return static_cast<int>(opened.error().code);
  }
  auto& scm = **opened;
  auto manager = scm.open_manager(svc::kScManagerConnect);
  if (!manager) return static_cast<int>(manager.error().code);
  auto service =
      scm.open_service(*manager, kServiceName, svc::kServiceStart | svc::kServiceStop | svc::kServiceQueryStatus);
  if (!service) {
    log_line(run.root, fmt::format("{} is not installed: {}", kServiceName, service.error().code));
    return static_cast<int>(service.error().code);
  }
  // The result is only kept for now: the package is judged first, so the log names a bad package
  // ahead of a service that still runs.
  const bool stopped = stop_service(run, scm, *service);

  const auto package = read_package(run.package);
  const auto version = package ? setup_package_version(*package) : std::nullopt;
  if (!package) {
    log_line(run.root, fmt::format("the package {} cannot be read; nothing was installed", run.package.string()));
  } else if (!version) {
    log_line(run.root, "the package is not a setup package of this machine; nothing was installed");
  } else if (!stopped) {
    log_line(run.root, fmt::format("{} still runs; nothing was installed", kServiceName));
  } else {
    // The uninstall entry holds a Windows path, so the program's host directory is made absolute
    // and mapped through this root's drives.
    const DriveTable drives(run.root);
    const auto location = drives.to_windows(std::filesystem::absolute(run.program).parent_path()).text();
    if (auto recorded = record_installed_version(run.root, *version, location); !recorded)
      log_line(run.root, fmt::format("recording version {} failed: {}", *version, recorded.error().code));
    else
      log_line(run.root, fmt::format("installed VEXA {}", *version));
  }

  // Only the two starts set the exit code. A refused package is logged and still gives 0 when both
  // succeed.
  int code = 0;
  // A service that outlasted the stop limit may still be running here, which counts as started.
  if (auto started = scm.start_service(*service); !started && started.error().code != win::kServiceAlreadyRunning) {
    log_line(run.root, fmt::format("starting {} failed: {}", kServiceName, started.error().code));
    code = static_cast<int>(started.error().code);
  } else {
    log_line(run.root, fmt::format("started {}", kServiceName));
  }
  // start_program stands first in the condition so that it runs even after the service failed; the
  // service's code then wins.
  if (!start_program(run) && code == 0) code = static_cast<int>(win::kFileNotFound);
  log_line(run.root, "done");
  return code;
}

}  // namespace vexa::platform::host
