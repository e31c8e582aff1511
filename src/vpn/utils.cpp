#include "src/vpn/utils.h"

#include <array>
#include <cstdlib>

#include <fmt/core.h>

#include "common/text/ascii_case.h"
#include "libs/runtime/log.h"
#include "src/options/options_record.h"

namespace vexa::app::vpn {
namespace {

constexpr std::string_view kUtilsTarget = "VEXA::vpn::windows::utils";

// The built-in echo services: the first answers at its root, the other two at "/ip".
constexpr std::array<std::string_view, 3> kBuiltinProviderUrls = {
    "https://ip-echo-1.vexa.invalid/", "https://ip-echo-2.vexa.invalid/ip", "https://ip-echo-3.vexa.invalid/ip"};

constexpr std::string_view kNotAnAddress = "route is not a valid address or CIDR network";
constexpr std::string_view kHostBitsSet = "network has host bits set";
constexpr std::string_view kReservedOverlap = "network overlaps loopback, multicast, or reserved addresses";

using U128 = unsigned __int128;

struct Span128 {
  U128 first;
  U128 last;
};

bool overlaps(Span128 net, Span128 reserved) {
  return (net.first >= reserved.first && net.first <= reserved.last) ||
         (reserved.first >= net.first && reserved.first <= net.last);
}

U128 high_mask(unsigned prefix, unsigned width) {
  if (prefix == 0) return 0;
  const U128 all = width == 128 ? ~U128{0} : ((U128{1} << width) - 1);
  return (all << (width - prefix)) & all;
}

U128 address_value(const platform::IpAddress& address) {
  U128 v = 0;
  std::visit(
      [&v](const auto& bytes) {
        for (auto b : bytes) v = (v << 8) | b;
      },
      address);
  return v;
}

unsigned address_width(const platform::IpAddress& address) {
  return std::holds_alternative<platform::Ipv4Address>(address) ? 32 : 128;
}

std::optional<std::uint8_t> parse_prefix(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 128) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

std::vector<std::string> public_ip_provider_urls() {
  std::vector<std::string> out;
  if (const char* env = std::getenv("VEXA_IP_ECHO_URLS"); env != nullptr) {
    std::string_view rest(env);
    while (!rest.empty()) {
      const auto end = rest.find_first_of(", \t");
      auto item = rest.substr(0, end);
      if (!item.empty()) out.emplace_back(item);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (out.empty())
    for (auto url : kBuiltinProviderUrls) out.emplace_back(url);
  return out;
}

std::expected<std::optional<std::string>, std::string> url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0)
    return std::unexpected(std::string("relative URL without a base"));
  for (char c : url.substr(0, scheme_end))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return std::unexpected(std::string("invalid scheme"));
  auto authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("invalid IPv6 address"));
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(host));
}

void ensure_ip_providers_in_config(contract::SplitTunnelPreferences& preferences,
                                   const std::vector<std::string>& provider_urls) {
  if (!preferences.settings.active || preferences.settings.mode != ipc::SplitTunnelMode::Include) return;
  std::size_t added = 0;
  for (const auto& url : provider_urls) {
    auto host = url_host(url);
    if (!host) {
      log::warn(kUtilsTarget, "ensure_ip_providers_in_config: failed to parse URL {}: {}", url, host.error());
      continue;
    }
    if (!*host) {
      log::warn(kUtilsTarget, "ensure_ip_providers_in_config: no host in URL {}", url);
      continue;
    }
    bool present = false;
    for (const auto& route : preferences.network_routes)
      present = present ||
                (route.route_type == ipc::RouteType::Hostname && text::equals_ignoring_ascii_case(route.name, **host));
    if (present) continue;
    preferences.network_routes.push_back({ipc::RouteType::Hostname, **host, true, true});
    ++added;
    log::debug(kUtilsTarget, "ensure_ip_providers_in_config: added IP provider route: {}", **host);
  }
  if (added > 0)
    log::info(kUtilsTarget, "ensure_ip_providers_in_config: added {} IP provider routes for Include mode", added);
}

ipc::SplitTunnelConfig to_wire_split_tunnel_config(const contract::SplitTunnelPreferences& preferences) {
  ipc::SplitTunnelConfig out;
  out.enabled = preferences.settings.active;
  out.mode = preferences.settings.mode;
  out.dns_mode = preferences.settings.dns_mode;
  out.apps.reserve(preferences.apps.size());
  for (const auto& app : preferences.apps) out.apps.push_back({app.name, app.full_path, app.active});
  out.routes.reserve(preferences.network_routes.size());
  for (const auto& route : preferences.network_routes)
    out.routes.push_back({route.route_type, route.name, route.active, route.system});
  return out;
}

std::string split_tunnel_limit_text(const SplitTunnelLimitError& e) {
  using K = SplitTunnelLimitError::Kind;
  switch (e.kind) {
    case K::TooManyApps: return fmt::format("{} split tunnel apps exceed the {}-app cap", e.index, kMaxSplitTunnelApps);
    case K::TooManyRoutes:
      return fmt::format("{} split tunnel routes exceed the {}-route cap", e.index, kMaxSplitTunnelRoutes);
    case K::AppNameTooLong:
      return fmt::format("split tunnel app {} name is {} bytes, over {}", e.index, e.value, kMaxAppNameBytes);
    case K::AppPathTooLong:
      return fmt::format("split tunnel app {} path is {} bytes, over {}", e.index, e.value, kMaxAppPathBytes);
    case K::RouteNameTooLong:
      return fmt::format("split tunnel route {} is {} bytes, over {}", e.index, e.value, kMaxRouteNameBytes);
  }
  return {};
}

