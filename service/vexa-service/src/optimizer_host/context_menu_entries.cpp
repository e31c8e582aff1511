#include "service/vexa-service/src/optimizer_host/context_menu_entries.h"

#include "common/context_menu/entry_actions.h"
#include "libs/platform/win_error.h"

namespace vexa::service {

std::expected<void, ContextMenuApplyError> apply_context_menu_registry_entry(platform::Registry& registry,
                                                                             const ipc::ContextMenuAction& action,
                                                                             bool is_admin) {
  const bool fixed_table = std::holds_alternative<ipc::context_menu::SetPresetHidden>(action);
  if (!is_admin && !fixed_table) return std::unexpected(platform::WinError{platform::win::kAccessDenied});
  const auto machine = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  return context_menu::apply_context_menu_entry_action(registry, machine, action);
}

}  // namespace vexa::service
