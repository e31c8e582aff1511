#include "src/app/process_commands.h"

#include <string>

#include "libs/platform/win_path.h"
#include "libs/runtime/unicode_lower.h"
#include "src/app/app.h"

namespace vexa::app {
namespace {}  // namespace

std::string exe_name_match_key(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && name.size() - dot == 4 && platform::ascii_lower(name.substr(dot + 1)) == "exe")
    return unicode_lower(name.substr(0, dot)) + ".exe";
  return unicode_lower(name);
}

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
  const std::string wanted = exe_name_match_key(name);
  for (const auto& entry : *list) {
    if (exe_name_match_key(entry.exe_file) == wanted) return std::optional<std::uint32_t>(entry.pid);
  }
  return std::nullopt;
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
  inv.resolve(json::Value(is_process_alive(processes, **found)));
}

}  // namespace vexa::app
