#include "service/vexa-service/src/vpn_service/platform/windows/utilities/endpoint_route.h"

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "libs/platform/ip_address.h"
#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::utilities {
namespace {

using json = nlohmann::json;

std::optional<std::int64_t> unix_micros(runtime::WallTime when) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  if (us < 0) return std::nullopt;
  return us;
}

std::int64_t micros_since(runtime::Clock::time_point from, runtime::Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

json optional_number(std::optional<std::int64_t> value) { return value ? json(*value) : json(nullptr); }

}  // namespace

std::string socket_address_text(const ipc::SocketAddr& address) {
  if (const auto* v4 = std::get_if<ipc::socket_addr::V4>(&address))
    return fmt::format("{}:{}", platform::ip_address_text(platform::IpAddress{v4->ip}), v4->port);
  const auto& v6 = std::get<ipc::socket_addr::V6>(address);
  return fmt::format("[{}]:{}", platform::ip_address_text(platform::IpAddress{v6.ip}), v6.port);
}

std::string route_observation_json(const RouteObservation& o) {
  json line;  // an ordered map: dump writes the keys in ascending byte order
  line["actual_socket_route"] = true;
  if (o.identity) {
    line["adapter_identity"] = {
        {"process_id", o.identity->process_id},
        {"lifetime", o.identity->lifetime},
        {"native_handle", o.identity->native_handle},
        {"luid", o.identity->luid},
        {"guid_at_acquisition",
         o.identity->guid_at_acquisition ? json(*o.identity->guid_at_acquisition) : json(nullptr)},
        {"guid_lookup_status", o.identity->guid_lookup_status}};
  } else {
    line["adapter_identity"] = nullptr;
  }
  line["adapter_ordinal"] = o.adapter_ordinal;
  line["api_status"] = o.api_status;
  line["endpoint"] = o.endpoint;
  line["finished_elapsed_us"] = o.finished_elapsed_us;
  line["finished_utc_us"] = optional_number(o.finished_utc_us);
  line["generation"] = o.generation;
  line["omitted_peers"] = o.omitted_peers;
  line["peer_index"] = o.peer_index;
  line["process_id"] = o.process_id;
  if (o.api_status == 0 && o.route) {
    line["route"] = {{"interface_index", o.route->route.if_index},
                     {"interface_luid", o.route->route.luid},
                     {"next_hop", platform::ip_address_text(o.route->route.next_hop)},
                     {"prefix", platform::ip_address_text(o.route->route.destination)},
                     {"prefix_length", o.route->route.prefix_length},
                     {"route_metric", o.route->route.metric},
                     {"source", platform::ip_address_text(o.route->source)}};
  } else {
    line["route"] = nullptr;
  }
  line["schema_version"] = 1;
  line["scope"] = "os_best_route_observation";
  line["stage"] = o.stage;
  line["started_elapsed_us"] = o.started_elapsed_us;
  line["started_utc_us"] = optional_number(o.started_utc_us);
  return line.dump();
}

void log_best_route_observation(platform::IpHelper& ip_helper, const runtime::TimeSource& clock,
                                const RouteObservationContext& context, std::span<const ipc::WireGuardPeer> peers,
                                std::uint32_t adapter_ordinal, std::string_view stage,
                                const AdapterIdentity* identity) {
  const std::size_t observed = std::min(peers.size(), kObservedPeers);
  for (std::size_t i = 0; i < observed; ++i) {
    RouteObservation o{.generation = context.generation,
                       .adapter_ordinal = adapter_ordinal,
                       .stage = stage,
                       .identity = identity,
                       .process_id = static_cast<std::uint32_t>(::getpid()),
                       .peer_index = i,
                       .omitted_peers = peers.size() - observed,
                       .endpoint = socket_address_text(peers[i].endpoint)};
    const platform::IpAddress destination = std::visit([](const auto& a) { return platform::IpAddress{a.ip}; },
                                                       static_cast<const ipc::SocketAddr::variant&>(peers[i].endpoint));
    o.started_utc_us = unix_micros(clock.wall_now());
    o.started_elapsed_us = micros_since(context.started, clock.now());
    auto best = ip_helper.get_best_route2(destination, std::nullopt);
    o.finished_utc_us = unix_micros(clock.wall_now());
    o.finished_elapsed_us = micros_since(context.started, clock.now());
    if (best)
      o.route = std::move(*best);
    else
      o.api_status = best.error().code;
    log::info(kEndpointRouteLogTarget, "[VPN EndpointRoute] {}", route_observation_json(o));
  }
}

}  // namespace vexa::service::vpn_service::utilities
