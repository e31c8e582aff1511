/*
 * Collects folder paths from game launchers, then turns them and a set of well-known folders into
 * a map from path key to content category. The game list is built first and handed to the map
 * builder, which decides by registration order: a later path with a key already present changes
 * nothing. Sources that cannot be read are skipped, so both results can be incomplete but are
 * still returned. The tables at the top hold the fixed rules, and their rows are registered from
 * top to bottom.
 */
#include "src/disk_usage/category_roots.h"

#include <array>
#include <utility>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/white_space.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/battlenet.h"
#include "src/installed_apps/scanners/epic.h"
#include "src/installed_apps/scanners/gog.h"
#include "src/installed_apps/scanners/launcher_helpers.h"
#include "src/installed_apps/scanners/steam.h"
#include "src/installed_apps/scanners/xbox.h"

namespace vexa::app::disk_usage {
namespace {

using platform::KnownFolder;
using platform::WinPath;

// Row order matters when two known folders are redirected to one path: the upper row keeps the
// key. If SavedGames pointed at the LocalAppData folder, that path would stay AppData.
constexpr std::array<std::pair<KnownFolder, DiskUsageCategory>, 16> kKnownFolderCategories = {{
    {KnownFolder::Windows, DiskUsageCategory::Windows},
    {KnownFolder::ProgramFiles, DiskUsageCategory::Programs},
    {KnownFolder::ProgramFilesX86, DiskUsageCategory::Programs},
    {KnownFolder::ProgramData, DiskUsageCategory::AppData},
    {KnownFolder::LocalAppData, DiskUsageCategory::AppData},
    {KnownFolder::LocalAppDataLow, DiskUsageCategory::AppData},
    {KnownFolder::RoamingAppData, DiskUsageCategory::AppData},
    {KnownFolder::Profile, DiskUsageCategory::Personal},
    {KnownFolder::Documents, DiskUsageCategory::Personal},
    {KnownFolder::Pictures, DiskUsageCategory::Personal},
    {KnownFolder::Videos, DiskUsageCategory::Personal},
    {KnownFolder::Music, DiskUsageCategory::Personal},
    {KnownFolder::Desktop, DiskUsageCategory::Personal},
    {KnownFolder::Downloads, DiskUsageCategory::Personal},
    {KnownFolder::SavedGames, DiskUsageCategory::Personal},
    {KnownFolder::OneDrive, DiskUsageCategory::Personal},
}};

// A rule for a folder below a known folder. It has its own key, so it stands beside the parent's
// entry: LocalAppData is AppData while its Temp subfolder is Temp.
struct KnownSubfolder {
  KnownFolder folder;
  std::string_view relative;
  DiskUsageCategory category;
};
// These paths are registered without checking that they exist. A row is dropped if its known
// folder cannot be resolved.
constexpr std::array<KnownSubfolder, 6> kKnownSubfolderCategories = {{
    {KnownFolder::Profile, "AppData", DiskUsageCategory::AppData},
    {KnownFolder::Windows, "Temp", DiskUsageCategory::Temp},
    {KnownFolder::LocalAppData, "Temp", DiskUsageCategory::Temp},
    {KnownFolder::LocalAppData, "NVIDIA\\DXCache", DiskUsageCategory::ShaderCache},
    {KnownFolder::LocalAppData, "NVIDIA\\GLCache", DiskUsageCategory::ShaderCache},
    {KnownFolder::LocalAppData, "NVIDIA Corporation\\NV_Cache", DiskUsageCategory::ShaderCache},
}};

// Names joined to the scanned drive's root, so "D:\Program Files" gets a category although the
// known folders may point only at C:.
constexpr std::array<std::pair<std::string_view, DiskUsageCategory>, 6> kRootFolderCategories = {{
    {"$Recycle.Bin", DiskUsageCategory::Windows},
    {"System Volume Information", DiskUsageCategory::Windows},
    {"Program Files", DiskUsageCategory::Programs},
    {"Program Files (x86)", DiskUsageCategory::Programs},
    {"WindowsApps", DiskUsageCategory::Programs},
    {"WpSystem", DiskUsageCategory::AppData},
}};

// The cast to unsigned char is needed because std::tolower has undefined behavior for negative
// values, which bytes above 127 give where char is signed.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Two paths equal component by component (separators alike, letter case as written).
bool same_components(std::string_view a, std::string_view b) { return WinPath(a).text() == WinPath(b).text(); }

// try_emplace leaves an existing entry untouched, which is what makes the earlier registration
// win. Assigning through the index operator would reverse every precedence in
// build_category_roots.
void register_path(CategoryMap& map, std::string_view path, DiskUsageCategory category) {
  map.try_emplace(category_path_key(path), category);
}

}  // namespace

// Returns the launchers' folders in the order they are asked. Only the Xbox part uses `root`; the
// other sources add their paths without filtering by drive, and repeated paths are not removed
// here.
std::vector<std::string> collect_game_roots(const platform::Platform& platform, std::string_view root) {
  auto& files = *platform.files;
  std::vector<std::string> out;
  installed_apps::ProviderDiagnosticsBuilder diagnostics;
  const installed_apps::ScannerContext context;

  // Steam: the libraries its libraryfolders.vdf lists; nothing when the file cannot be read.
  if (auto steam = installed_apps::steam_install_dir(platform, diagnostics)) {
    if (auto text = files.read_text(*steam / "steamapps\\libraryfolders.vdf")) {
      // One shared folder is added per library, not one per game: a library at "D:\SteamLibrary"
      // gives "D:\SteamLibrary\steamapps\common".
      for (const auto& library : installed_apps::read_vdf(*text)) out.push_back((library / "steamapps\\common").text());
    }
  }
  // Epic: the install locations of every manifest folder that can be listed.
  for (const auto& folder : installed_apps::epic_manifests_root(platform, context)) {
    if (auto locations = installed_apps::epic_install_locations(files, folder))
      for (auto& location : *locations) out.push_back(std::move(location));
  }
  // GOG.
  for (const auto& game : installed_apps::scan_gog_registry(platform, diagnostics))
    if (game.path) out.push_back(game.path->text());
  // Battle.net: the product databases, else the Blizzard uninstall entries without the launcher.
  const auto databases = installed_apps::battlenet_install_roots(platform, context);
  // Declared outside the loop so that its position carries over from one call to the next; the
  // loop ends at the first call that returns nothing.
  std::size_t cursor = 0;
  // Becomes true once a listing is returned, even one that yields no folders. The uninstall
  // entries are therefore a fallback for having no listing at all, not for an empty one.
  bool parsed_any = false;
  while (auto products = installed_apps::next_product_db_listing(files, databases, cursor)) {
    parsed_any = true;
    for (const auto& folder : installed_apps::scan_battlenet_product_db(*products)) out.push_back(folder.text());
  }
  if (!parsed_any) {
    for (const auto& entry : installed_apps::list_blizzard_uninstall_entries(platform, diagnostics)) {
      // Trimming and lowering come before the prefix test, so " Battle.net" is skipped as the
      // launcher. An entry without a display name passes and counts if it has an install location.
      if (entry.display_name && ascii_lower(text::trim_white_space(*entry.display_name)).starts_with("battle.net"))
        continue;
      if (entry.install_location) out.push_back(entry.install_location->text());
    }
  }
  // Xbox: the ".GamingRoot" marker's folder, then XboxGames unless the marker named it.
  const WinPath root_path(root);
  // Stays empty without a readable marker; otherwise it holds the marked path for the comparison
  // with XboxGames below.
  std::optional<std::string> marked;
  if (auto relative = installed_apps::read_gaming_root_marker(files, root_path / ".GamingRoot")) {
    // The marker's path is relative to the drive root: "Games" on "D:\" gives "D:\Games". It is
    // added without checking that the folder exists.
    marked = (root_path / *relative).text();
    out.push_back(*marked);
  }
  const WinPath xbox = root_path / "XboxGames";
  // XboxGames must be a real directory. A reparse point such as a junction is refused, since its
  // content can lie somewhere else.
  if (auto attributes = files.attributes(xbox); attributes && attributes->directory && !attributes->reparse_point) {
    if (!marked || !same_components(*marked, xbox.text())) out.push_back(xbox.text());
  }
  return out;
}

// The order of the steps below is the precedence: known folders, temporary folder, known
// subfolders, games, root folder names, then the drive root itself.
CategoryMap build_category_roots(const platform::Platform& platform, std::string_view root, bool on_system_drive,
                                 const std::optional<WinPath>& temp, const std::vector<std::string>& game_roots) {
  CategoryMap map;
  auto& known = *platform.known_folders;
  for (const auto& [folder, category] : kKnownFolderCategories)
    if (auto path = known.get(folder)) register_path(map, path->text(), category);
  if (temp) {
    // The resolved form is preferred so that the key matches the real location; if resolving
    // fails, the path is used as given.
    if (auto canonical = platform.files->canonicalize(*temp))
      register_path(map, canonical->text(), DiskUsageCategory::Temp);
    else
      register_path(map, temp->text(), DiskUsageCategory::Temp);
  }
  for (const auto& sub : kKnownSubfolderCategories)
    if (auto path = known.get(sub.folder)) register_path(map, (*path / sub.relative).text(), sub.category);
  // Games come before the root names, so a game root at "D:\WindowsApps" stays Games instead of
  // becoming Programs. They come after the known folders, so a game root equal to Program Files
  // stays Programs.
  for (const auto& game : game_roots) register_path(map, game, DiskUsageCategory::Games);
  const WinPath root_path(root);
  for (const auto& [name, category] : kRootFolderCategories) register_path(map, (root_path / name).text(), category);
  // Registered last, so a drive root that is already a key, for example as a game root, keeps its
  // first category. The system drive's root gets no such default.
  if (!on_system_drive) register_path(map, root, DiskUsageCategory::Personal);
  return map;
}

}  // namespace vexa::app::disk_usage
