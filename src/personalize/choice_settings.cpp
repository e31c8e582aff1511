#include "src/personalize/choice_settings.h"

#include <algorithm>
#include <chrono>

#include "common/optimizer/registry.h"
#include "src/personalize/logged_reads.h"
#include "src/personalize/night_light.h"
#include "src/personalize/power_settings.h"
#include "src/personalize/setting_keys.h"
#include "src/personalize/shell_probes.h"

namespace vexa::app::personalize {
namespace {

using namespace keys;

CustomizeResult dword(platform::Registry& registry, std::string_view key, std::string_view name, std::int32_t v) {
  auto written = optimizer::write_hkcu_dword(registry, key, name, static_cast<std::uint32_t>(v));
  if (!written) return std::unexpected(CustomizeError(std::move(written.error())));
  return {};
}

CustomizeResult unsupported() { return std::unexpected(CustomizeError(CustomizeFault::UnsupportedOnThisWindows)); }

CustomizeResult set_taskbar_size(const platform::Platform& p, std::int32_t value) {
  if (!taskbar_location_supported(p)) return dword(*p.registry, kAdvancedKey, "TaskbarSi", std::clamp(value, 0, 2));
  const auto location = read_registry_value_logged(*p.registry, Hive::CurrentUser, kAdvancedKey, "TaskbarLocation");
  const std::uint32_t edge = location ? std::min(*location, 3u) : 3u;
  return dword(*p.registry, kAdvancedKey, "TaskbarSize", (edge == 1 || edge == 3) && value <= 0 ? 1 : 0);
}

CustomizeResult set_taskbar_location(const platform::Platform& p, std::int32_t value) {
  if (!taskbar_location_supported(p)) return unsupported();
  const std::int32_t v = std::clamp(value, 0, 3);
  if (auto r = dword(*p.registry, kAdvancedKey, "TaskbarLocation", v); !r || v == 3) return r;
  if (v == 0 || v == 2) {
    if (read_registry_value_logged(*p.registry, Hive::CurrentUser, kAdvancedKey, "TaskbarSize") == 1u)
      if (auto r = dword(*p.registry, kAdvancedKey, "TaskbarSize", 0); !r) return r;
  }
  if (taskbar_auto_hide_enabled(p)) return set_taskbar_auto_hide(p, false);
  return {};
}

CustomizeResult set_alt_tab_mode(platform::Registry& registry, std::int32_t value) {
  auto explorer = registry.create_key(hive_key(Hive::CurrentUser), kExplorerRoot,
                                      platform::reg::kKeyRead | platform::reg::kKeyWrite);
  if (!explorer) return std::unexpected(CustomizeError::system(explorer.error()));
  auto advanced = registry.create_key(explorer->key, "Advanced", platform::reg::kKeyAllAccess);
  if (!advanced) return std::unexpected(CustomizeError::system(advanced.error()));
  if (auto set =
          registry.set_value(advanced->key, "MultiTaskingAltTabFilter",
                             platform::RegistryValue::dword(static_cast<std::uint32_t>(std::clamp(value, 0, 3))));
      !set)
    return std::unexpected(CustomizeError::system(set.error()));
  if (auto set = registry.set_value(explorer->key, "AltTabSettings", platform::RegistryValue::dword(0)); !set)
    return std::unexpected(CustomizeError::system(set.error()));
  return {};
}

}  // namespace

CustomizeResult set_choice_setting(const platform::Platform& p, std::string_view id, std::int32_t value,
                                   std::optional<std::string_view> power_plan_id) {
  platform::Registry& registry = *p.registry;
  if (id.starts_with("power.")) return set_power_timeout(p, id.substr(6), value, power_plan_id);
  if (id == "start.allAppsViewMode") return dword(registry, kStart, "AllAppsViewMode", std::clamp(value, 0, 2));
  if (id == "start.layoutMode") return dword(registry, kAdvancedKey, "Start_Layout", std::clamp(value, 0, 2));
  if (id == "start.menuSize") {
    if (!windows_feature_enabled(p, kStartLayoutFeature)) return unsupported();
    return dword(registry, kStart, "StartMenuSize", std::clamp(value, 0, 2));
  }
  if (id == "taskbar.taskbarSize") return set_taskbar_size(p, value);
  if (id == "taskbar.location") return set_taskbar_location(p, value);
  if (id == "taskbar.smallerIcons") {
    if (!taskbar_location_supported(p)) return unsupported();
    return dword(registry, kAdvancedKey, "IconSizePreference", std::clamp(value, 0, 2));
  }
  if (id == "taskbar.searchMode") return dword(registry, kSearch, "SearchboxTaskbarMode", std::clamp(value, 0, 3));
  if (id == "taskbar.combineMode") return dword(registry, kAdvancedKey, "TaskbarGlomLevel", std::clamp(value, 0, 2));
  if (id == "multitasking.altTabMode") return set_alt_tab_mode(registry, value);
  if (id == "desktop.controlPanelView") {
    if (auto r = dword(registry, kControlPanel, "StartupPage", value > 0 ? 1 : 0); !r) return r;
    return dword(registry, kControlPanel, "AllItemsIconView", value >= 2 ? 1 : 0);
  }
  if (id == "display.nightLightStrength") return set_night_light_strength(registry, value, unix_seconds_now());
  return std::unexpected(CustomizeError(CustomizeFault::UnknownSetting));
}

}  // namespace vexa::app::personalize
