/*
 * Brings the split-tunnel driver service up in stages and stops at the first stage that fails for
 * good. The driver file is looked up, the service is started and queried, restarted if it is
 * reported as not running, and queried a last time. A query that gets no answer is tolerated in
 * the middle stages but not in the last, so success means the service was reported running at the
 * end. No state is kept between calls.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/driver_start.h"

#include <fmt/format.h>

#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

constexpr auto kTarget = kDriverStartLogTarget;

// Joins the drivers folder and the driver's file name and returns the path if the file exists
// there. A folder error is passed on as it is; a missing file gets the kind `SystemDirectory` with
// the expected path in its text.
std::expected<platform::WinPath, DriverManagerError> driver_file(platform::SystemEnvironment& environment,
                                                                 platform::FileSystem& files) {
  auto folder = utilities::drivers_directory(environment, files);
  if (!folder) return folder;
  auto file = *folder / utilities::kSplitTunnelDriverFileName;
  if (!files.exists(file))
    return std::unexpected(
        DriverManagerError{DriverManagerError::Kind::SystemDirectory,
                           fmt::format("Driver file not found at expected location: {}", file.text()),
                           {}});
  return file;
}

}  // namespace

std::expected<void, SplitTunnelError> driver_start(utilities::DriverManager& driver,
                                                   platform::SystemEnvironment& environment,
                                                   platform::FileSystem& files) {
  log::debug(kTarget, "[SplitTunnel] Starting callout driver for app-based filtering");
  // Checked before the service is touched, so that a missing file gets its own message and not
  // that of a failed service start.
  auto file = driver_file(environment, files);
  if (!file) {
    const auto text = file.error().message();
    log::error(kTarget, "[SplitTunnel] Driver file verification failed: {}", text);
    return std::unexpected(SplitTunnelError::driver_start_failed(
        fmt::format("Driver file not found: {}. Ensure the driver is properly installed.", text)));
  }
  log::debug(kTarget, "[SplitTunnel] Driver file confirmed at: {}", file->text());

  if (auto s = driver.start_split_tunnel_driver_service(); !s) {
    const auto text = s.error().message();
    log::error(kTarget, "[SplitTunnel] Failed to start callout driver, app-based filtering will not work: {}", text);
    return std::unexpected(SplitTunnelError::driver_start_failed(text));
  }

  // The answer has three cases: an error (the query itself failed), true (running) and false (not
  // running). Only false leads to the restart; a failed query falls through to the last check.
  auto first = utilities::verify_driver_operational(driver.services());
  if (!first) {
    log::warn(kTarget, "[SplitTunnel] Failed to verify driver status via SCM: {}", first.error().message());
  } else if (*first) {
    log::debug(kTarget, "[SplitTunnel] Driver service verified as running via SCM");
  } else {
    log::warn(kTarget, "[SplitTunnel] Driver service not running according to SCM - attempting restart recovery");
    if (auto r = driver.restart_split_tunnel_driver_service(); !r) {
      const auto text = r.error().message();
      log::error(kTarget, "[SplitTunnel] Driver restart recovery failed: {}", text);
      return std::unexpected(SplitTunnelError::driver_start_failed(
          fmt::format("Driver service failed to start and recovery restart also failed: {}", text)));
    }
    // A successful restart call is not taken as proof, so the state is read again. False ends the
    // start here, while a failed query is once more left to the last check.
    auto again = utilities::verify_driver_operational(driver.services());
    if (!again) {
      log::warn(kTarget, "[SplitTunnel] Could not verify driver after restart: {}", again.error().message());
    } else if (*again) {
      log::info(kTarget, "[SplitTunnel] Driver service recovered after restart");
    } else {
      log::error(kTarget, "[SplitTunnel] Driver service still not running after restart recovery");
      return std::unexpected(SplitTunnelError::driver_start_failed(
          "Driver service failed to start even after restart recovery. Check Windows Event Log for driver errors."));
    }
  }

  log::info(kTarget, "[SplitTunnel] Driver service started and callouts registered successfully");
  log::debug(kTarget, "[SplitTunnel] Verifying driver is ready for use");
  // Reached from every branch above that did not return, including those where the state could not
  // be read. Here a failed query is an error too, since no later step would catch it.
  auto last = utilities::verify_driver_operational(driver.services());
  if (!last) {
    const auto text = last.error().message();
    log::error(kTarget, "[SplitTunnel] Driver verification failed: unable to query service status: {}", text);
    return std::unexpected(
        SplitTunnelError::driver_start_failed(fmt::format("Failed to verify driver status: {}", text)));
  }
  if (!*last) {
    log::error(kTarget, "[SplitTunnel] Driver verification failed: service not running");
    return std::unexpected(
        SplitTunnelError::driver_start_failed("Driver service is not running after start. The driver may have failed "
                                              "to initialize or stopped unexpectedly."));
  }
  log::debug(kTarget, "[SplitTunnel] Driver verified as operational via SCM");
  return {};
}

}  // namespace vexa::service::vpn_service::split_tunnel
