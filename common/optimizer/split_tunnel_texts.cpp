#include "common/optimizer/split_tunnel_texts.h"

#include <fmt/format.h>

namespace vexa::optimizer {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::uint32_t kFnvOffsetBasis = 0x811C9DC5u;
constexpr std::uint32_t kFnvPrime = 0x01000193u;

void fnv_mix(std::uint32_t& hash, std::uint8_t byte) {
  hash ^= byte;
  hash *= kFnvPrime;
}

}  // namespace

bool is_absolute_drive_file_path(std::string_view path) {
  if (path.size() <= 3) return false;
  constexpr std::string_view kVerbatim = R"(\\?\)";
  if (path.starts_with(kVerbatim)) {
    path.remove_prefix(kVerbatim.size());
    if (path.find('/') != std::string_view::npos || path.size() < 4) return false;
  }
  if (path[1] != ':' || !is_separator(path[2]) || !is_ascii_letter(path[0])) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  return !is_separator(path.back());
}

std::string route_error_text(const RouteError& e) {
  switch (e.kind) {
    case RouteError::Kind::InvalidAddress: return "route is not a valid address or CIDR network";
    case RouteError::Kind::HostBitsSet: return "network has host bits set";
    case RouteError::Kind::PrefixTooBroad:
      return fmt::format("network prefix /{} is broader than /{}", e.prefix_length, e.minimum_length);
    case RouteError::Kind::ReservedOverlap: return "network overlaps loopback, multicast, or reserved addresses";
  }
  return {};
}

std::string_view split_tunnel_mode_text(ipc::SplitTunnelMode mode) {
  return mode == ipc::SplitTunnelMode::Include ? "Include" : "Exclude";
}

std::string_view split_tunnel_dns_mode_text(ipc::SplitTunnelDnsMode mode) {
  return mode == ipc::SplitTunnelDnsMode::FollowAppRules ? "FollowAppRules" : "VpnOnly";
}

std::uint32_t split_tunnel_paths_fingerprint(std::span<const ipc::SplitTunnelAppEntry> apps) {
  std::uint32_t hash = kFnvOffsetBasis;
  for (const auto& app : apps) {
    fnv_mix(hash, app.active ? 1 : 0);
    for (const char c : app.full_path) fnv_mix(hash, static_cast<std::uint8_t>(c));
    fnv_mix(hash, 0);
  }
  return hash;
}

std::string split_tunnel_config_summary(const ipc::SplitTunnelConfig& config) {
  std::size_t active_apps = 0;
  for (const auto& app : config.apps) active_apps += app.active ? 1 : 0;
  std::size_t active_routes = 0;
  for (const auto& route : config.routes) active_routes += route.active ? 1 : 0;
  return fmt::format("active={} mode={} dns={} apps={}/{} routes={}/{} paths={:08x}", config.enabled,
                     split_tunnel_mode_text(config.mode), split_tunnel_dns_mode_text(config.dns_mode), active_apps,
                     config.apps.size(), active_routes, config.routes.size(),
                     split_tunnel_paths_fingerprint(config.apps));
}

std::optional<std::string> single_active_app_path(const ipc::SplitTunnelConfig& config) {
  if (!config.enabled) return std::nullopt;
  const ipc::SplitTunnelAppEntry* found = nullptr;
  for (const auto& app : config.apps) {
    if (!app.active) continue;
    if (found != nullptr) return std::nullopt;
    found = &app;
  }
  if (found == nullptr) return std::nullopt;
  return found->full_path;
}

std::vector<const ipc::SplitTunnelRouteEntry*> active_non_system_routes(
    std::span<const ipc::SplitTunnelRouteEntry> routes) {
  std::vector<const ipc::SplitTunnelRouteEntry*> kept;
  for (const auto& route : routes) {
    if (route.active && !route.system) kept.push_back(&route);
  }
  return kept;
}

bool starts_with_some_paren(std::string_view text, std::size_t position) {
  constexpr std::string_view kWrapper = "some(";
  if (position > text.size() || text.size() - position < kWrapper.size()) return false;
  for (std::size_t i = 0; i < kWrapper.size(); ++i) {
    if (fold_ascii(text[position + i]) != kWrapper[i]) return false;
  }
  return true;
}

std::string boost_snapshot_size_error_text(std::size_t games_received) {
  return fmt::format("received BoostSnapshot with {} games (limit {})", games_received, kBoostSnapshotGameLimit);
}

}  // namespace vexa::optimizer
