#pragma once
// The front-end's split-tunnel records: the application entry `SplitTunnelApp` (the element of the
// option `splitTunnelApps`, of the installed-apps lists and of a split-tunnel configuration) and
// the route entry `SplitTunnelNetworkRoute` (the element of the option `splitTunnelRoutes`), with
// the mode names.
//
// SplitTunnelApp: name, full_path, active always; icon, category, install_date (u64),
// display_name written only when present (never null); read from an object (exact member
// names, other members skipped, null = absent) or from an array of up to seven members.
// SplitTunnelNetworkRoute: route_type ("IpAddress" | "Hostname" | "Network", "IP" read as
// "IpAddress"), name, active, system (false when missing); all four always written.
// SplitTunnelPreferences (the `config` of `update_split_tunnel`): settings {active, mode
// ("Exclude" | "Include"), dns_mode ("VpnOnly" | "FollowAppRules")}, apps, network_routes; each
// record read from an object (other members skipped) or an array of its members in order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/vpn.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract {

struct SplitTunnelApp {
  std::string name;
  std::string full_path;
  bool active = false;
  std::optional<std::string> icon;
  std::optional<std::string> category;
  std::optional<std::uint64_t> install_date;
  std::optional<std::string> display_name;
  friend bool operator==(const SplitTunnelApp&, const SplitTunnelApp&) = default;
};

struct SplitTunnelNetworkRoute {
  ipc::RouteType route_type = ipc::RouteType::IpAddress;
  std::string name;
  bool active = false;
  bool system = false;
  friend bool operator==(const SplitTunnelNetworkRoute&, const SplitTunnelNetworkRoute&) = default;
};

struct SplitTunnelSettings {
  bool active = false;
  ipc::SplitTunnelMode mode = ipc::SplitTunnelMode::Exclude;
  ipc::SplitTunnelDnsMode dns_mode = ipc::SplitTunnelDnsMode::VpnOnly;
  friend bool operator==(const SplitTunnelSettings&, const SplitTunnelSettings&) = default;
};

struct SplitTunnelPreferences {
  SplitTunnelSettings settings;
  std::vector<SplitTunnelApp> apps;
  std::vector<SplitTunnelNetworkRoute> network_routes;
  friend bool operator==(const SplitTunnelPreferences&, const SplitTunnelPreferences&) = default;
};

// One app entry. `had_unknown_members` (optional) is set when the object carried members that are
// none of the seven (an older stored form).
[[nodiscard]] std::expected<SplitTunnelApp, json::JsonError> read_split_tunnel_app(const json::Value& v,
                                                                                   bool* had_unknown_members = nullptr);
[[nodiscard]] std::expected<SplitTunnelNetworkRoute, json::JsonError> read_split_tunnel_route(const json::Value& v);
[[nodiscard]] std::expected<ipc::RouteType, json::JsonError> read_route_type(const json::Value& v);
[[nodiscard]] std::expected<SplitTunnelSettings, json::JsonError> read_split_tunnel_settings(const json::Value& v);
[[nodiscard]] std::expected<SplitTunnelPreferences, json::JsonError> read_split_tunnel_preferences(
    const json::Value& v);

void write_split_tunnel_app(json::Writer& w, const SplitTunnelApp& app);
void write_split_tunnel_apps(json::Writer& w, const std::vector<SplitTunnelApp>& apps);
void write_split_tunnel_route(json::Writer& w, const SplitTunnelNetworkRoute& route);
void write_split_tunnel_routes(json::Writer& w, const std::vector<SplitTunnelNetworkRoute>& routes);

[[nodiscard]] std::string_view split_tunnel_mode_name(ipc::SplitTunnelMode mode);
[[nodiscard]] std::string_view split_tunnel_dns_mode_name(ipc::SplitTunnelDnsMode mode);
[[nodiscard]] std::string_view route_type_name(ipc::RouteType type);

}  // namespace vexa::app::contract

template <>
struct vexa::json::Decode<vexa::app::contract::SplitTunnelPreferences> {
  static std::expected<vexa::app::contract::SplitTunnelPreferences, JsonError> read(const Value& v) {
    return vexa::app::contract::read_split_tunnel_preferences(v);
  }
};
