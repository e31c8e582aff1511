#pragma once
// `vpn_watchdog`: unsticks a VPN change the service never answers. A server switch pending for
// 90 s gets one `Hello` (the service answers with its state); a disconnect still pending after
// 1 s gets one more `RemoveInterface`, and after 2 s the service `VEXAService` is stopped. The
// stop is announced to the pipe client first (`expect_watchdog_service_stop`), which then
// recovers the connection instead of ending the program; once it is connected again, the
// removal is sent once more ("deferred") if the disconnect is still pending.
//
// One change gets at most one action of each kind until the state leaves the pending condition
// (active, changing, not reconnecting) or the change turns into the other kind.
//
// One task for the program's life, started at setup with the area's context; its records are its
// own. It reads the VPN state under the lock only to copy four flags: at start, at each
// `vpn_state_changed` and each reconnection, and on a tick every 200 ms only while a change is
// pending, so that at rest it never wakes. Durations and the clock come from its inputs.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "libs/platform/win_error.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "libs/shell/shell.h"

namespace vexa::app::vpn {

inline constexpr std::size_t kReconnectNoticeCapacity = 4;

struct VpnWatchdogDurations {
  std::chrono::milliseconds tick{200};
  std::chrono::milliseconds disconnect_retry{1000};
  std::chrono::milliseconds disconnect_stop{2000};
  std::chrono::milliseconds switch_state_request{90'000};
};

struct VpnContext;

struct VpnWatchdogInputs {
  // The VPN state, the service request queue and the shell's listeners.
  std::shared_ptr<const VpnContext> vpn;
  runtime::CancellationToken token;
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  VpnWatchdogDurations durations;
  // Stops VEXAService (the platform's service control by default).
  std::function<platform::WinResult<void>()> stop_service;
};

struct ReconnectNotice {};

// The listener of `service_connection_changed`: a payload {"connected": true} offers one notice
// to the queue without waiting; anything else, a full or a closed queue, is ignored.
void watchdog_connected_state(const runtime::Sender<ReconnectNotice>& notices, std::string_view payload_json);

[[nodiscard]] asio::awaitable<void> vpn_watchdog(VpnWatchdogInputs in);

}  // namespace vexa::app::vpn
