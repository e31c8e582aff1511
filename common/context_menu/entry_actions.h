#pragma once
// One context-menu edit carried out under one root: the desktop program passes HKEY_CURRENT_USER
// for the user's own entries, presets and add-ons; the service passes HKEY_LOCAL_MACHINE for
// machine-wide ones. The action's scope is the caller's business and is not read here.
//
// Every check that decides a code other than a registry failure runs before anything is written.
// A registry failure ends the action where it happened; only a new entry whose definition could
// not be written is removed again. Synchronous: callers run it on a blocking thread.

#include "common/context_menu/entry_registry.h"
#include "common/ipc/context_menu.h"
#include "libs/platform/registry.h"

namespace vexa::context_menu {

[[nodiscard]] ContextMenuResult<void> apply_context_menu_entry_action(platform::Registry& registry,
                                                                      const platform::RegistryKey& root,
                                                                      const ipc::ContextMenuAction& action);

}  // namespace vexa::context_menu
