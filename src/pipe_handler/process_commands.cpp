/*
 * Answers two front-end questions, whether a pid is running and whether a program with a given
 * name is. Both commands end in the same liveness check, and the name is first turned into a pid
 * through a process snapshot. An argument that cannot be read rejects the call, while every later
 * failure resolves to false.
 */
#include "src/pipe_handler/process_commands.h"

#include <string>

#include "libs/platform/win_path.h"
#include "src/app/app.h"

namespace vexa::app {
namespace {

// Lower-cased for comparison (so the ".exe" ending matches in any case). Letters outside ASCII
// keep their case here.
std::string comparable_name(std::string_view name) { return platform::ascii_lower(name); }

}  // namespace

// A pid that cannot be opened, or whose exit code cannot be read, counts as not alive.
bool is_process_alive(platform::Processes& processes, std::uint32_t pid) {
  auto handle = processes.open(pid, platform::process_access::kQueryLimitedInformation);
  if (!handle) return false;
  auto code = (*handle)->exit_code();
  return code && *code == platform::kStillActive;
}

platform::WinResult<std::optional<std::uint32_t>> find_process_ids_by_exe_name(platform::Processes& processes,
                                                                               std::string_view name) {
  auto list = processes.snapshot();
  if (!list) return std::unexpected(list.error());
  const std::string wanted = comparable_name(name);
  for (const auto& entry : *list) {
    // The first match in snapshot order wins; further processes of the same name are not looked
    // at.
    if (comparable_name(entry.exe_file) == wanted) return std::optional<std::uint32_t>(entry.pid);
  }
  return std::optional<std::uint32_t>();
}

void validate_pid_command(shell::Invocation inv) {
  auto pid = shell::arg<std::uint32_t>(inv, "pid");
  if (!pid) return inv.reject(pid.error());
  if (inv.shell == nullptr) return inv.resolve(json::Value(false));
  inv.resolve(json::Value(is_process_alive(*services(*inv.shell).platform.processes, *pid)));
}

void validate_process_name_command(shell::Invocation inv) {
  auto name = shell::arg<std::string>(inv, "name");
  if (!name) return inv.reject(name.error());
  if (inv.shell == nullptr) return inv.resolve(json::Value(false));
  auto& processes = *services(*inv.shell).platform.processes;
  auto found = find_process_ids_by_exe_name(processes, *name);
  if (!found || !*found) return inv.resolve(json::Value(false));
  // The process may have ended since the snapshot, so its pid is checked again.
  inv.resolve(json::Value(is_process_alive(processes, **found)));
}

}  // namespace vexa::app
