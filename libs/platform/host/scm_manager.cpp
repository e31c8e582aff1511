#include "libs/platform/host/scm_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <thread>

#include "libs/platform/host/host_root.h"
#include "libs/platform/host/kernel_drivers.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/scm_control.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/log.h"
#include "libs/runtime/log_file_cap.h"
#include "libs/runtime/named_thread.h"

extern char** environ;

namespace vexa::platform::host {
namespace {

constexpr std::string_view kLogTarget = "vexa_platform::host::scm";
// Windows shows a fresh START_PENDING with a two-second wait hint.
constexpr std::uint32_t kStartPendingWaitHintMs = 2000;
constexpr std::string_view kServicesKey = R"(SYSTEM\CurrentControlSet\Services)";

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

bool valid_service_name(std::string_view name) {
  return !name.empty() && utf16_length(name) <= 256 && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool valid_service_type(std::uint32_t type) {
  const auto base = type & ~svc::kInteractiveProcess;
  const bool win32 = base == svc::kWin32OwnProcess || base == svc::kWin32ShareProcess;
  const bool driver = type == svc::kKernelDriver || type == svc::kFileSystemDriver;
  return win32 || driver;
}

// Boot and system start are for drivers only.
bool valid_start_type(std::uint32_t service_type, std::uint32_t start_type) {
  if (start_type > svc::kDisabled) return false;
  const bool driver = service_type == svc::kKernelDriver || service_type == svc::kFileSystemDriver;
  return driver || start_type >= svc::kAutoStart;
}

// The controls ControlService may send; the rest come from the system.
bool manager_may_send(std::uint32_t control) {
  return (control >= svc::kControlStop && control <= svc::kControlInterrogate) ||
         (control >= svc::kControlParamChange && control <= svc::kControlNetBindDisable) ||
         (control >= svc::kFirstUserControl && control <= svc::kLastUserControl);
}

std::uint32_t required_right(std::uint32_t control) {
  if (control == svc::kControlStop) return svc::kServiceStop;
  if (control == svc::kControlInterrogate) return svc::kServiceInterrogate;
  if (control >= svc::kFirstUserControl) return svc::kServiceUserDefinedControl;
  return svc::kServicePauseContinue;
}

// The accept flag a control needs; 0 for controls every running service receives.
std::uint32_t accept_flag(std::uint32_t control) {
  switch (control) {
    case svc::kControlStop: return svc::kAcceptStop;
    case svc::kControlPause:
    case svc::kControlContinue: return svc::kAcceptPauseContinue;
    case svc::kControlShutdown: return svc::kAcceptShutdown;
    case svc::kControlParamChange: return svc::kAcceptParamChange;
    case svc::kControlNetBindAdd:
    case svc::kControlNetBindRemove:
    case svc::kControlNetBindEnable:
    case svc::kControlNetBindDisable: return svc::kAcceptNetBindChange;
    case svc::kControlHardwareProfileChange: return svc::kAcceptHardwareProfileChange;
    case svc::kControlPowerEvent: return svc::kAcceptPowerEvent;
    case svc::kControlSessionChange: return svc::kAcceptSessionChange;
    case svc::kControlPreshutdown: return svc::kAcceptPreshutdown;
    case svc::kControlTimeChange: return svc::kAcceptTimeChange;
    case svc::kControlTriggerEvent: return svc::kAcceptTriggerEvent;
    default: return 0;
  }
}

std::string log_file_name(std::string_view service) {
  std::string out;
  for (char c : service) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out + ".log";
}

}  // namespace

std::vector<std::string> split_service_command_line(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos) return out;
  // The image: quoted, or up to the first blank.
  if (line[i] == '"') {
    const auto end = line.find('"', i + 1);
    out.emplace_back(line.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
    i = end == std::string_view::npos ? line.size() : end + 1;
  } else {
    const auto end = line.find_first_of(" \t", i);
    out.emplace_back(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    i = end == std::string_view::npos ? line.size() : end;
  }
  // Arguments: blanks separate, double quotes group, \" is a literal quote.
  std::string current;
  bool in_arg = false;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      current.push_back('"');
      in_arg = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) out.push_back(std::exchange(current, {}));
      in_arg = false;
    } else {
      current.push_back(c);
      in_arg = true;
    }
  }
  if (in_arg) out.push_back(current);
  return out;
}

