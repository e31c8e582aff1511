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

const std::array<std::span<const std::string_view>, 8>& group_names() {
  static const auto names = [] {
    std::array<std::span<const std::string_view>, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = command_table()[i].names;
    return out;
  }();
  return names;
}

}  // namespace

std::span<const std::span<const std::string_view>> router_group_names() { return group_names(); }

CommandRouter::CommandRouter(std::vector<CommandGroup> groups, CommandHandlerFn fallback)
    : groups_(std::move(groups)), fallback_(std::move(fallback)) {}

CommandRouter CommandRouter::standard() {
  std::vector<CommandGroup> groups;
  for (const auto& row : command_table()) groups.push_back(CommandGroup{row.names, row.handler});
  return CommandRouter(std::move(groups), invoke_dispatcher);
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
  // Each name goes straight to the handler that `route` would pick for it: the first group listing
  // it, else the default dispatcher.
  auto answer = [](CommandHandlerFn handler) {
    return [handler = std::move(handler)](shell::Invocation inv) {
      const shell::Invocation keep = inv;
      if (!handler(std::move(inv))) keep.reject(fmt::format("Command {} not found", text::quote_bounded(keep.command)));
    };
  };
  std::set<std::string_view> registered;
  for (const auto& group : router->groups_)
    for (auto name : group.names)
      if (registered.insert(name).second) shell.add_command(std::string(name), answer(group.handler));
  for (auto name : default_names)
    if (registered.insert(name).second) shell.add_command(std::string(name), answer(router->fallback_));
}

}  // namespace vexa::app
