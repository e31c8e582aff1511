#include "src/pipe_handler/dispatch.h"

#include <algorithm>

#include "libs/runtime/log.h"
#include "src/auth/session.h"
#include "src/contract/live_boost_records.h"
#include "src/contract/system_record.h"
#include "src/events/emit.h"
#include "src/pipe_handler/pipe_client.h"
#include "src/pipe_handler/service_requests.h"
#include "src/pipe_handler/vpn_responses.h"
#include "src/state/shared_state.h"

namespace vexa::app::pipe_handler {
namespace {

std::expected<DispatchFlow, std::string> emitted(const std::expected<void, shell::ShellError>& result) {
  if (!result) return std::unexpected(emit_error_text(result).value_or("failed to emit"));
  return DispatchFlow::Continue;
}

// A message whose area is not built yet: seen, logged, and the connection goes on.
DispatchFlow recorded(std::string_view what) {
  log::debug(kPipeTarget, "pipe handler: {} received; its area is not built", what);
  return DispatchFlow::Continue;
}

// A live-boost report of the service: kept as the last one (for the state commands), passed on to
// every window, and the overlays' live-boost lines refreshed. A failed emission is logged only.
template <class Slot, class Payload>
DispatchFlow store_live_boost_report(shell::Shell& shell, const Payload& payload, std::string_view event,
                                     const json::Value& record) {
  {
    auto slot = shell.state<Slot>();
    std::lock_guard lock(slot->mu);
    slot->value = payload;
  }
  if (auto sent = emit_to_all_webviews(shell, event, record); !sent)
    log::warn(kPipeTarget, "failed to emit {}: {}", event, emit_error_text(sent).value_or("failed to emit"));
  if (!shell.state<LiveBoostRefreshSender>()->signal.send(true))
    log::warn(kPipeTarget, "failed to signal live_boost overlay refresh from {}", event);
  return DispatchFlow::Continue;
}

// The front-end asks for its recommended profiles again; a failed emission is only logged.
void announce_recommended_profiles(shell::Shell& shell) {
  if (!emit_to_all_webviews(shell, "recommended_profiles_changed", json::Value(nullptr)))
    log::warn(kPipeTarget, "pipe handler: failed to emit recommended_profiles_changed");
}

json::Value games_json(const ipc::GamesMap& games) {
  std::vector<const ipc::GamesMap::value_type*> sorted;
  for (const auto& entry : games) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  json::Value out = json::Value::object();
  for (const auto* entry : sorted) {
    json::Value game = {{"title", entry->second.title}};
    game["creation_time"] =
        entry->second.creation_time ? json::Value(*entry->second.creation_time) : json::Value(nullptr);
    out[entry->first] = std::move(game);
  }
  return out;
}

// `vpn_message` with the handler's outcome code; an error ends the session.
std::expected<DispatchFlow, std::string> handle_vpn(shell::Shell& shell, const DispatchState& state,
                                                    const ipc::VpnResponse& response) {
  const auto program_clock = runtime::steady_clock();
  const auto& clock = state.clock != nullptr ? *state.clock : *program_clock;
  auto code = vpn_response_handler(shell, response, clock);
  if (!code) return std::unexpected(code.error());
  if (!*code) return DispatchFlow::Continue;
  // The overlays' VPN indicator follows here once the overlay items exist.
  return emitted(emit_to_all_webviews(shell, "vpn_message", json::Value(std::string(**code))));
}

}  // namespace

std::expected<DispatchFlow, std::string> dispatch_server_message(shell::Shell* shell, DispatchState& state,
                                                                 ipc::ServerMessage message) {
  namespace s = ipc::server;
  shell::Shell& sh = *shell;
  return std::visit(
      [&](auto& m) -> std::expected<DispatchFlow, std::string> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, s::ConnectionClosing>) {
          return DispatchFlow::ServiceShutdown;
        } else if constexpr (std::is_same_v<T, s::KeepAlive>) {
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::SystemUpdate>) {
          auto merged = std::make_shared<const system::System>(
              system::merge_system_state(state.system_cache, std::move(m.system)));
          auto sent = emitted(
              emit_rendered_to_window(sh, "main", "system_update", [&] { return contract::system_json(*merged); }));
          if (!sent) return sent;
          bool first = false;
          {
            auto last = sh.state<LastSystemSnapshot>();
            std::lock_guard lock(last->mu);
            first = last->system == nullptr;
            last->system = std::move(merged);
          }
          if (first) {
            log::info(kPipeTarget, "pipe handler: CPU facts are ready for recommended-profile matching");
            announce_recommended_profiles(sh);
          }
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::CpuInfo>) {
          bool first = false;
          {
            auto slot = sh.state<CpuInfoSlot>();
            std::lock_guard lock(slot->mu);
            first = !slot->cpu.has_value();
            slot->cpu = std::move(m.info);
          }
          if (first) {
            log::info(kPipeTarget, "pipe handler: first CpuInfo snapshot received; CPU topology is ready");
            announce_recommended_profiles(sh);
          }
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::Programs>) {
          std::stable_sort(m.names.begin(), m.names.end());
          json::Value list = json::Value::array();
          for (const auto& n : m.names) list.push_back(n);
          auto sent = emitted(emit_to_all_webviews(sh, "programs_update", list));
          if (!sent) return sent;
          auto programs = sh.state<ProgramList>();
          std::lock_guard lock(programs->mu);
          programs->programs = std::move(m.names);
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::FrontendEvent>) {
          return emitted(emit_to_all_webviews(sh, m.event, json::Value(m.text)));
        } else if constexpr (std::is_same_v<T, s::TaskFinished>) {
          return emitted(emit_to_all_webviews(sh, m.task + "_finished", json::Value("")));
        } else if constexpr (std::is_same_v<T, s::OptimizerFailed>) {
          const auto& ctx = m.context;
          const std::string severity = ctx.severity == ipc::OptimizerErrorSeverity::Critical ? "Critical" : "Transient";
          log::warn("VEXA::optimizer::action_lifecycle",
                    "[OptimizerFailed] operation={} severity={} message_id={} technical_details={}", ctx.operation,
                    severity, ctx.message_id, ctx.technical_details);
          json::Value payload = {{"operation", ctx.operation},
                                 {"severity", severity},
                                 {"message_id", ctx.message_id},
                                 {"technical_details", ctx.technical_details}};
          return emitted(emit_to_all_webviews(sh, "optimizer_failed", payload));
        } else if constexpr (std::is_same_v<T, s::Vpn>) {
          return handle_vpn(sh, state, m.response);
        } else if constexpr (std::is_same_v<T, s::GamesRegistry>) {
          auto games = sh.state<AvailableGamesState>();
          bool populated = false;
          {
            std::lock_guard lock(games->mu);
            const bool was_empty = games->games.empty();
            games->games = games_json(m.games);
            populated = was_empty && !games->games.empty();
          }
          if (populated) {
            log::info(kPipeTarget,
                      "pipe handler: games registry populated ({} entries); signaling GamesRegistryReady so any "
                      "pending catalog fetch can proceed",
                      m.games.size());
            if (auto ready = sh.try_state<auth::GamesRegistryReady>()) ready->sender.set(true);
          }
          return emitted(emit_to_all_webviews(sh, "available_games_changed", json::Value(nullptr)));
        } else if constexpr (std::is_same_v<T, s::GamesUpdate>) {
          return emitted(emit_to_all_webviews(sh, "games_update", games_json(m.games)));
        } else if constexpr (std::is_same_v<T, s::ServiceControlUpdate>) {
          return store_live_boost_report<ServiceControlUpdatePayload>(sh, m.state, "service_control_update",
                                                                      contract::service_control_record(m.state));
        } else if constexpr (std::is_same_v<T, s::BackgroundIsolationUpdate>) {
          return store_live_boost_report<BackgroundIsolationUpdatePayload>(
              sh, m.state, "background_isolation_update", contract::background_isolation_record(m.state));
        } else if constexpr (std::is_same_v<T, s::AdminOperationReply>) {
          complete_admin_request(m.request_id, std::move(m.result));
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::VerificationReply>) {
          complete_verification_request(m.request_id, std::move(m.result));
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::ProcessSnapshot>) {
          sh.state<ProcessSnapshotState>()->deliver(std::move(m.processes));
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::BackgroundIsolationClearResult>) {
          const auto& r = m.result;
          json::Value payload = {
              {"requestId", r.request_id},
              {"status", std::string(codec_enum(r.status).names[static_cast<std::size_t>(r.status)])},
              {"clearedFailed", r.cleared_failed}};
          (void)sh.state<IsolationClearRequests>()->complete(r);
          return emitted(emit_to_all_webviews(sh, "background_isolation_clear_result", payload));
        } else if constexpr (std::is_same_v<T, s::OptimizerRequestAck>) {
          if (state.optimizer_client_id && m.token == *state.optimizer_client_id) {
            if (m.ready) {
              state.optimizer_client_id.reset();
              state.client_id_due.reset();
            } else if (state.clock != nullptr) {
              state.client_id_due = state.clock->now() + state.client_id_retry;
            }
          }
          return DispatchFlow::Continue;
        } else {
          return recorded(T::kTypeName);
        }
      },
      static_cast<ipc::ServerMessage::variant&>(message));
}

}  // namespace vexa::app::pipe_handler