bool is_driver_type(std::uint32_t type) { return type == svc::kKernelDriver || type == svc::kFileSystemDriver; }

WinResult<std::filesystem::path> host_image_path(std::string_view image, const DriveTable& drives) {
  // An absolute Linux path is taken as it is (services registered with a host path by tests and tools).
  if (image.starts_with('/')) return std::filesystem::path(image);
  auto location = drives.to_host(WinPath(image));
  if (!location) return std::unexpected(location.error());
  return std::move(location->path);
}

WinResult<pid_t> spawn_service_process(const ServiceLaunch& launch) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    auto named = [&](const char* name) { return entry.starts_with(std::string(name) + "="); };
    if (named(kScmServiceEnv) || named(kScmInstanceEnv) || named(kHostRootEnv)) continue;
    env.emplace_back(entry);
  }
  env.push_back(std::string(kScmServiceEnv) + "=" + launch.service_name);
  env.push_back(std::string(kScmInstanceEnv) + "=" + std::to_string(launch.instance));
  env.push_back(std::string(kHostRootEnv) + "=" + launch.root.string());

  const auto log_dir = launch.root / "scm" / "logs";
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  const auto log_path = log_dir / log_file_name(launch.service_name);
  // The output log gets the programs' own cap: a start that finds it full moves it aside to
  // "<name>.1" (one older file kept), so restarts of a service over the years cannot fill the disk.
  if (const auto size = std::filesystem::file_size(log_path, ec); !ec && size >= log::kDefaultMaxFileBytes)
    std::filesystem::rename(log_path, log::rotated_path(log_path), ec);
  const UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const UniqueFd output(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!input.valid() || !output.valid()) return fail(win::kAccessDenied);

  // A session of its own: a service belongs to no terminal and to no caller's process group.
  HostSpawn spawn{
      launch.image, launch.arguments, std::move(env), std::nullopt, {input.get(), output.get(), output.get()}, true};
  auto spawned = spawn_host_process(spawn);
  if (!spawned) {
    log::warn(kLogTarget, "cannot start {} for service {}: {}", launch.image.string(), launch.service_name,
              spawned.error().code);
    return std::unexpected(spawned.error());
  }
  // The caller may live on (the desktop program, a test): reap the child when it ends.
  std::thread([pidfd = std::move(spawned->pidfd), pid = spawned->pid] {
    runtime::set_current_thread_name("scm-reaper");
    siginfo_t info{};
    if (pidfd.valid()) {
      while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED) < 0 && errno == EINTR) {}
    } else {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
  }).detach();
  return spawned->pid;
}

WinResult<std::unique_ptr<HostServiceControlManager>> HostServiceControlManager::open(const std::filesystem::path& root,
                                                                                      ScmOptions options) {
  auto store = ScmStore::open(root);
  if (!store) return std::unexpected(store.error());
  if (!options.launcher) options.launcher = spawn_service_process;
  if (!options.terminator) options.terminator = [](pid_t pid) { ::kill(pid, SIGKILL); };
  return std::unique_ptr<HostServiceControlManager>(
      new HostServiceControlManager(std::move(*store), std::move(options)));
}

WinResult<ServiceRecord> HostServiceControlManager::load(std::string_view name) {
  auto row = store_.find(name);
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(win::kServiceDoesNotExist);
  ServiceRecord record = std::move(**row);
  if (auto r = store_.reconcile_process(record); !r) return std::unexpected(r.error());
  adopt_service_key(record);
  return record;
}

HostRegistry* HostServiceControlManager::registry() {
  if (!registry_) {
    auto opened = HostRegistry::open(store_.root());
    if (!opened) return nullptr;
    registry_ = std::move(*opened);
    registry_->ignore_injected_faults();
  }
  return registry_.get();
}

