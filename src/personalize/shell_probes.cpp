#include "src/personalize/shell_probes.h"

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/shell_settings.h"
#include "src/installed_apps/filters.h"
#include "src/personalize/logged_reads.h"
#include "src/personalize/system_texts.h"

namespace vexa::app::personalize {
namespace {

constexpr std::string_view kPoliciesExplorerUser = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr std::string_view kPoliciesExplorerMachine =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

std::optional<optimizer::RawRegistryValue> stuck_rects_settings(const platform::Platform& p) {
  return read_raw_value_logged(*p.registry, Hive::CurrentUser, kStuckRects3Key, "Settings");
}

}  // namespace

bool windows_feature_enabled(const platform::Platform& p, std::uint32_t feature_id) {
  if (!p.shell_settings) return false;
  auto query = p.shell_settings->query_feature_configuration(feature_id);
  return query && query->status >= 0 && query->configuration.enabled_state() == 2;
}

bool taskbar_location_supported(const platform::Platform& p) {
  if (windows_feature_enabled(p, kTaskbarLocationFeature)) return true;
  if (read_raw_value_logged(*p.registry, Hive::CurrentUser, kAdvancedKey, "TaskbarLocation")) return true;
  return windows_feature_enabled(p, kTaskbarLocationFeatureAlt);
}

bool taskbar_auto_hide_enabled(const platform::Platform& p) {
  if (p.shell_settings && (p.shell_settings->app_bar_state() & platform::kAppBarAutoHide) != 0) return true;
  auto settings = stuck_rects_settings(p);
  return settings && settings->bytes.size() > 8 && (settings->bytes[8] & 0x1) != 0;
}

std::vector<platform::WinPath> list_god_mode_folders(const platform::Platform& p) {
  std::vector<platform::WinPath> out;
  if (!p.known_folders || !p.files) return out;
  auto desktop = p.known_folders->get(platform::KnownFolder::Desktop);
  if (!desktop) return out;
  auto entry = p.files->open_entry(*desktop);
  if (!entry) return out;
  auto listed = (*entry)->list();
  if (!listed) return out;
  installed_apps::FolderListingCursor cursor{*desktop, std::move(*listed), 0};
  while (auto folder = installed_apps::next_god_mode_folder(cursor)) out.push_back(std::move(*folder));
  return out;
}

bool god_mode_present(const platform::Platform& p) {
  return installed_apps::hkcu_key_exists(*p.registry, kGodModeNamespaceKey) || !list_god_mode_folders(p).empty();
}

bool settings_home_hidden_by_policy(platform::Registry& registry) {
  if (auto user =
          read_registry_text_logged(registry, Hive::CurrentUser, kPoliciesExplorerUser, "SettingsPageVisibility");
      user && settings_policy_hides_home(*user))
    return true;
  auto machine =
      read_registry_text_logged(registry, Hive::LocalMachine, kPoliciesExplorerMachine, "SettingsPageVisibility");
  return machine && settings_policy_hides_home(*machine);
}

bool classic_menu_active(platform::Registry& registry, const platform::RegistryKey& root) {
  auto key = registry.open_key(root, kClassicMenuServerKey, platform::reg::kKeyRead);
  if (!key) return false;
  auto value = registry.query_value(*key, "");
  if (!value) return false;
  if (value->type != platform::reg::kSz && value->type != platform::reg::kExpandSz) return false;
  auto text = platform::registry_value_as_text(*value);
  return text && text->empty();
}

}  // namespace vexa::app::personalize
