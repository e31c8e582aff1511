#include "src/router/command_router.h"

#include <array>

#include <fmt/core.h>

#include "libs/runtime/bounded_text.h"
#include "src/context_menu/context_menu_commands.h"
#include "src/disk_usage/disk_usage_commands.h"
#include "src/optimizer/optimizer_commands.h"
#include "src/overlay/overlay_commands.h"
#include "src/personalize/windows_commands.h"
#include "src/pip/pip_windows.h"
#include "src/router/default_dispatcher.h"
#include "src/tray/tray_handlers.h"
#include "src/vpn/commands.h"
#include "src/windows_update/windows_update_check.h"

namespace vexa::app {
namespace {

constexpr std::array<std::string_view, 22> kVpnCommands = {"enable_vpn",
                                                           "switch_vpn",
                                                           "disable_vpn",
                                                           "get_vpn_state",
                                                           "clear_network_event",
                                                           "request_interface_details",
                                                           "get_vpn_poller_generation",
                                                           "register_vpn_poller",
                                                           "unregister_vpn_poller",
                                                           "load_server_list",
                                                           "refresh_server_pings",
                                                           "get_public_ip",
                                                           "update_split_tunnel",
                                                           "get_installed_apps",
                                                           "get_installed_games",
                                                           "search_installed_apps",
                                                           "get_default_apps",
                                                           "refresh_installed_apps_cache",
                                                           "extract_all_icons",
                                                           "get_installed_apps_cache_stats",
                                                           "get_installed_apps_scan_diagnostics",
                                                           "select_exe_file"};
constexpr std::array<std::string_view, 23> kOverlayCommands = {"validate_hotkey",
                                                               "register_hotkey",
                                                               "unregister_hotkey",
                                                               "set_overlay_profile",
                                                               "move_overlay",
                                                               "add_overlay_item",
                                                               "upsert_overlay_item",
                                                               "upsert_overlay_items",
                                                               "update_overlay_item",
                                                               "delete_overlay_item",
                                                               "reorder_overlay_items",
                                                               "get_overlay_position",
                                                               "set_overlay_vertical",
                                                               "set_background_color",
                                                               "set_font_color",
                                                               "set_font_height",
                                                               "set_overlay_enabled",
                                                               "get_monitor_names",
                                                               "set_overlay_monitor",
                                                               "external_overlay_show_path",
                                                               "set_graph_overlay_item_game",
                                                               "get_overlay_item_games",
                                                               "set_overlay_item_game"};
constexpr std::array<std::string_view, 19> kOptimizerCommands = {"optimizer_action",
                                                                 "health_action",
                                                                 "get_action_runs",
                                                                 "acknowledge_action_run",
                                                                 "list_programs",
                                                                 "list_redistributables",
                                                                 "clear_event_logs",
                                                                 "run_network_command",
                                                                 "check_game_mode_enabled",
                                                                 "open_restore_point_utility",
                                                                 "open_system_recovery",
                                                                 "open_windows_update",
                                                                 "get_game_paths",
                                                                 "build_bat_file",
                                                                 "update_optimizer_scheduler_frequency",
                                                                 "enable_optimizer_scheduler",
                                                                 "disable_optimizer_scheduler",
                                                                 "run_optimizer_scheduler_now",
                                                                 "acknowledge_optimizer_scheduler_drift"};
constexpr std::array<std::string_view, 2> kTrayAppCommands = {"start_tray_app", "stop_tray_app"};
constexpr std::array<std::string_view, 22> kWindowsCustomizeCommands = {"get_windows_customize_status",
                                                                        "get_windows_customize_defaults",
                                                                        "get_windows_customize_sections",
                                                                        "set_windows_customize_bool",
                                                                        "set_windows_customize_choice",
                                                                        "apply_windows_customize_changes",
                                                                        "open_windows_customize_settings",
                                                                        "list_pip_windows",
                                                                        "remember_pip_window",
                                                                        "resize_pip_window",
                                                                        "enable_pip_click_through",
                                                                        "disable_pip_click_through",
                                                                        "toggle_pip_click_through",
                                                                        "get_pip_click_through_status",
                                                                        "restart_windows_explorer",
                                                                        "set_windows_customize_hdr",
                                                                        "set_windows_customize_resolution",
                                                                        "swap_windows_customize_resolutions",
                                                                        "keep_windows_customize_display_change",
                                                                        "revert_windows_customize_display_change",
                                                                        "list_startup_items",
                                                                        "set_startup_item_enabled"};
constexpr std::array<std::string_view, 2> kContextMenuCommands = {"get_context_menu_entries",
                                                                  "apply_context_menu_action"};
constexpr std::array<std::string_view, 5> kDiskUsageCommands = {"list_disk_usage_drives", "start_disk_usage_scan",
                                                                "cancel_disk_usage_scan", "get_disk_usage_scan_state",
                                                                "get_disk_usage_history"};
constexpr std::array<std::string_view, 1> kWindowsUpdateCommands = {"check_windows_updates"};

const std::array<std::span<const std::string_view>, 8> kGroups = {
    kVpnCommands,         kOverlayCommands,   kOptimizerCommands,    kTrayAppCommands, kWindowsCustomizeCommands,
    kContextMenuCommands, kDiskUsageCommands, kWindowsUpdateCommands};

}  // namespace

bool answer_not_available(shell::Invocation inv) {
  inv.reject(kNotAvailable);
  return true;
}

std::span<const std::span<const std::string_view>> router_group_names() { return kGroups; }

CommandRouter::CommandRouter(std::vector<CommandGroup> groups, CommandHandlerFn fallback)
    : groups_(std::move(groups)), fallback_(std::move(fallback)) {}

CommandRouter CommandRouter::standard() {
  const std::array<CommandHandlerFn, kGroups.size()> handlers = {
      vpn::vpn_command_dispatcher,           dispatch_overlay_command,
      optimizer::dispatch_optimizer_command, tray_command_group,
      personalize::customize_command_router, context_menu::context_menu_command_router,
      dispatch_disk_usage_command,           windows_update::windows_updates_command_handler};
  std::vector<CommandGroup> groups;
  for (std::size_t i = 0; i < kGroups.size(); ++i) groups.push_back(CommandGroup{kGroups[i], handlers[i]});
  return CommandRouter(std::move(groups), invoke_dispatcher);
}

bool CommandRouter::route(shell::Invocation inv) const {
  const std::string_view name = inv.command;
  for (const auto& group : groups_)
    for (auto listed : group.names)
      if (listed == name) return group.handler(std::move(inv));
  return fallback_(std::move(inv));
}

void CommandRouter::install(shell::Shell& shell, std::shared_ptr<const CommandRouter> router,
                            std::span<const std::string_view> default_names) {
  auto handler = [router](shell::Invocation inv) {
    const shell::Invocation keep = inv;
    if (!router->route(std::move(inv)))
      keep.reject(fmt::format("Command {} not found", text::quote_bounded(keep.command)));
  };
  for (const auto& group : router->groups_)
    for (auto name : group.names) shell.add_command(std::string(name), handler);
  for (auto name : default_names) shell.add_command(std::string(name), handler);
}

}  // namespace vexa::app
