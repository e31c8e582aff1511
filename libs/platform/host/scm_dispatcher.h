#pragma once
// The service side of the service control manager on this machine: what a service program
// calls. run_service_dispatcher accepts only a process that the manager started for this
// service (the launch marker in its environment, claimed once), listens for controls on a
// socket under <root>/scm/, runs service_main on a thread of its own and serves controls on
// the calling thread, one at a time, until the service reports SERVICE_STOPPED.
//
// One object per process; its methods may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "libs/platform/host/host_root.h"
#include "libs/platform/host/scm_control.h"
#include "libs/platform/host/scm_store.h"
#include "libs/platform/service_control.h"

namespace vexa::platform::host {

struct ServiceLaunchMarker {
  std::string service_name;
  std::int64_t instance = 0;
};

// The marker the manager put into this process's environment, if any.
[[nodiscard]] std::optional<ServiceLaunchMarker> launch_marker_from_environment();

class HostServiceDispatcher final : public ServiceDispatcher {
 public:
  explicit HostServiceDispatcher(std::filesystem::path root = host_root(),
                                 std::optional<ServiceLaunchMarker> marker = launch_marker_from_environment())
      : root_(std::move(root)), marker_(std::move(marker)) {}

  WinResult<void> run_service_dispatcher(std::string_view name, ServiceMain service_main) override;
  WinResult<ServiceStatusHandle> register_control_handler(std::string_view name,
                                                          ServiceControlHandler handler) override;
  WinResult<void> set_service_status(const ServiceStatusHandle& handle, const ServiceStatus& status) override;

 private:
  // Writes the status to the service table and its history; the caller holds mutex_.
  WinResult<void> report(const ServiceStatus& status);
  WinResult<void> fail_start(ScmStore& store, std::uint32_t code);

  const std::filesystem::path root_;
  const std::optional<ServiceLaunchMarker> marker_;

  std::mutex mutex_;
  bool used_ = false;
  bool dispatching_ = false;
  bool stopped_ = false;
  std::optional<ScmStore> store_;
  std::string service_name_;  // as stored
  ServiceControlHandler handler_;
  ControlListener* listener_ = nullptr;  // lives in run_service_dispatcher's frame while dispatching_
};

}  // namespace vexa::platform::host
