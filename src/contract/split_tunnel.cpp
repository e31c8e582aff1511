/*
 * Reads split-tunnel apps, routes, settings and preferences from JSON, and writes apps and routes
 * back. The readers nest: the preferences reader passes its settings member and its list elements
 * to the other readers, and the first error at any depth ends the whole read without a partial
 * result. Name tables turn text into enum values and the name functions turn enum values into
 * text, so both sides must keep the same spellings.
 */
#include "src/contract/split_tunnel.h"

#include <array>

#include <fmt/core.h>

#include "src/contract/unit_variant.h"

namespace vexa::app::contract {
namespace {

// The three required members stand first, which the least array length of 3 in
// read_split_tunnel_app relies on; an optional name moved ahead of them would shift what a short
// array means.
constexpr std::array<std::string_view, 7> kAppFields = {"name",     "full_path",    "active",      "icon",
                                                        "category", "install_date", "display_name"};
constexpr std::array<std::string_view, 4> kRouteFields = {"route_type", "name", "active", "system"};
constexpr std::array<std::string_view, 3> kSettingsFields = {"active", "mode", "dns_mode"};
constexpr std::array<std::string_view, 3> kPreferencesFields = {"settings", "apps", "network_routes"};
// Position carries meaning here and in kDnsModeNames: read_split_tunnel_settings casts the index
// it finds straight to the enum, so a name must stand at its enumerator's numeric value.
constexpr std::array<std::string_view, 2> kModeNames = {"Exclude", "Include"};
constexpr std::array<std::string_view, 2> kDnsModeNames = {"VpnOnly", "FollowAppRules"};
// Paired by index with kRouteTypeBySpelling, so a spelling added here needs its value at the same
// place there. "IP" and "IpAddress", at 0 and 1, both give RouteType::IpAddress; as
// route_type_name returns "IpAddress" for it, a route read with "IP" is written back with the
// longer spelling.
constexpr std::array<std::string_view, 4> kRouteTypeSpellings = {"IP", "IpAddress", "Hostname", "Network"};
constexpr std::array<ipc::RouteType, 4> kRouteTypeBySpelling = {ipc::RouteType::IpAddress, ipc::RouteType::IpAddress,
                                                                ipc::RouteType::Hostname, ipc::RouteType::Network};

}  // namespace

// had_unknown_members may be null. It is raised but not cleared here, so the caller sets it to
// false first and can share one flag between several reads to learn whether any app had extra
// members.
std::expected<SplitTunnelApp, json::JsonError> read_split_tunnel_app(const json::Value& v, bool* had_unknown_members) {
  // ["Chat", "/opt/chat", true] is long enough, with the four optional members absent; an array of
  // two is refused with "invalid length 2".
  if (v.is_array() && v.size() < 3)
    return std::unexpected(
        json::JsonError{fmt::format("invalid length {}, expected struct SplitTunnelApp with 7 elements", v.size())});
  auto record = json::RecordReader::open(v, "SplitTunnelApp", kAppFields);
  if (!record) return std::unexpected(record.error());
  // Array elements carry no names, so only the object form is scanned. The scan runs before the
  // members are read, so the flag can be raised even when the call then returns an error.
  if (had_unknown_members != nullptr && v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool known = false;
      for (auto f : kAppFields) known = known || f == it.key();
      if (!known) *had_unknown_members = true;
    }
  }
  SplitTunnelApp app;
  // Members are read in a fixed order and the first failure returns, so the order decides which
  // error is reported: {"active": 1} is refused for its missing name, not for the type of active.
  auto name = record->required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto full_path = record->required<std::string>("full_path");
  if (!full_path) return std::unexpected(full_path.error());
  auto active = record->required<bool>("active");
  if (!active) return std::unexpected(active.error());
  auto icon = record->optional<std::string>("icon");
  if (!icon) return std::unexpected(icon.error());
  auto category = record->optional<std::string>("category");
  if (!category) return std::unexpected(category.error());
  auto install_date = record->optional<std::uint64_t>("install_date");
  if (!install_date) return std::unexpected(install_date.error());
  auto display_name = record->optional<std::string>("display_name");
  if (!display_name) return std::unexpected(display_name.error());
  app.name = std::move(*name);
  app.full_path = std::move(*full_path);
  app.active = *active;
  app.icon = std::move(*icon);
  app.category = std::move(*category);
  app.install_date = *install_date;
  app.display_name = std::move(*display_name);
  return app;
}

