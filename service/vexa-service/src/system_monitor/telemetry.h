#pragma once
// The service's picture of the hardware (the kept `System` of SystemTelemetryState) and how it
// changes and reaches the connected desktop:
//
//   assemble_system        a worker `Telemetry` message made whole with the last inventory and
//                          details the worker sent (InventoryCache)
//   store_worker_report    a worker report replaces the kept System; the details and the static
//                          CPU and memory fields the service collects itself are carried over
//   store_details_update   one result of the service's own details collection patches it
//   hardware_sample_of     the ten values the frame monitor records
//
// Both store operations build, under the system telemetry lock, the update for the desktop
// subscriber: `IncomingSystem::Telemetry` with the live values always, and the static inventory
// and the details only when they changed since they were last sent, or on every 64th update. The
// frame is sent after the lock is released (`deliver`), waiting while the connection's queue is
// full.
//
// Threads: the system monitor's task; the lock is shared with the pipe connection.

#include <optional>

#include <asio/awaitable.hpp>

#include "common/ipc/recording.h"
#include "libs/codec/encode_buffer.h"
#include "libs/runtime/channel.h"
#include "libs/system/telemetry.h"
#include "libs/system/wmi_queries.h"
#include "service/vexa-service/src/wiring/channels.h"
#include "service/vexa-service/src/wiring/system_telemetry.h"

namespace vexa::service::system_monitor {

inline constexpr auto kTelemetryTarget = "vexa_service::system_monitor::telemetry";
// Updates after a complete one until the next complete one.
inline constexpr std::uint32_t kFullRefreshEvery = 63;

// The last inventory and details the worker sent on this link.
using InventoryCache = system::SystemMergeCache;

[[nodiscard]] system::System assemble_system(InventoryCache& cache, system::IncomingTelemetry telemetry);
// Details kinds of the collection; the memory and CPU kinds change nothing here.
void apply_details_update(system::Details& details, system::SystemDetailsUpdate update);

// An encoded update and where it goes; empty when nothing is to be sent.
struct PendingUpdate {
  std::optional<OutboundFrame> frame;
  std::optional<runtime::Sender<OutboundFrame>> to;
};

[[nodiscard]] ipc::HardwareSample hardware_sample_of(const system::System& system);

// Under the lock: `flag` is the desktop-connected flag's current value.
[[nodiscard]] PendingUpdate store_details_update(SystemTelemetryState& store, system::SystemDetailsUpdate update,
                                                 bool connected, codec::ServerEncodeBuffer& buffer);
struct ReportOutcome {
  ipc::HardwareSample sample;
  PendingUpdate update;
};
[[nodiscard]] ReportOutcome store_worker_report(SystemTelemetryState& store, system::System report, bool connected,
                                                codec::ServerEncodeBuffer& buffer);
// The forwarding step alone (the lock held by the caller).
[[nodiscard]] PendingUpdate forward_system_update(SystemTelemetry& telemetry, bool connected,
                                                  codec::ServerEncodeBuffer& buffer);

// Puts the frame into the subscriber's queue, waiting for room; a closed queue drops it.
[[nodiscard]] asio::awaitable<void> deliver(PendingUpdate update);

}  // namespace vexa::service::system_monitor
