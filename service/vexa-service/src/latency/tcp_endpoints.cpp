#include "service/vexa-service/src/latency/tcp_endpoints.h"

#include <algorithm>

namespace vexa::service::latency {

std::expected<EndpointsByProcess, std::string> collect_tcp_endpoints(platform::TcpTable& table,
                                                                     const std::set<std::uint32_t>& pids) {
  const auto rows = platform::read_tcp_table(table, platform::AddressFamily::Inet);
  if (!rows)
    return std::unexpected(std::string(rows.error().size_query ? "Failed to obtain required buffer size"
                                                               : "Failed to obtain the TCP table"));

  EndpointsByProcess endpoints;
  if (pids.empty()) return endpoints;
  for (const auto& row : *rows) {
    if (!pids.contains(row.owning_pid)) continue;
    endpoints[row.owning_pid].push_back(RemoteEndpoint{row.remote_address, row.remote_port});
  }
  return endpoints;
}

std::optional<RemoteEndpoint> choose_probe_endpoint(const std::vector<RemoteEndpoint>& endpoints,
                                                    std::uint16_t server_port) {
  const auto it =
      std::find_if(endpoints.begin(), endpoints.end(), [&](const RemoteEndpoint& e) { return e.port == server_port; });
  if (it == endpoints.end()) return std::nullopt;
  return *it;
}

}  // namespace vexa::service::latency