void HostServiceControlManager::mirror_service_key(const ServiceRecord& record, bool removed) {
  HostRegistry* reg = registry();
  if (reg == nullptr) return;
  const auto machine = RegistryKey::predefined(PredefinedKey::LocalMachine);
  const std::string path = std::string(kServicesKey) + "\\" + record.name;
  if (removed) {
    (void)reg->delete_tree(machine, path);
    (void)reg->delete_key(machine, path);
    return;
  }
  auto key = reg->create_key(machine, path, reg::kKeyAllAccess);
  if (!key) {
    log::debug(kLogTarget, "service key of {} not written: {}", record.name, key.error().code);
    return;
  }
  const auto& k = key->key;
  (void)reg->set_value(k, "Type", RegistryValue::dword(record.status.service_type));
  (void)reg->set_value(k, "Start", RegistryValue::dword(record.start_type));
  (void)reg->set_value(k, "ErrorControl", RegistryValue::dword(record.error_control));
  (void)reg->set_value(k, "ImagePath", RegistryValue::string(record.image_path, reg::kExpandSz));
  (void)reg->set_value(k, "DisplayName", RegistryValue::string(record.display_name));
  if (record.delayed_auto_start) {
    (void)reg->set_value(k, "DelayedAutostart", RegistryValue::dword(1));
  } else {
    (void)reg->delete_value(k, "DelayedAutostart");
  }
}

void HostServiceControlManager::adopt_service_key(ServiceRecord& record) {
  HostRegistry* reg = registry();
  if (reg == nullptr) return;
  auto key = reg->open_key(RegistryKey::predefined(PredefinedKey::LocalMachine),
                           std::string(kServicesKey) + "\\" + record.name, reg::kKeyRead);
  if (!key) return;
  auto value = reg->query_value(*key, "Start");
  if (!value) return;
  auto start = registry_value_as_dword(*value);
  if (!start || *start == record.start_type || !valid_start_type(record.status.service_type, *start)) return;
  auto tx = sqlite::Transaction::begin(store_.db());
  if (!tx) return;
  auto row = store_.find(record.name);
  if (!row || !*row) return;
  (*row)->start_type = *start;
  if (!store_.update(**row) || !tx->commit()) return;
  log::debug(kLogTarget, "service {} takes start type {} from its key", record.name, *start);
  record.start_type = *start;
}

WinResult<ScManagerHandle> HostServiceControlManager::open_manager(std::uint32_t desired_access) {
  std::lock_guard lock(mutex_);
  if (auto f = store_.check_fault("OpenSCManager", ""); !f) return std::unexpected(f.error());
  return ScManagerHandle{desired_access, true};
}

WinResult<ServiceHandle> HostServiceControlManager::open_service(const ScManagerHandle& manager, std::string_view name,
                                                                 std::uint32_t desired_access) {
  if (!manager.valid) return fail(win::kInvalidHandle);
  if (!valid_service_name(name)) return fail(win::kInvalidName);
  std::lock_guard lock(mutex_);
  if (auto f = store_.check_fault("OpenService", name); !f) return std::unexpected(f.error());
  auto row = store_.find(name);
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(win::kServiceDoesNotExist);
  if (((*row)->denied_access & desired_access) != 0) return fail(win::kAccessDenied);
  return ServiceHandle{(*row)->name, desired_access, true};
}

WinResult<ServiceHandle> HostServiceControlManager::create_service(const ScManagerHandle& manager,
                                                                   const NewService& service) {
  if (!manager.valid) return fail(win::kInvalidHandle);
  if ((manager.access & svc::kScManagerCreateService) == 0) return fail(win::kAccessDenied);
  if (!valid_service_name(service.name)) return fail(win::kInvalidName);
  if (!valid_service_type(service.service_type) || !valid_start_type(service.service_type, service.start_type) ||
      service.error_control > svc::kErrorCritical || service.binary_path_name.empty())
    return fail(win::kInvalidParameter);
  std::lock_guard lock(mutex_);
  if (auto f = store_.check_fault("CreateService", service.name); !f) return std::unexpected(f.error());
  auto tx = sqlite::Transaction::begin(store_.db());
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  auto existing = store_.find(service.name);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return fail((*existing)->marked_for_delete ? win::kServiceMarkedForDelete : win::kServiceExists);
  ServiceRecord record;
  record.name = service.name;
  record.display_name = service.display_name.empty() ? service.name : service.display_name;
  for (const auto& taken : {record.display_name, record.name}) {
    auto clash = store_.display_name_taken(taken, 0);
    if (!clash) return std::unexpected(clash.error());
    if (*clash) return fail(win::kDuplicateServiceName);
  }
  record.image_path = service.binary_path_name;
  record.status.service_type = service.service_type;
  record.start_type = service.start_type;
  record.error_control = service.error_control;
  record.load_order_group = service.load_order_group;
  record.dependencies = service.dependencies;
  auto id = store_.insert(record);
  if (!id) return std::unexpected(id.error());
  mirror_service_key(record);
  if (auto r = tx->commit(); !r) return std::unexpected(scm_db_error(r.error()));
  log::debug(kLogTarget, "created service {}", record.name);
  return ServiceHandle{record.name, service.desired_access, true};
}

