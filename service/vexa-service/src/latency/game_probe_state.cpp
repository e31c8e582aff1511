/*
 * Turns a game's latency probe override into the port and probe kind used for its probe run.
 */
#include "service/vexa-service/src/latency/game_probe_state.h"

#include "service/vexa-service/src/games_registry/games_registry.h"

namespace vexa::service::latency {

std::optional<ProbeTarget> game_probe_target(std::string_view process_key) {
  const auto entry = games_registry::latency_probe_override(process_key);
  if (!entry) return std::nullopt;
  // Mode 1 gives `Tcp`; 0, 2 or any other value gives `Icmp`.
  return ProbeTarget{.port = entry->port,
                     .mode = entry->mode == games_registry::kLatencyProbeModeTcp ? ProbeMode::Tcp : ProbeMode::Icmp};
}

}  // namespace vexa::service::latency
