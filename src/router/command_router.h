#pragma once
// The command router: every own command of the front-end reaches one of eight command groups
// (each a fixed list of names with the handler of one area) or, when no group lists it, the
// default dispatcher. A handler takes the invocation whole and answers it, at once or later; it
// returns false only for a name it does not serve, and the router returns exactly that flag.
// Names compare exactly (case, blanks, every byte); no prefix match, no alias.
//
// Built once at start, read-only afterwards; any thread, concurrently.

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "libs/shell/shell.h"
#include "src/app/not_available.h"

namespace vexa::app {

using CommandHandlerFn = std::function<bool(shell::Invocation)>;

struct CommandGroup {
  std::span<const std::string_view> names;
  CommandHandlerFn handler;
};

class CommandRouter {
 public:
  // `groups` in router order; `fallback` is the default dispatcher.
  CommandRouter(std::vector<CommandGroup> groups, CommandHandlerFn fallback);
  // The router of this program: the eight groups the areas export (src/app/command_tables.h; the
  // router writes no name), each with its area's handler, and `invoke_dispatcher`.
  [[nodiscard]] static CommandRouter standard();

  // Every name the groups list, group by group in router order, each group's in its list order.
  [[nodiscard]] std::vector<std::string_view> group_names() const;

  // route_invocation: hands the invocation to the first group listing its name, else to the
  // default dispatcher; returns that handler's flag.
  bool route(shell::Invocation inv) const;

  // Installs the router as the shell's handler of own commands: every group name and every one of
  // `default_names` is registered, each routed by `route`; a refusal (false) is answered
  // "Command NAME not found", as the shell answers a name nobody registered.
  static void install(shell::Shell& shell, std::shared_ptr<const CommandRouter> router,
                      std::span<const std::string_view> default_names);

 private:
  std::vector<CommandGroup> groups_;
  CommandHandlerFn fallback_;
};

}  // namespace vexa::app