WinResult<void> HostServiceControlManager::fail_start(std::string_view name, std::int64_t instance,
                                                      std::uint32_t code) {
  std::lock_guard lock(mutex_);
  auto tx = sqlite::Transaction::begin(store_.db());
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  auto row = store_.find(name);
  if (!row) return std::unexpected(row.error());
  if (*row && (*row)->instance == instance && (*row)->status.current_state != svc::kStopped) {
    ServiceRecord& r = **row;
    r.status = ServiceStatus{r.status.service_type, svc::kStopped, 0, code, 0, 0, 0};
    r.process_id = 0;
    r.dispatcher_pid = 0;
    r.control_endpoint.clear();
    if (auto u = store_.update(r); !u) return u;
    if (auto h = store_.append_history(r, "manager"); !h) return h;
  }
  if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
  return {};
}

WinResult<void> HostServiceControlManager::start_service(const ServiceHandle& service,
                                                         std::span<const std::string> args) {
  if (!service.valid) return fail(win::kInvalidHandle);
  if ((service.access & svc::kServiceStart) == 0) return fail(win::kAccessDenied);
  ServiceLaunch launch{store_.root(), service.name, 0, {}, {}};
  WinResult<std::filesystem::path> image = std::unexpected(WinError{win::kFileNotFound});
  {
    std::lock_guard lock(mutex_);
    if (auto f = store_.check_fault("StartService", service.name); !f) return std::unexpected(f.error());
    if (auto current = load(service.name); !current) return std::unexpected(current.error());
    auto tx = sqlite::Transaction::begin(store_.db());
    if (!tx) return std::unexpected(scm_db_error(tx.error()));
    auto row = store_.find(service.name);
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(win::kServiceDoesNotExist);
    ServiceRecord& r = **row;
    if (r.marked_for_delete) return fail(win::kServiceMarkedForDelete);
    if (r.status.current_state != svc::kStopped) return fail(win::kServiceAlreadyRunning);
    if (r.start_type == svc::kDisabled) return fail(win::kServiceDisabled);
    if (is_driver_type(r.status.service_type)) {
      // No driver is loaded here: the image is checked and the service runs without a process.
      const auto behaviour = load_kernel_driver_behaviour(store_.root(), r.name);
      auto image = host_image_path(kernel_driver_image_path(r.image_path).text(), drives_);
      std::error_code ec;
      if (!image || !std::filesystem::is_regular_file(*image, ec)) return fail(win::kFileNotFound);
      if (behaviour.start_error != 0) return fail(behaviour.start_error);
      r.instance += 1;
      r.process_id = 0;
      r.process_start_ticks = 0;
      r.status = ServiceStatus{r.status.service_type,
                               behaviour.stays_stopped ? svc::kStopped : svc::kRunning,
                               behaviour.stays_stopped ? 0u : svc::kAcceptStop,
                               behaviour.win32_exit_code,
                               behaviour.service_exit_code,
                               0,
                               0};
      if (auto u = store_.update(r); !u) return u;
      if (auto h = store_.append_history(r, "manager"); !h) return h;
      if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
      if (!behaviour.stays_stopped)
        if (auto loaded = kernel_driver_loaded(store_.root(), r.name, behaviour); !loaded) return loaded;
      return {};
    }
    auto command = split_service_command_line(r.image_path);
    if (command.empty()) return fail(win::kFileNotFound);
    r.instance += 1;
    r.status = ServiceStatus{r.status.service_type, svc::kStartPending, 0, 0, 0, 0, kStartPendingWaitHintMs};
    r.starter_pid = ::getpid();
    r.starter_start_ticks = process_start_ticks(::getpid());
    r.process_id = 0;
    r.process_start_ticks = 0;
    r.dispatcher_pid = 0;
    r.control_endpoint.clear();
    r.start_args.assign(args.begin(), args.end());
    if (auto u = store_.update(r); !u) return u;
    if (auto h = store_.append_history(r, "manager"); !h) return h;
    if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
    launch.instance = r.instance;
    image = host_image_path(command.front(), drives_);
    launch.arguments.assign(command.begin() + 1, command.end());
  }

  if (!image) {
    // StartService reports an image it cannot find as 2, whichever part of the path is missing.
    const std::uint32_t code = image.error().code == win::kPathNotFound ? win::kFileNotFound : image.error().code;
    (void)fail_start(service.name, launch.instance, code);
    return fail(code);
  }
  launch.image = std::move(*image);

  std::error_code ec;
  if (!std::filesystem::is_regular_file(launch.image, ec)) {
    (void)fail_start(service.name, launch.instance, win::kFileNotFound);
    return fail(win::kFileNotFound);
  }
  auto pid = options_.launcher(launch);
  if (!pid) {
    (void)fail_start(service.name, launch.instance, pid.error().code);
    return std::unexpected(pid.error());
  }
  const auto ticks = process_start_ticks(*pid);
  {
    std::lock_guard lock(mutex_);
    auto tx = sqlite::Transaction::begin(store_.db());
    if (!tx) return std::unexpected(scm_db_error(tx.error()));
    auto row = store_.find(service.name);
    if (!row) return std::unexpected(row.error());
    if (*row && (*row)->instance == launch.instance && (*row)->status.current_state != svc::kStopped) {
      (*row)->process_id = static_cast<std::uint32_t>(*pid);
      (*row)->process_start_ticks = ticks;
      if (auto u = store_.update(**row); !u) return u;
    }
    if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
  }

  // Windows returns from StartService once the process has connected to its dispatcher.
  const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      auto row = store_.find(service.name);
      if (!row) return std::unexpected(row.error());
      if (!*row) return fail(win::kServiceDoesNotExist);
      const ServiceRecord& r = **row;
      if (r.instance != launch.instance || r.dispatcher_pid != 0) return {};
      if (r.status.current_state == svc::kStopped)
        return fail(r.status.win32_exit_code != 0 ? r.status.win32_exit_code : win::kProcessAborted);
    }
    if (!process_alive(*pid, ticks)) {
      (void)fail_start(service.name, launch.instance, win::kProcessAborted);
      return fail(win::kProcessAborted);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      log::warn(kLogTarget, "service {} did not reach its dispatcher in time", service.name);
      options_.terminator(*pid);
      (void)fail_start(service.name, launch.instance, win::kServiceRequestTimeout);
      return fail(win::kServiceRequestTimeout);
    }
    std::this_thread::sleep_for(options_.poll_interval);
  }
}

