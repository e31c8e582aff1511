#pragma once
// The Windows service control manager as background control sees it: six operations (list the
// installed services, read and set a startup type, stop, start, start without touching the
// configuration). A failure is only "failed" to the caller; the Windows layer writes one WARN
// line naming the service and the error, and the caller decides what a failure means.
//
// WindowsServiceControlPlatform holds only the manager it calls through; each call opens and
// closes its own handles, so one object is shared by handle and called from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/service_control.h"

namespace vexa::service::background_control {

using StartupType = platform::ServiceStartupType;

// One installed Win32 service: key name, Windows current state (1 stopped ... 4 running ... 7
// paused) and its host process (0 when none).
struct InstalledService {
  std::string name;
  std::uint32_t state = platform::svc::kStopped;
  std::uint32_t process_id = 0;
  friend bool operator==(const InstalledService&, const InstalledService&) = default;
};

class ServiceControlPlatform {
 public:
  virtual ~ServiceControlPlatform() = default;
  [[nodiscard]] virtual std::optional<std::vector<InstalledService>> list_services() = 0;
  [[nodiscard]] virtual std::optional<StartupType> query_startup_type(std::string_view name) = 0;
  [[nodiscard]] virtual bool set_startup_type(std::string_view name, StartupType type) = 0;
  // Returns once Windows took the stop control; never waits for the stopped state.
  [[nodiscard]] virtual bool stop(std::string_view name) = 0;
  // A disabled service is set to Manual, started and set back to Disabled.
  [[nodiscard]] virtual bool start(std::string_view name) = 0;
  // A plain start; a running service counts as started.
  [[nodiscard]] virtual bool start_runtime_only(std::string_view name) = 0;
};

class WindowsServiceControlPlatform final : public ServiceControlPlatform {
 public:
  explicit WindowsServiceControlPlatform(std::shared_ptr<platform::ServiceControlManager> scm) : scm_(std::move(scm)) {}
  std::optional<std::vector<InstalledService>> list_services() override;
  std::optional<StartupType> query_startup_type(std::string_view name) override;
  bool set_startup_type(std::string_view name, StartupType type) override;
  bool stop(std::string_view name) override;
  bool start(std::string_view name) override;
  bool start_runtime_only(std::string_view name) override;

 private:
  std::shared_ptr<platform::ServiceControlManager> scm_;
};

}  // namespace vexa::service::background_control
