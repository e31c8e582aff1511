#include "service/vexa-service/src/optimizer_host/context_menu_entries.h"

#include "common/context_menu/entry_actions.h"
#include "libs/platform/win_error.h"

namespace vexa::service {

std::expected<void, ContextMenuApplyError> apply_context_menu_registry_entry(platform::Registry& registry,
                                                                              const ipc::ContextMenuAction& action,
                                                                              bool is_admin) {
  const bool fixed_table = std::holds_alternative<ipc::context_menu::SetPresetHidden>(action);
  if (!is_admin && !fixed_table) {
    const platform::WinError denied{platform::win::kAccessDenied};
    return std::unexpected(ContextMenuApplyError{
        .kind = ContextMenuApplyErrorKind::Os, .os_error = denied.code, .text = platform::os_error_text(denied)});
  }
  const auto machine = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  auto applied = context_menu::apply_context_menu_entry_action(registry, machine, action);
  if (applied) return {};
  const auto& error = applied.error();
  // The service's kinds number the same codes from 1.
  return std::unexpected(ContextMenuApplyError{.kind = static_cast<ContextMenuApplyErrorKind>(
                                                   static_cast<std::uint8_t>(error.code) + 1),
                                               .os_error = error.os.code,
                                               .text = error.display_text()});
}

}  // namespace vexa::service
