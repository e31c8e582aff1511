#include "src/context/app_context.h"

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace vexa::app {
namespace {

const std::vector<std::string> kAppWindows = {"main", "vpn_tray", "pip_controls", "graph_overlay"};
const std::vector<std::string> kMainWindow = {"main"};

struct Namespace {
  const char* plugin;
  std::initializer_list<const char*> commands;
  const std::vector<std::string>* windows;
};

// Which window may call which shell command: what every page needs (its own window, events, the
// app's facts, paths, the stores, links) for all of the program's windows; what changes the
// installation or ends the program (start with Windows, updates, process control, the scheme
// registration, file dialogs) for the main window only.
void grant_plugin_commands(shell::PermissionTable& table) {
  const Namespace namespaces[] = {
      {"window",
       {"title", "is_visible", "is_focused", "is_minimized", "is_maximized", "is_decorated", "is_resizable",
        "is_always_on_top", "is_closable", "is_maximizable", "is_minimizable", "is_enabled", "is_fullscreen",
        "inner_position", "outer_position", "inner_size", "outer_size", "theme", "activity_name",
        "scene_identifier", "get_all_windows", "scale_factor", "current_monitor", "primary_monitor",
        "available_monitors", "monitor_from_point", "cursor_position", "show", "hide", "close", "destroy",
        "minimize", "unminimize", "maximize", "unmaximize", "toggle_maximize", "internal_toggle_maximize",
        "set_focus", "start_dragging", "center", "set_position", "set_size", "set_always_on_top",
        "set_decorations", "set_resizable", "set_skip_taskbar", "set_closable", "set_title"},
       &kAppWindows},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, &kAppWindows},
      {"app",
       {"name", "version", "identifier", "shell_version", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"},
       &kAppWindows},
      {"path", {"resolve_directory", "join", "resolve"}, &kAppWindows},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "set_webview_zoom"}, &kAppWindows},
      {"store-sync",
       {"load", "get_store_state", "patch", "unload", "destroy", "get_store_ids", "get_store_path",
        "get_save_strategy", "set_save_strategy", "set_store_options", "set_autosave", "clear_autosave"},
       &kAppWindows},
      {"opener", {"open_url", "reveal_item_in_dir"}, &kAppWindows},
      {"autostart", {"enable", "disable", "is_enabled"}, &kMainWindow},
      {"deep-link", {"is_registered", "get_current"}, &kMainWindow},
      {"dialog", {"open", "save", "message", "confirm", "ask"}, &kMainWindow},
      {"process", {"exit", "restart"}, &kMainWindow},
      {"updater", {"check", "download", "install"}, &kMainWindow},
  };
  for (const auto& ns : namespaces)
    for (const char* command : ns.commands)
      table.grant(std::string("plugin:") + ns.plugin + "|" + command, shell::Grant{true, *ns.windows});
}

}  // namespace

shell::Context generate_context(shell::AssetTable assets) {
  shell::Context c;
  shell::WindowEntry main;
  main.label = "main";
  main.url = "index.html";
  main.title = "VEXA";
  main.width = 1600;
  main.height = 1200;
  main.min_width = 900;
  main.min_height = 700;
  main.decorations = false;
  c.windows.push_back(main);

  shell::WindowEntry vpn_tray;
  vpn_tray.label = "vpn_tray";
  vpn_tray.url = "/vpn_tray";
  vpn_tray.width = 300;
  vpn_tray.height = 460;
  vpn_tray.resizable = false;
  vpn_tray.decorations = false;
  vpn_tray.always_on_top = true;
  vpn_tray.skip_taskbar = true;
  c.windows.push_back(vpn_tray);

  shell::WindowEntry pip;
  pip.label = "pip_controls";
  pip.url = "/pip_controls";
  pip.width = 300;
  pip.height = 360;
  pip.resizable = false;
  pip.decorations = false;
  pip.always_on_top = true;
  pip.skip_taskbar = true;
  c.windows.push_back(pip);

  grant_plugin_commands(c.permissions);
  c.opener_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.deep_link_schemes = {"vexa"};
  // The update server: built in, VEXA_UPDATE_URL replaces it; the package signing key comes from
  // VEXA_UPDATE_PUBLIC_KEY (none built in: without it the updater checks but never downloads).
  const char* base = std::getenv("VEXA_UPDATE_URL");
  std::string endpoint = base != nullptr && *base != '\0' ? base : "https://updates.vexa-digital.invalid";
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  c.updater.endpoints = {endpoint + "/{{target}}/{{arch}}/{{current_version}}"};
  if (const char* key = std::getenv("VEXA_UPDATE_PUBLIC_KEY")) c.updater.public_key = key;
  c.assets = std::move(assets);
  return c;
}

}  // namespace vexa::app
