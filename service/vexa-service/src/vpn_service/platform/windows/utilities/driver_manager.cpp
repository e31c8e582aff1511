#include "service/vexa-service/src/vpn_service/platform/windows/utilities/driver_manager.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::utilities {
namespace {

constexpr auto kTarget = kDriverManagerLogTarget;
namespace svc = platform::svc;
namespace win = platform::win;

// A placeholder of the driver's size: a short marker, then a fixed byte pattern.
constexpr std::array<std::uint8_t, kSplitTunnelDriverImageBytes> make_driver_image() {
  std::array<std::uint8_t, kSplitTunnelDriverImageBytes> image{};
  constexpr std::string_view kMarker = "MZ VEXA split-tunnel callout driver placeholder";
  std::uint32_t state = 0x9970;
  for (std::size_t i = 0; i < image.size(); ++i) {
    state = state * 1103515245u + 12345u;
    image[i] = i < kMarker.size() ? static_cast<std::uint8_t>(kMarker[i]) : static_cast<std::uint8_t>(state >> 16);
  }
  return image;
}
constexpr auto kDriverImage = make_driver_image();

DriverManagerError error_of(DriverManagerError::Kind kind, std::string text) { return {kind, std::move(text), {}}; }

std::string win_text(const platform::WinError& e) { return platform::windows_error_text(e); }

}  // namespace

std::span<const std::uint8_t> split_tunnel_driver_image() { return kDriverImage; }

std::expected<platform::WinPath, DriverManagerError> drivers_directory(platform::SystemEnvironment& environment,
                                                                       platform::FileSystem& files) {
  auto root = environment.variable("SystemRoot");
  // A relative root would put the driver file below the current folder.
  if (!root || !platform::WinPath(*root).is_absolute())
    return std::unexpected(
        error_of(DriverManagerError::Kind::SystemDirectory, "SystemRoot is missing or is not an absolute path"));
  auto folder = platform::WinPath(*root) / "system32" / "drivers";
  if (!files.exists(folder))
    return std::unexpected(error_of(DriverManagerError::Kind::SystemDirectory,
                                    fmt::format("Drivers directory does not exist: {}", folder.text())));
  return folder;
}

std::expected<void, DriverManagerError> install_split_tunnel_driver(platform::ServiceControlManager& services,
                                                                    platform::SystemEnvironment& environment,
                                                                    platform::FileSystem& files) {
  const auto name = kSplitTunnelDriverServiceName;
  if (auto manager = services.open_manager(svc::kScManagerConnect); !manager) {
    log::warn(kTarget, "[DriverManager] Failed to check driver status: {}, attempting installation",
              win_text(manager.error()));
  } else if (auto service = services.open_service(*manager, name, svc::kServiceQueryStatus); service) {
    log::info(kTarget, "[DriverManager] Driver '{}' is already installed", name);
    return {};
  } else {
    log::info(kTarget, "[DriverManager] Driver '{}' not found, proceeding with installation", name);
  }

  auto folder = drivers_directory(environment, files);
  if (!folder) return std::unexpected(folder.error());
  const auto file = *folder / kSplitTunnelDriverFileName;
  log::info(kTarget, "[DriverManager] Writing driver to: {}", file.text());
  if (auto w = files.write_file(file, split_tunnel_driver_image()); !w)
    return std::unexpected(
        DriverManagerError{DriverManagerError::Kind::FileWrite, {}, diagnostics::IoError::from_os(w.error())});
  log::info(kTarget, "[DriverManager] Driver file written successfully ({} bytes)", split_tunnel_driver_image().size());

  auto registered = platform::register_split_tunnel_driver_service(services);
  if (registered) {
    if (*registered)
      log::info(kTarget, "[DriverManager] Driver service '{}' registered successfully", name);
    else
      log::info(kTarget, "[DriverManager] Driver service '{}' already exists", name);
    return {};
  }
  log::error(kTarget, "[DriverManager] Failed to register driver service: {}", win_text(registered.error()));
  if (auto d = files.remove_file(file); !d)
    log::warn(kTarget, "[DriverManager] Failed to clean up driver file after failed registration: {}",
              diagnostics::IoError::from_os(d.error()).text());
  return std::unexpected(error_of(DriverManagerError::Kind::ServiceInstall, win_text(registered.error())));
}

