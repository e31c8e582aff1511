#pragma once
// The Windows service control manager as the programs see it: the manager side (open the
// manager and a service with access rights, create, configure, start, control, query, delete)
// and the service side (the control dispatcher a service program enters, its control handler
// and its status reports). Numbers are those of the Windows service API; errors are Windows
// error numbers (5 access denied, 1060 no such service, 1056 already running, ...).
//
// Both interfaces are thread-safe; handles are plain values tied to the object that opened them.
// The client routines at the bottom (start enabling a disabled service, stop, start-type
// reconciliation) are written once here for every program that drives a service.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

namespace svc {
// Service types.
inline constexpr std::uint32_t kKernelDriver = 0x1;
inline constexpr std::uint32_t kFileSystemDriver = 0x2;
inline constexpr std::uint32_t kWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kWin32ShareProcess = 0x20;
inline constexpr std::uint32_t kInteractiveProcess = 0x100;
inline constexpr std::uint32_t kWin32 = kWin32OwnProcess | kWin32ShareProcess;

// Enumeration states (EnumServicesStatusEx).
inline constexpr std::uint32_t kStateActive = 0x1;
inline constexpr std::uint32_t kStateInactive = 0x2;
inline constexpr std::uint32_t kStateAll = kStateActive | kStateInactive;

// Start types.
inline constexpr std::uint32_t kBootStart = 0;
inline constexpr std::uint32_t kSystemStart = 1;
inline constexpr std::uint32_t kAutoStart = 2;
inline constexpr std::uint32_t kDemandStart = 3;
inline constexpr std::uint32_t kDisabled = 4;

// Error control.
inline constexpr std::uint32_t kErrorIgnore = 0;
inline constexpr std::uint32_t kErrorNormal = 1;
inline constexpr std::uint32_t kErrorSevere = 2;
inline constexpr std::uint32_t kErrorCritical = 3;

// Current states.
inline constexpr std::uint32_t kStopped = 1;
inline constexpr std::uint32_t kStartPending = 2;
inline constexpr std::uint32_t kStopPending = 3;
inline constexpr std::uint32_t kRunning = 4;
inline constexpr std::uint32_t kContinuePending = 5;
inline constexpr std::uint32_t kPausePending = 6;
inline constexpr std::uint32_t kPaused = 7;

// Control codes; 128 to 255 are user-defined.
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
inline constexpr std::uint32_t kControlParamChange = 6;
inline constexpr std::uint32_t kControlNetBindAdd = 7;
inline constexpr std::uint32_t kControlNetBindRemove = 8;
inline constexpr std::uint32_t kControlNetBindEnable = 9;
inline constexpr std::uint32_t kControlNetBindDisable = 10;
inline constexpr std::uint32_t kControlDeviceEvent = 11;
inline constexpr std::uint32_t kControlHardwareProfileChange = 12;
inline constexpr std::uint32_t kControlPowerEvent = 13;
inline constexpr std::uint32_t kControlSessionChange = 14;
inline constexpr std::uint32_t kControlPreshutdown = 15;
inline constexpr std::uint32_t kControlTimeChange = 16;
inline constexpr std::uint32_t kControlTriggerEvent = 32;
inline constexpr std::uint32_t kFirstUserControl = 128;
inline constexpr std::uint32_t kLastUserControl = 255;

// Controls accepted.
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptPauseContinue = 0x2;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;
inline constexpr std::uint32_t kAcceptParamChange = 0x8;
inline constexpr std::uint32_t kAcceptNetBindChange = 0x10;
inline constexpr std::uint32_t kAcceptHardwareProfileChange = 0x20;
inline constexpr std::uint32_t kAcceptPowerEvent = 0x40;
inline constexpr std::uint32_t kAcceptSessionChange = 0x80;
inline constexpr std::uint32_t kAcceptPreshutdown = 0x100;
inline constexpr std::uint32_t kAcceptTimeChange = 0x200;
inline constexpr std::uint32_t kAcceptTriggerEvent = 0x400;

// Event types of kControlPowerEvent.
inline constexpr std::uint32_t kPbtApmQuerySuspend = 0;
inline constexpr std::uint32_t kPbtApmQuerySuspendFailed = 2;
inline constexpr std::uint32_t kPbtApmSuspend = 4;
inline constexpr std::uint32_t kPbtApmResumeCritical = 6;
inline constexpr std::uint32_t kPbtApmResumeSuspend = 7;
inline constexpr std::uint32_t kPbtApmBatteryLow = 9;
inline constexpr std::uint32_t kPbtApmPowerStatusChange = 10;
inline constexpr std::uint32_t kPbtApmOemEvent = 11;
inline constexpr std::uint32_t kPbtApmResumeAutomatic = 18;
inline constexpr std::uint32_t kPbtPowerSettingChange = 0x8013;

// Access rights of the manager.
inline constexpr std::uint32_t kScManagerConnect = 0x1;
inline constexpr std::uint32_t kScManagerCreateService = 0x2;
inline constexpr std::uint32_t kScManagerEnumerateService = 0x4;
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;

// Access rights of a service.
inline constexpr std::uint32_t kServiceQueryConfig = 0x1;
inline constexpr std::uint32_t kServiceChangeConfig = 0x2;
inline constexpr std::uint32_t kServiceQueryStatus = 0x4;
inline constexpr std::uint32_t kServiceEnumerateDependents = 0x8;
inline constexpr std::uint32_t kServiceStart = 0x10;
inline constexpr std::uint32_t kServiceStop = 0x20;
inline constexpr std::uint32_t kServicePauseContinue = 0x40;
inline constexpr std::uint32_t kServiceInterrogate = 0x80;
inline constexpr std::uint32_t kServiceUserDefinedControl = 0x100;
inline constexpr std::uint32_t kDelete = 0x10000;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;

// Earlier names of error numbers of the service API; win_error.h's `win::` list holds them now.
inline constexpr std::uint32_t kErrorInvalidName = win::kInvalidName;
inline constexpr std::uint32_t kErrorInvalidServiceControl = win::kInvalidServiceControl;
inline constexpr std::uint32_t kErrorServiceDatabaseLocked = win::kServiceDatabaseLocked;
inline constexpr std::uint32_t kErrorDatabaseDoesNotExist = win::kDatabaseDoesNotExist;
inline constexpr std::uint32_t kErrorServiceSpecificError = win::kServiceSpecificError;
inline constexpr std::uint32_t kErrorProcessAborted = win::kProcessAborted;
inline constexpr std::uint32_t kErrorServiceMarkedForDelete = win::kServiceMarkedForDelete;
inline constexpr std::uint32_t kErrorServiceNeverStarted = win::kServiceNeverStarted;
inline constexpr std::uint32_t kErrorDuplicateServiceName = win::kDuplicateServiceName;
inline constexpr std::uint32_t kErrorServiceNotInExe = win::kServiceNotInExe;
}  // namespace svc

