#pragma once
// What the service's stand-in actors (actors.h) answer while their areas are not built: every
// request that the desktop waits on gets an answer that says "not available", in the record the
// request's own answer uses, so the desktop never waits for silence. Pure functions.

#include <string_view>
#include <vector>

#include "common/ipc/client_message.h"
#include "common/ipc/server_message.h"
#include "common/ipc/vpn.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service {

inline constexpr std::string_view kNotAvailable = "not available";

// A split-tunnel update gets its error record for its request id; every other VPN request the
// VPN error answer with the text "not available".
[[nodiscard]] ipc::ServerMessage vpn_unavailable_answer(const ipc::VpnRequest& request);

}  // namespace vexa::service
