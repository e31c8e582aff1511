#pragma once
// Process keys: the one name by which the service compares processes (the games registry, the
// desktop's tracked keys, inventories, identities, ledgers). The key of "C:\Games\Foo.EXE" and of
// "foo.exe" is "foo". Pure functions; any thread.

#include <string>
#include <string_view>

#include "common/text/process_key.h"

namespace vexa::service::text {

// The process key, shared with the desktop program.
using vexa::text::normalize_path_string;

// The key followed by ".exe": the name under which the games registry is searched.
[[nodiscard]] std::string executable_name(std::string_view name_or_path);

// Anti-cheat and crash-handler executables that games start: never part of the game.
[[nodiscard]] bool is_excluded_helper_process(std::string_view name_or_path);

}  // namespace vexa::service::text
