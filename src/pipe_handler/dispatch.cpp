#include "src/pipe_handler/dispatch.h"

#include <algorithm>

#include "common/recording/recording_id.h"
#include "libs/json/patch.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "src/auth/session.h"
#include "src/contract/live_boost_records.h"
#include "src/events/emit.h"
#include "src/frame_monitor/foreground.h"
#include "src/frame_monitor/recording_update.h"
#include "src/frame_monitor/recordings.h"
#include "src/frame_monitor/saved_recordings.h"
#include "src/installed_apps/catalog.h"
#include "src/optimizer/action_lifecycle.h"
#include "src/optimizer/report.h"
#include "src/options/option_store.h"
#include "src/overlay/graph_overlay.h"
#include "src/overlay/overlay_context.h"
#include "src/overlay/overlay_runtime.h"
#include "src/pipe_handler/pipe_client.h"
#include "src/pipe_handler/pipe_handler_objects.h"
#include "src/pipe_handler/system_change.h"
#include "src/pipe_handler/vpn_responses.h"
#include "src/state/service_requests.h"
#include "src/state/shared_state.h"

namespace vexa::app::pipe_handler {
namespace {

std::expected<DispatchFlow, std::string> emitted(const std::expected<void, shell::ShellError>& result) {
  if (!result) return std::unexpected(emit_error_text(result).value_or("failed to emit"));
  return DispatchFlow::Continue;
}

// A message with no handler here: seen, logged, and the connection goes on.
DispatchFlow recorded(std::string_view what) {
  log::debug(kPipeTarget, "pipe handler: {} received; nothing here handles it", what);
  return DispatchFlow::Continue;
}

// A live-boost report of the service: kept as the last one (for the state commands), passed on to
// every window, and the overlays' live-boost lines refreshed. A failed emission is logged only; a
// report left poisoned by a failed holder keeps what it holds, and the event still goes out.
template <class Slot, class Payload>
DispatchFlow store_live_boost_report(const PipeHandlerObjects& o, Slot& slot, const Payload& payload,
                                     std::string_view name, std::string_view event, const json::Value& record) {
  {
    auto report = slot.report.lock();
    if (report.poisoned())
      log::warn(kPipeTarget, "{} state mutex poisoned; skipping update", name);
    else
      *report = payload;
  }
  if (auto sent = emit_to_all_webviews(o.shell, event, record); !sent)
    log::warn(kPipeTarget, "failed to emit {}: {}", event, emit_error_text(sent).value_or("failed to emit"));
  if (!o.live_boost_refresh->signal.send(true))
    log::warn(kPipeTarget, "failed to signal live_boost overlay refresh from {}", event);
  return DispatchFlow::Continue;
}

// The front-end asks for its recommended profiles again; a failed emission is only logged.
void announce_recommended_profiles(shell::Shell& shell) {
  if (!emit_to_all_webviews(shell, "recommended_profiles_changed", json::Value(nullptr)))
    log::warn(kPipeTarget, "pipe handler: failed to emit recommended_profiles_changed");
}

// The catalogue's view of the registry: a registry with entries is the snapshot in force, an
// empty one leaves the default; a change of authority or key set asks for one throttled rescan.
void take_games_registry(const PipeHandlerObjects& o, const ipc::GamesMap& games) {
  const auto& catalog = o.catalog;
  if (!catalog) return;
  std::optional<installed_apps::GamesRegistrySnapshot> snapshot;
  if (!games.empty()) {
    std::vector<std::string> names;
    names.reserve(games.size());
    for (const auto& entry : games) names.push_back(entry.first);
    snapshot = installed_apps::GamesRegistrySnapshot::from_process_names(names);
  }
  if (!catalog->replace_games_registry(std::move(snapshot))) return;
  if (o.options) catalog->request_catalog_change(o.options->database);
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

const store::Tree* option_tree(const PipeHandlerObjects& o) { return o.options ? &o.options->tree : nullptr; }

// After the map changed by a service message: the payload to the main window. A failed emission
// is logged only (the map is already up to date).
void announce_recordings_to_main(const PipeHandlerObjects& o) {
  if (const auto& overlay_ctx = o.overlay)
    push_overlay_indicator_values(*overlay_ctx, overlay::OverlayDataSource::RecordingIndicator);
  const frame_monitor::RecordingSnapshotMap copy = o.recordings->copy();
  const auto& games = o.available_games;
  std::string payload;
  {
    std::lock_guard lock(games->mu);
    payload = frame_monitor::serialize_recording_update(copy, games->games, option_tree(o));
  }
  auto sent = emit_rendered_to_window(o.shell, "main", frame_monitor::kRecordingUpdateEvent,
                                      [&payload] { return std::move(payload); });
  if (!sent)
    log::warn(kPipeTarget, "failed to emit {}: {}", frame_monitor::kRecordingUpdateEvent,
              emit_error_text(sent).value_or("failed to emit"));
}

DispatchFlow take_recordings(const PipeHandlerObjects& o, ipc::RecordingMap recordings) {
  const auto& foreground = o.foreground;
  std::vector<std::pair<std::string, frame_monitor::RecordingSnapshot>> snapshots;
  snapshots.reserve(recordings.size());
  for (auto& [id, record] : recordings) {
    foreground->settle_reported_recording(id, record);
    const std::uint64_t length = record.cpu_start.size();
    snapshots.emplace_back(id, frame_monitor::build_recording_snapshot(std::move(record), length));
  }
  {
    std::unique_lock lock(o.recordings->mu);
    for (auto& [id, snapshot] : snapshots) o.recordings->by_id.insert_or_assign(std::move(id), std::move(snapshot));
  }
  announce_recordings_to_main(o);
  return DispatchFlow::Continue;
}

DispatchFlow take_recording_progress(const PipeHandlerObjects& o, const DispatchState& state,
                                     const ipc::server::RecordingProgress& progress) {
  o.foreground->note_recording_activity(progress.id, progress.stopped.has_value(), state.recordings_folder);
  auto [id, snapshot] = frame_monitor::recording_snapshot_from_progress(progress);
  {
    std::unique_lock lock(o.recordings->mu);
    o.recordings->by_id.insert_or_assign(std::move(id), std::move(snapshot));
  }
  announce_recordings_to_main(o);
  return DispatchFlow::Continue;
}

DispatchFlow take_recording_deleted(const PipeHandlerObjects& o, const std::string& id) {
  o.foreground->forget_recording(id);
  o.foreground->unsubscribe_recording(id);
  const auto& map = o.recordings;
  {
    std::unique_lock lock(map->mu);
    map->by_id.erase(id);
  }
  const frame_monitor::RecordingSnapshotMap copy = map->copy();
  {
    const auto& games = o.available_games;
    std::lock_guard lock(games->mu);
    if (auto sent = frame_monitor::emit_recording_update(o.shell, copy, games->games, option_tree(o)); !sent)
      log::warn(kPipeTarget, "failed to emit {}: {}", frame_monitor::kRecordingUpdateEvent, sent.error());
  }
  if (const auto& saved = o.saved_recordings) {
    std::unique_lock lock(saved->mu);
    std::erase(saved->ids, id);
  }
  return DispatchFlow::Continue;
}

// `vpn_message` with the handler's outcome code; an error ends the session.
std::expected<DispatchFlow, std::string> handle_vpn(const PipeHandlerObjects& o, const DispatchState& state,
                                                    const ipc::VpnResponse& response) {
  const auto program_clock = runtime::steady_clock();
  const auto& clock = state.clock != nullptr ? *state.clock : *program_clock;
  auto code = vpn_response_handler(o, response, clock);
  if (!code) return std::unexpected(code.error());
  // The state may have changed also where the front-end is told nothing (a resync reporting the
  // tunnel down): the overlay's VPN indicator follows every handled message.
  if (const auto& overlay_ctx = o.overlay)
    push_overlay_indicator_values(*overlay_ctx, overlay::OverlayDataSource::VpnIndicator);
  if (!*code) return DispatchFlow::Continue;
  return emitted(emit_to_all_webviews(o.shell, "vpn_message", json::Value(std::string(**code))));
}

// The main window is told the record once whole (`system_update`, with the number of the last
// change), then only what changed (`system_change`: the change's number and its JSON Patch
// operations against the record as told before; a history that moved on by k samples is k removes
// at its front and k adds at its end, json::diff); a record equal to the one told is not sent. The
// record, its JSON form and the number change together under the lock, and each is posted to the
// window before the lock is released: a page reading the record (`get_system_state`) gets the
// number its next change follows. A change of readings no page shows alone is no change
// (hold_unshown_readings). The change is found on the records (system_change): the record told
// last on this connection is kept, and only the values of what changed are built and rendered;
// the JSON form told is brought along by the same operations. A connection that has not told a
// record yet compares the new one's JSON form with the form told. Answers whether the record has
// the CPU facts for the first time.
std::expected<bool, std::string> tell_main_window_of_system(const PipeHandlerObjects& o, DispatchState& state,
                                                            const std::shared_ptr<const system::System>& merged) {
  system::System now = *merged;
  const auto& last = o.last_system;
  std::lock_guard lock(last->mu);
  const bool before = last->system != nullptr && last->system->cpu.name.has_value();
  last->system = merged;
  const bool first = !before && merged->cpu.name.has_value();
  std::expected<DispatchFlow, std::string> sent = DispatchFlow::Continue;
  if (!last->shown) {
    last->shown = system_value(now);
    json::Value whole = *last->shown;
    whole["changeSeq"] = last->change;
    sent = emitted(emit_rendered_to_window(o.shell, "main", "system_update", [&] { return json::render(whole); }));
  } else {
    json::Value ops;
    if (state.told_system && state.told_change == last->change) {
      hold_unshown_readings(*state.told_system, now);
      ops = system_change(*state.told_system, now);
    } else {
      hold_unshown_readings(*last->shown, now);
      ops = json::diff(*last->shown, system_value(now));
    }
    if (!ops.empty()) {
      last->shown->patch_inplace(ops);
      ++last->change;
      json::Value change = json::Value::object();
      change["seq"] = last->change;
      change["ops"] = std::move(ops);
      sent =
          emitted(emit_rendered_to_window(o.shell, "main", kSystemChangeEvent, [&] { return json::render(change); }));
    }
  }
  state.told_system = std::move(now);
  state.told_change = last->change;
  if (!sent) return std::unexpected(sent.error());
  return first;
}

}  // namespace

std::expected<DispatchFlow, std::string> dispatch_server_message(const PipeHandlerObjects& o, DispatchState& state,
                                                                 ipc::ServerMessage message) {
  namespace s = ipc::server;
  shell::Shell& sh = o.shell;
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
          auto told = tell_main_window_of_system(o, state, merged);
          if (!told) return std::unexpected(told.error());
          const bool first = *told;
          if (const auto& overlay_ctx = o.overlay) {
            push_statistics_overlay_values(*overlay_ctx);
            if (o.graph_overlay) o.graph_overlay->record_system_metrics(graph_overlay_host(*overlay_ctx), *merged);
          }
          if (first) {
            log::info(kPipeTarget, "pipe handler: CPU facts are ready for recommended-profile matching");
            announce_recommended_profiles(sh);
          }
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::CpuInfo>) {
          bool first = false;
          {
            const auto& slot = o.cpu_info;
            std::lock_guard lock(slot->mu);
            first = !slot->cpu.has_value();
            slot->cpu = std::move(m.info);
          }
          if (const auto& overlay_ctx = o.overlay) signal_live_boost_refresh(*overlay_ctx);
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
          const auto& programs = o.programs;
          std::lock_guard lock(programs->mu);
          programs->programs = std::move(m.names);
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::FrontendEvent>) {
          return emitted(emit_to_all_webviews(sh, m.event, json::Value(m.text)));
        } else if constexpr (std::is_same_v<T, s::TaskFinished>) {
          return emitted(emit_to_all_webviews(sh, m.task + "_finished", json::Value("")));
        } else if constexpr (std::is_same_v<T, s::OptimizerFailed>) {
          const auto& ctx = m.context;
          const std::string severity(contract::name_of(ctx.severity));
          optimizer::log_optimizer_failure(ctx);
          json::Value payload = {{"operation", ctx.operation},
                                 {"severity", severity},
                                 {"message_id", ctx.message_id},
                                 {"technical_details", ctx.technical_details}};
          return emitted(emit_to_all_webviews(sh, "optimizer_failed", payload));
        } else if constexpr (std::is_same_v<T, s::Vpn>) {
          return handle_vpn(o, state, m.response);
        } else if constexpr (std::is_same_v<T, s::GamesRegistry>) {
          const auto& games = o.available_games;
          bool populated = false;
          {
            std::lock_guard lock(games->mu);
            const bool was_empty = games->games.empty();
            games->games = games_json(m.games);
            populated = was_empty && !games->games.empty();
          }
          take_games_registry(o, m.games);
          if (const auto& overlay_ctx = o.overlay) queue_game_item_association_reset(*overlay_ctx);
          if (populated) {
            log::info(kPipeTarget,
                      "pipe handler: games registry populated ({} entries); signaling GamesRegistryReady so any "
                      "pending catalog fetch can proceed",
                      m.games.size());
            if (o.games_registry_ready) o.games_registry_ready->sender.set(true);
          }
          return emitted(emit_to_all_webviews(sh, "available_games_changed", json::Value(nullptr)));
        } else if constexpr (std::is_same_v<T, s::GamesUpdate>) {
          json::Value games = games_json(m.games);
          {
            const auto& active = o.active_games;
            std::lock_guard lock(active->mu);
            active->games = games;
          }
          if (const auto& overlay_ctx = o.overlay) {
            bind_game_items_to_current_game(*overlay_ctx);
            std::vector<std::string> running;
            for (const auto& [key, entry] : games.items()) running.push_back(key);
            if (o.graph_overlay) o.graph_overlay->sync_graph_overlay_games(graph_overlay_host(*overlay_ctx), running);
          }
          return emitted(emit_to_all_webviews(sh, "games_update", games));
        } else if constexpr (std::is_same_v<T, s::Recordings>) {
          return take_recordings(o, std::move(m.recordings));
        } else if constexpr (std::is_same_v<T, s::RecordingProgress>) {
          return take_recording_progress(o, state, m);
        } else if constexpr (std::is_same_v<T, s::RecordingDeleted>) {
          return take_recording_deleted(o, m.id);
        } else if constexpr (std::is_same_v<T, s::RecordingFileFailed>) {
          o.foreground->forget_recording(m.id);
          log::warn(kPipeTarget, "service could not complete the recording file operation for {}", m.id);
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::ServiceControlUpdate>) {
          return store_live_boost_report(o, *o.service_control, m.state, "service_control", "service_control_update",
                                         contract::service_control_record(m.state));
        } else if constexpr (std::is_same_v<T, s::BackgroundIsolationUpdate>) {
          return store_live_boost_report(o, *o.background_isolation, m.state, "background_isolation",
                                         "background_isolation_update", contract::background_isolation_record(m.state));
        } else if constexpr (std::is_same_v<T, s::LatencyOrFps>) {
          const bool fps = m.metrics.index() == 1;
          const auto& values = fps ? std::get<1>(m.metrics).fps : std::get<0>(m.metrics).latency_ms;
          if (const auto& overlay_ctx = o.overlay)
            push_game_values(*overlay_ctx, fps,
                             std::map<std::string, std::optional<float>>(values.begin(), values.end()));
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::AdminOperationReply>) {
          state.requests->complete_admin_request(m.request_id, std::move(m.result));
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::ContextMenuResult>) {
          const auto& pending = o.pending_action_results;
          if (!pending || !pending->complete(m.request_id, std::move(m.error_code)))
            log::debug(kPipeTarget, "context-menu result for unknown request id {}", m.request_id);
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::VerificationReply>) {
          state.requests->complete_verification_request(m.request_id, std::move(m.result));
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::ProcessSnapshot>) {
          o.process_snapshot->deliver(std::move(m.processes));
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::BackgroundIsolationClearResult>) {
          const auto& r = m.result;
          // Members in this order: requestId, status, clearedFailed.
          json::Writer w;
          w.begin_object();
          w.key("requestId").u64(r.request_id);
          w.key("status").string(codec_enum(r.status).names[static_cast<std::size_t>(r.status)]);
          w.key("clearedFailed").u64(r.cleared_failed);
          w.end_object();
          (void)o.isolation_clear_requests->complete(r);
          // A failed emission is logged; the connection goes on.
          if (auto sent = emit_rendered_to_all_webviews(sh, "background_isolation_clear_result", std::move(w).take());
              !sent)
            log::warn(kPipeTarget, "failed to emit background_isolation_clear_result: {}",
                      emit_error_text(sent).value_or(""));
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::RestrictedActionUpdate>) {
          auto applied = o.action_runs->apply_action_run_event(state.service_generation, m.run_id, m.event);
          if (!applied) return std::unexpected(applied.error());
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::VerifiedOptimizerReport>) {
          // Only the report of this connection's active run counts: a late one (an earlier run, or
          // one of another connection) must not replace the stored drift-check contract.
          if (!o.action_runs->peek_accepted_run(state.service_generation, m.run_id)) return DispatchFlow::Continue;
          const optimizer::ReportContext context{
              o.stores.get(), &o.optimizer_report_lock->mu,
              [&sh](std::string payload) {
                (void)emit_rendered_to_all_webviews(sh, optimizer::kOptimizerFailedEvent, std::move(payload));
              },
              [] { return std::chrono::system_clock::now(); }, [] { return recording::new_uuid_v4(); }};
          if (auto persisted =
                  optimizer::persist_verified_optimizer_report(context, m.user_sid, m.outcome, m.elapsed_seconds);
              !persisted) {
            log::error(kPipeTarget, "failed to persist verified optimizer report: {}", persisted.error());
            o.action_runs->drop_accepted_run(state.service_generation, m.run_id);
          }
          return DispatchFlow::Continue;
        } else if constexpr (std::is_same_v<T, s::OptimizerRequestAck>) {
          if (state.optimizer_client_id && m.token == *state.optimizer_client_id) {
            if (m.ready) {
              (void)o.action_runs->confirm_readiness_probe(state.service_generation, m.token);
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
