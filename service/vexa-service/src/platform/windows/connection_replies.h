#pragma once
// Answers the connection makes itself when an actor's inbox cannot take a request, and the small
// routines the receive loop borrows: the loopback push that never waits, and the path
// normalisation of tracked process keys. Pure functions except `queue_process_monitor_update`,
// which is called from the connection's task.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ipc/optimizer_events.h"
#include "common/ipc/optimizer_request.h"
#include "common/ipc/server_message.h"
#include "common/ipc/vpn_response.h"
#include "libs/codec/encode_buffer.h"
#include "libs/runtime/channel.h"
#include "service/vexa-service/src/platform/windows/connection_context.h"

namespace vexa::service::platform_windows {

// {operation: action_id, Transient, "ERROR_SYSTEM_BUSY", "Optimizer message channel full"}.
[[nodiscard]] ipc::OptimizerFailureContext optimizer_channel_full_error(std::string_view action_id);

// The reply for a request the optimizer host's full inbox cannot take: a Failed event of the action
// run for action requests, ServerMessage 29 {token, false} for a ping, nothing for the others.
[[nodiscard]] std::optional<ipc::ServerMessage> to_optimizer_error_reply(const ipc::OptimizerRequest& request);

// The VPN error answer to a split-tunnel update the VPN host's full inbox could not take.
[[nodiscard]] ipc::VpnResponse split_tunnel_queue_full_response(std::uint64_t request_id);

// Trimmed of white space and surrounding quotes, without NUL characters, '/' turned into '\'.
[[nodiscard]] std::string normalize_path_string(std::string_view text);

// Encodes `message` and puts it into the loopback queue without waiting; a full or closed queue
// or an encoding failure drops it with a WARN line naming `label`.
void queue_process_monitor_update(const runtime::Sender<OutboundFrame>& loopback, codec::ServerEncodeBuffer& buffer,
                                  const ipc::ServerMessage& message, std::string_view label);

}  // namespace vexa::service::platform_windows