std::expected<ipc::RouteType, json::JsonError> read_route_type(const json::Value& v) {
  auto index = read_unit_variant(v, kRouteTypeSpellings);
  if (!index) return std::unexpected(index.error());
  return kRouteTypeBySpelling[*index];
}

std::expected<SplitTunnelNetworkRoute, json::JsonError> read_split_tunnel_route(const json::Value& v) {
  // The least length is one below the field count because system, the last field, may be absent.
  if (v.is_array() && v.size() < 3)
    return std::unexpected(json::JsonError{
        fmt::format("invalid length {}, expected struct SplitTunnelNetworkRoute with 4 elements", v.size())});
  auto record = json::RecordReader::open(v, "SplitTunnelNetworkRoute", kRouteFields);
  if (!record) return std::unexpected(record.error());
  // Fetched with find, since the value still has to go through read_route_type; null means the
  // member is absent and must be caught before the dereference.
  const json::Value* type = record->find("route_type");
  if (type == nullptr) return std::unexpected(json::missing_field("route_type"));
  auto route_type = read_route_type(*type);
  if (!route_type) return std::unexpected(route_type.error());
  auto name = record->required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto active = record->required<bool>("active");
  if (!active) return std::unexpected(active.error());
  // A route without a system member reads as false, but a member that is found must still be a
  // valid bool, or the route is refused.
  bool system = false;
  if (const json::Value* s = record->find("system")) {
    auto got = json::read<bool>(*s);
    if (!got) return std::unexpected(got.error());
    system = *got;
  }
  return SplitTunnelNetworkRoute{*route_type, std::move(*name), *active, system};
}

std::expected<SplitTunnelSettings, json::JsonError> read_split_tunnel_settings(const json::Value& v) {
  auto record = json::RecordReader::open(v, "SplitTunnelSettings", kSettingsFields);
  if (!record) return std::unexpected(record.error());
  auto active = record->required<bool>("active");
  if (!active) return std::unexpected(active.error());
  const json::Value* mode = record->find("mode");
  if (mode == nullptr) return std::unexpected(json::missing_field("mode"));
  auto mode_index = read_unit_variant(*mode, kModeNames);
  if (!mode_index) return std::unexpected(mode_index.error());
  // Settings stored before the DNS choice existed carry none: they read as "VpnOnly".
  const json::Value* dns = record->find("dns_mode");
  // Index 0 is "VpnOnly" in kDnsModeNames, so reordering that table would change the default.
  // {"active": true, "mode": "Include"} gives mode index 1 and DNS index 0.
  auto dns_index =
      dns == nullptr ? std::expected<std::size_t, json::JsonError>(0) : read_unit_variant(*dns, kDnsModeNames);
  if (!dns_index) return std::unexpected(dns_index.error());
  return SplitTunnelSettings{*active, static_cast<ipc::SplitTunnelMode>(*mode_index),
                             static_cast<ipc::SplitTunnelDnsMode>(*dns_index)};
}

