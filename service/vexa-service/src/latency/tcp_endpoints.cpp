#include "service/vexa-service/src/latency/tcp_endpoints.h"

#include <algorithm>

namespace vexa::service::latency {

std::expected<EndpointsByProcess, std::string> collect_tcp_endpoints(platform::TcpTable& table,
                                                                     const std::set<std::uint32_t>& pids) {
  platform::WinResult<std::vector<platform::TcpRow>> rows = std::unexpected(platform::WinError{0});
  for (int attempt = 0; attempt < kTcpTableReadAttempts; ++attempt) {
    const auto size = table.required_size(platform::AddressFamily::Inet);
    if (!size) return std::unexpected(std::string("Failed to obtain required buffer size"));
    rows = table.read(platform::AddressFamily::Inet, *size);
    if (rows || rows.error().code != platform::win::kInsufficientBuffer) break;
  }
  if (!rows) return std::unexpected(std::string("Failed to obtain the TCP table"));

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
