#pragma once
// The service's control handler: how the service control manager reaches the running service.
//
// The manager calls `service_control_handler` on the dispatcher's thread (the program's entry
// thread) for every control between the handler's registration and the STOPPED report. It must
// return at once: it only logs, cancels the service shutdown token (Stop, Shutdown, Pre-shutdown,
// user control 130) or publishes the sleeping flag (power suspend and resume). The service reacts
// asynchronously through the token. It takes no lock of the service's own.

#include <cstdint>
#include <span>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/watch.h"

namespace vexa::service::platform_windows {

inline constexpr std::uint32_t kUserControlShutdown = 130;

// The handler's context: created when the handler is registered, alive until the dispatcher returns.
struct ControlHandlerContext {
  runtime::CancellationToken shutdown;
  // true while the system is suspended; the system monitor and the VPN host read it.
  runtime::WatchSender<bool> sleeping;
};

// Returns 0 (handled) or 120 (not implemented), as the tables of control codes and power events say.
[[nodiscard]] std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type,
                                                    std::span<const std::uint8_t> event_data,
                                                    ControlHandlerContext& context);

// Whether a PBT_POWERSETTINGCHANGE payload (POWERBROADCAST_SETTING: the setting's GUID, a 32-bit
// data length, the data) names a power setting this service knows and carries all its data.
[[nodiscard]] bool is_readable_known_power_setting(std::span<const std::uint8_t> event_data);

}  // namespace vexa::service::platform_windows
