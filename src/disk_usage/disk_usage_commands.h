#pragma once
// The front-end's entry into disk usage: the five commands of the router's disk-usage group.
//   list_disk_usage_drives      task; the drive list from the blocking pool
//   start_disk_usage_scan       task; claims the one progress slot, reads the volume, starts the
//                               thread "disk-usage-scan" (detached) and answers when it ends
//   cancel_disk_usage_scan      at once; sets cancel_requested
//   get_disk_usage_scan_state   at once; the progress record or null
//   get_disk_usage_history      task; the history from the blocking pool
// Failures answer the error's display text as a JSON string.
//
// The commands work on `DiskUsageContext`, made once at start-up (src/setup/area_contexts.h) from
// the scan state the program registered (the exit still cancels a scan through it) and registered
// itself; the dispatch takes it once and hands it down.

#include <memory>
#include <span>
#include <string_view>

#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/state/shared_state.h"

namespace vexa::app {

struct DiskUsageContext {
  // Emits the scan's progress to the windows.
  shell::Shell& shell;
  std::shared_ptr<AppServices> app;
  // Null is what a missing registration was: every command answers the shell's "state not
  // managed" text for its field `state`.
  std::shared_ptr<DiskUsageState> state;
};

// The five names.
[[nodiscard]] std::span<const std::string_view> disk_usage_command_names();

// Takes over the five names (true); releases every other invocation unanswered (false).
bool dispatch_disk_usage_command(shell::Invocation inv);

}  // namespace vexa::app
