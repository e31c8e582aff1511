#pragma once
// The vocabulary through which the service's actors and the pipe server meet: the item types of
// the channels between them, the channels' capacities and the pipe client's identity that some
// items carry. Actors and the pipe server include this header (never main/ or each other's
// folders); `run_service` creates every channel with the capacity named here and hands each side
// its end (main/run_service.h opens with the table of channels, writers, readers and what happens
// when one is full). Item types that are one actor's own vocabulary (the process monitor's games
// sets and inventories) stay with that actor.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/context_menu/entry_registry.h"
#include "common/ipc/client_message.h"
#include "common/ipc/context_menu.h"
#include "common/ipc/frame_monitor_request.h"
#include "common/ipc/optimizer_request.h"
#include "libs/platform/access_token.h"
#include "libs/runtime/channel.h"
#include "service/vexa-service/src/process_masks/requests.h"

namespace vexa::service {

// One encoded ServerMessage (wire index first, then the payload), neither enciphered nor framed,
// on its way to the connected desktop. Moved through the queues, so the connection's send task
// owns it and enciphers it in place without a copy.
using OutboundFrame = std::vector<std::uint8_t>;

// The desktop user on the connected pipe (identified by the pipe server, client_identity.h),
// shared read-only by everything that acts in that user's name; the token closes when the last
// holder lets go.
struct PipeClientIdentity {
  std::string sid;                                     // "S-1-5-21-..."
  std::shared_ptr<vexa::platform::AccessToken> token;  // open for the life of the record
  bool is_admin = false;
};
using SharedClientIdentity = std::shared_ptr<const PipeClientIdentity>;

// Optimizer host inbox: client requests, and the notice of a new client.
struct OptimizerNewClient {
  SharedClientIdentity identity;
};
using OptimizerInboxItem = std::variant<ipc::OptimizerRequest, OptimizerNewClient>;

// Frame monitor inbox: client requests, and the notice of a new client with its frame queue.
struct FrameMonitorClientConnected {
  SharedClientIdentity identity;
  runtime::Sender<OutboundFrame> frames;
};
using FrameMonitorInboxItem = std::variant<ipc::FrameMonitorRequest, FrameMonitorClientConnected>;

struct ProgramUpdateNudge {};
struct ProcessSnapshotRequest {};

// The process keys the user tracks besides the registered games, normalised.
using TrackedProcessKeySet = std::shared_ptr<const std::set<std::string>>;

// The process-mask coordinator's items (process_masks/requests.h). The pipe server turns the
// desktop's five mask messages into coordinator requests with `coordinator_request`.
using process_masks::ConnectionEvent;
using process_masks::CoordinatorRequest;
using ForwardedMaskMessage =
    std::variant<ipc::client::SetGameMask, ipc::client::ClearGameMask, ipc::client::ResolveExternalMaskConflict,
                 ipc::client::SetGameMaskForIdentity, ipc::client::ClearGameMaskForIdentity>;
// Tags the request with the connection's epoch and its client's account (plain forms carry
// operation id 0 and creation time 0).
[[nodiscard]] CoordinatorRequest coordinator_request(ForwardedMaskMessage message, std::uint64_t epoch,
                                                     const PipeClientIdentity& client);

// `apply_context_menu_registry_entry` (run by the connection on the blocking pool) fails with the
// shared entry operations' error: the pipe answers its code and logs its display text.
using ContextMenuApplyError = context_menu::ContextMenuError;
using ApplyContextMenuEntry =
    std::function<std::expected<void, ContextMenuApplyError>(const ipc::ContextMenuAction& action, bool is_admin)>;

// Capacities: the service's fixed queue sizes, in items.
inline constexpr std::size_t kLoopbackQueueCapacity = 256;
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
// The coordinator's connection channel has no bound: an epoch's close must never be lost.
inline constexpr std::size_t kCoordinatorConnectionCapacity = std::numeric_limits<std::size_t>::max();
// Per connection, created by the connection itself: the frame monitor's frames and live telemetry.
inline constexpr std::size_t kFrameMonitorQueueCapacity = 16;
inline constexpr std::size_t kTelemetryQueueCapacity = 16;

}  // namespace vexa::service
