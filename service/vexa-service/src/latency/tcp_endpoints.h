#pragma once
// The game connections the latency monitor measures: the remote ends of the IPv4 TCP connections
// that the tracked games' processes own, read from the system's TCP table once per tick.
//
// Rows are taken as the table gives them, in its order and in every state (listening rows have
// remote port 0, so they never match a server port); only the owning process filters them.
// The read blocks (on this machine it walks every process's open files): the monitor calls it on
// the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "libs/platform/tcp_table.h"

namespace vexa::service::latency {

// The connection-table reader's log target, as the Windows build names it.
inline constexpr auto kTcpTableLogTarget = "vexa_service::platform::windows::latency_monitor";

struct RemoteEndpoint {
  platform::IpAddress ip;
  std::uint16_t port = 0;  // host byte order
  friend bool operator==(const RemoteEndpoint&, const RemoteEndpoint&) = default;
};

// Process id -> its remote endpoints, in table order.
using EndpointsByProcess = std::unordered_map<std::uint32_t, std::vector<RemoteEndpoint>>;

using platform::kTcpTableReadAttempts;

// Reads the IPv4 table (size query, then the read) and keeps the rows of `pids`. A table that grew
// in between (the read answers ERROR_INSUFFICIENT_BUFFER) is read again at the size it has then,
// up to kTcpTableReadAttempts in all (`platform::read_tcp_table`). The error is the text the monitor logs: "Failed to
// obtain required buffer size" when a size query does not answer, "Failed to obtain the TCP table" when the read fails
// otherwise or the table grew before every attempt.
[[nodiscard]] std::expected<EndpointsByProcess, std::string> collect_tcp_endpoints(platform::TcpTable& table,
                                                                                   const std::set<std::uint32_t>& pids);

// The first endpoint, in table order, whose remote port is `server_port`.
[[nodiscard]] std::optional<RemoteEndpoint> choose_probe_endpoint(const std::vector<RemoteEndpoint>& endpoints,
                                                                  std::uint16_t server_port);

}  // namespace vexa::service::latency
