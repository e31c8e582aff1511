#pragma once
// The system telemetry slot: the last system snapshot and the desktop connection that live
// telemetry goes to, behind one lock, the "system telemetry lock". The system monitor
// (system_monitor/telemetry.h) and the pipe connection take it; the client-connected flag's own
// lock is only ever taken inside it.
//
// `register_system_connection`: how a newly bound desktop connection attaches to the system
// telemetry. Under the system telemetry lock it encodes the complete current system state as the
// connection's first system message (ServerMessage 0), points live telemetry at the connection's
// update queue (the next update is a complete one) and publishes true on the client-connected
// flag. Because the system monitor takes the same lock for each update, every update goes either
// wholly to the previous connection or wholly to the new one.
//
// Called on the connection's task (through PipeServerInputs::attach_system_telemetry).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "libs/codec/encode_buffer.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/runtime/watch.h"
#include "libs/system/inventory.h"
#include "libs/system/telemetry.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service {

struct SystemTelemetry {
  // The desktop connection that receives live telemetry.
  struct ConnectionSlot {
    std::optional<system::SystemInventory> inventory_sent;
    std::optional<system::Details> details_sent;
    std::uint32_t updates_until_full = 0;  // 0: the next update is a complete one
    runtime::Sender<OutboundFrame> updates;
  };
  system::System last_system;
  std::optional<ConnectionSlot> connection;  // absent until the first connection registers
};
struct SystemTelemetryState {
  PoisonMutex<SystemTelemetry> state;
};

// The encoded snapshot, or the encoder's error text; on an error the previous connection stays
// attached and nothing is published. A lock left poisoned by a panic is a panic here too.
[[nodiscard]] std::expected<OutboundFrame, std::string> register_system_connection(
    SystemTelemetryState& telemetry, runtime::Sender<OutboundFrame> updates,
    const runtime::WatchSender<bool>& client_connected, codec::ServerEncodeBuffer& buffer);

}  // namespace vexa::service
