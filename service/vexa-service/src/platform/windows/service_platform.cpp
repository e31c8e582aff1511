#include "service/vexa-service/src/platform/windows/service_platform.h"

#include <limits>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/file_system.h"
#include "libs/platform/processes.h"
#include "libs/runtime/panic.h"
#include "service/vexa-service/src/platform/windows/service_entry.h"

namespace vexa::service::platform_windows {
namespace {

namespace svc = vexa::platform::svc;
using vexa::platform::ServiceStatus;

}  // namespace

std::string ServiceStatusError::debug_text() const {
  if (kind == Kind::NotRegistered) return "NotRegistered";
  return fmt::format("Service({})", vexa::platform::windows_error_debug_text(error));
}

ServicePlatform::ServicePlatform(std::shared_ptr<vexa::platform::ServiceDispatcher> dispatcher,
                                 std::shared_ptr<vexa::platform::FileSystem> files,
                                 std::shared_ptr<vexa::platform::Processes> processes)
    : dispatcher_(std::move(dispatcher)), files_(std::move(files)), processes_(std::move(processes)) {}

void ServicePlatform::remove_legacy_sys_file() {
  auto executable = processes_->current_executable();
  if (!executable) return;
  auto folder = executable->parent();
  if (!folder) return;
  const auto sys_file = folder->join(kLegacySysFileName);
  if (!files_->metadata(sys_file)) return;
  (void)files_->remove_file(sys_file);
}

StatusResult ServicePlatform::register_control_handler(runtime::CancellationToken shutdown,
                                                       runtime::WatchSender<bool> sleeping) {
  const auto name = service_name_text();
  if (name.find('\0') != std::string::npos)
    return std::unexpected(
        ServiceStatusError{ServiceStatusError::Kind::Service, {vexa::platform::win::kInvalidParameter}});
  auto context =
      std::make_shared<ControlHandlerContext>(ControlHandlerContext{std::move(shutdown), std::move(sleeping)});
  auto handle = dispatcher_->register_control_handler(
      name, [context](std::uint32_t control, std::uint32_t event_type, std::span<const std::uint8_t> event_data) {
        return service_control_handler(control, event_type, event_data, *context);
      });
  if (!handle) return std::unexpected(ServiceStatusError{ServiceStatusError::Kind::Service, handle.error()});
  auto slot = lock_status_slot();
  *slot = std::move(*handle);
  return {};
}

PoisonMutex<std::optional<vexa::platform::ServiceStatusHandle>>::Guard ServicePlatform::lock_status_slot() {
  auto slot = status_slot_.lock();
  if (slot.poisoned()) ::vexa::detail::assert_failed("status handle lock poisoned", std::source_location::current());
  return slot;
}

StatusResult ServicePlatform::set_running() {
  return report({svc::kWin32OwnProcess, svc::kRunning, kRunningControlsAccepted, 0, 0, 0, 0});
}

StatusResult ServicePlatform::set_stop_pending(std::uint32_t checkpoint, std::chrono::nanoseconds wait_hint) {
  const auto wait_hint_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait_hint).count();
  // The callers pass constants; a hint that does not fit is a programming error.
  if (wait_hint_ms < 0 || wait_hint_ms > std::numeric_limits<std::uint32_t>::max())
    ::vexa::detail::assert_failed("Too long wait_hint", std::source_location::current());
  return report({svc::kWin32OwnProcess, svc::kStopPending, svc::kAcceptStop, 0, 0, checkpoint,
                 static_cast<std::uint32_t>(wait_hint_ms)});
}

StatusResult ServicePlatform::set_stopped(std::uint32_t win32_exit_code) {
  return report({svc::kWin32OwnProcess, svc::kStopped, 0, win32_exit_code, 0, 0, 0});
}

StatusResult ServicePlatform::report(const ServiceStatus& status) {
  auto slot = lock_status_slot();
  if (!*slot) return std::unexpected(ServiceStatusError{ServiceStatusError::Kind::NotRegistered});
  auto sent = dispatcher_->set_service_status(**slot, status);
  if (!sent) return std::unexpected(ServiceStatusError{ServiceStatusError::Kind::Service, sent.error()});
  return {};
}

}  // namespace vexa::service::platform_windows