WinResult<ServiceStatus> HostServiceControlManager::deliver(std::string_view name, std::uint32_t control,
                                                            std::uint32_t event_type,
                                                            std::span<const std::uint8_t> event_data) {
  std::string endpoint;
  {
    std::lock_guard lock(mutex_);
    if (auto f = store_.check_fault("ControlService", name); !f) return std::unexpected(f.error());
    auto row = load(name);
    if (!row) return std::unexpected(row.error());
    const auto state = row->status.current_state;
    if (state == svc::kStopped) return fail(win::kServiceNotActive);
    if (state == svc::kStartPending || state == svc::kStopPending) return fail(win::kServiceCannotAcceptCtrl);
    const auto needed = accept_flag(control);
    if (needed != 0 && (row->status.controls_accepted & needed) == 0) return fail(win::kInvalidServiceControl);
    endpoint = row->control_endpoint;
  }
  ControlRequest request{control, event_type, std::vector<std::uint8_t>(event_data.begin(), event_data.end())};
  auto answer = send_control(endpoint, request, options_.control_timeout);
  std::lock_guard lock(mutex_);
  auto row = load(name);
  // A service marked for deletion leaves the table the moment it reports SERVICE_STOPPED.
  if (!row && row.error().code == win::kServiceDoesNotExist && answer && *answer == 0)
    return ServiceStatus{svc::kWin32OwnProcess, svc::kStopped, 0, 0, 0, 0, 0};
  if (!row) return std::unexpected(row.error());
  if (!answer) {
    if (answer.error().code == win::kBrokenPipe)
      return fail(row->status.current_state == svc::kStopped ? win::kServiceNotActive : win::kServiceRequestTimeout);
    return std::unexpected(answer.error());
  }
  if (*answer != 0) return fail(*answer);
  // The service took the stop but reports its own STOP_PENDING a moment later: the caller learns
  // that the stop is under way, as it does on Windows, rather than a RUNNING that reads as refused.
  if (control == svc::kControlStop && row->status.current_state == svc::kRunning) {
    ServiceStatus stopping = row->status;
    stopping.current_state = svc::kStopPending;
    return stopping;
  }
  return row->status;
}

