#pragma once
// An in-memory service dispatcher for unit tests: keeps the registered handler, records every
// status report and can refuse registration or the N-th report.

#include <mutex>
#include <optional>
#include <vector>

#include "libs/platform/service_control.h"

namespace vexa::service::testing {

class FakeDispatcher final : public vexa::platform::ServiceDispatcher {
 public:
  vexa::platform::WinResult<void> run_service_dispatcher(std::string_view, vexa::platform::ServiceMain) override {
    return std::unexpected(vexa::platform::WinError{1063});
  }
  vexa::platform::WinResult<vexa::platform::ServiceStatusHandle> register_control_handler(
      std::string_view name, vexa::platform::ServiceControlHandler handler) override {
    std::lock_guard lock(mutex);
    if (refuse_registration) return std::unexpected(vexa::platform::WinError{*refuse_registration});
    registered_name = std::string(name);
    this->handler = std::move(handler);
    return vexa::platform::ServiceStatusHandle{std::string(name), true};
  }
  vexa::platform::WinResult<void> set_service_status(const vexa::platform::ServiceStatusHandle&,
                                                     const vexa::platform::ServiceStatus& status) override {
    std::lock_guard lock(mutex);
    ++report_calls;
    if (fail_report_number && report_calls == *fail_report_number) return std::unexpected(vexa::platform::WinError{6});
    reports.push_back(status);
    return {};
  }

  std::vector<vexa::platform::ServiceStatus> statuses() {
    std::lock_guard lock(mutex);
    return reports;
  }

  std::mutex mutex;
  std::optional<std::uint32_t> refuse_registration;
  std::optional<int> fail_report_number;  // 1-based
  int report_calls = 0;
  std::string registered_name;
  vexa::platform::ServiceControlHandler handler;
  std::vector<vexa::platform::ServiceStatus> reports;
};

}  // namespace vexa::service::testing
