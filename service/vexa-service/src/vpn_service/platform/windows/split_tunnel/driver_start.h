#pragma once
// Makes sure the split tunnel's callout driver runs before its callout filters are added: the
// driver file must be in the drivers folder, the service is started through the `DriverManager`,
// confirmed RUNNING through the service control manager, and restarted once when it is not.
// Whether the driver registered its callouts is found out later by the callout filter retries.
//
// Runs on the VPN host's actor thread and blocks it. Log target `kDriverStartLogTarget`.

#include <expected>
#include <string_view>

#include "libs/platform/file_system.h"
#include "libs/platform/system_environment.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/driver_manager.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service::split_tunnel {

inline constexpr std::string_view kDriverStartLogTarget =
    "vexa_service::vpn_service::platform::windows::split_tunnel::driver_start";

[[nodiscard]] std::expected<void, SplitTunnelError> driver_start(utilities::DriverManager& driver,
                                                                 platform::SystemEnvironment& environment,
                                                                 platform::FileSystem& files);

}  // namespace vexa::service::vpn_service::split_tunnel
