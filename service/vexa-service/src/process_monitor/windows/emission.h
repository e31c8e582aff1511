#pragma once
// What the process monitor tells the others: one GameMaskUpdate (ServerMessage 13) per tracked
// process that starts, changes or ends; the games snapshot (ServerMessage 16) to the desktop
// followed by the raw games set to the frame and latency monitors; every tracked process to
// background control on the games watch. Runs on the monitor's actor; sends wait for room and
// never drop while a receiver exists. Log target vexa_service::process_monitor::windows::emission.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "common/ipc/game_reports.h"
#include "common/ipc/mask_results.h"
#include "libs/codec/encode_buffer.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/process_monitor/types.h"
#include "service/vexa-service/src/process_monitor/windows/reconciliation.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service::process_monitor {

inline constexpr std::string_view kEmissionLogTarget = "vexa_service::process_monitor::windows::emission";

// Why the actor ends with a failure. Displayed as "Channel closed", or the encoder's text.
struct ProcessMonitorError {
  enum class Kind : std::uint8_t { ChannelClosed, Encode };
  Kind kind = Kind::ChannelClosed;
  std::string encode_text;
  [[nodiscard]] std::string text() const { return kind == Kind::ChannelClosed ? "Channel closed" : encode_text; }
  friend bool operator==(const ProcessMonitorError&, const ProcessMonitorError&) = default;
};
// Success, or the failure that stopped an emission.
using EmissionResult = std::optional<ProcessMonitorError>;

// The outputs the emissions write to, and the encode buffer they share (16 KiB at start).
struct Emitter {
  runtime::Sender<OutboundFrame> outbox;
  runtime::Sender<GamesSet> frame_monitor_games;
  runtime::Sender<GamesSet> latency_games;
  runtime::WatchSender<TrackedGames> games_watch;
  codec::ServerEncodeBuffer encode_buffer;
};

// Start form: the current masks (absent when unrestricted or unreadable), not stopped, reason 0.
[[nodiscard]] ipc::GameMaskUpdate start_update(std::uint32_t pid, const TrackedProcess& record,
                                               std::optional<ipc::ProcessMaskSnapshot> masks);
// End form: no masks, stopped, with its reason.
[[nodiscard]] ipc::GameMaskUpdate end_update(std::uint32_t pid, const TrackedProcess& record, EndReason reason);

[[nodiscard]] asio::awaitable<EmissionResult> emit_game_mask_update(Emitter& emitter, ipc::GameMaskUpdate update);

// The RFC 3339 UTC text of a creation time with whole seconds ("2024-03-05T14:07:09+00:00"),
// absent before 1970.
[[nodiscard]] std::optional<std::string> rfc3339_from_filetime(FileTime creation_time);

// One entry per registry game of the set (several processes of one game: the earliest start).
[[nodiscard]] ipc::GamesMap build_games_snapshot(const GamesSet& games, const TrackedMap& tracked,
                                                 const GamesRegistryLookup& registry);
[[nodiscard]] asio::awaitable<EmissionResult> emit_games_snapshot(Emitter& emitter, const GamesSet& games,
                                                                  const TrackedMap& tracked,
                                                                  const GamesRegistryLookup& registry);

[[nodiscard]] TrackedGames tracked_games_of(const TrackedMap& tracked);
// Publishes every tracked process on the games watch; a watch nobody reads is logged, not fatal.
void publish_games_to_service_control(Emitter& emitter, const TrackedMap& tracked);

// Reads the current masks of a process for a start-form update (inline, blocking).
using MaskReader = std::function<std::optional<ipc::ProcessMaskSnapshot>(std::uint32_t pid)>;

// Applies a change list to `tracked` and rebuilds `games`, announcing each removal and each new
// or changed addition; returns whether the games set changed, or the failure that stopped it
// (what was applied before stays).
[[nodiscard]] asio::awaitable<std::expected<bool, ProcessMonitorError>> apply_tracked_process_changes(
    TrackedProcessChanges changes, Emitter& emitter, TrackedMap& tracked, GamesSet& games, const MaskReader& masks);

// The games set of a tracked map: non-inherited registry games.
[[nodiscard]] GamesSet games_of(const TrackedMap& tracked);

}  // namespace vexa::service::process_monitor
