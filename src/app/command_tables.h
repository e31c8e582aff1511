#pragma once
// The command tables the areas export. Each area defines its own table beside its commands; the
// router joins them and includes no area: the declarations stand here, in the layer every area
// shares, so that an area's definition and the router's use meet one declaration.

#include "src/app/command_group.h"

namespace vexa::app {

// The eight command groups, in router order: VPN and installed apps (22 names), overlay and hotkeys
// (23), optimizer (19), tray apps (2), Windows customisation with picture-in-picture and startup
// items (22), context menu (2), disk usage (5), Windows updates (1).
[[nodiscard]] CommandTable vpn_command_table();
[[nodiscard]] CommandTable overlay_command_table();
[[nodiscard]] CommandTable optimizer_command_table();
[[nodiscard]] CommandTable tray_command_table();
[[nodiscard]] CommandTable customize_command_table();
[[nodiscard]] CommandTable context_menu_command_table();
[[nodiscard]] CommandTable disk_usage_command_table();
[[nodiscard]] CommandTable windows_update_command_table();

// The areas' commands that no group lists, which the default dispatcher serves.
[[nodiscard]] CommandTable options_default_commands();
[[nodiscard]] CommandTable general_default_commands();  // src/commands: state, windows, restarts, exports
[[nodiscard]] CommandTable auth_default_commands();
[[nodiscard]] CommandTable frame_monitor_default_commands();
[[nodiscard]] CommandTable core_director_default_commands();
[[nodiscard]] CommandTable customization_default_commands();
[[nodiscard]] CommandTable support_default_commands();
[[nodiscard]] CommandTable window_visibility_default_commands();

}  // namespace vexa::app
