#pragma once
// `register_system_connection`: how a newly bound desktop connection attaches to the system
// telemetry. Under the system telemetry lock it encodes the complete current system state as the
// connection's first system message (ServerMessage 0), points live telemetry at the connection's
// update queue (the next update is a complete one) and publishes true on the client-connected
// flag. Because the system monitor takes the same lock for each update, every update goes either
// wholly to the previous connection or wholly to the new one.
//
// Called on the connection's task (through PipeServerInputs::attach_system_telemetry).

#include <expected>
#include <string>

#include "libs/codec/encode_buffer.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/main/shared_handles.h"

namespace vexa::service {

// The encoded snapshot, or the encoder's error text; on an error the previous connection stays
// attached and nothing is published. A lock left poisoned by a panic is a panic here too.
[[nodiscard]] std::expected<OutboundFrame, std::string> register_system_connection(
    SystemTelemetryState& telemetry, runtime::Sender<OutboundFrame> updates,
    const runtime::WatchSender<bool>& client_connected, codec::ServerEncodeBuffer& buffer);

}  // namespace vexa::service
