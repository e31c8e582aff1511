#include "src/router/command_router.h"

#include <array>
#include <set>

#include <fmt/core.h>

#include "libs/runtime/bounded_text.h"
#include "src/app/command_tables.h"
#include "src/router/default_dispatcher.h"

namespace vexa::app {
namespace {

// The program's command groups, in router order: each area's exported table. A name is written
// only in its area's table.
const std::array<CommandTable, 8>& command_table() {
  static const std::array<CommandTable, 8> table = {
      vpn_command_table(),        overlay_command_table(),        optimizer_command_table(),
      tray_command_table(),       customize_command_table(),      context_menu_command_table(),
      disk_usage_command_table(), windows_update_command_table(),
  };
  return table;
}

}  // namespace

CommandRouter::CommandRouter(std::vector<CommandGroup> groups, CommandHandlerFn fallback)
    : groups_(std::move(groups)), fallback_(std::move(fallback)) {}

CommandRouter CommandRouter::standard() {
  std::vector<CommandGroup> groups;
  for (const auto& row : command_table()) groups.push_back(CommandGroup{row.names, row.handler});
  return CommandRouter(std::move(groups), invoke_dispatcher);
}

std::vector<std::string_view> CommandRouter::group_names() const {
  std::vector<std::string_view> names;
  for (const auto& group : groups_) names.insert(names.end(), group.names.begin(), group.names.end());
  return names;
}

bool CommandRouter::route(shell::Invocation inv) const {
  const std::string_view name = inv.command;
  for (const auto& group : groups_)
    for (auto listed : group.names)
      if (listed == name) return group.handler(std::move(inv));
  return fallback_(std::move(inv));
}

void CommandRouter::install(shell::Shell& shell, std::shared_ptr<const CommandRouter> router,
                            std::span<const std::string_view> default_names) {
  auto answer = [router](shell::Invocation inv) {
    const shell::Invocation keep = inv;
    if (!router->route(std::move(inv)))
      keep.reject(fmt::format("Command {} not found", text::quote_bounded(keep.command)));
  };
  std::set<std::string_view> registered;
  for (auto name : router->group_names())
    if (registered.insert(name).second) shell.add_command(std::string(name), answer);
  for (auto name : default_names)
    if (registered.insert(name).second) shell.add_command(std::string(name), answer);
}

}  // namespace vexa::app
