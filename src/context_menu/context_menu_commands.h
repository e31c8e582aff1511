#pragma once
// The context-menu editor's two commands, `get_context_menu_entries` (the listing, scanned on the
// blocking pool, with `can_write_machine_commands` from the program's own token) and
// `apply_context_menu_action` (one edit). Log target VEXA::context_menu::commands.

#include <span>
#include <string_view>

#include "libs/platform/access_token.h"
#include "libs/shell/invocation.h"

namespace vexa::app::context_menu {

// The two names.
[[nodiscard]] std::span<const std::string_view> context_menu_command_names();

// True when the name is one of the two (the invocation is then answered).
bool context_menu_command_router(shell::Invocation inv);

// Whether machine-wide commands may be written: the Administrators group enabled in the program's
// own token, the test the service applies to the request; a failed query is false and logged.
[[nodiscard]] bool can_write_machine_commands(platform::Impersonation& tokens);

}  // namespace vexa::app::context_menu