// All three members are required, though either list may be empty. They are checked in the order
// settings, apps, network_routes, which decides the error reported when several are wrong.
std::expected<SplitTunnelPreferences, json::JsonError> read_split_tunnel_preferences(const json::Value& v) {
  auto record = json::RecordReader::open(v, "SplitTunnelPreferences", kPreferencesFields);
  if (!record) return std::unexpected(record.error());
  SplitTunnelPreferences out;
  const json::Value* settings = record->find("settings");
  if (settings == nullptr) return std::unexpected(json::missing_field("settings"));
  auto read_settings = read_split_tunnel_settings(*settings);
  if (!read_settings) return std::unexpected(read_settings.error());
  out.settings = *read_settings;
  const json::Value* apps = record->find("apps");
  if (apps == nullptr) return std::unexpected(json::missing_field("apps"));
  if (!apps->is_array()) return std::unexpected(json::invalid_type(*apps, "a sequence"));
  // List order is kept. If the third app is refused, the two already collected are dropped with
  // out, and the routes are not looked at.
  for (const auto& item : *apps) {
    auto app = read_split_tunnel_app(item);
    if (!app) return std::unexpected(app.error());
    out.apps.push_back(std::move(*app));
  }
  const json::Value* routes = record->find("network_routes");
  if (routes == nullptr) return std::unexpected(json::missing_field("network_routes"));
  if (!routes->is_array()) return std::unexpected(json::invalid_type(*routes, "a sequence"));
  for (const auto& item : *routes) {
    auto route = read_split_tunnel_route(item);
    if (!route) return std::unexpected(route.error());
    out.network_routes.push_back(std::move(*route));
  }
  return out;
}

// Unset optional members are left out instead of being written as null, unlike with
// write_optional_text, so an app without an icon has no "icon" key at all.
void write_split_tunnel_app(json::Writer& w, const SplitTunnelApp& app) {
  w.begin_object();
  w.key("name").string(app.name);
  w.key("full_path").string(app.full_path);
  w.key("active").boolean(app.active);
  if (app.icon) w.key("icon").string(*app.icon);
  if (app.category) w.key("category").string(*app.category);
  if (app.install_date) w.key("install_date").u64(*app.install_date);
  if (app.display_name) w.key("display_name").string(*app.display_name);
  w.end_object();
}

void write_split_tunnel_apps(json::Writer& w, const std::vector<SplitTunnelApp>& apps) {
  w.begin_array();
  for (const auto& app : apps) write_split_tunnel_app(w, app);
  w.end_array();
}

// system is written even when false, although read_split_tunnel_route accepts a route without it.
void write_split_tunnel_route(json::Writer& w, const SplitTunnelNetworkRoute& route) {
  w.begin_object();
  w.key("route_type").string(route_type_name(route.route_type));
  w.key("name").string(route.name);
  w.key("active").boolean(route.active);
  w.key("system").boolean(route.system);
  w.end_object();
}

void write_split_tunnel_routes(json::Writer& w, const std::vector<SplitTunnelNetworkRoute>& routes) {
  w.begin_array();
  for (const auto& route : routes) write_split_tunnel_route(w, route);
  w.end_array();
}

// A value other than Include gives "Exclude". The texts have to match kModeNames for the settings
// reader to accept them.
std::string_view split_tunnel_mode_name(ipc::SplitTunnelMode mode) {
  return mode == ipc::SplitTunnelMode::Include ? "Include" : "Exclude";
}

// The fallback "VpnOnly" is also what the settings reader assumes when dns_mode is absent.
std::string_view split_tunnel_dns_mode_name(ipc::SplitTunnelDnsMode mode) {
  return mode == ipc::SplitTunnelDnsMode::FollowAppRules ? "FollowAppRules" : "VpnOnly";
}

// There is no default label, so a compiler that checks enum switches can point out a new
// enumerator. Until it gets a case, such a value leaves the switch and is named "IpAddress".
std::string_view route_type_name(ipc::RouteType type) {
  switch (type) {
    case ipc::RouteType::Hostname: return "Hostname";
    case ipc::RouteType::Network: return "Network";
    case ipc::RouteType::IpAddress: break;
  }
  return "IpAddress";
}

}  // namespace vexa::app::contract
