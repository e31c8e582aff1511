#pragma once
// The front-end's entry into disk usage: the five commands of the router's disk-usage group.
//   list_disk_usage_drives      task; the drive list from the blocking pool
//   start_disk_usage_scan       task; claims the one progress slot, reads the volume, starts the
//                               thread "disk-usage-scan" (detached) and answers when it ends
//   cancel_disk_usage_scan      at once; sets cancel_requested
//   get_disk_usage_scan_state   at once; the progress record or null
//   get_disk_usage_history      task; the history from the blocking pool
// Failures answer the error's display text as a JSON string.

#include <span>
#include <string_view>

#include "libs/shell/shell.h"

namespace vexa::app {

// The five names.
[[nodiscard]] std::span<const std::string_view> disk_usage_command_names();

// Takes over the five names (true); releases every other invocation unanswered (false).
bool dispatch_disk_usage_command(shell::Invocation inv);

}  // namespace vexa::app