std::optional<WinResult<ServiceStatus>> HostServiceControlManager::control_driver(std::string_view name,
                                                                                  std::uint32_t control) {
  std::unique_lock lock(mutex_);
  auto row = store_.find(name);
  if (!row || !*row || !is_driver_type((*row)->status.service_type)) return std::nullopt;
  if (auto f = store_.check_fault("ControlService", name); !f) return std::unexpected(f.error());
  ServiceRecord& r = **row;
  if (r.status.current_state == svc::kStopped) return fail(win::kServiceNotActive);
  if (control == svc::kControlInterrogate) return r.status;
  if (control != svc::kControlStop) return fail(win::kInvalidServiceControl);
  auto tx = sqlite::Transaction::begin(store_.db());
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  r.status = ServiceStatus{r.status.service_type, svc::kStopped, 0, 0, 0, 0, 0};
  if (auto u = store_.update(r); !u) return std::unexpected(u.error());
  if (auto h = store_.append_history(r, "manager"); !h) return std::unexpected(h.error());
  if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
  const ServiceStatus stopped = r.status;
  const std::string stored_name = r.name;
  lock.unlock();
  if (auto u = kernel_driver_unloaded(store_.root(), stored_name); !u) return std::unexpected(u.error());
  hold_after("ControlService", stored_name);
  return stopped;
}

WinResult<ServiceStatus> HostServiceControlManager::control_service(const ServiceHandle& service,
                                                                    std::uint32_t control) {
  if (!service.valid) return fail(win::kInvalidHandle);
  if (!manager_may_send(control)) return fail(win::kInvalidParameter);
  if ((service.access & required_right(control)) == 0) return fail(win::kAccessDenied);
  if (auto driver = control_driver(service.name, control)) return *driver;
  auto status = deliver(service.name, control, 0, {});
  if (status) hold_after("ControlService", service.name);
  return status;
}

WinResult<ServiceStatus> HostServiceControlManager::send_system_control(std::string_view name, std::uint32_t control,
                                                                        std::uint32_t event_type,
                                                                        std::span<const std::uint8_t> event_data) {
  return deliver(name, control, event_type, event_data);
}

WinResult<ServiceStatusProcess> HostServiceControlManager::query_service_status(const ServiceHandle& service) {
  if (!service.valid) return fail(win::kInvalidHandle);
  if ((service.access & svc::kServiceQueryStatus) == 0) return fail(win::kAccessDenied);
  std::lock_guard lock(mutex_);
  if (auto f = store_.check_fault("QueryServiceStatus", service.name); !f) return std::unexpected(f.error());
  auto row = load(service.name);
  if (!row) return std::unexpected(row.error());
  return ServiceStatusProcess{row->status, row->process_id};
}

