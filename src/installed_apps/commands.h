#pragma once
// The front-end's installed-apps commands (declared with the VPN command group):
//   get_installed_apps                   the catalogue, no icons
//   get_default_apps {limit?}            games, recent installs, user programs, the rest (40)
//   search_installed_apps {query, limit?, categories?}   by name, else by path (50)
//   get_installed_games                  the catalogue's known games, named by the registry
//   extract_all_icons                    the memory cache with icons, or []; never scans
//   refresh_installed_apps_cache         a forced rescan
//   get_installed_apps_cache_stats       CacheStats
//   get_installed_apps_scan_diagnostics  the last answer's ScanDiagnostics, or null
//   select_exe_file                      a picked executable as a user_installed entry, or null
// Each runs as a task and answers itself; lists are JSON arrays of SplitTunnelApp. Log target
// VEXA::vpn::windows::commands.
//
// The commands work on `InstalledAppsContext`, made once at start-up from the objects the program
// registered (src/setup/area_contexts.h) and registered itself; the dispatch takes it once and
// hands it to the command it starts, which looks nothing up in the shell.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/value.h"
#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/auth/session.h"
#include "src/contract/split_tunnel.h"
#include "src/installed_apps/catalog.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"

namespace vexa::app::installed_apps {

// What the installed-apps commands work with. A member left null is what a missing registration
// was: the command that needs it answers the shell's "state not managed" text for its field
// (`catalog`, `tree`, `availableGames`); `games_registry_ready` may be null in the program too
// (get_installed_games then does not wait for the registry).
struct InstalledAppsContext {
  std::shared_ptr<AppServices> app;
  std::shared_ptr<InstalledAppsCatalog> catalog;
  std::shared_ptr<OptionDatabase> options;
  std::shared_ptr<AvailableGamesState> available_games;
  std::shared_ptr<auth::GamesRegistryReady> games_registry_ready;
};

// The program's catalogue, built on its services (provider scans get a pool of their own).
[[nodiscard]] std::shared_ptr<InstalledAppsCatalog> make_desktop_catalog(const AppServices& app);

// The nine names, in the router's order.
[[nodiscard]] std::span<const std::string_view> installed_apps_command_names();

// Takes over the nine names (true); releases every other invocation unanswered (false).
bool dispatch_installed_apps_command(shell::Invocation inv);

// The catalogue's known games: entries whose process key is in `games` (key -> {"title", ...})
// and passes the generic-name check, named by the title; scanner duplicates collapsed and
// separate installations labelled (DX11, DX12, Steam, Epic, GOG or the drive).
[[nodiscard]] std::vector<contract::SplitTunnelApp> project_installed_games(std::vector<contract::SplitTunnelApp> apps,
                                                                            const json::Value& games);

// The next record at or after `cursor` whose lower-cased name, else full path, contains the
// query (already trimmed, lower-cased, not empty); the cursor moves past every record looked at.
[[nodiscard]] std::optional<contract::SplitTunnelApp> next_matching_app(
    std::span<const contract::SplitTunnelApp>::iterator& cursor,
    std::span<const contract::SplitTunnelApp>::iterator end, std::string_view query);

// The local-drive rule of the executable picker.
[[nodiscard]] bool is_local_drive_path(std::string_view text);

// The default selection of at most `limit` records; `now_unix` decides "recent".
[[nodiscard]] std::vector<contract::SplitTunnelApp> choose_default_apps(
    const std::vector<contract::SplitTunnelApp>& apps, std::uint64_t limit, std::uint64_t now_unix);
// The search of search_installed_apps before icons.
[[nodiscard]] std::vector<contract::SplitTunnelApp> search_apps(const std::vector<contract::SplitTunnelApp>& apps,
                                                                std::string_view query, std::uint64_t limit,
                                                                const std::vector<std::string>& categories);

}  // namespace vexa::app::installed_apps
