#pragma once
// Process keys: the one name by which the service compares processes (the games registry, the
// desktop's tracked keys, inventories, identities, ledgers). The key of "C:\Games\Foo.EXE" and of
// "foo.exe" is "foo". Pure functions; any thread.

#include <string>
#include <string_view>

namespace vexa::service::text {

// Trimmed of white space, leading and trailing quotes removed, NULs dropped, the part after the
// last '\' or '/', trimmed again, a final ".exe" (any ASCII case) and trailing dots removed,
// lower-cased (full Unicode). Never fails; "" gives "".
[[nodiscard]] std::string normalize_path_string(std::string_view name_or_path);

// The key followed by ".exe": the name under which the games registry is searched.
[[nodiscard]] std::string executable_name(std::string_view name_or_path);

// Anti-cheat and crash-handler executables that games start: never part of the game.
[[nodiscard]] bool is_excluded_helper_process(std::string_view name_or_path);

}  // namespace vexa::service::text
