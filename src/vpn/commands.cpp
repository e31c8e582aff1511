/*
 * Answers the front-end's VPN commands through one table of names and start functions.
 * `vpn_command_dispatcher` looks a name up there and passes names it does not find on to the
 * installed-apps group. Commands that need the service check the connection flag, queue a request
 * through `send_vpn_request` and answer once it is queued, before its outcome is known. State
 * changes go through `update_vpn_state_and_emit`, and a command that marks a change before sending
 * takes the mark back when the request cannot go out.
 */
#include "src/vpn/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "common/text/ascii_case.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/app/command_tables.h"
#include "src/app/process_flags.h"
#include "src/installed_apps/commands.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"
#include "src/vpn/connect.h"
#include "src/vpn/ping_run.h"
#include "src/vpn/pollers.h"
#include "src/vpn/public_ip.h"
#include "src/vpn/server_list.h"
#include "src/vpn/utils.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"
#include "src/vpn/vpn_state_record.h"

namespace vexa::app::vpn {
namespace {

constexpr std::string_view kCommandsTarget = "VEXA::vpn::windows::commands";
constexpr std::string_view kNotConnected = vpn_error_code_text(VpnErrorCode::ServiceNotConnected);
constexpr std::string_view kSendFailed = vpn_error_code_text(VpnErrorCode::SendFailed);
// An active split-tunnel entry for this program is refused by `update_split_tunnel`.
constexpr std::string_view kServiceExe = "vexa_service.exe";

using Body = asio::awaitable<void> (*)(shell::Invocation, const VpnContext&);

// Queues one request for the service, waiting for room; false when the queue is closed.
asio::awaitable<bool> send_vpn_request(const VpnContext& vpn, ipc::VpnRequest request) {
  // A copy of the sender lives in the coroutine's frame, so it lasts as long as the wait for room.
  auto sender = vpn.service_requests->sender;
  ipc::ClientMessage message = ipc::client::Vpn{std::move(request)};
  auto sent = co_await sender.send(std::move(message));
  co_return sent.has_value();
}

// Takes both separators: "C:\Apps/vexa_service.exe" gives "vexa_service.exe". Text without a
// separator comes back whole, and a trailing separator gives an empty result.
std::string_view last_path_component(std::string_view path) {
  const auto at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::uint64_t unix_time_us() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0; the cast to unsigned would otherwise turn the negative count
  // into a huge one.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

asio::awaitable<void> get_vpn_state(shell::Invocation inv, const VpnContext& vpn) {
  inv.responder.resolve_rendered(contract::vpn_state_json(read_vpn_state(*vpn.state)));
  co_return;
}

asio::awaitable<void> clear_network_event(shell::Invocation inv, const VpnContext& vpn) {
  log::debug(kCommandsTarget, "clear_network_event called");
  update_vpn_state_and_emit(
      vpn,
      [](VpnState& s) {
        s.network_event.reset();
        // With no active tunnel, clearing the event also ends a pending change. With an active
        // one, `changing` may belong to a disable or switch still under way and is left set.
        if (!s.active && s.changing) s.changing = false;
      },
      false);
  inv.resolve_null();
  co_return;
}

asio::awaitable<void> request_interface_details(shell::Invocation inv, const VpnContext& vpn) {
  log::debug(kCommandsTarget, "request_interface_details called");
  // An inactive VPN is not an error for the caller: the answer is null and nothing is sent. A
  // missing service connection, tested next, does reject.
  if (!read_vpn_state(*vpn.state).active) {
    log::warn(kCommandsTarget, "request interface details called when vpn not active");
    inv.resolve_null();
    co_return;
  }
  if (!service_connected_flag().load()) {
    inv.reject(kNotConnected);
    co_return;
  }
  // The awaited value is taken apart from the condition: g++ 12 mishandles a co_await inside one.
  ipc::VpnRequest request = ipc::vpn::RequestInterfaceDetails{};
  const bool sent = co_await send_vpn_request(vpn, std::move(request));
  if (!sent) {
    inv.reject(kSendFailed);
    co_return;
  }
  inv.resolve_null();
}

asio::awaitable<void> disable_vpn(shell::Invocation inv, const VpnContext& vpn) {
  // A missing argument counts as false further down; one that cannot be read rejects the command
  // before the state is touched.
  auto wanted = shell::optional_arg<bool>(inv, "isReconnecting");
  if (!wanted) {
    inv.reject(wanted.error());
    co_return;
  }
  // A required clean-up overrides the caller: `isReconnecting` true with `cleanup_required` set is
  // handled as a plain disconnect.
  const bool reconnecting = wanted->value_or(false) && !read_vpn_state(*vpn.state).cleanup_required;
  log::info(kCommandsTarget, "disable_vpn called: is_reconnecting={}", reconnecting);
  // Marked before the request goes out, so the change is visible during the wait for the queue.
  // After a successful send `changing` stays set, as the removal has merely been asked for.
  update_vpn_state_and_emit(
      vpn,
      [reconnecting](VpnState& s) {
        s.changing = true;
        s.switching = false;
        s.is_reconnecting = reconnecting;
      },
      false);
  log::debug(kCommandsTarget, "disable_vpn sending remove interface request");
  // Each refusal from here on has to call this first, or the state would go on reporting a change
  // that no request stands behind.
  auto roll_back = [&vpn] {
    update_vpn_state_and_emit(
        vpn,
        [](VpnState& s) {
          s.changing = false;
          s.is_reconnecting = false;
        },
        false);
  };
  if (!service_connected_flag().load()) {
    roll_back();
    inv.reject(kNotConnected);
    co_return;
  }
  ipc::VpnRequest request = ipc::vpn::RemoveInterface{};
  const bool sent = co_await send_vpn_request(vpn, std::move(request));
  if (!sent) {
    roll_back();
    inv.reject(kSendFailed);
    co_return;
  }
  log::info(kCommandsTarget, "disable_vpn removal request sent successfully");
  inv.resolve_null();
}

asio::awaitable<void> update_split_tunnel(shell::Invocation inv, const VpnContext& vpn) {
  auto config = shell::arg<contract::SplitTunnelPreferences>(inv, "config");
  if (!config) {
    inv.reject(config.error());
    co_return;
  }
  if (!service_connected_flag().load()) {
    inv.reject(kNotConnected);
    co_return;
  }
  contract::SplitTunnelPreferences preferences = std::move(*config);
  // System routes sent by the front-end are dropped. One found in the wire form later was
  // therefore added on this side, which is why the route check below passes over it.
  std::erase_if(preferences.network_routes, [](const auto& route) { return route.system; });
  ensure_ip_providers_in_config(preferences, public_ip_provider_urls());
  // The service's own program is refused by file name, whatever its folder or letter case, so
  // "D:\x\VEXA_Service.EXE" matches too. Inactive entries, and lists whose split tunnel is
  // switched off, are not tested.
  if (preferences.settings.active)
    for (const auto& app : preferences.apps)
      if (app.active && text::equals_ignoring_ascii_case(last_path_component(app.full_path), kServiceExe)) {
        inv.reject("invalid_app_vexa_service");
        co_return;
      }
  ipc::SplitTunnelConfig wire = to_wire_split_tunnel_config(preferences);
  // Measured on the wire form, so the entries added above count towards the limits as well.
  if (auto limit = check_split_tunnel_limits(wire)) {
    log::warn(kCommandsTarget, "update_split_tunnel rejected: {}", split_tunnel_limit_text(*limit));
    inv.reject(split_tunnel_limit_code(limit->kind));
    co_return;
  }
  for (std::size_t i = 0; i < wire.routes.size(); ++i) {
    if (wire.routes[i].system) continue;
    if (auto reason = route_check_failure(wire.routes[i])) {
      log::warn(kCommandsTarget, "update_split_tunnel rejected route {}: {}", i, *reason);
      inv.reject("split_tunnel_invalid_route");
      co_return;
    }
  }
  // The edits wait in the option database's registry: the answer's choices are stored there.
  const auto edits = vpn.options->split_tunnel_edits;
  // Recorded before sending, so an answer that arrives at once finds its entry. `wire` is copied
  // because the message below still needs it, while `preferences` is given away.
  auto request_id = edits->add_next(unix_time_us(), wire, std::move(preferences));
  if (!request_id) {
    log::error(kCommandsTarget, "update_split_tunnel: {}: {}", kPoisonedLedger, request_id.error());
    inv.reject("lock_poisoned");
    co_return;
  }
  log::info(kCommandsTarget, "update_split_tunnel: sending request {}", *request_id);
  ipc::VpnRequest request = ipc::vpn::UpdateSplitTunnel{*request_id, std::move(wire)};
  const bool sent = co_await send_vpn_request(vpn, std::move(request));
  if (!sent) {
    // No answer can come for a request that was not sent, so its entry would otherwise stay
    // behind.
    edits->forget(*request_id);
    inv.reject(kSendFailed);
    co_return;
  }
  // The caller gets the request's id instead of null; at this point the change is queued, not yet
  // applied.
  inv.resolve(json::Value(*request_id));
}

// A command that answers as a task on the program's runtime.
template <Body Task>
void as_task(shell::Invocation inv, const VpnContext& context) {
  (void)context.app->runtime->spawn(Task(std::move(inv), context));
}

// A command of the group: the three poller commands run inside the dispatch call, every other
// one as a task.
struct VpnCommand {
  std::string_view name;
  // Returns nothing, since the answer goes through the invocation. Commands started with `as_task`
  // keep a mere reference to the context, so the context must outlive their tasks.
  void (*start)(shell::Invocation, const VpnContext&);
};
// The size is written out by hand. One row too many does not compile, but a size larger than the
// rows leaves an entry with an empty name and a null `start`.
constexpr std::array<VpnCommand, 13> kCommands = {{
    {"enable_vpn", as_task<enable_vpn_command>},
    {"switch_vpn", as_task<switch_vpn_command>},
    {"disable_vpn", as_task<disable_vpn>},
    {"get_vpn_state", as_task<get_vpn_state>},
    {"clear_network_event", as_task<clear_network_event>},
    {"request_interface_details", as_task<request_interface_details>},
    {"get_vpn_poller_generation", get_vpn_poller_generation_command},
    {"register_vpn_poller", register_vpn_poller_command},
    {"unregister_vpn_poller", unregister_vpn_poller_command},
    {"load_server_list", as_task<load_server_list_command>},
    {"refresh_server_pings", as_task<refresh_server_pings_command>},
    {"get_public_ip", as_task<get_public_ip_command>},
    {"update_split_tunnel", as_task<update_split_tunnel>},
}};

// The name of the group's state: the refusal of an invocation that cannot take it names it.
constexpr std::string_view kContextField = "vpn";

}  // namespace

// Codes become their fixed text and plain strings pass unchanged; what is left must be an account
// failure, so the last `get` cannot throw for a variant that holds a value.
std::string vpn_command_error_message(const VpnCommandError& error) {
  if (const auto* code = std::get_if<VpnCommandError::Code>(&error.value))
    return std::string(vpn_error_code_text(*code));
  if (const auto* text = std::get_if<std::string>(&error.value)) return *text;
  return std::get<VpnCommandError::Account>(error.value).debug_text;
}

std::span<const std::string_view> vpn_command_names() {
  // Built on the first call and kept for the life of the program, so the returned span stays
  // valid.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all(names_of<kCommands>().begin(), names_of<kCommands>().end());
    for (auto name : installed_apps::installed_apps_command_names()) all.push_back(name);
    return all;
  }();
  return names;
}

bool vpn_command_dispatcher(shell::Invocation inv) {
  // The name is looked up before `inv` is moved. For a name outside this table the installed-apps
  // dispatcher's result decides whether the command is known at all.
  if (find_command(kCommands, inv.command) == nullptr)
    return installed_apps::dispatch_installed_apps_command(std::move(inv));
  return dispatch_group(kCommands, kContextField, std::move(inv), [](const VpnCommand&, const shell::Invocation& i) {
    return shell::state_arg<VpnContext>(i, kContextField);
  });
}

}  // namespace vexa::app::vpn

namespace vexa::app {

CommandTable vpn_command_table() { return {vpn::vpn_command_names(), vpn::vpn_command_dispatcher}; }

}  // namespace vexa::app
