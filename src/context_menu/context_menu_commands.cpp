#include "src/context_menu/context_menu_commands.h"

#include <algorithm>
#include <array>
#include <string>

#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "libs/shell/shell.h"
#include "src/app/administrator.h"
#include "src/app/app.h"
#include "src/app/command_tables.h"
#include "src/app/not_available.h"
#include "src/app/process_flags.h"
#include "src/context_menu/context_menu_actions.h"
#include "src/context_menu/context_menu_context.h"
#include "src/context_menu/context_menu_scan.h"
#include "src/state/shared_state.h"

namespace vexa::json {
template <>
struct Decode<ipc::ContextMenuAction> {
  static std::expected<ipc::ContextMenuAction, JsonError> read(const Value& v) {
    return app::contract::read_context_menu_action(v);
  }
};
}  // namespace vexa::json

namespace vexa::app::context_menu {
namespace {

// The tasks hold the group's context by reference, as they held the shell before: the shell's state
// keeps it for the shell's life. A task that shared it would share the program's runtime too, and
// could end that runtime on one of the runtime's own threads.

asio::awaitable<void> list_task(const ContextMenuContext& c, shell::Invocation inv) {
  auto& app = *c.app;
  auto job = app.runtime->spawn_blocking([platform = app.platform] { return scan_context_menu(platform); });
  auto joined = co_await job.join();
  std::optional<std::string> failure;
  if (!joined)
    failure = joined.error().text;
  else if (!*joined)
    failure = platform::os_error_text(joined->error());
  if (failure) {
    log::error(kCommandsTarget, "Context-menu command failed ({}): {}", "scan_failed", *failure);
    co_return inv.reject("scan_failed");
  }
  contract::ContextMenuSnapshot snapshot = std::move(**joined);
  snapshot.can_write_machine_commands =
      app.platform.impersonation && can_write_machine_commands(*app.platform.impersonation);
  json::Writer w;
  contract::write_context_menu_snapshot(w, snapshot);
  inv.responder.resolve_rendered(std::move(w).take());
}

asio::awaitable<void> apply_task(const ContextMenuContext& c, shell::Invocation inv) {
  auto action = shell::arg<ipc::ContextMenuAction>(inv, "action");
  if (!action) co_return inv.reject(action.error());
  auto& app = *c.app;
  ContextMenuServiceLink link{.connected = [] { return service_connected_flag().load(); }};
  if (!is_local_context_menu_action(*action)) {
    if (!c.service_requests) co_return inv.reject(shell::missing_state_text(inv, "messageSender"));
    if (!c.pending_action_results) co_return inv.reject(shell::missing_state_text(inv, "pendingActionResults"));
    link.sender = c.service_requests->sender;
    link.pending = c.pending_action_results;
    if (const auto& d = c.durations) {
      link.wait = d->service_wait;
      link.clock = d->clock;
    }
  }
  auto done = co_await apply_context_menu_action(*app.platform.registry, std::move(*action), std::move(link));
  if (!done) co_return inv.reject(done.error());
  inv.resolve_null();
}

}  // namespace

bool can_write_machine_commands(platform::Impersonation& tokens) {
  auto admin = query_process_is_administrator(tokens);
  if (admin) return *admin;
  log::warn(kCommandsTarget, "Could not check context-menu administrator membership: {}",
            platform::os_error_text(admin.error()));
  return false;
}

namespace {

template <asio::awaitable<void> (*Task)(const ContextMenuContext&, shell::Invocation)>
void spawn_task(shell::Invocation inv, const ContextMenuContext& c) {
  auto& runtime = *c.app->runtime;
  (void)runtime.spawn(Task(c, std::move(inv)));
}

struct ContextMenuCommand {
  std::string_view name;
  void (*start)(shell::Invocation, const ContextMenuContext&);
};

constexpr std::array<ContextMenuCommand, 2> kCommands = {{
    {"get_context_menu_entries", spawn_task<list_task>},
    {"apply_context_menu_action", spawn_task<apply_task>},
}};

// The name of the group's state: the refusal of an invocation without a shell names it.
constexpr std::string_view kContextField = "contextMenu";

}  // namespace

std::span<const std::string_view> context_menu_command_names() { return names_of<kCommands>(); }

bool context_menu_command_router(shell::Invocation inv) {
  // The group's one look-up: the tasks work on the context handed to them; without it, or without
  // the program's services in it, the area is not there.
  return dispatch_group(
      kCommands, kContextField, std::move(inv),
      [](const ContextMenuCommand&,
         const shell::Invocation& i) -> std::expected<std::shared_ptr<ContextMenuContext>, std::string_view> {
        auto context = i.shell->try_state<ContextMenuContext>();
        if (!context || !context->app) return std::unexpected(kNotAvailable);
        return context;
      });
}

}  // namespace vexa::app::context_menu

namespace vexa::app {

CommandTable context_menu_command_table() {
  return {context_menu::context_menu_command_names(), context_menu::context_menu_command_router};
}

}  // namespace vexa::app
