#pragma once
#include <string>
#include <string_view>
// Front-end commands that need no connection to the service: whether a process id or an
// executable name belongs to a running process (the frame monitor and the overlay look processes
// up the same way). Every failure inside them answers false.

#include <cstdint>
#include <optional>
#include <string_view>

#include "libs/platform/processes.h"
#include "libs/shell/invocation.h"

namespace vexa::app {

// Open with limited query rights only; alive while the exit code reads STILL_ACTIVE (259).
[[nodiscard]] bool is_process_alive(platform::Processes& processes, std::uint32_t pid);
// The match key of an executable name: a name ending in ".exe" (any case) is its stem lower-cased
// (full Unicode lower-casing, the stem on its own) and ".exe"; any other name lower-cased whole.
[[nodiscard]] std::string exe_name_match_key(std::string_view name);

// The first running process whose executable name matches: both lower-cased, a name ending in
// ".exe" (any case) compared as its stem plus ".exe", any other name as a whole. nullopt when
// none matches; the Windows error when the list cannot be read.
[[nodiscard]] platform::WinResult<std::optional<std::uint32_t>> find_process_ids_by_exe_name(
    platform::Processes& processes, std::string_view name);

void validate_pid_command(shell::Invocation inv);
void validate_process_name_command(shell::Invocation inv);

}  // namespace vexa::app