std::string_view split_tunnel_limit_code(SplitTunnelLimitError::Kind kind) {
  using K = SplitTunnelLimitError::Kind;
  switch (kind) {
    case K::TooManyApps: return "split_tunnel_too_many_apps";
    case K::TooManyRoutes: return "split_tunnel_too_many_routes";
    case K::AppNameTooLong: return "split_tunnel_app_name_too_long";
    case K::AppPathTooLong: return "split_tunnel_app_path_too_long";
    case K::RouteNameTooLong: return "split_tunnel_route_name_too_long";
  }
  return {};
}

std::optional<SplitTunnelLimitError> check_split_tunnel_limits(const ipc::SplitTunnelConfig& config) {
  using K = SplitTunnelLimitError::Kind;
  if (config.apps.size() > kMaxSplitTunnelApps) return SplitTunnelLimitError{K::TooManyApps, config.apps.size(), 0};
  if (config.routes.size() > kMaxSplitTunnelRoutes)
    return SplitTunnelLimitError{K::TooManyRoutes, config.routes.size(), 0};
  for (std::size_t i = 0; i < config.apps.size(); ++i) {
    const auto& app = config.apps[i];
    if (app.name.size() > kMaxAppNameBytes) return SplitTunnelLimitError{K::AppNameTooLong, i, app.name.size()};
    if (app.full_path.size() > kMaxAppPathBytes)
      return SplitTunnelLimitError{K::AppPathTooLong, i, app.full_path.size()};
  }
  for (std::size_t i = 0; i < config.routes.size(); ++i)
    if (config.routes[i].value.size() > kMaxRouteNameBytes)
      return SplitTunnelLimitError{K::RouteNameTooLong, i, config.routes[i].value.size()};
  return std::nullopt;
}

bool route_network_is_reserved(const platform::IpAddress& address, std::uint8_t prefix_length) {
  const unsigned width = address_width(address);
  const unsigned prefix = std::min<unsigned>(prefix_length, width);
  const U128 mask = high_mask(prefix, width);
  const U128 all = width == 128 ? ~U128{0} : ((U128{1} << width) - 1);
  const Span128 net{address_value(address) & mask, (address_value(address) & mask) | (~mask & all)};
  if (width == 32) {
    constexpr std::array<Span128, 4> kReserved = {
        {{0x00000000, 0x00FFFFFF}, {0x7F000000, 0x7FFFFFFF}, {0xE0000000, 0xEFFFFFFF}, {0xF0000000, 0xFFFFFFFF}}};
    for (const auto& r : kReserved)
      if (overlaps(net, r)) return true;
    return false;
  }
  const U128 mapped = U128{0xFFFF} << 32;
  const std::array<Span128, 4> reserved = {
      {{0, 0}, {1, 1}, {mapped, mapped | 0xFFFFFFFFu}, {U128{0xFF} << 120, ~U128{0}}}};
  for (const auto& r : reserved)
    if (overlaps(net, r)) return true;
  return false;
}

std::optional<std::string> route_check_failure(const ipc::SplitTunnelRouteEntry& route) {
  switch (route.route_type) {
    case ipc::RouteType::Hostname: return std::nullopt;
    case ipc::RouteType::IpAddress: {
      auto address = platform::parse_ip_address(route.value);
      if (!address) return std::string(kNotAnAddress);
      if (route_network_is_reserved(*address, static_cast<std::uint8_t>(address_width(*address))))
        return std::string(kReservedOverlap);
      return std::nullopt;
    }
    case ipc::RouteType::Network: break;
  }
  const auto slash = route.value.find('/');
  if (slash == std::string::npos) return std::string(kNotAnAddress);
  auto address = platform::parse_ip_address(std::string_view(route.value).substr(0, slash));
  auto prefix = parse_prefix(std::string_view(route.value).substr(slash + 1));
  if (!address || !prefix) return std::string(kNotAnAddress);
  const unsigned width = address_width(*address);
  if (*prefix > width) return std::string(kNotAnAddress);
  if ((address_value(*address) & ~high_mask(*prefix, width) & (width == 128 ? ~U128{0} : ((U128{1} << width) - 1))) !=
      0)
    return std::string(kHostBitsSet);
  const unsigned minimum = width == 32 ? 8 : 16;
  if (*prefix < minimum) return fmt::format("network prefix /{} is broader than /{}", *prefix, minimum);
  if (route_network_is_reserved(*address, *prefix)) return std::string(kReservedOverlap);
  return std::nullopt;
}

std::expected<std::optional<ipc::SplitTunnelConfig>, SplitTunnelLimitError> assemble_split_tunnel_config(
    const OptionDatabase& db, const std::vector<std::string>& provider_urls) {
  contract::SplitTunnelPreferences preferences;
  preferences.settings.active = get_option_flag(db.tree, "splitTunnelEnabled").value_or(false);
  preferences.settings.mode = read_split_tunnel_mode_option(db.tree);
  preferences.settings.dns_mode = read_split_tunnel_dns_mode_option(db.tree);
  preferences.apps = deserialize_options(db);
  preferences.network_routes = load_split_tunnel_preferences(db.tree);
  std::erase_if(preferences.network_routes, [](const auto& route) { return route.system; });
  if (!preferences.settings.active) return std::optional<ipc::SplitTunnelConfig>{};
  ensure_ip_providers_in_config(preferences, provider_urls);
  auto config = to_wire_split_tunnel_config(preferences);
  if (auto limit = check_split_tunnel_limits(config)) return std::unexpected(*limit);
  return std::optional<ipc::SplitTunnelConfig>(std::move(config));
}

}  // namespace vexa::app::vpn
