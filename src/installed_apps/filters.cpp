/*
 * Each search moves its cursor past entries that do not match and returns the first that does. The
 * index advances before the entry is tested, so repeated calls neither return an entry twice nor
 * stall on one. The cursors belong to the caller, and the only shared data here is constant.
 */
#include "src/installed_apps/filters.h"

#include <array>

#include "libs/runtime/log.h"
#include "src/installed_apps/diagnostics.h"

namespace vexa::app::installed_apps {
namespace {

constexpr std::string_view kGodModeClassId = "{ED7BA470-8E54-465E-825C-99712043E01C}";
constexpr std::string_view kFamiliesKey =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Families";

constexpr std::string_view kYourPhone[] = {"Microsoft.YourPhone_8wekyb3d8bbwe"};
constexpr std::string_view kWebExperience[] = {"MicrosoftWindows.Client.WebExperience_cw5n1h2txyewy"};
constexpr std::string_view kCopilot[] = {"Microsoft.Copilot_8wekyb3d8bbwe", "Microsoft.Windows.Copilot_8wekyb3d8bbwe"};
constexpr std::string_view kTeams[] = {"MicrosoftTeams_8wekyb3d8bbwe"};
// The records hold views into the arrays above, which stay valid because those have static
// storage. A record's name is what gets reported, whichever of its families was found.
constexpr std::array<PackageFamilyRecord, 4> kRecords = {{
    {"Microsoft.YourPhone_8wekyb3d8bbwe", kYourPhone},
    {"MicrosoftWindows.Client.WebExperience_cw5n1h2txyewy", kWebExperience},
    {"Microsoft.Copilot_8wekyb3d8bbwe", kCopilot},
    {"MicrosoftTeams_8wekyb3d8bbwe", kTeams},
}};

// The class id has 38 characters, so a name needs at least 39; the length check also keeps the
// index below from wrapping. In "GodMode." plus the id, 46 characters, the dot is found at index
// 7.
bool is_god_mode_name(std::string_view name) {
  if (name.size() <= kGodModeClassId.size()) return false;
  if (name[name.size() - kGodModeClassId.size() - 1] != '.') return false;
  return platform::iequals(name.substr(name.size() - kGodModeClassId.size()), kGodModeClassId);
}

}  // namespace

std::optional<platform::WinPath> next_god_mode_folder(FolderListingCursor& listing) {
  while (listing.next < listing.entries.size()) {
    const auto& entry = listing.entries[listing.next++];
    if (!entry.attributes.directory || entry.attributes.reparse_point) continue;
    if (is_god_mode_name(entry.name)) return listing.folder / entry.name;
  }
  return std::nullopt;
}

std::span<const PackageFamilyRecord> personalization_package_families() { return kRecords; }

std::optional<std::string> list_package_families(platform::Registry& registry, PackageFamilyCursor& cursor) {
  while (cursor.next < cursor.records.size()) {
    const auto& record = cursor.records[cursor.next++];
    // The first installed family settles the record, so having both Copilot packages still yields
    // one name.
    for (const auto family : record.families)
      if (hkcu_key_exists(registry, std::string(kFamiliesKey) + "\\" + std::string(family)))
        return std::string(record.name);
  }
  return std::nullopt;
}

bool hkcu_key_exists(platform::Registry& registry, std::string_view path) {
  auto key = registry.open_key(platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser), path,
                               platform::reg::kKeyRead);
  if (key) return true;
  // A missing key is the normal sign of a package that is not installed and stays silent. Other
  // failures, such as denied access, also answer false, and the warning is the only trace of the
  // difference.
  if (!is_not_found_error(key.error()))
    log::warn(kPersonalizeWindowsTarget, "Windows customization status: could not open {}: {}", path,
              platform::os_error_text(key.error()));
  return false;
}

}  // namespace vexa::app::installed_apps
