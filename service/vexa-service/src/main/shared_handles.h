#pragma once
// The handles through which the service's actors and the pipe server meet. `run_service` creates
// every one of them, in this file's order, and hands each actor its ends; nothing else creates
// them. Capacities are the service's fixed queue sizes.
//
// Item types of the request channels are what the pipe connection forwards (defined next to it,
// connection_context.h); the games, process and hardware channels carry the types of the actors
// that write them.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "common/ipc/client_message.h"
#include "common/ipc/frame_monitor_request.h"
#include "common/ipc/optimizer_request.h"
#include "common/ipc/recording.h"
#include "common/ipc/vpn.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/system/inventory.h"
#include "libs/system/telemetry.h"
#include "service/vexa-service/src/games_registry/games_registry.h"
#include "service/vexa-service/src/platform/windows/connection_context.h"
#include "service/vexa-service/src/process_monitor/types.h"

namespace vexa::service {

// An encoded ServerMessage on its way to the connected desktop, moved through the queues so that
// the connection's send task enciphers it in place.
using platform_windows::OutboundFrame;
// The inboxes of the frame monitor and the optimizer host: client requests and new-client notices.
using platform_windows::FrameMonitorInboxItem;
using platform_windows::OptimizerInboxItem;
using platform_windows::ProcessSnapshotRequest;
using platform_windows::ProgramUpdateNudge;
// The process-mask coordinator's request queue and connection channel.
using CoordinatorRequest = platform_windows::MaskCoordinatorRequest;
using ConnectionEvent = platform_windows::MaskCoordinatorConnectionEvent;
using TrackedKeys = platform_windows::TrackedProcessKeySet;

inline constexpr std::size_t kLoopbackCapacity = platform_windows::kLoopbackQueueCapacity;
inline constexpr std::size_t kFrameMonitorRequestCapacity = 64;
inline constexpr std::size_t kOptimizerRequestCapacity = 256;
inline constexpr std::size_t kHardwareSampleCapacity = 64;
inline constexpr std::size_t kProgramUpdateNudgeCapacity = 8;
inline constexpr std::size_t kVpnRequestCapacity = 128;
inline constexpr std::size_t kFrameMonitorGamesCapacity = 16;
inline constexpr std::size_t kLatencyGamesCapacity = 16;
inline constexpr std::size_t kServiceControlCapacity = 8;
inline constexpr std::size_t kIsolationSettingsCapacity = 8;
inline constexpr std::size_t kClearIsolationCapacity = 8;
inline constexpr std::size_t kTrackedKeysCapacity = 8;
inline constexpr std::size_t kProcessSnapshotRequestCapacity = 8;
inline constexpr std::size_t kCoordinatorRequestCapacity = 128;
// The coordinator's connection channel has no bound.
inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// What the process monitor publishes (process_monitor/types.h): the games set, a copy of which
// goes to the frame monitor and another to the latency monitor; every tracked process, on the games
// snapshot watch; every process inventory, on the process list watch.
using process_monitor::GamesSet;
using process_monitor::ProcessInventory;
using process_monitor::TrackedGames;

// The executable games registry ("<process>.exe" -> (process name, display name)), built once at
// start-up from the built-in games table; read by the process monitor one lookup at a time.
struct ExecutableGamesRegistry {
  std::shared_mutex mutex;
  games_registry::ExecutableGamesRegistry games;  // guarded by mutex
};

// The system telemetry: the last system snapshot and the connection that live telemetry goes to.
// The system monitor and the pipe connection (system_telemetry.h) take its lock, the "system
// telemetry lock"; the client-connected flag's own lock is only ever taken inside it.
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

}  // namespace vexa::service
