// app_scan_tool.exe: runs one installed-apps scanner provider on this machine's host root and
// prints what it found. See --help.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/json/writer.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/machine.h"
#include "libs/runtime/log.h"
#include "src/contract/split_tunnel.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/scanners/provider.h"
#include "src/installed_apps/scanners/sibling.h"

namespace {

namespace ia = vexa::app::installed_apps;

constexpr std::string_view kUsage =
    "usage: app_scan_tool.exe NAME [GAMES-FILE]\n"
    "\n"
    "Runs the installed-apps scanner provider NAME (epic, gog, battlenet, ubisoft, ea, registry,\n"
    "start_menu, program_files, appdata, pearlabyss, xbox_games, steam_libraries, or sibling, which\n"
    "first runs the twelve others and walks around their finds) once on the host root named by\n"
    "VEXA_HOST_ROOT and prints one JSON object on standard output:\n"
    "  {\"provider\":NAME,\"candidates\":[...],\"diagnostics\":{...},\"catalog_keys\":[...]}\n"
    "Each candidate is {\"kind\":\"app\",\"app\":{SplitTunnelApp}}, {\"kind\":\"shortcut\",\"name\":...,\n"
    "\"target\":...} or {\"kind\":\"executable\",\"path\":...,\"user_scope\":bool}; the diagnostics are the\n"
    "provider's record as the scan-diagnostics answer writes it; the catalog keys are the texts the\n"
    "provider's result depends on (empty for sibling). The provider's log lines (DEBUG and\n"
    "up) go to standard error.\n"
    "GAMES-FILE holds the games catalogue, one process name or path per line; without it the\n"
    "catalogue is unavailable.\n"
    "Exit status: 0 after a scan, 2 for a wrong command line or an unknown provider, 1 when the\n"
    "host root or the games file cannot be read.\n";

void write_candidate(vexa::json::Writer& w, const ia::AppCandidate& candidate) {
  w.begin_object();
  if (const auto* app = std::get_if<ia::AppFind>(&candidate)) {
    w.key("kind").string("app");
    w.key("app");
    vexa::app::contract::write_split_tunnel_app(w, app->app);
  } else if (const auto* shortcut = std::get_if<ia::ShortcutFind>(&candidate)) {
    w.key("kind").string("shortcut");
    w.key("name").string(shortcut->name);
    w.key("target").string(shortcut->target.text());
  } else if (const auto* exe = std::get_if<ia::ExecutableFind>(&candidate)) {
    w.key("kind").string("executable");
    w.key("path").string(exe->path.text());
    w.key("user_scope").boolean(exe->user_scope);
  }
  w.end_object();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (args.empty() || args.size() > 2) {
    std::cerr << kUsage;
    return 2;
  }
  const ia::TableProvider* provider = ia::find_table_provider(args[0]);
  const bool sibling = args[0] == "sibling";
  if (provider == nullptr && !sibling) {
    std::cerr << "unknown provider: " << args[0] << "\n" << kUsage;
    return 2;
  }
  const auto root = vexa::platform::host::host_root();
  if (!vexa::platform::host::host_root_exists(root)) {
    std::cerr << vexa::platform::host::host_root_not_found_text(root) << "\n";
    return 1;
  }
  ia::ScannerContext context;
  if (args.size() == 2) {
    std::ifstream in{std::string(args[1])};
    if (!in) {
      std::cerr << "cannot read the games file " << args[1] << "\n";
      return 1;
    }
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) names.push_back(line);
    }
    context.games_registry = ia::GamesRegistrySnapshot::from_process_names(names);
  }
  vexa::log::init({.max_level = vexa::log::Level::Debug, .mirror_to_stderr = true});
  const auto platform = vexa::platform::host::make_platform(root);
  context.fixed_drives = ia::fixed_drives(platform);
  context.packages = platform.packages;
  context.images = platform.images;
  ia::ProviderOutput output;
  std::vector<std::string> keys;
  if (sibling) {
    std::vector<ia::AppCandidate> earlier;
    for (const auto& first : ia::table_providers()) {
      auto found = first.scan(platform, context);
      for (auto& candidate : found.candidates) earlier.push_back(std::move(candidate));
    }
    output = ia::sibling_scan(platform, context, earlier);
  } else {
    output = provider->scan(platform, context);
    keys = ia::provider_catalog_keys(*provider, platform, context);
  }
  vexa::log::shutdown();

  vexa::json::Writer w;
  w.begin_object();
  w.key("provider").string(args[0]);
  w.key("candidates").begin_array();
  for (const auto& candidate : output.candidates) write_candidate(w, candidate);
  w.end_array();
  w.key("diagnostics").value(ia::provider_diagnostics_json(output.summary));
  w.key("catalog_keys").begin_array();
  for (const auto& key : keys) w.string(key);
  w.end_array();
  w.end_object();
  std::cout << w.text() << "\n";
  return 0;
}
