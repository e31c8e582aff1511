#include "libs/platform/service_control.h"

#include <thread>

#include <fmt/format.h>

#include "libs/runtime/log.h"

namespace vexa::platform {
namespace {

// The routines below are shared by the desktop program and the service; their lines carry the
// target of the shared optimizer service code.
constexpr std::string_view kLogTarget = "common::optimizer::services::platform_impl";

std::string error_display(WinError e) { return fmt::format("{} (os error {})", service_error_text(e.code), e.code); }

std::string_view stop_state_word(std::uint32_t state) {
  switch (state) {
    case svc::kStopped: return "stopped";
    case svc::kStartPending: return "start_pending";
    case svc::kStopPending: return "stop_pending";
    case svc::kRunning: return "running";
    default: return "other";
  }
}

WinResult<ServiceHandle> open_for(ServiceControlManager& scm, std::string_view name, std::uint32_t access) {
  auto manager = scm.open_manager(svc::kScManagerConnect);
  if (!manager) return std::unexpected(manager.error());
  return scm.open_service(*manager, name, access);
}

}  // namespace

std::string_view service_state_name(std::uint32_t state) {
  switch (state) {
    case svc::kStopped: return "STOPPED";
    case svc::kStartPending: return "START_PENDING";
    case svc::kStopPending: return "STOP_PENDING";
    case svc::kRunning: return "RUNNING";
    case svc::kContinuePending: return "CONTINUE_PENDING";
    case svc::kPausePending: return "PAUSE_PENDING";
    case svc::kPaused: return "PAUSED";
    default: return "UNKNOWN";
  }
}

std::string_view service_start_type_name(std::uint32_t start_type) {
  switch (start_type) {
    case svc::kBootStart: return "BOOT_START";
    case svc::kSystemStart: return "SYSTEM_START";
    case svc::kAutoStart: return "AUTO_START";
    case svc::kDemandStart: return "DEMAND_START";
    case svc::kDisabled: return "DISABLED";
    default: return "UNKNOWN";
  }
}

std::string_view service_type_name(std::uint32_t service_type) {
  switch (service_type & ~svc::kInteractiveProcess) {
    case svc::kKernelDriver: return "KERNEL_DRIVER";
    case svc::kFileSystemDriver: return "FILE_SYSTEM_DRIVER";
    case svc::kWin32OwnProcess: return "WIN32_OWN_PROCESS";
    case svc::kWin32ShareProcess: return "WIN32_SHARE_PROCESS";
    default: return "UNKNOWN";
  }
}

std::string service_error_text(std::uint32_t code) {
  const std::string_view text = message_text(code);
  if (text.empty()) return fmt::format("Windows error {}.", code);
  return std::string(text);
}

WinResult<std::vector<ServiceProcessEntry>> enumerate_installed_services(ServiceControlManager& scm) {
  auto manager = scm.open_manager(svc::kScManagerEnumerateService);
  if (!manager) return std::unexpected(manager.error());
  auto listed = scm.enumerate_services_status(*manager, svc::kWin32, svc::kStateAll);
  if (!listed) return std::unexpected(listed.error());
  std::vector<ServiceProcessEntry> out;
  out.reserve(listed->size());
  for (auto& entry : *listed)
    out.push_back({std::move(entry.service_name), entry.status.status.current_state, entry.status.process_id});
  return out;
}

std::optional<std::uint32_t> query_service_start_type(ServiceControlManager& scm, const ServiceHandle& service) {
  auto config = scm.query_service_config(service);
  if (!config) {
    if (config.error().call == ServiceConfigCall::Read)
      log::warn(kLogTarget, "[Services] QueryServiceConfigW (2nd call) failed: {}", error_display(config.error()));
    else
      log::warn(kLogTarget, "[Services] QueryServiceConfigW failed: {}", error_display(config.error()));
    return std::nullopt;
  }
  return config->start_type;
}

std::optional<bool> query_delayed_auto_start(ServiceControlManager& scm, const ServiceHandle& service) {
  auto delayed = scm.query_delayed_auto_start(service);
  if (!delayed) {
    log::warn(kLogTarget, "[Services] QueryServiceConfig2W failed: {}", error_display(delayed.error()));
    return std::nullopt;
  }
  return *delayed;
}

std::expected<ServiceStartupType, StartupTypeQueryError> query_service_startup_type(ServiceControlManager& scm,
                                                                                    std::string_view name) {
  auto service = open_for(scm, name, svc::kServiceQueryConfig);
  if (!service) return std::unexpected(StartupTypeQueryError{service.error()});
  const auto start_type = query_service_start_type(scm, *service);
  if (!start_type)
    return std::unexpected(
        StartupTypeQueryError{win::kEFail, fmt::format("failed to query startup type for service '{}'", name)});
  switch (*start_type) {
    case svc::kDisabled: return ServiceStartupType::Disabled;
    case svc::kAutoStart:
      return query_delayed_auto_start(scm, *service).value_or(false) ? ServiceStartupType::AutoDelayed
                                                                     : ServiceStartupType::Auto;
    default: return ServiceStartupType::Manual;
  }
}

WinResult<std::uint32_t> query_service_state(ServiceControlManager& scm, std::string_view name) {
  auto service = open_for(scm, name, svc::kServiceQueryStatus);
  if (!service) return std::unexpected(service.error());
  auto status = scm.query_service_status(*service);
  if (!status) return std::unexpected(status.error());
  return status->status.current_state;
}

WinResult<void> change_service_startup_type(ServiceControlManager& scm, const ServiceHandle& service,
                                            ServiceStartupType type) {
  ServiceConfigChange change;
  switch (type) {
    case ServiceStartupType::Auto:
    case ServiceStartupType::AutoDelayed: change.start_type = svc::kAutoStart; break;
    case ServiceStartupType::Manual: change.start_type = svc::kDemandStart; break;
    case ServiceStartupType::Disabled: change.start_type = svc::kDisabled; break;
    default: return std::unexpected(WinError{win::kInvalidParameter});
  }
  if (auto r = scm.change_service_config(service, change); !r) return r;
  return scm.change_delayed_auto_start(service, type == ServiceStartupType::AutoDelayed);
}

WinResult<void> set_service_startup_type(ServiceControlManager& scm, std::string_view name, ServiceStartupType type) {
  auto service = open_for(scm, name, svc::kServiceChangeConfig | svc::kServiceQueryConfig);
  if (!service) return std::unexpected(service.error());
  return change_service_startup_type(scm, *service, type);
}

WinResult<void> start_windows_service(ServiceControlManager& scm, std::string_view name) {
  auto started = [&]() -> WinResult<void> {
    auto service = open_for(scm, name, svc::kServiceStart);
    if (!service) return std::unexpected(service.error());
    return scm.start_service(*service);
  }();
  if (!started && started.error().code == win::kServiceAlreadyRunning) {
    log::info(kLogTarget, "The service \"{}\" is already running; treating as success.", name);
    return {};
  }
  return started;
}

WinResult<void> start_service_enabling_if_disabled(ServiceControlManager& scm, std::string_view name) {
  auto first = start_windows_service(scm, name);
  if (first || first.error().code != win::kServiceDisabled) return first;

  log::info(kLogTarget, "The service \"{}\" is disabled. Will attempt to enable it.", name);
  auto service = open_for(scm, name, svc::kServiceStart | svc::kServiceChangeConfig);
  if (!service) return std::unexpected(service.error());
  ServiceConfigChange to_demand;
  to_demand.start_type = svc::kDemandStart;
  if (auto r = scm.change_service_config(*service, to_demand); !r) return r;
  if (auto r = scm.change_delayed_auto_start(*service, false); !r) return r;
  auto started = scm.start_service(*service);
  ServiceConfigChange to_disabled;
  to_disabled.start_type = svc::kDisabled;
  if (auto r = scm.change_service_config(*service, to_disabled); !r)
    log::warn(kLogTarget, "Failed restoring disabled state: {}", error_display(r.error()));
  if (auto r = scm.change_delayed_auto_start(*service, false); !r)
    log::warn(kLogTarget, "Failed restoring disabled state: {}", error_display(r.error()));
  return started;
}

WinResult<void> stop_service(ServiceControlManager& scm, std::string_view name) {
  auto service = open_for(scm, name, svc::kServiceStop);
  if (!service) return std::unexpected(service.error());
  auto status = scm.control_service(*service, svc::kControlStop);
  if (!status) return std::unexpected(status.error());
  if (status->win32_exit_code != 0)
    log::info(kLogTarget, "Service {} is now {} (exit code {})", name, stop_state_word(status->current_state),
              status->win32_exit_code);
  else
    log::info(kLogTarget, "Service {} is now {}", name, stop_state_word(status->current_state));
  return {};
}

WinResult<bool> reconcile_service_start_type(ServiceControlManager& scm, std::string_view name, bool automatic) {
  auto service = open_for(scm, name, svc::kServiceQueryConfig | svc::kServiceChangeConfig);
  if (!service) return std::unexpected(service.error());
  const auto wanted = automatic ? svc::kAutoStart : svc::kDemandStart;
  // A failed query counts as "needs changing", so the change below decides the result.
  const auto config = scm.query_service_config(*service);
  const auto delayed = scm.query_delayed_auto_start(*service);
  if (config && delayed && config->start_type == wanted && !*delayed) return false;
  ServiceConfigChange change;
  change.start_type = wanted;
  if (auto r = scm.change_service_config(*service, change); !r) return std::unexpected(r.error());
  if (auto r = scm.change_delayed_auto_start(*service, false); !r) return std::unexpected(r.error());
  return true;
}

WinResult<bool> register_split_tunnel_driver_service(ServiceControlManager& scm) {
  auto manager = scm.open_manager(svc::kScManagerCreateService);
  if (!manager) return std::unexpected(manager.error());
  NewService driver;
  driver.name = std::string(kSplitTunnelDriverServiceName);
  driver.display_name = "Zorurododi Split Tunnel Callout Driver";
  driver.desired_access = svc::kServiceStop | svc::kServiceStart | svc::kServiceQueryStatus;
  driver.service_type = svc::kKernelDriver;
  driver.start_type = svc::kDemandStart;
  driver.error_control = svc::kErrorNormal;
  driver.binary_path_name = "\\SystemRoot\\system32\\DRIVERS\\ZorurododiSplitTunnel.sys";
  driver.load_order_group = "NDIS";
  driver.dependencies = {"TCPIP"};
  auto created = scm.create_service(*manager, driver);
  if (created) {
    log::info(kLogTarget, "[Services] Kernel driver '{}' installed successfully", driver.name);
    return true;
  }
  if (created.error().code == win::kServiceExists) {
    log::info(kLogTarget, "[Services] Kernel driver '{}' already exists", driver.name);
    return false;
  }
  return std::unexpected(created.error());
}

WinResult<ServiceStatusProcess> wait_for_service_state(ServiceControlManager& scm, const ServiceHandle& service,
                                                       std::uint32_t state, ServiceWait wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait.timeout;
  for (;;) {
    auto status = scm.query_service_status(service);
    if (!status) return status;
    if (status->status.current_state == state) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(WinError{win::kWaitTimeout});
    std::this_thread::sleep_for(wait.poll_interval);
  }
}

}  // namespace vexa::platform
