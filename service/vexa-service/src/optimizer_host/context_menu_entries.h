#pragma once
// The service's context-menu worker: a desktop's machine-wide Explorer context-menu edit applied
// under HKEY_LOCAL_MACHINE with the entry operations the desktop runs on HKEY_CURRENT_USER. The
// pipe connection runs it on the blocking pool with the client's administrator flag (the
// Administrators group enabled in its token, not deny-only): every edit that lets the client
// choose what is written for every user needs it; the built-in presets, a fixed table, do not.

#include <expected>

#include "common/ipc/context_menu.h"
#include "libs/platform/registry.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service {

[[nodiscard]] std::expected<void, ContextMenuApplyError> apply_context_menu_registry_entry(
    platform::Registry& registry, const ipc::ContextMenuAction& action, bool is_admin);

}  // namespace vexa::service
