#pragma once
// The split tunnel's callout driver on the machine: its image (carried by the service as read-only
// data and never interpreted), the file ZorurododiSplitTunnel.sys in the system drivers folder,
// and the demand-start kernel driver service ZorurododiSplitTunnel that the `DriverManager` starts,
// stops, verifies and restarts.
//
// The install runs once at VPN host start-up, the rest on the VPN host's actor thread, which the
// service calls (and the restart's pause) block. Log target `kDriverManagerLogTarget`.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "libs/platform/file_system.h"
#include "libs/platform/service_control.h"
#include "libs/platform/system_environment.h"
#include "libs/platform/win_path.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/blocking_clock.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service::utilities {

inline constexpr std::string_view kDriverManagerLogTarget =
    "vexa_service::vpn_service::platform::windows::utilities::driver_manager";
using platform::kSplitTunnelDriverServiceName;
inline constexpr std::string_view kSplitTunnelDriverFileName = "ZorurododiSplitTunnel.sys";
inline constexpr std::size_t kSplitTunnelDriverImageBytes = 39280;
inline constexpr std::chrono::milliseconds kDriverRestartPause{500};

// The driver image the service writes.
[[nodiscard]] std::span<const std::uint8_t> split_tunnel_driver_image();

// "%SystemRoot%\system32\drivers"; the variable must hold an absolute path and the folder exist.
[[nodiscard]] std::expected<platform::WinPath, DriverManagerError> drivers_directory(
    platform::SystemEnvironment& environment, platform::FileSystem& files);

// Writes the image and registers the service unless the service exists already. A failed
// registration deletes the written file again. Result: ready.
[[nodiscard]] std::expected<void, DriverManagerError> install_split_tunnel_driver(
    platform::ServiceControlManager& services, platform::SystemEnvironment& environment, platform::FileSystem& files);

// The install at VPN host start-up, with its "[SplitTunnel]" outcome line; true when ready.
bool install_callout_driver_at_start(platform::ServiceControlManager& services,
                                     platform::SystemEnvironment& environment, platform::FileSystem& files);

// Whether the driver service is RUNNING; a service that cannot be opened counts as not running.
[[nodiscard]] std::expected<bool, DriverManagerError> verify_driver_operational(
    platform::ServiceControlManager& services);

// The driver service as this service run drives it; `started` is set when this manager started
// the service or found it running, cleared when it stopped it or found it stopped.
class DriverManager {
 public:
  DriverManager(std::shared_ptr<platform::ServiceControlManager> services,
                std::shared_ptr<split_tunnel::BlockingClock> clock,
                std::chrono::milliseconds restart_pause = kDriverRestartPause);

  [[nodiscard]] std::expected<void, DriverManagerError> start_split_tunnel_driver_service();
  [[nodiscard]] std::expected<void, DriverManagerError> stop_split_tunnel_driver_service();
  // Stops the service when `started` is set (a failed stop is returned), pauses, starts it.
  [[nodiscard]] std::expected<void, DriverManagerError> restart_split_tunnel_driver_service();

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] platform::ServiceControlManager& services() const { return *services_; }

 private:
  std::shared_ptr<platform::ServiceControlManager> services_;
  std::shared_ptr<split_tunnel::BlockingClock> clock_;
  std::chrono::milliseconds restart_pause_;
  bool started_ = false;
};

}  // namespace vexa::service::vpn_service::utilities