// SERVICE_STATUS.
struct ServiceStatus {
  std::uint32_t service_type = svc::kWin32OwnProcess;
  std::uint32_t current_state = svc::kStopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint_ms = 0;
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// SERVICE_STATUS_PROCESS: the status plus the process that runs the service (0 when none).
struct ServiceStatusProcess {
  ServiceStatus status;
  std::uint32_t process_id = 0;
};

// ENUM_SERVICE_STATUS_PROCESS: one service of an enumeration.
struct EnumServiceStatusProcess {
  std::string service_name;
  std::string display_name;
  ServiceStatusProcess status;
};

// QUERY_SERVICE_CONFIG.
struct ServiceConfig {
  std::uint32_t service_type = svc::kWin32OwnProcess;
  std::uint32_t start_type = svc::kDemandStart;
  std::uint32_t error_control = svc::kErrorNormal;
  std::string binary_path_name;
  std::string load_order_group;
  std::uint32_t tag_id = 0;
  std::vector<std::string> dependencies;  // service names; "+" before a load order group
  std::string service_start_name = "LocalSystem";
  std::string display_name;
};

// QueryServiceConfig is called twice: first without a buffer, to learn the size it needs (any
// answer but 122, insufficient buffer, is that call's failure), then into a buffer of that size.
// Its error says which of the two failed.
enum class ServiceConfigCall : std::uint8_t { SizeQuery, Read };
struct ServiceConfigError : WinError {
  ServiceConfigCall call = ServiceConfigCall::SizeQuery;
};

// ChangeServiceConfig: an empty field is SERVICE_NO_CHANGE / a null string.
struct ServiceConfigChange {
  std::optional<std::uint32_t> service_type;
  std::optional<std::uint32_t> start_type;
  std::optional<std::uint32_t> error_control;
  std::optional<std::string> binary_path_name;
  std::optional<std::string> display_name;
};

// CreateService.
struct NewService {
  std::string name;
  std::string display_name;  // empty: the service name
  std::uint32_t desired_access = svc::kServiceAllAccess;
  std::uint32_t service_type = svc::kWin32OwnProcess;
  std::uint32_t start_type = svc::kDemandStart;
  std::uint32_t error_control = svc::kErrorNormal;
  std::string binary_path_name;  // command line: image path, then its arguments
  std::string load_order_group;
  std::vector<std::string> dependencies;
};

// What an open manager or service handle grants. Handles hold no resources of their own.
struct ScManagerHandle {
  std::uint32_t access = 0;
  bool valid = false;
};
struct ServiceHandle {
  std::string name;  // as stored (case preserved)
  std::uint32_t access = 0;
  bool valid = false;
};

class ServiceControlManager {
 public:
  virtual ~ServiceControlManager() = default;

