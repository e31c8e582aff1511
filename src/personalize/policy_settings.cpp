#include "src/personalize/policy_settings.h"

#include <vector>

#include "common/optimizer/registry.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"
#include "libs/runtime/white_space.h"
#include "src/personalize/logged_reads.h"
#include "src/personalize/setting_keys.h"
#include "src/personalize/shell_probes.h"
#include "src/personalize/status_readers.h"
#include "src/state/service_requests.h"

namespace vexa::app::personalize {
namespace {

using namespace keys;

namespace op = ipc::admin_op;

constexpr std::string_view kStoragePolicy =
    "Software\\Microsoft\\Windows\\CurrentVersion\\StorageSense\\Parameters\\StoragePolicy";
constexpr std::string_view kUserPoliciesExplorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

CustomizeResult fail(CustomizeFault f) { return std::unexpected(CustomizeError(f)); }

bool is_one(platform::Registry& r, Hive hive, std::string_view key, std::string_view name) {
  return read_registry_value_logged(r, hive, key, name) == 1u;
}
bool is_zero(platform::Registry& r, Hive hive, std::string_view key, std::string_view name) {
  return read_registry_value_logged(r, hive, key, name) == 0u;
}

bool search_suggestions_blocked(platform::Registry& r) {
  return is_one(r, Hive::CurrentUser, kUserExplorerPolicy, "DisableSearchBoxSuggestions") ||
         is_one(r, Hive::LocalMachine, kMachineExplorerPolicy, "DisableSearchBoxSuggestions");
}
bool desktop_spotlight_blocked(platform::Registry& r) {
  return is_one(r, Hive::CurrentUser, "Software\\Policies\\Microsoft\\Windows\\CloudContent",
                "DisableSpotlightCollectionOnDesktop");
}
bool recommended_section_hidden(platform::Registry& r) {
  return is_one(r, Hive::CurrentUser, kUserExplorerPolicy, "HideRecommendedSection") ||
         is_one(r, Hive::LocalMachine, kMachineExplorerPolicy, "HideRecommendedSection");
}

CustomizeResult from_registry(optimizer::RegistryResult r) {
  if (!r) return std::unexpected(CustomizeError(std::move(r.error())));
  return {};
}

asio::awaitable<CustomizeResult> send(ipc::WindowsCustomizeAdminOp operation, const ServiceLink& link) {
  // No co_await inside a conditional expression: g++ 12 copies its result bitwise, so a refusal's
  // texts would be freed twice.
  runtime::TimeSource& clock = link.clock != nullptr ? *link.clock : *runtime::steady_clock();
  auto sent = co_await link.requests->send_service_request(std::move(operation), link.sender, clock, link.wait);
  if (!sent) co_return std::unexpected(CustomizeError(std::move(sent.error())));
  co_return CustomizeResult{};
}

ipc::WindowsCustomizeAdminOp op_for(std::string_view key, bool enabled) {
  if (key == "start.recommendedSection") return op::RecommendedSection{enabled};
  if (key == "taskbar.widgets") return op::TaskbarWidgets{enabled};
  if (key == "system.delayFeatureUpdates") return op::DelayFeatureUpdates{enabled};
  if (key == "system.blockAutoRestart") return op::BlockAutoRestart{enabled};
  if (key == "privacy.locationServices") return op::LocationServices{enabled};
  if (key == "privacy.recall") return op::Recall{enabled};
  if (key == "system.storageSense") return op::StorageSense{enabled};
  if (key == "suggestions.webSearchSuggestions") return op::WebSearchSuggestions{enabled};
  if (key == "suggestions.desktopSpotlight") return op::DesktopSpotlight{enabled};
  return op::SettingsHome{enabled};
}

}  // namespace

bool is_admin_setting(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"start.recommendedSection",     "taskbar.widgets",
                                               "system.delayFeatureUpdates",   "system.blockAutoRestart",
                                               "privacy.locationServices",     "privacy.recall",
                                               "system.storageSense",          "suggestions.webSearchSuggestions",
                                               "suggestions.desktopSpotlight", "suggestions.settingsHome"};
  for (auto k : kKeys)
    if (k == key) return true;
  return false;
}

asio::awaitable<CustomizeResult> request_admin_op(ipc::WindowsCustomizeAdminOp op, const ServiceLink& link) {
  if (!link.connected()) co_return fail(CustomizeFault::ServiceUnavailable);
  co_return co_await send(std::move(op), link);
}

