#pragma once
// The game latency report: the latest round-trip time of every tracked game, sent to the desktop
// program as ServerMessage 12 (`LatencyOrFps` 0, `GameLatency`) through the pipe server's loopback
// queue. Built on the monitor's task, which owns the tracked-games map and the encode buffer.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <asio.hpp>

#include "common/ipc/game_reports.h"
#include "libs/codec/encode_buffer.h"
#include "libs/runtime/channel.h"
#include "service/vexa-service/src/latency/game_probe_state.h"
#include "service/vexa-service/src/process_monitor/types.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service::latency {

inline constexpr auto kReportLogTarget = "vexa_service::latency::report";

// One running game process: (process key, process id).
using TrackedGameKey = std::pair<std::string, std::uint32_t>;
// Tracked game -> its shared probe state. Holds exactly the pairs of the last games set.
using TrackedGames = std::map<TrackedGameKey, std::shared_ptr<GameProbeState>>;

// Process key -> its latest RTT in milliseconds, none before the first accepted measurement. When
// several processes share a key, one with a measurement supplies the value (the last such in map
// order), so that a helper process of the same name never hides the game's value.
[[nodiscard]] ipc::GameMetricMap latency_values(const TrackedGames& games);

// Builds, encodes and queues one report, waiting while the queue is full. An encode failure is
// logged ("[frame monitor] failed to serialize GameLatency") and counts as success; false only when
// the queue's receiving end is gone.
[[nodiscard]] asio::awaitable<bool> report_game_latency(const TrackedGames& games, codec::ServerEncodeBuffer& buffer,
                                                        const runtime::Sender<OutboundFrame>& loopback);

}  // namespace vexa::service::latency
