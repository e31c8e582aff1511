#pragma once
// The handles through which the service's actors and the pipe server meet. `run_service` creates
// every one of them, in this file's order, and hands each actor its ends; nothing else creates
// them. Capacities are the service's fixed queue sizes.
//
// Item types of the request channels are what the pipe connection forwards; the games, process
// and hardware channels carry the types of the actors that write them (placeholders until those
// actors land with their own types).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/ipc/client_message.h"
#include "common/ipc/frame_monitor_request.h"
#include "common/ipc/optimizer_request.h"
#include "common/ipc/recording.h"
#include "common/ipc/vpn.h"
#include "libs/runtime/channel.h"
#include "libs/system/inventory.h"

namespace vexa::service {

// An encoded ServerMessage, shared and immutable, on its way to the connected desktop.
using LoopbackFrame = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::size_t kLoopbackCapacity = 256;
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

struct ProgramUpdateNudge {};
struct ProcessSnapshotRequest {};

// Running games by process id (pid -> process key), as the process monitor publishes them.
using GamesSnapshot = std::map<std::uint32_t, std::string>;
struct ProcessListEntry {
  std::uint32_t pid = 0;
  std::string name;
};
using ProcessList = std::shared_ptr<const std::vector<ProcessListEntry>>;
using TrackedKeys = std::shared_ptr<const std::set<std::string>>;

// The executable games registry: "<process>.exe" -> (process name, display name). Built once at
// start-up; read by the process monitor one lookup at a time.
struct ExecutableGamesRegistry {
  std::shared_mutex mutex;
  std::map<std::string, std::pair<std::string, std::string>> games;  // guarded by mutex
};

// The last system snapshot and the client attached to live telemetry; the system monitor and the
// pipe connection take its lock.
struct SystemTelemetryState {
  std::mutex mutex;
  system::System last_system;  // guarded by mutex
};

// The process-mask coordinator's inputs.
struct CoordinatorRequest {
  ipc::ClientMessage request;
  std::uint64_t connection_epoch = 0;
};
struct ConnectionEvent {
  enum class Kind : std::uint8_t { Opened, Closed };
  Kind kind;
  std::uint64_t epoch = 0;
};

}  // namespace vexa::service
