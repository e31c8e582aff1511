#pragma once
// The manager side of the service control manager on this machine, over the service table in
// <root>/scm.db. Starting a service spawns its image as a real process (in a session of its
// own, with the launch marker in its environment) and waits until that process has entered
// its dispatcher; controls go to the dispatcher's control socket. A service whose process has
// vanished is reported STOPPED with 1067 at the next look, as Windows does.
//
// Thread-safe: one connection to scm.db behind a mutex. Waits (start, control answers) take
// their durations from ScmOptions so tests run in milliseconds.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/scm_store.h"
#include "libs/platform/service_control.h"

namespace vexa::platform::host {

// What a launcher starts: the service's image (a host path) with the arguments of its command
// line, marked for the dispatcher with the service name and start instance.
struct ServiceLaunch {
  std::filesystem::path root;
  std::string service_name;
  std::int64_t instance = 0;
  std::filesystem::path image;
  std::vector<std::string> arguments;
};

// Starts the service process and returns its pid.
using ServiceLauncher = std::function<WinResult<pid_t>(const ServiceLaunch& launch)>;
// Ends a service process that never reached its dispatcher.
using ServiceTerminator = std::function<void(pid_t pid)>;

struct ScmOptions {
  // Windows gives a service process 30 s to enter its dispatcher and a handler 30 s to answer.
  std::chrono::milliseconds start_timeout{30000};
  std::chrono::milliseconds control_timeout{30000};
  std::chrono::milliseconds poll_interval{5};
  ServiceLauncher launcher;      // empty: spawn_service_process
  ServiceTerminator terminator;  // empty: SIGKILL
};

// The default launcher: spawn_host_process (linux_process.h) in a new session, standard input
// from /dev/null, output appended to <root>/scm/logs/<service>.log; a detached thread reaps the
// child through its pidfd.
[[nodiscard]] WinResult<pid_t> spawn_service_process(const ServiceLaunch& launch);

// The executable and arguments of a service command line ("\"C:\\Program Files\\x.exe\" -a").
[[nodiscard]] std::vector<std::string> split_service_command_line(std::string_view command_line);
// The host path of a Windows image path through the drive table (drive_table.h: Z:\ is the
// Linux tree, C: is <root>/drives/C, names match without regard to case); an absolute Linux path
// is taken as it is. The drive table's errors (3 for a drive that does not exist, ...).
[[nodiscard]] WinResult<std::filesystem::path> host_image_path(std::string_view image, const DriveTable& drives);

class HostServiceControlManager final : public ServiceControlManager {
 public:
  [[nodiscard]] static WinResult<std::unique_ptr<HostServiceControlManager>> open(const std::filesystem::path& root,
                                                                                  ScmOptions options = {});

  WinResult<ScManagerHandle> open_manager(std::uint32_t desired_access) override;
  WinResult<ServiceHandle> open_service(const ScManagerHandle& manager, std::string_view name,
                                        std::uint32_t desired_access) override;
  WinResult<ServiceHandle> create_service(const ScManagerHandle& manager, const NewService& service) override;
  WinResult<void> start_service(const ServiceHandle& service, std::span<const std::string> args = {}) override;
  WinResult<ServiceStatus> control_service(const ServiceHandle& service, std::uint32_t control) override;
  WinResult<ServiceStatusProcess> query_service_status(const ServiceHandle& service) override;
  std::expected<ServiceConfig, ServiceConfigError> query_service_config(const ServiceHandle& service) override;
  WinResult<bool> query_delayed_auto_start(const ServiceHandle& service) override;
  WinResult<void> change_service_config(const ServiceHandle& service, const ServiceConfigChange& change) override;
  WinResult<void> change_delayed_auto_start(const ServiceHandle& service, bool delayed) override;
  WinResult<void> delete_service(const ServiceHandle& service) override;
  WinResult<std::vector<EnumServiceStatusProcess>> enumerate_services_status(const ScManagerHandle& manager,
                                                                             std::uint32_t service_types,
                                                                             std::uint32_t states) override;

  // What the system itself sends (shutdown, pre-shutdown, power and session events, time
  // changes), refused with 1052 when the service does not accept it.
  [[nodiscard]] WinResult<ServiceStatus> send_system_control(std::string_view name, std::uint32_t control,
                                                             std::uint32_t event_type,
                                                             std::span<const std::uint8_t> event_data = {});
  [[nodiscard]] WinResult<std::vector<StatusHistoryEntry>> status_history(std::string_view name);
  [[nodiscard]] WinResult<std::vector<std::string>> service_names();
  [[nodiscard]] WinResult<void> inject_fault(const ScmFault& fault);
  // Rights that OpenService refuses for this service (5), as a service's security would.
  [[nodiscard]] WinResult<void> set_denied_access(std::string_view name, std::uint32_t denied);

 private:
  HostServiceControlManager(ScmStore store, ScmOptions options)
      : store_(std::move(store)), options_(std::move(options)), drives_(store_.root()) {}

  WinResult<ServiceRecord> load(std::string_view name);
  // A kernel driver service takes Stop and Interrogate here (it has no process); nothing for others.
  std::optional<WinResult<ServiceStatus>> control_driver(std::string_view name, std::uint32_t control);
  WinResult<ServiceStatus> deliver(std::string_view name, std::uint32_t control, std::uint32_t event_type,
                                   std::span<const std::uint8_t> event_data);
  // Waits while a "hold-after" fault of the operation exists (faults.h), outside the lock.
  void hold_after(std::string_view operation, std::string_view name);
  WinResult<void> fail_start(std::string_view name, std::int64_t instance, std::uint32_t code);
  // HKLM\SYSTEM\CurrentControlSet\Services\<name> as Windows keeps it: Type, Start, ErrorControl,
  // ImagePath, DisplayName (and DelayedAutostart) of `record`, or the key removed when `removed`.
  // Written before the table commits, so a reader never adopts an older value from the key.
  void mirror_service_key(const ServiceRecord& record, bool removed = false);
  // A Start value changed in the service's key by someone else (reg.exe, a program) becomes the
  // table's start type.
  void adopt_service_key(ServiceRecord& record);
  HostRegistry* registry();

  std::mutex mutex_;
  ScmStore store_;
  ScmOptions options_;
  DriveTable drives_;
  std::unique_ptr<HostRegistry> registry_;  // opened on first use
};

}  // namespace vexa::platform::host
