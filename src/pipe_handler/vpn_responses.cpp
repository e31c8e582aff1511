#include "src/pipe_handler/vpn_responses.h"

#include <chrono>

#include "libs/runtime/log.h"
#include "src/events/emit.h"
#include "src/options/split_tunnel_edits.h"
#include "src/options/split_tunnel_options.h"
#include "src/pipe_handler/pipe_client.h"
#include "src/pipe_handler/pipe_handler_objects.h"
#include "src/state/service_requests.h"
#include "src/state/shared_state.h"
#include "src/vpn/public_ip.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"
#include "src/vpn/vpn_state_record.h"

namespace vexa::app::pipe_handler {
namespace {

namespace r = ipc::vpn_response;
using vpn::VpnState;

constexpr bool kRefreshIp = true;
constexpr bool kKeepIp = false;

// Queues `Hello` from a task of its own, so that a full queue never holds this handler.
void ask_for_state(const PipeHandlerObjects& o) {
  if (o.service_requests == nullptr || o.runtime == nullptr) return;
  request_applied_vpn_state(o.runtime->executor(), o.service_requests->sender);
}

template <class Read>
auto read_state(const PipeHandlerObjects& o, Read&& read) {
  std::lock_guard lock(o.vpn_state->mu);
  return read(o.vpn_state->state);
}

// The cleanup mutation of `CleanupRequired` (`applied` none) and `SwitchCleanupRequired`.
void mark_cleanup_required(VpnState& s, std::optional<bool> applied) {
  const bool failed_switch_again = s.cleanup_required && s.network_event == "switch_failed";
  const bool switch_failed = applied.has_value() || s.switching || failed_switch_again;
  vpn::mark_vpn_disconnected(s);
  s.cleanup_required = true;
  s.applied_local_network_access = applied;
  if (switch_failed) s.network_event = "switch_failed";
}

// The summary of what the service applied from `config`; cleared while the tunnel is down.
void apply_split_tunnel_summary(VpnState& s, const ipc::SplitTunnelConfig& config) {
  if (!s.active) {
    s.split_tunnel_active = false;
    s.split_tunnel_mode.reset();
    s.split_tunnel_app_count = 0;
    s.split_tunnel_route_count = 0;
    s.split_tunnel_single_app_path.reset();
    return;
  }
  s.split_tunnel_active = config.enabled;
  s.split_tunnel_mode = config.mode;
  std::uint64_t active_apps = 0;
  const ipc::SplitTunnelAppEntry* single = nullptr;
  for (const auto& app : config.apps)
    if (app.active) {
      ++active_apps;
      single = &app;
    }
  s.split_tunnel_app_count = active_apps;
  if (config.enabled && active_apps == 1)
    s.split_tunnel_single_app_path = single->full_path;
  else
    s.split_tunnel_single_app_path.reset();
  std::uint64_t routes = 0;
  for (const auto& route : config.routes)
    if (route.active && !route.system) ++routes;
  s.split_tunnel_route_count = routes;
}

void split_tunnel_update_success(const PipeHandlerObjects& o, std::uint64_t request_id) {
  shell::Shell& shell = o.shell;
  (void)emit_to_all_webviews(shell, "split_tunnel_updated", json::Value{{"request_id", request_id}});
  // The answer is taken and its choices stored under the option-write lock: a change the user makes
  // meanwhile is either seen as made since (nothing is stored) or stored after these choices.
  // The edits wait in the option database's registry; without the database none was sent.
  const auto& db = o.options;
  std::unique_lock<std::mutex> writes;
  std::optional<SplitTunnelEditRegistry::Answered> answered;
  if (db) {
    writes = db->split_tunnel_edits->lock_option_writes();
    answered = db->split_tunnel_edits->take_answered(request_id);
  }
  if (!answered) {
    if (writes) writes.unlock();
    log::warn(kPipeTarget, "[VPN] split tunnel request {} applied with no pending edit", request_id);
    vpn::update_vpn_state_and_emit(
        *o.vpn, [](VpnState& s) { s.split_tunnel_fallback.reset(); }, kKeepIp);
    ask_for_state(o);
    return;
  }
  read_state(o, [](VpnState& s) {
    s.split_tunnel_fallback.reset();
    return 0;
  });
  log::info(kPipeTarget, "[VPN] split tunnel request {} applied (newer edit pending: {})", request_id,
            answered->newer_pending);
  // An answer overtaken by a later edit, or by a change of the options themselves since it was
  // sent, stores nothing: the later state is the user's.
  if (!answered->newer_pending && !answered->options_changed_since) {
    if (answered->edit.preferences)
      store_split_tunnel_preferences(shell, *db, *answered->edit.preferences);
    else
      store_split_tunnel_options(shell, *db, answered->edit.config);
  } else if (answered->options_changed_since && !answered->newer_pending) {
    log::info(kPipeTarget, "[VPN] split tunnel request {} overtaken by an option change; nothing stored", request_id);
  }
  writes.unlock();
  const auto config = answered->edit.config;
  vpn::update_vpn_state_and_emit(
      *o.vpn, [&config](VpnState& s) { apply_split_tunnel_summary(s, config); }, kKeepIp);
}

json::Value text_map_json(const std::optional<std::unordered_map<std::string, std::string>>& values) {
  if (!values) return nullptr;
  std::map<std::string, std::string> sorted(values->begin(), values->end());
  json::Value out = json::Value::object();
  for (const auto& [k, v] : sorted) out[k] = v;
  return out;
}

std::optional<std::string_view> split_tunnel_update_error(const PipeHandlerObjects& o,
                                                          const r::SplitTunnelUpdateError& e,
                                                          const runtime::TimeSource& clock) {
  shell::Shell& shell = o.shell;
  const auto& ctx = e.context;
  log::error(kPipeTarget, "[VPN] SplitTunnelUpdateError: request={} operation={} message_id={} technical_details={}",
             e.request_id ? "Some(" + std::to_string(*e.request_id) + ")" : std::string("None"), ctx.operation,
             ctx.message_id, ctx.technical_details);
  const bool cleanup = ctx.operation == "cleanup";
  if (e.request_id || cleanup) {
    json::Value payload = {{"request_id", e.request_id ? json::Value(*e.request_id) : json::Value(nullptr)},
                           {"operation", ctx.operation},
                           {"message_id", ctx.message_id},
                           {"technical_details", ctx.technical_details},
                           {"interpolation_values", text_map_json(ctx.interpolation_values)}};
    (void)emit_to_all_webviews(shell, "split_tunnel_error", payload);
    if (o.options && e.request_id) o.options->split_tunnel_edits->forget(*e.request_id);
    if (cleanup) {
      vpn::update_vpn_state_and_emit(
          *o.vpn,
          [](VpnState& s) {
            vpn::mark_vpn_disconnected(s);
            s.cleanup_required = true;
          },
          kKeepIp);
      return "cleanup_required";
    }
    ask_for_state(o);
    return std::nullopt;
  }
  // The service's split tunnel failed on its own and it fell back.
  const auto since_epoch = clock.wall_now().time_since_epoch();
  const auto ms =
      since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  vpn::SplitTunnelFallback fallback{ctx, static_cast<std::uint64_t>(ms)};
  vpn::update_vpn_state_and_emit(
      *o.vpn,
      [&fallback](VpnState& s) {
        s.split_tunnel_active = false;
        s.split_tunnel_mode.reset();
        s.split_tunnel_app_count = 0;
        s.split_tunnel_route_count = 0;
        s.split_tunnel_single_app_path.reset();
        s.split_tunnel_fallback = fallback;
      },
      kKeepIp);
  return std::nullopt;
}

// The mutation of `HelloStateSync`; returns whether it re-synchronised the record.
bool apply_hello(VpnState& s, const ipc::VpnHelloState& hello) {
  const bool resync = std::exchange(s.resync_pending, false);
  if (resync) {
    s.active = hello.active;
    s.changing = false;
    s.switching = false;
    s.is_reconnecting = false;
    s.cleanup_required = false;
    s.network_event.reset();
  }
  if (s.active && hello.active) {
    s.applied_local_network_access = hello.applied_local_network_access;
    s.split_tunnel_active = hello.split_tunnel_active;
    s.split_tunnel_mode = hello.split_tunnel_mode;
    s.split_tunnel_app_count = hello.split_tunnel_app_count;
    s.split_tunnel_single_app_path = hello.split_tunnel_single_app_path;
    s.split_tunnel_route_count = hello.split_tunnel_route_count;
    if (hello.split_tunnel_active) s.split_tunnel_fallback.reset();
  } else {
    vpn::clear_split_tunnel_summary(s);
    if (resync) s.split_tunnel_fallback.reset();
  }
  return resync;
}

std::expected<void, std::string> emit_interface_data(shell::Shell& shell, const ipc::Host& host) {
  // Rendered once, only when sent; the VPN page of `main` shows the traffic too.
  std::optional<std::string> rendered;
  auto render = [&] {
    if (!rendered) rendered = contract::interface_data_json(host);
    return *rendered;
  };
  for (std::string_view label : {"vpn_tray", "main"})
    if (auto sent = emit_rendered_to_window(shell, label, "interface_data", render); !sent)
      return std::unexpected(emit_error_text(sent).value_or("failed to emit"));
  return {};
}

}  // namespace

std::expected<std::optional<std::string_view>, std::string> vpn_response_handler(const PipeHandlerObjects& o,
                                                                                 const ipc::VpnResponse& response,
                                                                                 const runtime::TimeSource& clock) {
  shell::Shell& shell = o.shell;
  using Result = std::expected<std::optional<std::string_view>, std::string>;
  auto update = [&](bool refresh_ip, const vpn::VpnChange& change) {
    vpn::update_vpn_state_and_emit(*o.vpn, change, refresh_ip);
  };
  return std::visit(
      [&](const auto& v) -> Result {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, r::CreateSuccess>) {
          log::info(kPipeTarget, "VpnResponse::CreateSuccess received");
          return "create_success";
        } else if constexpr (std::is_same_v<T, r::CreateDuplicate>) {
          log::warn(kPipeTarget, "VpnResponse::CreateDuplicate occurred");
          return "create_duplicate";
        } else if constexpr (std::is_same_v<T, r::SwitchSuccess>) {
          log::info(kPipeTarget, "VpnResponse::SwitchSuccess - switched in place");
          update(kRefreshIp, vpn::mark_vpn_connected);
          ask_for_state(o);
          return "switch_success";
        } else if constexpr (std::is_same_v<T, r::SwitchWithoutInterface>) {
          log::warn(kPipeTarget, "VpnResponse::SwitchWithoutInterface received");
          update(kRefreshIp, [](VpnState& s) {
            s.changing = false;
            s.switching = false;
          });
          return "switch_without_interface";
        } else if constexpr (std::is_same_v<T, r::HelloStateSync>) {
          const auto& hello = v.state;
          log::info(kPipeTarget, "VpnResponse::HelloStateSync received: active={} split_tunnel_active={}", hello.active,
                    hello.split_tunnel_active);
          bool resync = false;
          update(kRefreshIp, [&](VpnState& s) { resync = apply_hello(s, hello); });
          if (resync && hello.active) return "handshake_established";
          // A resync reporting the tunnel down tells the front-end nothing; the overlay's VPN
          // indicator follows it (the caller pushes it after every message).
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, r::HandshakeEstablished>) {
          log::info(kPipeTarget, "VpnResponse::HandshakeEstablished - connection active");
          update(kRefreshIp, vpn::mark_vpn_connected);
          ask_for_state(o);
          return "handshake_established";
        } else if constexpr (std::is_same_v<T, r::HandshakeTimeout> || std::is_same_v<T, r::HandshakeStalled>) {
          log::info(kPipeTarget, "VpnResponse::{} - resetting VPN state", T::kTypeName);
          update(kRefreshIp, vpn::mark_vpn_disconnected);
          log::warn(kPipeTarget, "VpnResponse::{} occurred", T::kTypeName);
          return std::is_same_v<T, r::HandshakeTimeout> ? "handshake_timeout" : "handshake_stalled";
        } else if constexpr (std::is_same_v<T, r::RemoveSuccess> || std::is_same_v<T, r::RemoveNotFound>) {
          const bool reconnecting = read_state(o, [](const VpnState& s) { return s.is_reconnecting; });
          log::info(kPipeTarget, "VpnResponse::{} received: reconnecting={}", T::kTypeName, reconnecting);
          update(kRefreshIp, [reconnecting](VpnState& s) {
            vpn::mark_vpn_disconnected(s);
            s.changing = reconnecting;
            s.cleanup_required = false;
          });
          return std::is_same_v<T, r::RemoveSuccess> ? "remove_success" : "remove_not_found";
        } else if constexpr (std::is_same_v<T, r::InterfaceData>) {
          auto sent = emit_interface_data(shell, v.host);
          if (!sent) return std::unexpected(sent.error());
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, r::InterfaceDataNotFound>) {
          log::warn(kPipeTarget, "VpnResponse::InterfaceDataNotFound occurred");
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, r::SplitTunnelUpdateSuccess>) {
          split_tunnel_update_success(o, v.request_id);
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, r::SplitTunnelUpdateError>) {
          return split_tunnel_update_error(o, v, clock);
        } else if constexpr (std::is_same_v<T, r::SuspendedTeardown>) {
          log::info(kPipeTarget, "VpnResponse::SuspendedTeardown - VPN torn down due to system suspend");
          update(kKeepIp, [](VpnState& s) {
            s.active = false;
            s.changing = true;
            s.switching = false;
            vpn::clear_split_tunnel_summary(s);
            s.network_event = "suspended_teardown";
          });
          return "suspended_teardown";
        } else if constexpr (std::is_same_v<T, r::NetworkChanged>) {
          log::info(kPipeTarget, "VpnResponse::NetworkChanged - VPN rebuilt after network change");
          update(kRefreshIp, [](VpnState& s) {
            vpn::mark_vpn_connected(s);
            s.network_event = "network_changed";
          });
          ask_for_state(o);
          return "network_changed";
        } else if constexpr (std::is_same_v<T, r::Error>) {
          log::error(kPipeTarget, "VpnResponse::Error {}", v.message);
          if (read_state(o, [](const VpnState& s) { return s.switching; })) {
            // The connection fields stay; the service's answer to `Hello` decides them.
            update(kKeepIp, [](VpnState& s) {
              s.changing = false;
              s.switching = false;
            });
            read_state(o, [](VpnState& s) { return s.resync_pending = true; });
            ask_for_state(o);
          } else {
            update(kRefreshIp, vpn::mark_vpn_disconnected);
          }
          return "critical_error";
        } else if constexpr (std::is_same_v<T, r::HandshakeRecovering>) {
          log::warn(kPipeTarget, "VpnResponse::HandshakeRecovering - reconnecting after a stall");
          update(kKeepIp, [](VpnState& s) {
            s.active = false;
            s.changing = true;
            s.switching = false;
            s.is_reconnecting = false;
            vpn::clear_split_tunnel_summary(s);
            s.network_event = "handshake_recovering";
          });
          return "handshake_recovering";
        } else if constexpr (std::is_same_v<T, r::CleanupRequired>) {
          log::error(kPipeTarget, "VpnResponse::CleanupRequired {}", v.reason);
          update(kKeepIp, [](VpnState& s) { mark_cleanup_required(s, std::nullopt); });
          return "cleanup_required";
        } else if constexpr (std::is_same_v<T, r::SwitchCleanupRequired>) {
          log::error(kPipeTarget, "VpnResponse::CleanupRequired {}", v.reason);
          const bool applied = v.applied_local_network_access;
          update(kKeepIp, [applied](VpnState& s) { mark_cleanup_required(s, applied); });
          return "cleanup_required";
        } else {
          static_assert(std::is_same_v<T, r::RecoveryReadback>);
          log::warn(kPipeTarget, "Ignoring unrequested VpnResponse::RecoveryReadback");
          return std::nullopt;
        }
      },
      static_cast<const ipc::VpnResponse::variant&>(response));
}

void resync_vpn_state_on_connect(const PipeHandlerObjects& o) {
  const auto& slot = o.vpn_state;
  const auto& options = o.options;
  VpnState snapshot;
  {
    std::lock_guard lock(slot->mu);
    (void)vpn::apply_vpn_change(slot->state, [&](VpnState& s) {
      if (options) vpn::load_stored_addresses(s, options->tree);
      if (s.switching) {
        s.changing = false;
        s.switching = false;
      }
      if (s.cleanup_required) {
        s.changing = false;
        s.is_reconnecting = false;
      }
      if (s.network_event == "handshake_recovering") {
        s.changing = false;
        s.network_event.reset();
      }
    });
    // Set after the change rule, which would clear it along with a settled transition.
    slot->state.resync_pending = true;
    snapshot = slot->state;
  }
  vpn::emit_vpn_state(o.shell, snapshot);
}

}  // namespace vexa::app::pipe_handler
