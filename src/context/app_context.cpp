#include "src/context/app_context.h"

namespace vexa::app {
namespace {

const std::vector<std::string> kAppWindows = {"main", "vpn_tray", "pip_controls", "graph_overlay"};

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

  for (const char* key : {"plugin:window|show", "plugin:window|hide", "plugin:window|minimize",
                          "plugin:window|set_focus", "plugin:window|close", "plugin:store|get", "plugin:store|set",
                          "plugin:store|load", "plugin:event|listen", "plugin:event|unlisten",
                          "plugin:process|exit", "plugin:process|restart", "plugin:opener|open_url",
                          "plugin:dialog|message", "plugin:dialog|ask", "plugin:updater|check",
                          "plugin:updater|download_and_install"})
    c.permissions.grant(key, shell::Grant{true, kAppWindows});
  c.opener_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.deep_link_schemes = {"vexa"};
  c.assets = std::move(assets);
  return c;
}

}  // namespace vexa::app
