#include "common/context_menu/entry_hiding.h"

#include <optional>

#include "common/optimizer/registry.h"

namespace vexa::context_menu {
namespace {

using platform::Registry;
using platform::RegistryKey;
using platform::RegistryValue;
using platform::WinResult;
namespace reg = platform::reg;

constexpr std::string_view kAppliesTo = "AppliesTo";
constexpr std::string_view kOriginalAppliesTo = "VEXA.OriginalAppliesTo";
constexpr std::string_view kLegacyDisable = "LegacyDisable";

bool is_hide_condition(const std::optional<RegistryValue>& applies_to) {
  static const RegistryValue kCondition = RegistryValue::string(kHideCondition);
  return applies_to && *applies_to == kCondition;
}

}  // namespace

WinResult<bool> has_hide_condition(Registry& registry, const RegistryKey& verb) {
  auto applies_to = query_registry_value_if_present(registry, verb, kAppliesTo);
  if (!applies_to) return std::unexpected(applies_to.error());
  return is_hide_condition(*applies_to);
}

WinResult<bool> is_context_menu_entry_hidden(Registry& registry, const RegistryKey& verb) {
  auto legacy = registry_value_exists(registry, verb, kLegacyDisable);
  if (!legacy) return std::unexpected(legacy.error());
  if (*legacy) return true;
  return has_hide_condition(registry, verb);
}

ContextMenuResult<void> set_context_menu_entry_enabled(Registry& registry, const RegistryKey& verb, bool enabled) {
  auto current = query_registry_value_if_present(registry, verb, kAppliesTo);
  if (!current) return std::unexpected(current.error());
  auto saved = query_registry_value_if_present(registry, verb, kOriginalAppliesTo);
  if (!saved) return std::unexpected(saved.error());
  auto step = [](WinResult<void> done) -> ContextMenuResult<void> {
    if (!done) return std::unexpected(done.error());
    return {};
  };

  if (is_hide_condition(*current)) {
    if (!enabled) return {};
    auto restored = *saved ? registry.set_value(verb, kAppliesTo, **saved)
                           : optimizer::delete_value_if_present(registry, verb, kAppliesTo);
    if (auto done = step(restored); !done) return done;
    if (auto done = step(optimizer::delete_value_if_present(registry, verb, kOriginalAppliesTo)); !done) return done;
    return step(optimizer::delete_value_if_present(registry, verb, kLegacyDisable));
  }
  if (*saved && (!*current || **current != **saved)) return std::unexpected(ContextMenuErrorCode::AppliesToConflict);
  if (enabled) {
    if (auto done = step(optimizer::delete_value_if_present(registry, verb, kOriginalAppliesTo)); !done) return done;
    return step(optimizer::delete_value_if_present(registry, verb, kLegacyDisable));
  }
  if (*current) {
    if (auto done = step(registry.set_value(verb, kOriginalAppliesTo, **current)); !done) return done;
  }
  return step(registry.set_value(verb, kAppliesTo, RegistryValue::string(kHideCondition)));
}

WinResult<bool> is_shell_extension_blocked(Registry& registry, const RegistryKey& root, std::string_view clsid) {
  auto list = optimizer::open_key_if_exists(registry, root, kBlockedExtensionsPath, reg::kKeyQueryValue);
  if (!list) return std::unexpected(list.error());
  if (!*list) return false;
  return registry_value_exists(registry, **list, clsid);
}

WinResult<void> set_shell_extension_blocked(Registry& registry, const RegistryKey& root, std::string_view clsid,
                                            bool blocked) {
  if (blocked) {
    auto list = registry.create_key(root, kBlockedExtensionsPath, reg::kKeySetValue);
    if (!list) return std::unexpected(list.error());
    return registry.set_value(list->key, clsid, RegistryValue::string("VEXA"));
  }
  auto list = optimizer::open_key_if_exists(registry, root, kBlockedExtensionsPath, reg::kKeySetValue);
  if (!list) return std::unexpected(list.error());
  if (!*list) return {};
  return optimizer::delete_value_if_present(registry, **list, clsid);
}

bool is_braced_guid(std::string_view text) {
  if (text.size() < 2 || !text.starts_with('{') || !text.ends_with('}')) return false;
  constexpr std::size_t kGroupSizes[] = {8, 4, 4, 4, 12};
  std::string_view rest = text.substr(1, text.size() - 2);
  for (std::size_t group = 0; group < 5; ++group) {
    const std::size_t cut = rest.find('-');
    const bool last = group == 4;
    if (last != (cut == std::string_view::npos)) return false;
    const std::string_view digits = rest.substr(0, cut);
    if (digits.size() != kGroupSizes[group]) return false;
    for (char c : digits) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    }
    if (!last) rest.remove_prefix(cut + 1);
  }
  return true;
}

}  // namespace vexa::context_menu
