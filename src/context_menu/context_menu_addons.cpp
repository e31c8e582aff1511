#include "src/context_menu/context_menu_addons.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <pugixml.hpp>

#include "common/context_menu/entry_hiding.h"
#include "common/context_menu/presets.h"
#include "libs/platform/com.h"
#include "libs/platform/file_system.h"
#include "libs/platform/packages.h"
#include "libs/platform/registry.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"
#include "src/icons/windows/icon_extraction.h"
#include "src/icons/windows/image_data_url.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/scanners/start_menu.h"
#include "src/personalize/startup/manifest_xml.h"
#include "src/personalize/startup/version_info.h"

namespace vexa::app::context_menu {
namespace {

namespace cmr = ::vexa::context_menu;
namespace startup = personalize::startup;
using platform::WinError;
using platform::WinPath;
using platform::WinResult;

constexpr std::array<std::string_view, 8> kInstallRootTemplates = {
    "%ProgramFiles%", "%ProgramFiles(x86)%", "%CommonProgramFiles%",     "%CommonProgramFiles(x86)%",
    "%ProgramData%",  "%LOCALAPPDATA%",      "%LOCALAPPDATA%\\Programs", "%APPDATA%"};
constexpr std::string_view kManifestFile = "AppxManifest.xml";
constexpr std::string_view kExtensionElement = "FileExplorerContextMenus";
constexpr std::uint64_t kMaxManifestBytes = 16ull * 1024 * 1024;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The length of a path's prefix: "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share",
// "\\?\name", "\\.\name"; 0 when there is none.
std::size_t prefix_length(std::string_view p) {
  const auto next_separator = [&](std::size_t from) {
    std::size_t i = from;
    while (i < p.size() && !is_separator(p[i])) ++i;
    return i;
  };
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) return 2;
  if (p.size() < 2 || !is_separator(p[0]) || !is_separator(p[1])) return 0;
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_separator(p[3])) {
    if (p[2] == '.') return next_separator(4);
    // Verbatim: only "\" separates after "\\?\".
    const std::string_view rest = p.substr(4);
    const auto next_backslash = [&](std::size_t from) {
      const std::size_t at = p.find('\\', from);
      return at == std::string_view::npos ? p.size() : at;
    };
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) return 6;
    if (rest.size() >= 4 && platform::iequals(rest.substr(0, 4), "UNC\\")) {
      const std::size_t server_end = next_backslash(8);
      return server_end < p.size() ? next_backslash(server_end + 1) : server_end;
    }
    return next_backslash(4);
  }
  const std::size_t server_end = next_separator(2);
  return server_end < p.size() ? next_separator(server_end + 1) : server_end;
}

std::string lower_component(std::string_view text) { return unicode_lower(utf8_lossy(text)); }

// Path order: prefix, root, then component by component, case-sensitively; a prefix of a longer
// path first.
bool path_less(const WinPath& a, const WinPath& b) {
  if (a.prefix() != b.prefix()) return a.prefix() < b.prefix();
  if (a.has_root() != b.has_root()) return !a.has_root();
  return std::lexicographical_compare(a.components().begin(), a.components().end(), b.components().begin(),
                                      b.components().end());
}
bool path_equal(const WinPath& a, const WinPath& b) {
  return a.prefix() == b.prefix() && a.has_root() == b.has_root() &&
         std::equal(a.components().begin(), a.components().end(), b.components().begin(), b.components().end());
}

// The product name, else the file description, of a file's version information.
std::optional<std::string> version_name(const platform::Platform& platform, std::string_view path) {
  auto version = startup::read_version_info(platform, path);
  if (!version) return std::nullopt;
  if (version->product_name) return version->product_name;
  return version->file_description;
}

icons::IconServices icon_services(const platform::Platform& platform) {
  return icons::IconServices{platform.shell_icons, platform.com, platform.images};
}

// "{...}" around the text trimmed and stripped of its braces.
std::string braced(std::string_view text) {
  std::string_view t = text::trim_white_space(text);
  while (t.starts_with('{') || t.starts_with('}')) t.remove_prefix(1);
  while (t.ends_with('{') || t.ends_with('}')) t.remove_suffix(1);
  return std::string("{").append(t).append("}");
}

bool is_element(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && startup::manifest_local_name(node.name()) == name;
}

// What a package's manifest declares for the context menu.
struct StoreAppDeclaration {
  std::vector<std::string> clsids;   // braced, no two equal in ASCII case
  std::vector<std::string> modules;  // relative to a base folder, no two byte-equal
  std::optional<std::string> executable;
  std::optional<std::string> logo;
};

