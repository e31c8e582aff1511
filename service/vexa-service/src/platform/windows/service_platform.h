#pragma once
// ServicePlatform: how the service talks to the service control manager. Created once by the
// service main, shared (reference-counted) with the main task and the shutdown join.
//
// Its only state is the status slot: a lock around the status handle, empty until
// `register_control_handler` succeeds. Every status report takes the lock and is sent while it is
// held, so at most one report is in flight. The control handler itself runs on the dispatcher's
// thread and never touches the slot.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "libs/platform/service_control.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/platform/windows/control_handler.h"

namespace vexa::platform {
class FileSystem;
class Processes;
}  // namespace vexa::platform

namespace vexa::service::platform_windows {

// SERVICE_ACCEPT_STOP | SHUTDOWN | POWEREVENT | PRESHUTDOWN.
inline constexpr std::uint32_t kRunningControlsAccepted = 0x145;
inline constexpr std::string_view kLegacySysFileName = "vexa_service.sys";

struct ServiceStatusError {
  enum class Kind : std::uint8_t {
    NotRegistered,  // no status handle yet: nothing was sent
    Service,        // the Windows call failed with `error`
  };
  Kind kind;
  vexa::platform::WinError error{0};

  // "NotRegistered", or "Service(<Windows error in its debug form>)".
  [[nodiscard]] std::string debug_text() const;
  friend bool operator==(const ServiceStatusError&, const ServiceStatusError&) = default;
};

using StatusResult = std::expected<void, ServiceStatusError>;

class ServicePlatform {
 public:
  ServicePlatform(std::shared_ptr<vexa::platform::ServiceDispatcher> dispatcher,
                  std::shared_ptr<vexa::platform::FileSystem> files,
                  std::shared_ptr<vexa::platform::Processes> processes);

  // Deletes "vexa_service.sys" next to the service executable when it exists; every failure is
  // ignored.
  void remove_legacy_sys_file();
  // Registers `service_control_handler` under VEXAService with a context holding the token and
  // the sleeping flag's writer; keeps the status handle.
  [[nodiscard]] StatusResult register_control_handler(runtime::CancellationToken shutdown,
                                                      runtime::WatchSender<bool> sleeping);
  // RUNNING, accepting stop, shutdown, power events and pre-shutdown.
  [[nodiscard]] StatusResult set_running();
  // STOP_PENDING, accepting stop only. A wait hint whose whole milliseconds do not fit in 32 bits
  // is the caller's programming error: the process stops with "Too long wait_hint".
  [[nodiscard]] StatusResult set_stop_pending(std::uint32_t checkpoint, std::chrono::nanoseconds wait_hint);
  // STOPPED; `win32_exit_code` is 0 for a service that ended as asked; a service that ends because it
  // could not do its work reports why (a Windows error), so that the manager counts the stop as a
  // failure.
  [[nodiscard]] StatusResult set_stopped(std::uint32_t win32_exit_code = 0);

 private:
  [[nodiscard]] StatusResult report(const vexa::platform::ServiceStatus& status);
  // A holder that panicked leaves the slot unusable: the process stops ("status handle lock poisoned").
  [[nodiscard]] PoisonMutex<std::optional<vexa::platform::ServiceStatusHandle>>::Guard lock_status_slot();

  std::shared_ptr<vexa::platform::ServiceDispatcher> dispatcher_;
  std::shared_ptr<vexa::platform::FileSystem> files_;
  std::shared_ptr<vexa::platform::Processes> processes_;

  PoisonMutex<std::optional<vexa::platform::ServiceStatusHandle>> status_slot_;
};

}  // namespace vexa::service::platform_windows
