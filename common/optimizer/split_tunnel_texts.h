#pragma once
// Small split-tunnel and frame-monitor routines that the VPN host, the split tunnel and the frame
// monitor share: the check that an application path names a file on a drive, the display texts of
// route errors and of the split-tunnel modes, the one-line configuration summary the VPN host logs,
// the selectors of the state the VPN host reports, the prefix test of the log redaction and the
// text of an oversized boost snapshot. The texts reach logs and error replies as they are.
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/vpn.h"

namespace vexa::optimizer {

// True for "C:\Games\game.exe" or "c:/x" (also behind the verbatim prefix "\\?\", which must then
// be followed by backslashes only): a drive letter, ":", a separator, no NUL, not ending in a
// separator. UNC paths and relative paths are false.
[[nodiscard]] bool is_absolute_drive_file_path(std::string_view path);

// Why a split-tunnel route was refused. Tag order is fixed.
struct RouteError {
  enum class Kind : std::uint8_t { InvalidAddress, HostBitsSet, PrefixTooBroad, ReservedOverlap };
  Kind kind = Kind::InvalidAddress;
  std::uint8_t prefix_length = 0;   // PrefixTooBroad
  std::uint8_t minimum_length = 0;  // PrefixTooBroad
  friend bool operator==(const RouteError&, const RouteError&) = default;
};
// "route is not a valid address or CIDR network", "network prefix /4 is broader than /8", ...
[[nodiscard]] std::string route_error_text(const RouteError& e);

// "Exclude" / "Include".
[[nodiscard]] std::string_view split_tunnel_mode_text(ipc::SplitTunnelMode mode);
// "VpnOnly" / "FollowAppRules".
[[nodiscard]] std::string_view split_tunnel_dns_mode_text(ipc::SplitTunnelDnsMode mode);

// 32-bit FNV-1a over the application list in order: each entry's active byte, its path bytes and a
// closing zero byte. Tells two logged configurations with equal counts apart without logging paths.
[[nodiscard]] std::uint32_t split_tunnel_paths_fingerprint(std::span<const ipc::SplitTunnelAppEntry> apps);
// "active=true mode=Include dns=VpnOnly apps=1/2 routes=0/3 paths=811c9dc5".
[[nodiscard]] std::string split_tunnel_config_summary(const ipc::SplitTunnelConfig& config);

// The path of the one active application of an enabled configuration; none when the configuration
// is off or when no or several applications are active.
[[nodiscard]] std::optional<std::string> single_active_app_path(const ipc::SplitTunnelConfig& config);
// The routes, in order, that are active and not added by the program (the reported route count).
[[nodiscard]] std::vector<const ipc::SplitTunnelRouteEntry*> active_non_system_routes(
    std::span<const ipc::SplitTunnelRouteEntry> routes);
// Whether the five bytes at `position` read "some(" with ASCII letters compared case-insensitively:
// the log redaction steps over that optional-value wrapper in front of a hidden byte list.
[[nodiscard]] bool starts_with_some_paren(std::string_view text, std::size_t position);

inline constexpr std::size_t kBoostSnapshotGameLimit = 64;
// "received BoostSnapshot with 65 games (limit 64)".
[[nodiscard]] std::string boost_snapshot_size_error_text(std::size_t games_received);

}  // namespace vexa::optimizer