  // OpenSCManager.
  [[nodiscard]] virtual WinResult<ScManagerHandle> open_manager(std::uint32_t desired_access) = 0;
  // OpenService: 1060 when the service does not exist, 5 when a right is refused.
  [[nodiscard]] virtual WinResult<ServiceHandle> open_service(const ScManagerHandle& manager, std::string_view name,
                                                              std::uint32_t desired_access) = 0;
  // CreateService: 1073 when the name exists, 1078 when the display name is taken.
  [[nodiscard]] virtual WinResult<ServiceHandle> create_service(const ScManagerHandle& manager,
                                                                const NewService& service) = 0;
  // StartService: returns once the service process has entered its dispatcher (the service is
  // then START_PENDING or later). 1056 running, 1058 disabled, 2 no image, 1067 the process
  // ended before it reached its dispatcher, 1053 it never did.
  [[nodiscard]] virtual WinResult<void> start_service(const ServiceHandle& service,
                                                      std::span<const std::string> args = {}) = 0;
  // ControlService: Stop, Pause, Continue, Interrogate, ParamChange, NetBind* and 128-255.
  // 1062 not running, 1061 pending, 1052 control not accepted; a handler's non-zero answer is
  // the error. Does not wait for the service to act on the control.
  [[nodiscard]] virtual WinResult<ServiceStatus> control_service(const ServiceHandle& service,
                                                                 std::uint32_t control) = 0;
  // QueryServiceStatusEx.
  [[nodiscard]] virtual WinResult<ServiceStatusProcess> query_service_status(const ServiceHandle& service) = 0;
  // QueryServiceConfig and QueryServiceConfig2(SERVICE_CONFIG_DELAYED_AUTO_START_INFO).
  [[nodiscard]] virtual std::expected<ServiceConfig, ServiceConfigError> query_service_config(
      const ServiceHandle& service) = 0;
  [[nodiscard]] virtual WinResult<bool> query_delayed_auto_start(const ServiceHandle& service) = 0;
  // ChangeServiceConfig and ChangeServiceConfig2(SERVICE_CONFIG_DELAYED_AUTO_START_INFO).
  [[nodiscard]] virtual WinResult<void> change_service_config(const ServiceHandle& service,
                                                              const ServiceConfigChange& change) = 0;
  [[nodiscard]] virtual WinResult<void> change_delayed_auto_start(const ServiceHandle& service, bool delayed) = 0;
  // DeleteService: a running service is marked for deletion and goes when it stops.
  [[nodiscard]] virtual WinResult<void> delete_service(const ServiceHandle& service) = 0;
  // EnumServicesStatusEx(SC_ENUM_PROCESS_INFO): the services of `service_types` (svc::kWin32, ...)
  // in `states` (svc::kStateActive, kStateInactive, kStateAll), in the manager's order, each with
  // the process that runs it. 5 without SC_MANAGER_ENUMERATE_SERVICE, 87 for a state of 0.
  [[nodiscard]] virtual WinResult<std::vector<EnumServiceStatusProcess>> enumerate_services_status(
      const ScManagerHandle& manager, std::uint32_t service_types, std::uint32_t states) = 0;
};

// The service side. `service_main` runs on a thread of its own with the service name and the
// start arguments; the control handler runs on the dispatcher's thread, one control at a time,
// and answers with a Windows error number (0 handled, 120 not implemented).
using ServiceMain = std::function<void(std::vector<std::string> args)>;
using ServiceControlHandler = std::function<std::uint32_t(std::uint32_t control, std::uint32_t event_type,
                                                          std::span<const std::uint8_t> event_data)>;

struct ServiceStatusHandle {
  std::string name;
  bool valid = false;
};

class ServiceDispatcher {
 public:
  virtual ~ServiceDispatcher() = default;

