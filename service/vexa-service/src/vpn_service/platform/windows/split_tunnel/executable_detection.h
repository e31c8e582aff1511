#pragma once
// Three helpers of the split-tunnel controller: the service's own executable and its application
// id (which exclude mode permits through the kill switch), the effective application list (the
// latency probe joins a listed "blackdesert64" so that its measurements take the game's path), and
// the reset of the TCP connections whose path through or around the tunnel changed.
//
// Used from the VPN host's actor thread. Log targets `kExecutableDetectionLogTarget` (the
// "[ExecutableDetection]" lines) and the split tunnel's.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/vpn.h"
#include "libs/platform/file_system.h"
#include "libs/platform/filtering_engine.h"
#include "libs/platform/processes.h"
#include "libs/platform/tcp_table.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/filtering.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/networks.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service::split_tunnel {

inline constexpr std::string_view kExecutableDetectionLogTarget =
    "vexa_service::vpn_service::platform::windows::split_tunnel::executable_detection";
inline constexpr std::string_view kSpecialGameProcessKey = "blackdesert64";
inline constexpr std::string_view kLatencyProbeEntryName = "Latency Probe";

// The service's application id, converted once and kept in `cache`.
[[nodiscard]] std::expected<firewall::AppId, SplitTunnelError> detect_service_executable(
    std::optional<firewall::AppId>& cache, platform::Processes& processes, platform::FilteringEngine& engine,
    platform::FileSystem& files);

// The active entries in order, plus the latency probe (`probe_path`; none when the service's own
// path is unknown) after them when an active entry's process key is "blackdesert64" and the probe
// is not listed already (paths compared ignoring ASCII case).
[[nodiscard]] std::vector<ipc::SplitTunnelAppEntry> add_latency_probe_for_special_game(
    const std::vector<ipc::SplitTunnelAppEntry>& apps, const std::optional<std::string>& probe_path);

// Which connections a reset selects. By process: those the mode sends through the tunnel (in
// exclude mode those of unlisted processes, in include mode those of listed ones; every one without
// a mode or without paths). By change: those to the listed networks and those of the listed
// processes. `local_network_access` spares connections to non-public addresses (in the by-change
// form not those to a listed network).
struct TcpResetRequest {
  enum class Kind : std::uint8_t { ByProcess, ByChange };
  Kind kind = Kind::ByProcess;
  std::optional<ipc::SplitTunnelMode> mode;  // by process
  std::vector<std::string> paths;
  std::vector<IpNetwork> networks;  // by change, IPv4
  bool local_network_access = false;
};

// Resets (SetTcpEntry to DELETE_TCB) every selected non-listening IPv4 connection but the
// service's own. Only the table read fails: its error as an HRESULT.
[[nodiscard]] std::expected<void, platform::WinError> close_all_tcp_connections(const TcpResetRequest& request,
                                                                                platform::TcpTable& tcp_table,
                                                                                platform::Processes& processes);

}  // namespace vexa::service::vpn_service::split_tunnel
