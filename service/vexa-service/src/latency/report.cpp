/*
 * Folds the per-process states into one value per process key, encodes them as a single message
 * and queues it; the returned flag tells the monitor's loop whether to go on.
 */
#include "service/vexa-service/src/latency/report.h"

#include <vector>

#include "common/ipc/server_message.h"
#include "libs/runtime/log.h"

namespace vexa::service::latency {

ipc::GameMetricMap latency_values(const TrackedGames& games) {
  ipc::GameMetricMap values;
  for (const auto& [game, state] : games) {
    const auto rtt = state->last_rtt();
    auto [it, inserted] = values.try_emplace(game.first, rtt);
    // Only a measurement overwrites: 40 ms for the first process and none for the second keeps 40,
    // while 55 for the second gives 55.
    if (!inserted && rtt) it->second = rtt;
  }
  return values;
}

asio::awaitable<bool> report_game_latency(const TrackedGames& games, codec::ServerEncodeBuffer& buffer,
                                          const runtime::Sender<OutboundFrame>& loopback) {
  const ipc::ServerMessage message{
      ipc::server::LatencyOrFps{ipc::LatencyOrFps{ipc::game_metric::GameLatency{latency_values(games)}}}};
  auto encoded = ipc::encode_server_message(buffer, message);
  if (!encoded) {
    log::error(kReportLogTarget, "[frame monitor] failed to serialize GameLatency");
    // Only this report is dropped; true keeps the monitor running.
    co_return true;
  }
  OutboundFrame frame = std::move(*encoded);
  auto sent = co_await loopback.send(std::move(frame));
  co_return sent.has_value();
}

}  // namespace vexa::service::latency