CustomizeResult check_settings_home_policy(platform::Registry& registry, bool shown) {
  const auto text =
      read_registry_text_logged(registry, Hive::CurrentUser, kUserPoliciesExplorer, "SettingsPageVisibility");
  if (!text || text->empty()) return {};  // the hide mode with no entries: nothing to refuse
  const auto colon = text->find(':');
  auto unrecognised = [] {
    return std::unexpected(CustomizeError(diagnostics::IoError::custom(
        diagnostics::IoErrorKind::InvalidData, "Unrecognized Settings page visibility policy.")));
  };
  if (colon == std::string::npos) return unrecognised();
  const std::string_view mode = std::string_view(*text).substr(0, colon);
  const bool hide = platform::iequals(mode, "hide");
  const bool show_only = platform::iequals(mode, "showonly");
  if (!hide && !show_only) return unrecognised();
  std::vector<std::string_view> entries;
  std::string_view rest = std::string_view(*text).substr(colon + 1);
  for (;;) {
    const auto semicolon = rest.find(';');
    entries.push_back(rest.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  auto is_home = [](std::string_view e) { return platform::iequals(vexa::text::trim_white_space(e), "home"); };
  if ((hide && shown) || (show_only && !shown)) std::erase_if(entries, is_home);
  if (show_only && entries.empty()) return std::unexpected(CustomizeError(CustomizeFault::SettingsHomeOnlyPage));
  return {};
}

asio::awaitable<CustomizeResult> set_customize_bool(const platform::Platform& p, std::string key, bool enabled,
                                                    ServiceLink link) {
  if (!is_admin_setting(key)) co_return write_bool_setting(p, key, enabled);
  platform::Registry& r = *p.registry;

  if (key == "start.recommendedSection") {
    auto user = enabled ? optimizer::delete_hkcu_value(r, kUserExplorerPolicy, "HideRecommendedSection")
                        : optimizer::write_hkcu_dword(r, kUserExplorerPolicy, "HideRecommendedSection", 1);
    if (link.connected()) {
      if (!user)
        log::warn(kWindowsTarget, "Recommended section user policy left to the service: {}", user.error().text());
      if (auto sent = co_await send(op_for(key, enabled), link); !sent) co_return sent;
      if (enabled && recommended_section_hidden(r)) co_return fail(CustomizeFault::PolicyStillApplies);
      co_return CustomizeResult{};
    }
    if (!user) co_return from_registry(std::move(user));
    if (enabled && recommended_section_hidden(r)) co_return fail(CustomizeFault::ServiceUnavailable);
    co_return CustomizeResult{};
  }

  if (key == "taskbar.widgets") {
    CustomizeFault still = CustomizeFault::PolicyStillApplies;
    if (link.connected()) {
      if (auto sent = co_await send(op_for(key, enabled), link); !sent) co_return sent;
    } else {
      if (auto w = from_registry(optimizer::write_hkcu_dword(r, kAdvancedKey, "TaskbarDa", enabled ? 1 : 0)); !w)
        co_return w;
      still = CustomizeFault::ServiceUnavailable;
    }
    if (enabled &&
        (is_zero(r, Hive::CurrentUser, "Software\\Policies\\Microsoft\\Windows\\Windows Feeds", "EnableFeeds") ||
         is_zero(r, Hive::LocalMachine, "SOFTWARE\\Policies\\Microsoft\\Dsh", "AllowNewsAndInterests") ||
         is_zero(r, Hive::CurrentUser, kAdvancedKey, "TaskbarDa")))
      co_return fail(still);
    co_return CustomizeResult{};
  }

  if (key == "system.delayFeatureUpdates" || key == "system.blockAutoRestart")
    co_return co_await request_admin_op(op_for(key, enabled), link);

  if (key == "privacy.locationServices" || key == "privacy.recall") {
    if (auto sent = co_await request_admin_op(op_for(key, enabled), link); !sent) co_return sent;
    if (enabled) {
      const bool on = key == "privacy.recall" ? read_recall_setting(r) : read_location_services(r);
      if (!on) co_return fail(CustomizeFault::PolicyStillApplies);
    }
    co_return CustomizeResult{};
  }

  if (key == "system.storageSense") {
    if (link.connected()) {
      if (auto sent = co_await send(op_for(key, enabled), link); !sent) co_return sent;
    } else if (auto w = from_registry(optimizer::write_hkcu_dword(r, kStoragePolicy, "01", enabled ? 1 : 0)); !w) {
      co_return w;
    }
    bool state = false;
    if (auto policy = read_registry_value_logged(
            r, Hive::LocalMachine, "SOFTWARE\\Policies\\Microsoft\\Windows\\StorageSense", "AllowStorageSenseGlobal"))
      state = *policy != 0;
    else
      state = read_registry_value_logged(r, Hive::CurrentUser, kStoragePolicy, "01").value_or(0) != 0;
    if (state == enabled) co_return CustomizeResult{};
    co_return fail(link.connected() ? CustomizeFault::PolicyStillApplies : CustomizeFault::ServiceUnavailable);
  }

  if (key == "suggestions.webSearchSuggestions" || key == "suggestions.desktopSpotlight") {
    auto blocked = [&] {
      return key == "suggestions.desktopSpotlight" ? desktop_spotlight_blocked(r) : search_suggestions_blocked(r);
    };
    if (blocked() != enabled) co_return CustomizeResult{};
    if (!link.connected()) co_return fail(CustomizeFault::ServiceUnavailable);
    if (auto sent = co_await send(op_for(key, enabled), link); !sent) co_return sent;
    if (blocked() == enabled) co_return fail(CustomizeFault::PolicyStillApplies);
    co_return CustomizeResult{};
  }

  // suggestions.settingsHome: the boolean says whether Home is shown.
  if (settings_home_hidden_by_policy(r) != enabled) co_return CustomizeResult{};
  if (auto checked = check_settings_home_policy(r, enabled); !checked) co_return checked;
  if (!link.connected()) co_return fail(CustomizeFault::ServiceUnavailable);
  if (auto sent = co_await send(op_for(key, enabled), link); !sent) co_return sent;
  if (settings_home_hidden_by_policy(r) == enabled) co_return fail(CustomizeFault::PolicyStillApplies);
  co_return CustomizeResult{};
}

}  // namespace vexa::app::personalize