std::optional<StoreAppDeclaration> read_store_app_declaration(std::string_view manifest) {
  pugi::xml_document doc;
  if (!startup::parse_manifest_document(doc, manifest)) return std::nullopt;
  struct Collect : pugi::xml_tree_walker {
    std::vector<pugi::xml_node> menus, classes;
    pugi::xml_node first_application;
    bool for_each(pugi::xml_node& node) override {
      if (is_element(node, kExtensionElement)) menus.push_back(node);
      if (is_element(node, "Class")) classes.push_back(node);
      if (!first_application && is_element(node, "Application")) first_application = node;
      return true;
    }
  } collect;
  doc.traverse(collect);

  StoreAppDeclaration out;
  const auto keep_clsid = [&](const pugi::xml_node& element) {
    const auto attribute = startup::manifest_attribute(element, "Clsid");
    if (!attribute) return;
    std::string clsid = braced(attribute.value());
    const bool repeat = std::any_of(out.clsids.begin(), out.clsids.end(),
                                    [&](const std::string& kept) { return platform::iequals(kept, clsid); });
    if (cmr::is_braced_guid(clsid) && !repeat) out.clsids.push_back(std::move(clsid));
  };
  for (const auto& menu : collect.menus) {
    keep_clsid(menu);
    struct Visit : pugi::xml_tree_walker {
      const decltype(keep_clsid)* keep;
      bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_element) (*keep)(node);
        return true;
      }
    } visit;
    visit.keep = &keep_clsid;
    pugi::xml_node start = menu;
    start.traverse(visit);
  }
  if (out.clsids.empty()) return std::nullopt;

  for (const auto& cls : collect.classes) {
    const std::string id = braced(startup::manifest_attribute(cls, "Id").value());
    if (std::none_of(out.clsids.begin(), out.clsids.end(),
                     [&](const std::string& c) { return platform::iequals(c, id); }))
      continue;
    auto module = startup::manifest_attribute(cls, "Path");
    if (!module) module = startup::manifest_attribute(cls.parent(), "Executable");
    if (!module) continue;
    std::string path = module.value();
    if (std::find(out.modules.begin(), out.modules.end(), path) == out.modules.end())
      out.modules.push_back(std::move(path));
  }

  pugi::xml_node application;
  for (const auto& menu : collect.menus) {
    for (auto up = menu; up && !application; up = up.parent())
      if (is_element(up, "Application")) application = up;
    if (application) break;
  }
  if (!application) application = collect.first_application;
  if (application)
    if (auto exe = startup::manifest_attribute(application, "Executable")) out.executable = std::string(exe.value());

  if (const auto properties = startup::first_manifest_element(doc, "Properties"))
    if (const auto logo = startup::first_manifest_element(properties, "Logo"))
      if (std::string text(text::trim_white_space(logo.child_value())); !text.empty()) out.logo = std::move(text);
  return out;
}

bool is_regular_file(const platform::Platform& platform, const WinPath& path) {
  auto metadata = platform.files->metadata(path);
  return metadata && !metadata->is_directory;
}

std::optional<std::string> store_app_icon(const platform::Platform& platform, const AppIconIndex& index,
                                          const StoreAppDeclaration& declared, std::span<const WinPath> bases,
                                          const std::string& installed) {
  for (const auto& module : declared.modules) {
    for (const auto& base : bases) {
      const WinPath path = base.join(module);
      if (!is_regular_file(platform, path)) continue;
      if (auto icon = find_owning_app_icon(platform, index, path.text())) return icon;
      break;  // this module's owner is settled; the next module may have one
    }
  }
  if (declared.executable) {
    for (const auto& base : bases) {
      const WinPath path = base.join(*declared.executable);
      if (!platform.files->exists(path)) continue;
      if (auto icon = icons::extract_icon_image(icon_services(platform), path.text(), 0)) return icon;
      break;
    }
  }
  if (declared.logo)
    if (auto file = startup::resolve_package_asset(platform, installed, *declared.logo))
      return icons::image_file_to_data_url(*platform.files, *platform.images, file->text());
  return std::nullopt;
}

std::string package_display_name(platform::PackageManager& packages, const platform::PackageRef& package) {
  if (auto shown = packages.display_name(package); shown && !text::trim_white_space(*shown).empty()) return *shown;
  if (auto name = packages.identity_name(package)) return *name;
  return {};
}

WinResult<void> collect_package_addons(const platform::Platform& platform, const AppIconIndex& index,
                                       const platform::PackageRef& package,
                                       std::vector<contract::ContextMenuAddon>& found) {
  auto& packages = *platform.packages;
  auto framework = packages.is_framework(package);
  if (!framework) return std::unexpected(framework.error());
  if (*framework) return {};
  auto resource = packages.is_resource_package(package);
  if (!resource) return std::unexpected(resource.error());
  if (*resource) return {};
  auto installed = packages.installed_location(package);
  if (!installed) return std::unexpected(installed.error());

  auto bytes = platform.files->read_file_bounded(WinPath(*installed).join(kManifestFile), kMaxManifestBytes);
  if (!bytes || bytes->size_at_open > kMaxManifestBytes || !is_utf8(bytes->bytes)) return {};
  const std::string_view manifest = as_chars(bytes->bytes);
  if (manifest.find(kExtensionElement) == std::string_view::npos) return {};
  auto declared = read_store_app_declaration(manifest);
  if (!declared) return {};

  const std::string name = package_display_name(packages, package);
  std::vector<WinPath> bases;
  if (auto external = packages.effective_external_path(package); external && !external->empty())
    bases.emplace_back(*external);
  bases.emplace_back(*installed);
  const auto icon = store_app_icon(platform, index, *declared, bases, *installed);

  const auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  for (const auto& clsid : declared->clsids) {
    if (is_known_addon_clsid(found, clsid)) continue;
    auto hidden = cmr::is_shell_extension_blocked(*platform.registry, hkcu, clsid);
    if (!hidden) return std::unexpected(hidden.error());
    found.push_back({.clsid = clsid,
                     .name = name,
                     .kind = contract::ContextMenuAddonKind::StoreApp,
                     .icon = icon,
                     .hidden = *hidden});
  }
  return {};
}

}  // namespace