std::expected<ServiceConfig, ServiceConfigError> HostServiceControlManager::query_service_config(
    const ServiceHandle& service) {
  const auto failed = [](WinError e, ServiceConfigCall call) { return std::unexpected(ServiceConfigError{e, call}); };
  if (!service.valid) return failed(WinError{win::kInvalidHandle}, ServiceConfigCall::SizeQuery);
  if ((service.access & svc::kServiceQueryConfig) == 0)
    return failed(WinError{win::kAccessDenied}, ServiceConfigCall::SizeQuery);
  std::lock_guard lock(mutex_);
  // The two calls Windows takes, each one call of the operation for an injected fault.
  if (auto f = store_.check_fault("QueryServiceConfig", service.name); !f)
    return failed(f.error(), ServiceConfigCall::SizeQuery);
  auto row = load(service.name);
  if (!row) return failed(row.error(), ServiceConfigCall::SizeQuery);
  if (auto f = store_.check_fault("QueryServiceConfig", service.name); !f)
    return failed(f.error(), ServiceConfigCall::Read);
  ServiceConfig config;
  config.service_type = row->status.service_type;
  config.start_type = row->start_type;
  config.error_control = row->error_control;
  config.binary_path_name = row->image_path;
  config.display_name = row->display_name;
  config.load_order_group = row->load_order_group;
  config.dependencies = row->dependencies;
  return config;
}

WinResult<bool> HostServiceControlManager::query_delayed_auto_start(const ServiceHandle& service) {
  if (!service.valid) return fail(win::kInvalidHandle);
  if ((service.access & svc::kServiceQueryConfig) == 0) return fail(win::kAccessDenied);
  std::lock_guard lock(mutex_);
  if (auto f = store_.check_fault("QueryServiceConfig2", service.name); !f) return std::unexpected(f.error());
  auto row = load(service.name);
  if (!row) return std::unexpected(row.error());
  return row->delayed_auto_start;
}

WinResult<void> HostServiceControlManager::change_service_config(const ServiceHandle& service,
                                                                 const ServiceConfigChange& change) {
  if (!service.valid) return fail(win::kInvalidHandle);
  if ((service.access & svc::kServiceChangeConfig) == 0) return fail(win::kAccessDenied);
  std::lock_guard lock(mutex_);
  if (auto f = store_.check_fault("ChangeServiceConfig", service.name); !f) return std::unexpected(f.error());
  if (auto current = load(service.name); !current) return std::unexpected(current.error());  // the key's changes
  auto tx = sqlite::Transaction::begin(store_.db());
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  auto row = store_.find(service.name);
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(win::kServiceDoesNotExist);
  ServiceRecord& r = **row;
  if (r.marked_for_delete) return fail(win::kServiceMarkedForDelete);
  const auto type = change.service_type.value_or(r.status.service_type);
  const auto start = change.start_type.value_or(r.start_type);
  if (!valid_service_type(type) || !valid_start_type(type, start) ||
      change.error_control.value_or(r.error_control) > svc::kErrorCritical ||
      (change.binary_path_name && change.binary_path_name->empty()))
    return fail(win::kInvalidParameter);
  if (change.display_name && !change.display_name->empty()) {
    auto clash = store_.display_name_taken(*change.display_name, r.id);
    if (!clash) return std::unexpected(clash.error());
    if (*clash) return fail(win::kDuplicateServiceName);
    r.display_name = *change.display_name;
  }
  r.status.service_type = type;
  r.start_type = start;
  r.error_control = change.error_control.value_or(r.error_control);
  if (change.binary_path_name) r.image_path = *change.binary_path_name;
  if (auto u = store_.update(r); !u) return u;
  mirror_service_key(r);
  if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
  store_.hold_after("ChangeServiceConfig", service.name);  // under the lock: a held call parks this manager
  return {};
}

