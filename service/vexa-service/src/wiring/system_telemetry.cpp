/*
 * Attaches a new desktop connection to the telemetry slot: it encodes the last snapshot, replaces
 * the slot and raises the connected flag, all under one hold of the state lock.
 */
#include "service/vexa-service/src/wiring/system_telemetry.h"

#include <utility>

#include "common/ipc/server_message.h"
#include "libs/runtime/panic.h"

namespace vexa::service {

std::expected<OutboundFrame, std::string> register_system_connection(SystemTelemetryState& telemetry,
                                                                     runtime::Sender<OutboundFrame> updates,
                                                                     const runtime::WatchSender<bool>& client_connected,
                                                                     codec::ServerEncodeBuffer& buffer) {
  auto state = telemetry.state.lock();
  if (state.poisoned()) panic("system telemetry lock");
  // Encoding comes first because it is the step that can fail; nothing in the slot has changed yet
  // when the error returns.
  auto frame = ipc::encode_server_message(
      buffer, ipc::ServerMessage{ipc::server::SystemUpdate{system::IncomingSystem{state->last_system}}});
  if (!frame) return std::unexpected(frame.error().text());
  // `emplace` destroys the old slot together with its sender. The empty inventory and details
  // record that this connection has been sent neither.
  state->connection.emplace(SystemTelemetry::ConnectionSlot{.inventory_sent = std::nullopt,
                                                            .details_sent = std::nullopt,
                                                            .updates_until_full = 0,
                                                            .updates = std::move(updates)});
  // `state` still holds the lock here, so whoever sees the flag and then takes the lock finds the
  // new slot in place.
  client_connected.set(true);
  return std::move(*frame);
}

}  // namespace vexa::service