std::vector<std::string> path_components_lower(std::string_view path) {
  std::vector<std::string> out;
  const std::size_t prefix = prefix_length(path);
  if (prefix > 0) out.push_back(lower_component(path.substr(0, prefix)));
  std::string_view rest = path.substr(prefix);
  const bool verbatim = path.starts_with("\\\\?\\");
  const auto separates = [&](char c) { return verbatim ? c == '\\' : is_separator(c); };
  if (!rest.empty() && separates(rest.front())) {
    out.emplace_back("\\");
    rest.remove_prefix(1);
  }
  const bool relative = out.empty();
  while (!rest.empty()) {
    std::size_t cut = 0;
    while (cut < rest.size() && !separates(rest[cut])) ++cut;
    const std::string_view name = rest.substr(0, cut);
    rest.remove_prefix(std::min(cut + 1, rest.size()));
    if (name.empty()) continue;
    if (name == "." && !(relative && out.empty())) continue;
    out.push_back(lower_component(name));
  }
  return out;
}

OwnerMatch addon_owner_prefix_match(std::span<const std::vector<std::string>> roots,
                                    std::span<const std::string> module_components, std::string_view app_path) {
  const auto app = path_components_lower(app_path);
  const std::size_t limit = std::min(app.size(), module_components.size());
  std::size_t depth = 0;
  while (depth < limit && app[depth] == module_components[depth]) ++depth;
  if (depth < 3) return {false, depth};
  for (const auto& root : roots)
    if (root.size() >= depth &&
        std::equal(root.begin(), root.begin() + static_cast<std::ptrdiff_t>(depth), module_components.begin()))
      return {false, depth};
  return {true, depth};
}

AppIconIndex build_app_icon_index(const platform::Platform& platform) {
  AppIconIndex index;
  for (auto& shortcut : installed_apps::scan_start_menu_shortcuts(platform).first)
    index.apps.push_back(std::move(shortcut.target));
  std::sort(index.apps.begin(), index.apps.end(), path_less);
  index.apps.erase(std::unique(index.apps.begin(), index.apps.end(), path_equal), index.apps.end());
  for (auto root : kInstallRootTemplates)
    if (auto expanded = installed_apps::expand_env_vars(platform, root))
      index.roots.push_back(path_components_lower(expanded->text()));
  return index;
}

std::optional<std::string> find_owning_app_icon(const platform::Platform& platform, const AppIconIndex& index,
                                                std::string_view module) {
  const auto name = version_name(platform, module);
  if (!name) return std::nullopt;
  const auto components = path_components_lower(module);
  const WinPath* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& app : index.apps) {
    const auto match = addon_owner_prefix_match(index.roots, components, app.text());
    if (!match.owner || (best && match.depth < best_depth)) continue;
    const auto app_name = version_name(platform, app.text());
    if (!app_name || !platform::iequals(*app_name, *name)) continue;
    best = &app;
    best_depth = match.depth;
  }
  if (!best) return std::nullopt;
  return icons::extract_jumbo_icon(icon_services(platform), best->text());
}

bool is_known_addon_clsid(std::span<const contract::ContextMenuAddon> found, std::string_view clsid) {
  for (const auto& addon : found)
    if (platform::iequals(addon.clsid, clsid)) return true;
  for (std::size_t i = 0; i < cmr::kContextMenuPresetCount; ++i) {
    for (const auto& location : cmr::context_menu_preset_locations(static_cast<ipc::ContextMenuPreset>(i))) {
      if (const auto* e = std::get_if<cmr::preset_location::ShellExtension>(&location);
          e && platform::iequals(e->clsid, clsid))
        return true;
      if (const auto* h = std::get_if<cmr::preset_location::HandlerKey>(&location);
          h && platform::iequals(h->clsid, clsid))
        return true;
    }
  }
  return false;
}

WinResult<std::vector<contract::ContextMenuAddon>> collect_store_app_addons(const platform::Platform& platform,
                                                                            const AppIconIndex& index) {
  if (auto com = platform.com->initialize(platform::ComApartment::MultiThreaded); !com)
    return std::unexpected(com.error());
  std::vector<contract::ContextMenuAddon> found;
  WinResult<void> outcome;
  if (auto listed = platform.packages->find_packages_for_user("")) {
    for (const auto& package : *listed)
      if (outcome = collect_package_addons(platform, index, package, found); !outcome) break;
  } else {
    outcome = std::unexpected(listed.error());
  }
  platform.com->uninitialize();
  if (!outcome) return std::unexpected(outcome.error());
  return found;
}

}  // namespace vexa::app::context_menu