  // StartServiceCtrlDispatcher for a program that runs one service. Blocks until the service
  // has reported SERVICE_STOPPED and its main has returned. 1063 when the program was not
  // started by the service control manager.
  [[nodiscard]] virtual WinResult<void> run_service_dispatcher(std::string_view name, ServiceMain service_main) = 0;
  // RegisterServiceCtrlHandlerEx; 1060 when `name` is not the service this process runs.
  [[nodiscard]] virtual WinResult<ServiceStatusHandle> register_control_handler(std::string_view name,
                                                                                ServiceControlHandler handler) = 0;
  // SetServiceStatus; 6 for a handle that was never registered, 13 for a state out of range.
  [[nodiscard]] virtual WinResult<void> set_service_status(const ServiceStatusHandle& handle,
                                                           const ServiceStatus& status) = 0;
};

// Texts the service tools print: "RUNNING", "START_PENDING", ...; "AUTO_START", "DISABLED", ...
[[nodiscard]] std::string_view service_state_name(std::uint32_t state);
[[nodiscard]] std::string_view service_start_type_name(std::uint32_t start_type);
[[nodiscard]] std::string_view service_type_name(std::uint32_t service_type);
// The system message of a Windows error number (message_text in win_error.h: "The specified
// service does not exist as an installed service."); "Windows error N." for numbers without one.
[[nodiscard]] std::string service_error_text(std::uint32_t code);

// Client routines shared by the desktop program and the service.

// How a service starts, as the optimizer and background control record it (one byte: 0 to 3).
// Auto and AutoDelayed are SERVICE_AUTO_START with the delayed flag off and on; read back, every
// start type but automatic and disabled (boot, system, demand) is Manual.
enum class ServiceStartupType : std::uint8_t { Auto = 0, Manual = 1, AutoDelayed = 2, Disabled = 3 };

// One installed Win32 service: its key name, its current state and the process that hosts it (0
// when none).
struct ServiceProcessEntry {
  std::string name;
  std::uint32_t current_state = svc::kStopped;
  std::uint32_t process_id = 0;
  friend bool operator==(const ServiceProcessEntry&, const ServiceProcessEntry&) = default;
};
// Every Win32 service of every state, in enumeration order.
[[nodiscard]] WinResult<std::vector<ServiceProcessEntry>> enumerate_installed_services(ServiceControlManager& scm);
// The raw start type of an open service (SERVICE_QUERY_CONFIG), nothing when it cannot be read
// (logged at WARN).
[[nodiscard]] std::optional<std::uint32_t> query_service_start_type(ServiceControlManager& scm,
                                                                    const ServiceHandle& service);
// The delayed flag of an open automatic service: nothing when it cannot be read (logged at WARN).
[[nodiscard]] std::optional<bool> query_delayed_auto_start(ServiceControlManager& scm, const ServiceHandle& service);
// A startup-type query's failure: the Windows number (an open failure's, or E_FAIL when the start
// type could not be read) and, for the latter, the text that says so.
struct StartupTypeQueryError {
  StartupTypeQueryError(WinError error) : code(error.code) {}
  StartupTypeQueryError(std::uint32_t code, std::string message) : code(code), message(std::move(message)) {}
  std::uint32_t code = 0;
  std::string message;  // "" for a failure Windows reported
  operator WinError() const { return WinError{code}; }
  friend bool operator==(const StartupTypeQueryError&, const StartupTypeQueryError&) = default;
};
// The startup type of `name`; an automatic service whose delayed flag cannot be read is Auto.
// Failed reads are logged as WARN lines of their own.
[[nodiscard]] std::expected<ServiceStartupType, StartupTypeQueryError> query_service_startup_type(
    ServiceControlManager& scm, std::string_view name);
// The current state of `name` (SERVICE_RUNNING 4, SERVICE_STOPPED 1, ...); 1060 when not installed.
[[nodiscard]] WinResult<std::uint32_t> query_service_state(ServiceControlManager& scm, std::string_view name);
// Sets the start type of an open service (SERVICE_CHANGE_CONFIG), every other setting unchanged,
// then the delayed flag (on for AutoDelayed only).
[[nodiscard]] WinResult<void> change_service_startup_type(ServiceControlManager& scm, const ServiceHandle& service,
                                                          ServiceStartupType type);
// Opens `name` for configuration and calls change_service_startup_type.
[[nodiscard]] WinResult<void> set_service_startup_type(ServiceControlManager& scm, std::string_view name,
                                                       ServiceStartupType type);
// A plain start without arguments or configuration change; "already running" counts as success.
[[nodiscard]] WinResult<void> start_windows_service(ServiceControlManager& scm, std::string_view name);

// Starts `name`; "already running" counts as success. A disabled service is switched to demand
// start (delayed auto-start cleared) for this one start, then set back to disabled.
[[nodiscard]] WinResult<void> start_service_enabling_if_disabled(ServiceControlManager& scm, std::string_view name);
// Sends Stop and logs the state the service reports; does not wait. 1062 when not running.
[[nodiscard]] WinResult<void> stop_service(ServiceControlManager& scm, std::string_view name);
// Brings `name` to automatic start (true) or demand start (false) with delayed auto-start off;
// true when it had to change anything.
[[nodiscard]] WinResult<bool> reconcile_service_start_type(ServiceControlManager& scm, std::string_view name,
                                                           bool automatic);

// The split tunnel's callout driver: the kernel-driver service "ZorurododiSplitTunnel" (demand
// start, group NDIS, depending on TCPIP, image \SystemRoot\system32\DRIVERS\ZorurododiSplitTunnel.sys).
// true when it was created now, false when it was registered before (1073). The driver file itself
// is put in place by its user.
inline constexpr std::string_view kSplitTunnelDriverServiceName = "ZorurododiSplitTunnel";
[[nodiscard]] WinResult<bool> register_split_tunnel_driver_service(ServiceControlManager& scm);

// Polls the service's state until it is `state` or `timeout` has passed (then 258); a service
// that cannot be queried (deleted) ends the wait with that error.
struct ServiceWait {
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds poll_interval{10};
};
[[nodiscard]] WinResult<ServiceStatusProcess> wait_for_service_state(ServiceControlManager& scm,
                                                                     const ServiceHandle& service, std::uint32_t state,
                                                                     ServiceWait wait = {});

}  // namespace vexa::platform