WinResult<void> HostServiceControlManager::change_delayed_auto_start(const ServiceHandle& service, bool delayed) {
  if (!service.valid) return fail(win::kInvalidHandle);
  if ((service.access & svc::kServiceChangeConfig) == 0) return fail(win::kAccessDenied);
  std::lock_guard lock(mutex_);
  if (auto f = store_.check_fault("ChangeServiceConfig2", service.name); !f) return std::unexpected(f.error());
  if (auto current = load(service.name); !current) return std::unexpected(current.error());  // the key's changes
  auto tx = sqlite::Transaction::begin(store_.db());
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  auto row = store_.find(service.name);
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(win::kServiceDoesNotExist);
  if ((*row)->marked_for_delete) return fail(win::kServiceMarkedForDelete);
  (*row)->delayed_auto_start = delayed;
  if (auto u = store_.update(**row); !u) return u;
  mirror_service_key(**row);
  if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
  store_.hold_after("ChangeServiceConfig2", service.name);
  return {};
}

WinResult<void> HostServiceControlManager::delete_service(const ServiceHandle& service) {
  if (!service.valid) return fail(win::kInvalidHandle);
  if ((service.access & svc::kDelete) == 0) return fail(win::kAccessDenied);
  std::lock_guard lock(mutex_);
  if (auto f = store_.check_fault("DeleteService", service.name); !f) return std::unexpected(f.error());
  if (auto current = load(service.name); !current) return std::unexpected(current.error());
  auto tx = sqlite::Transaction::begin(store_.db());
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  auto row = store_.find(service.name);
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(win::kServiceDoesNotExist);
  if ((*row)->marked_for_delete) return fail(win::kServiceMarkedForDelete);
  if ((*row)->status.current_state == svc::kStopped) {
    if (auto r = store_.remove((*row)->id); !r) return r;
  } else {
    // A running service goes when it reports SERVICE_STOPPED.
    (*row)->marked_for_delete = true;
    if (auto u = store_.update(**row); !u) return u;
  }
  mirror_service_key(**row, true);
  if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
  return {};
}

WinResult<std::vector<StatusHistoryEntry>> HostServiceControlManager::status_history(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto row = load(name);
  if (!row) return std::unexpected(row.error());
  return store_.history(row->name);
}

WinResult<std::vector<EnumServiceStatusProcess>> HostServiceControlManager::enumerate_services_status(
    const ScManagerHandle& manager, std::uint32_t service_types, std::uint32_t states) {
  if (!manager.valid) return fail(win::kInvalidHandle);
  if ((manager.access & svc::kScManagerEnumerateService) == 0) return fail(win::kAccessDenied);
  if ((states & svc::kStateAll) == 0 || (states & ~svc::kStateAll) != 0) return fail(win::kInvalidParameter);
  std::lock_guard lock(mutex_);
  if (auto f = store_.check_fault("EnumServicesStatus", ""); !f) return std::unexpected(f.error());
  auto names = store_.names();
  if (!names) return std::unexpected(names.error());
  std::vector<EnumServiceStatusProcess> out;
  for (const auto& name : *names) {
    auto row = load(name);
    if (!row) {
      if (row.error().code == win::kServiceDoesNotExist) continue;  // deleted meanwhile
      return std::unexpected(row.error());
    }
    if ((row->status.service_type & service_types) == 0) continue;
    const bool stopped = row->status.current_state == svc::kStopped;
    if ((stopped && (states & svc::kStateInactive) == 0) || (!stopped && (states & svc::kStateActive) == 0)) continue;
    out.push_back({row->name, row->display_name.empty() ? row->name : row->display_name,
                   ServiceStatusProcess{row->status, row->process_id}});
  }
  return out;
}

void HostServiceControlManager::hold_after(std::string_view operation, std::string_view name) {
  store_.hold_after(operation, name);
}

WinResult<std::vector<std::string>> HostServiceControlManager::service_names() {
  std::lock_guard lock(mutex_);
  return store_.names();
}

WinResult<void> HostServiceControlManager::inject_fault(const ScmFault& fault) {
  std::lock_guard lock(mutex_);
  return store_.inject_fault(fault);
}

WinResult<void> HostServiceControlManager::set_denied_access(std::string_view name, std::uint32_t denied) {
  std::lock_guard lock(mutex_);
  auto tx = sqlite::Transaction::begin(store_.db());
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  auto row = store_.find(name);
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(win::kServiceDoesNotExist);
  (*row)->denied_access = denied;
  if (auto u = store_.update(**row); !u) return u;
  if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
  return {};
}

}  // namespace vexa::platform::host
