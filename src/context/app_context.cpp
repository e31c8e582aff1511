#include "src/context/app_context.h"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "libs/runtime/panic.h"
#include "src/context/default_icon.h"

namespace vexa::app {
namespace {

// Every grant admits the program's own pages in these windows, the popups and the graph overlay
// (created by start-up, without an entry) included.
const std::vector<std::string> kGrantedWindows = {"graph_overlay", "main", "pip_controls", "vpn_tray"};

// The plug-in commands pages may call, by namespace; every key is granted, to the program's own
// pages only, in the four windows. A trailing "*" marks the window queries that carry a second,
// identical grant (kept so the table matches the one the program has always shipped; a second
// grant changes nothing). Everything else (the other window setters, the combined
// download-and-install, the deep-link queries, the key-value store) is left out on purpose.
struct PluginCommands {
  const char* plugin;
  std::initializer_list<const char*> commands;
};

const PluginCommands kPluginCommands[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"deep-link", {"register"}},
    {"dialog", {"open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position", "webview_size"}},
    {"window",
     {"activity_name*",
      "available_monitors*",
      "center",
      "close",
      "current_monitor*",
      "cursor_position*",
      "get_all_windows*",
      "hide",
      "inner_position*",
      "inner_size*",
      "internal_toggle_maximize*",
      "is_always_on_top*",
      "is_closable*",
      "is_decorated*",
      "is_enabled*",
      "is_focused*",
      "is_fullscreen*",
      "is_maximizable*",
      "is_maximized*",
      "is_minimizable*",
      "is_minimized*",
      "is_resizable*",
      "is_visible*",
      "minimize",
      "monitor_from_point*",
      "outer_position*",
      "outer_size*",
      "primary_monitor*",
      "scale_factor*",
      "scene_identifier*",
      "set_focus",
      "set_position",
      "set_size",
      "show",
      "start_dragging",
      "theme*",
      "title*",
      "toggle_maximize"}},
    {"store-sync",
     {"allow_save",
      "allow_sync",
      "clear_autosave",
      "deny_save",
      "deny_sync",
      "destroy",
      "get_default_save_strategy",
      "get_save_strategy",
      "get_store_collection_path",
      "get_store_ids",
      "get_store_path",
      "get_store_state",
      "load",
      "patch",
      "save",
      "save_all",
      "save_all_now",
      "save_now",
      "save_some",
      "save_some_now",
      "set_autosave",
      "set_save_strategy",
      "set_store_collection_path",
      "set_store_options",
      "unload"}},
};

// The namespaces whose permissions the table draws on (the check reads the table alone).
const char* const kPluginNamespaces[] = {"autostart", "core",      "app",     "event",   "image",     "menu",
                                         "path",      "resources", "tray",    "webview", "window",    "deep-link",
                                         "dialog",    "opener",    "process", "updater", "store-sync"};

// The built-in update server; VEXA_UPDATE_URL replaces it.
constexpr std::string_view kDefaultUpdateBase = "https://updates.vexa-digital.invalid";
constexpr std::string_view kUpdatePathTemplate = "/{{target}}/{{arch}}/{{current_version}}";
constexpr std::string_view kDevUrl = "http://localhost:3000";

void grant_plugin_commands(shell::PermissionTable& table) {
  for (const auto& label : kGrantedWindows)
    if (auto parsed = shell::parse_glob(label); !parsed) panic("invalid window label pattern: {}", parsed.error());
  for (const auto& ns : kPluginCommands) {
    for (std::string_view command : ns.commands) {
      const bool twice = command.ends_with('*');
      if (twice) command.remove_suffix(1);
      const std::string key = fmt::format("plugin:{}|{}", ns.plugin, command);
      table.grant(key, shell::Grant{true, kGrantedWindows});
      if (twice) table.grant(key, shell::Grant{true, kGrantedWindows});
    }
  }
}

shell::WindowEntry popup(std::string label, std::string url, std::uint32_t height) {
  shell::WindowEntry w;
  w.label = std::move(label);
  w.url = std::move(url);
  w.width = 300;
  w.height = height;
  w.resizable = false;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string update_endpoint() {
  std::string base = env_or("VEXA_UPDATE_URL", kDefaultUpdateBase);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(kUpdatePathTemplate);
}

std::string update_public_key(bool release_build) {
  // The key that signs packages is a build setting; a development build also takes one from
  // VEXA_UPDATE_PUBLIC_KEY, so tests can sign with their own. A release build never does.
  if (!release_build)
    if (const char* key = std::getenv("VEXA_UPDATE_PUBLIC_KEY"); key != nullptr && *key != '\0') return key;
  return VEXA_UPDATE_PUBLIC_KEY;
}

std::optional<std::string> missing_update_key_warning(std::string_view public_key) {
  if (!public_key.empty()) return std::nullopt;
  return std::string(
      "no update signing key is set (build setting VEXA_UPDATE_PUBLIC_KEY): every update offer will be refused");
}

// "http(s)://HOST[:PORT]" with nothing after it.
bool is_origin(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://"))
    rest = url.substr(7);
  else if (url.starts_with("https://"))
    rest = url.substr(8);
  else
    return false;
  const auto colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon),
                         port = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  if (host.empty() || host.find_first_of("/?#@ ") != std::string_view::npos) return false;
  if (colon == std::string_view::npos) return true;
  return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos &&
         std::stoul(std::string(port)) <= 65535;
}

std::optional<std::string> dev_server_url(bool release_build) {
  if (!is_origin(kDevUrl)) panic("invalid development address `{}`", kDevUrl);
  const char* wanted = std::getenv("VEXA_DEV_SERVER");
  if (release_build || wanted == nullptr || std::string_view(wanted) != "1") return std::nullopt;
  return std::string(kDevUrl);
}

shell::Context generate_context(shell::AssetTable assets, platform::SystemMetrics* metrics,
                                platform::IconResources* icons) {
  constexpr bool kRelease = std::string_view(VEXA_BUILD_PROFILE) == "release";
  shell::Context c;
  c.product_name = "VEXA";
  c.version = "1.2.3";
  c.identifier = "com.vexa-digital-llc.vexa";
  auto version = shell::parse_semantic_version(c.version);
  if (!version) panic("{}", version.error());
  c.program = shell::ProgramInfo{"VEXA", *version, {}, "VEXA", "VEXA"};

  shell::WindowEntry main;
  main.label = "main";
  main.url = "index.html";
  main.title = "VEXA";
  main.width = 1600;
  main.height = 1200;
  main.min_width = 900;
  main.min_height = 700;
  main.decorations = false;
  main.file_drop = false;
  c.windows.push_back(std::move(main));
  c.windows.push_back(popup("vpn_tray", "/vpn_tray", 460));
  c.windows.push_back(popup("pip_controls", "/pip_controls", 320));

  grant_plugin_commands(c.permissions);
  c.plugin_namespaces.assign(std::begin(kPluginNamespaces), std::end(kPluginNamespaces));
  c.opener_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.asset_scope = {"$LOCALDATA/VexaDigital/assets/**"};
  // Pages show text from outside (support chat messages) and reach every command: only the
  // program's own scripts and the hashed inline ones run, no plug-in objects, no base change.
  c.content_security_policy = "script-src 'self'; object-src 'none'; base-uri 'none'";
  c.deep_link_schemes = {"vexa"};
  c.dev_url = dev_server_url(kRelease);
  c.updater.endpoints = {update_endpoint()};
  c.updater.public_key = update_public_key(kRelease);
  if (metrics != nullptr && icons != nullptr) c.default_window_icon = default_window_icon(*metrics, *icons);
  c.assets = std::move(assets);
  return c;
}

}  // namespace vexa::app
