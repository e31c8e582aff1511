#pragma once
// The lines each split-tunnel update writes ("applying", then "applied", "refused" or "failed")
// share one rate limit per minute, so that a local client that floods updates costs a few lines a
// minute and one summary line with the count. The desktop sends an update when the user changes
// the split tunnel, far below the limit.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "libs/runtime/log_rate_limit.h"
#include "libs/runtime/timer.h"

namespace vexa::service::vpn_service::host {

inline constexpr std::uint32_t kSplitTunnelUpdateLogLinesPerWindow = 10;
inline constexpr std::string_view kSplitTunnelUpdateLogFamily = "split-tunnel update";

// The limiter of those lines, on `clock`. One per VPN host; only its event loop uses it.
[[nodiscard]] inline std::unique_ptr<log::LogRateLimiter> make_split_tunnel_update_log(
    const std::shared_ptr<runtime::TimeSource>& clock) {
  return std::make_unique<log::LogRateLimiter>(kSplitTunnelUpdateLogLinesPerWindow, log::LogRateLimiter::kDefaultWindow,
                                               std::string(kSplitTunnelUpdateLogFamily),
                                               [clock] { return clock->now(); });
}

}  // namespace vexa::service::vpn_service::host