bool install_callout_driver_at_start(platform::ServiceControlManager& services,
                                     platform::SystemEnvironment& environment, platform::FileSystem& files) {
  constexpr std::string_view kSplitTunnelTarget = "vexa_service::vpn_service::platform::windows::split_tunnel";
  auto installed = install_split_tunnel_driver(services, environment, files);
  if (installed) {
    log::info(kSplitTunnelTarget, "[SplitTunnel] Callout driver installed and ready");
    return true;
  }
  log::error(kSplitTunnelTarget, "[SplitTunnel] Failed to install callout driver: {}", installed.error().message());
  return false;
}

std::expected<bool, DriverManagerError> verify_driver_operational(platform::ServiceControlManager& services) {
  auto manager = services.open_manager(svc::kScManagerConnect);
  if (!manager)
    return std::unexpected(error_of(DriverManagerError::Kind::ServiceQuery,
                                    fmt::format("Failed to open SCM: {}", win_text(manager.error()))));
  auto service = services.open_service(*manager, kSplitTunnelDriverServiceName, svc::kServiceQueryStatus);
  if (!service) {
    log::info(kTarget, "[DriverManager] verify_driver_operational: service not accessible: {}",
              win_text(service.error()));
    return false;
  }
  auto status = services.query_service_status(*service);
  if (!status)
    return std::unexpected(error_of(DriverManagerError::Kind::ServiceQuery,
                                    fmt::format("Failed to query service status: {}", win_text(status.error()))));
  const auto& s = status->status;
  const bool running = s.current_state == svc::kRunning;
  log::info(kTarget,
            "[DriverManager] verify_driver_operational: service state={}, running={}, win32_exit={}, service_exit={}",
            s.current_state, running, s.win32_exit_code, s.service_specific_exit_code);
  if (s.win32_exit_code != 0 || s.service_specific_exit_code != 0)
    log::warn(kTarget,
              "[DriverManager] Driver service may have encountered an error: win32_exit_code={}, "
              "service_specific_exit_code={}",
              s.win32_exit_code, s.service_specific_exit_code);
  return running;
}

DriverManager::DriverManager(std::shared_ptr<platform::ServiceControlManager> services,
                             std::shared_ptr<split_tunnel::BlockingClock> clock,
                             std::chrono::milliseconds restart_pause)
    : services_(std::move(services)), clock_(std::move(clock)), restart_pause_(restart_pause) {}

std::expected<void, DriverManagerError> DriverManager::start_split_tunnel_driver_service() {
  if (started_) return {};
  const auto name = kSplitTunnelDriverServiceName;
  log::info(kTarget, "[DriverManager] Starting driver service '{}'", name);
  auto r = platform::start_service_enabling_if_disabled(*services_, name);
  if (r) {
    log::info(kTarget, "[DriverManager] Driver service '{}' started successfully", name);
    started_ = true;
    return {};
  }
  if (r.error().code == win::kServiceAlreadyRunning) {
    log::info(kTarget, "[DriverManager] Driver service '{}' is already running", name);
    started_ = true;
    return {};
  }
  log::error(kTarget, "[DriverManager] Failed to start driver service: {} (code: {})", win_text(r.error()),
             platform::hresult_hex(platform::hresult_from_win32(r.error().code)));
  return std::unexpected(error_of(DriverManagerError::Kind::ServiceStart, win_text(r.error())));
}

std::expected<void, DriverManagerError> DriverManager::stop_split_tunnel_driver_service() {
  if (!started_) return {};
  const auto name = kSplitTunnelDriverServiceName;
  log::info(kTarget, "[DriverManager] Stopping driver service '{}'", name);
  auto r = platform::stop_service(*services_, name);
  if (r) {
    log::info(kTarget, "[DriverManager] Driver service '{}' stopped successfully", name);
    started_ = false;
    return {};
  }
  if (r.error().code == win::kServiceNotActive) {
    log::info(kTarget, "[DriverManager] Driver service '{}' is not running", name);
    started_ = false;
    return {};
  }
  log::error(kTarget, "[DriverManager] Failed to stop driver service: {} (code: {})", win_text(r.error()),
             platform::hresult_hex(platform::hresult_from_win32(r.error().code)));
  return std::unexpected(error_of(DriverManagerError::Kind::ServiceStop, win_text(r.error())));
}

std::expected<void, DriverManagerError> DriverManager::restart_split_tunnel_driver_service() {
  log::info(kTarget, "[DriverManager] Restarting driver service");
  if (started_)
    if (auto s = stop_split_tunnel_driver_service(); !s) return s;
  clock_->sleep(restart_pause_);
  return start_split_tunnel_driver_service();
}

}  // namespace vexa::service::vpn_service::utilities
