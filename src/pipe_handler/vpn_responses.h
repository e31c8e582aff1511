#pragma once
// What the desktop does with each `VpnResponse` of the service (`ServerMessage` 14): the log line,
// the change of the VPN state (through `update_vpn_state_and_emit`), the interface data for the
// VPN windows, the split-tunnel results (the pending edit retired, the confirmed settings stored,
// the summary kept in step, a fallback recorded), and a request for the service's full state
// after transitions whose details the response does not carry.
//
// Runs on the connection task, one response at a time in arrival order; never holds the VPN
// state's lock across an emission.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/ipc/vpn_response.h"
#include "libs/runtime/timer.h"

namespace vexa::app::pipe_handler {

struct PipeHandlerObjects;  // src/pipe_handler/pipe_handler_objects.h

// The outcome code to announce as `vpn_message` ("handshake_established", ...), none, or the
// failed emission of the interface data (which ends the session).
[[nodiscard]] std::expected<std::optional<std::string_view>, std::string> vpn_response_handler(
    const PipeHandlerObjects& objects, const ipc::VpnResponse& response, const runtime::TimeSource& clock);

// The connection's correction of the VPN state at activation: transitions the service can no
// longer finish are settled and the next `HelloStateSync` re-synchronises the record.
void resync_vpn_state_on_connect(const PipeHandlerObjects& objects);

}  // namespace vexa::app::pipe_handler
