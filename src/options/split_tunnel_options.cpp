/*
 * Turns a confirmed configuration back into full preferences by joining its applications with the
 * stored ones on the path, then writes the result as five separate options. The first function
 * only rebuilds the data and passes it to the second, which does the filtering, the JSON and the
 * writes. Both lists are turned into text before the first option is written.
 */
#include "src/options/split_tunnel_options.h"

#include <map>

#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "src/contract/split_tunnel.h"
#include "src/options/options_record.h"

namespace vexa::app {
namespace {

constexpr std::string_view kTarget = "VEXA::options";

// `what` ends in its own separator, since the error text is appended directly after it.
void logged(const std::expected<void, std::string>& done, std::string_view what) {
  if (!done) log::error(kTarget, "{}{}", what, done.error());
}

}  // namespace

void store_split_tunnel_options(shell::Shell& shell, const OptionDatabase& db, const ipc::SplitTunnelConfig& config) {
  std::map<std::string, contract::SplitTunnelApp> stored_by_path;
  // `try_emplace` keeps the first entry when two stored ones share a path.
  for (auto& app : deserialize_options(db)) stored_by_path.try_emplace(app.full_path, std::move(app));
  contract::SplitTunnelPreferences preferences;
  preferences.settings = {config.enabled, config.mode, config.dns_mode};
  preferences.apps.reserve(config.apps.size());
  for (const auto& entry : config.apps) {
    contract::SplitTunnelApp app;
    // Copied rather than moved, so a path listed twice in `config` finds its stored members both
    // times. An unknown path starts from a default entry, and a stored application that `config`
    // does not list drops out.
    if (auto found = stored_by_path.find(entry.full_path); found != stored_by_path.end()) app = found->second;
    app.name = entry.name;
    app.full_path = entry.full_path;
    app.active = entry.active;
    preferences.apps.push_back(std::move(app));
  }
  // The `system` flag is passed along because the filter in `store_split_tunnel_preferences`
  // depends on it.
  for (const auto& route : config.routes)
    preferences.network_routes.push_back({route.route_type, route.value, route.active, route.system});
  store_split_tunnel_preferences(shell, db, preferences);
}

void store_split_tunnel_preferences(shell::Shell& shell, const OptionDatabase& db,
                                    const contract::SplitTunnelPreferences& preferences) {
  std::vector<contract::SplitTunnelNetworkRoute> routes;
  for (const auto& route : preferences.network_routes)
    if (!route.system) routes.push_back(route);
  json::Writer apps_json;
  contract::write_split_tunnel_apps(apps_json, preferences.apps);
  json::Writer routes_json;
  contract::write_split_tunnel_routes(routes_json, routes);
  const auto& settings = preferences.settings;

  logged(store_option_flag(shell, db, "splitTunnelEnabled", settings.active),
         "failed to persist split tunnel enabled state: ");
  logged(store_option_text(shell, db, "splitTunnelMode", contract::split_tunnel_mode_name(settings.mode)),
         "failed to persist split tunnel mode: ");
  logged(store_option_text(shell, db, "splitTunnelDnsMode", contract::split_tunnel_dns_mode_name(settings.dns_mode)),
         "failed to persist split tunnel DNS mode: ");
  logged(store_option_text(shell, db, "splitTunnelApps", apps_json.text()), "failed to persist split tunnel apps: ");
  logged(store_option_text(shell, db, "splitTunnelRoutes", routes_json.text()),
         "failed to persist split tunnel routes: ");
}

}  // namespace vexa::app
