#include "common/context_menu/entry_actions.h"

#include <string>
#include <vector>

#include "common/context_menu/entry_hiding.h"
#include "common/context_menu/presets.h"
#include "common/optimizer/registry.h"

namespace vexa::context_menu {
namespace {

using platform::Registry;
using platform::RegistryKey;
using platform::WinError;
namespace reg = platform::reg;
namespace cm = ipc::context_menu;

template <typename T>
ContextMenuResult<void> as_result(const platform::WinResult<T>& done) {
  if (!done) return std::unexpected(done.error());
  return {};
}

// An entry that must exist, opened with query access: missing is a not-found error.
ContextMenuResult<RegistryKey> open_existing_entry(Registry& registry, const RegistryKey& classes,
                                                   const std::string& path) {
  auto key = registry.open_key(classes, path, reg::kKeyQueryValue);
  if (!key) return std::unexpected(key.error());
  return std::move(*key);
}

// The checks shared by rename, edit_command, set_enabled and delete: the path, the entry's
// existence and kind, then a foreign ancestor.
struct CheckedEntry {
  std::string path;
  ContextMenuEntryRegistration registration;
};
ContextMenuResult<CheckedEntry> check_entry(Registry& registry, const RegistryKey& classes,
                                            const std::string& target_path) {
  auto chain = parse_context_menu_entry_path(target_path, false);
  if (!chain) return std::unexpected(ContextMenuErrorCode::InvalidPath);
  auto foreign = find_read_only_ancestor(registry, classes, *chain);
  if (!foreign) return std::unexpected(foreign.error());
  auto entry = open_existing_entry(registry, classes, chain->back());
  if (!entry) return std::unexpected(entry.error());
  auto registration = classify_context_menu_entry(registry, *entry);
  if (!registration) return std::unexpected(registration.error());
  if (*foreign) return std::unexpected(ContextMenuErrorCode::ReadOnly);
  return CheckedEntry{chain->back(), *registration};
}

ContextMenuResult<void> create_entry(Registry& registry, const RegistryKey& classes, const cm::CreateEntry& action) {
  auto chain = parse_context_menu_entry_path(action.target_path, true);
  if (!chain) return std::unexpected(ContextMenuErrorCode::InvalidPath);
  if (!chain->empty()) {
    auto foreign = find_read_only_ancestor(registry, classes, *chain);
    if (!foreign) return std::unexpected(foreign.error());
    if (*foreign) return std::unexpected(ContextMenuErrorCode::ReadOnly);
    auto owner = open_existing_entry(registry, classes, chain->back());
    if (!owner) return std::unexpected(owner.error());
    auto registration = classify_context_menu_entry(registry, *owner);
    if (!registration) return std::unexpected(registration.error());
    if (registration->kind == ContextMenuEntryRegistration::Kind::Command)
      return std::unexpected(ContextMenuErrorCode::UnsupportedChildCreation);
    if (registration->is_foreign_submenu()) return std::unexpected(ContextMenuErrorCode::ReadOnly);
  }
  if (auto valid = validate_context_menu_entry_definition(action.entry, 0); !valid)
    return std::unexpected(valid.error());

  auto container = registry.create_key(classes, action.target_path, reg::kKeyEnumerateSubKeys | reg::kKeyCreateSubKey);
  if (!container) return std::unexpected(container.error());
  auto index = next_context_menu_entry_index(registry, container->key);
  if (!index) return std::unexpected(index.error());
  const std::string name = new_context_menu_entry_key_name(*index);
  auto created = registry.create_key(container->key, name, reg::kKeyCreateSubKey | reg::kKeySetValue);
  if (!created) return std::unexpected(created.error());
  if (created->disposition == reg::kOpenedExistingKey) return std::unexpected(WinError{platform::win::kAlreadyExists});
  if (auto written = write_context_menu_entry_definition(registry, created->key, action.entry); !written) {
    created->key = RegistryKey();
    (void)registry.delete_tree(container->key, name);
    return std::unexpected(written.error());
  }
  return {};
}

ContextMenuResult<void> rename(Registry& registry, const RegistryKey& classes, const cm::Rename& action) {
  auto entry = check_entry(registry, classes, action.target_path);
  if (!entry) return std::unexpected(entry.error());
  if (is_unusable_text(action.label)) return std::unexpected(ContextMenuErrorCode::InvalidLabel);
  auto key = registry.open_key(classes, entry->path, reg::kKeySetValue);
  if (!key) return std::unexpected(key.error());
  return as_result(write_context_menu_label(registry, *key, action.label));
}

ContextMenuResult<void> edit_command(Registry& registry, const RegistryKey& classes, const cm::EditCommand& action) {
  auto entry = check_entry(registry, classes, action.target_path);
  if (!entry) return std::unexpected(entry.error());
  if (entry->registration.kind == ContextMenuEntryRegistration::Kind::Submenu || entry->registration.delegate)
    return std::unexpected(ContextMenuErrorCode::UnsupportedCommand);
  if (is_unusable_text(action.command)) return std::unexpected(ContextMenuErrorCode::InvalidCommand);
  auto key = registry.open_key(classes, entry->path, reg::kKeyCreateSubKey);
  if (!key) return std::unexpected(key.error());
  auto command = registry.create_key(*key, "command", reg::kKeySetValue | reg::kKeyQueryValue);
  if (!command) return std::unexpected(command.error());
  auto current = query_registry_value_if_present(registry, command->key, "");
  if (!current) return std::unexpected(current.error());
  std::uint32_t type = reg::kSz;
  if (*current) {
    type = (*current)->type;
    if (type != reg::kSz && type != reg::kExpandSz) return std::unexpected(ContextMenuErrorCode::UnsupportedCommand);
  }
  return as_result(registry.set_value(command->key, "", platform::RegistryValue::string(action.command, type)));
}

ContextMenuResult<void> set_enabled(Registry& registry, const RegistryKey& classes, const cm::SetEnabled& action) {
  auto entry = check_entry(registry, classes, action.target_path);
  if (!entry) return std::unexpected(entry.error());
  auto key = registry.open_key(classes, entry->path, reg::kKeySetValue | reg::kKeyQueryValue);
  if (!key) return std::unexpected(key.error());
  return set_context_menu_entry_enabled(registry, *key, action.enabled);
}

ContextMenuResult<void> delete_entry(Registry& registry, const RegistryKey& classes, const cm::Delete& action) {
  auto entry = check_entry(registry, classes, action.target_path);
  if (!entry) return std::unexpected(entry.error());
  return as_result(registry.delete_tree(classes, entry->path));
}

}  // namespace

ContextMenuResult<void> apply_context_menu_entry_action(Registry& registry, const RegistryKey& root,
                                                        const ipc::ContextMenuAction& action) {
  if (const auto* preset = std::get_if<cm::SetPresetHidden>(&action))
    return set_context_menu_preset_hidden(registry, root, preset->preset, preset->hidden);
  if (const auto* addon = std::get_if<cm::SetAddonHidden>(&action)) {
    if (!is_braced_guid(addon->clsid)) return std::unexpected(ContextMenuErrorCode::InvalidEntry);
    return as_result(set_shell_extension_blocked(registry, root, addon->clsid, addon->hidden));
  }
  auto classes = registry.open_key(root, kClassesPath, reg::kKeyRead | reg::kKeyCreateSubKey | reg::kKeySetValue);
  if (!classes) return std::unexpected(classes.error());
  return std::visit(
      [&](const auto& a) -> ContextMenuResult<void> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, cm::CreateEntry>) return create_entry(registry, *classes, a);
        if constexpr (std::is_same_v<T, cm::Rename>) return rename(registry, *classes, a);
        if constexpr (std::is_same_v<T, cm::EditCommand>) return edit_command(registry, *classes, a);
        if constexpr (std::is_same_v<T, cm::SetEnabled>) return set_enabled(registry, *classes, a);
        if constexpr (std::is_same_v<T, cm::Delete>) return delete_entry(registry, *classes, a);
        return std::unexpected(ContextMenuErrorCode::UnsupportedScope);
      },
      static_cast<const ipc::ContextMenuAction::variant&>(action));
}

}  // namespace vexa::context_menu
