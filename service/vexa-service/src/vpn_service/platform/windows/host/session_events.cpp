// The VPN host's event-driven paths: the suspend teardown and the resume rebuild, requests while
// suspended, the handshake-stall watch and recovery, the network-change decision and rebuild, and
// the shared adapter rebuild behind all three.

#include <fmt/format.h>

#include "libs/platform/win_time.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "service/vexa-service/src/vpn_service/platform/windows/host/actor.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/logger.h"

namespace vexa::service::vpn_service::host {

std::string host_duration_text(std::chrono::nanoseconds d);

namespace {

namespace resp = ipc::vpn_response;

constexpr std::string_view kNetworkChangeFailure = "Handshake failed after network change — VPN not connected";

bool is_remove(const ipc::VpnRequest& r) { return std::holds_alternative<ipc::vpn::RemoveInterface>(r); }
bool is_remove_success(const ipc::VpnResponse& r) { return std::holds_alternative<resp::RemoveSuccess>(r); }

std::string hex_luid(std::uint64_t luid) { return fmt::format("0x{:X}", luid); }

// Keeps arrival order and leaves `from` empty, so no request is handled twice.
void append(std::deque<ipc::VpnRequest>& to, std::deque<ipc::VpnRequest>& from) {
  for (auto& r : from) to.push_back(std::move(r));
  from.clear();
}

}  // namespace

BringUpPolicy VpnHost::rebuild_policy() const {
  return {in_.durations.retry_delay, in_.durations.total_timeout, in_.durations.max_retries, true};
}

// Takes the split tunnel out of the saved session after its re-apply failed, then reports the
// failure. Rebuilds start from `active_config`, so leaving it there would make the next one try
// the same split tunnel again.
asio::awaitable<void> VpnHost::drop_failed_split_tunnel(std::string_view after, ipc::SplitTunnelFailureContext report) {
  log::warn(kActorLogTarget,
            "[VPN Host] Enabled split tunnel apply failed after {} — clearing saved split tunnel config", after);
  if (state_.active_config) {
    state_.active_config->split_tunnel.reset();
    store_config(*state_.active_config);
  }
  // Answers are named first: a braced temporary inside a co_await is destroyed twice by this compiler.
  ipc::VpnResponse answer = resp::SplitTunnelUpdateError{std::nullopt, std::move(report)};
  co_await send_vpn_response(std::move(answer));
}

// Suspended sessions ----------------------------------------------------------------------------

asio::awaitable<void> VpnHost::suspend_teardown() {
  // Undoes the split tunnel first and the adapter second, and confirms with SuspendedTeardown only
  // when both worked. Either failure marks the clean-up as required and sends that answer instead.
  log::info(kActorLogTarget, "[VPN Host] System suspend detected — tearing down VPN adapter");
  // Set ahead of the early returns, so the host counts as suspended even when the teardown cannot
  // finish.
  state_.suspended = true;
  if (state_.cleanup_required) co_return;
  if (auto cleaned = split_tunnel_cleanup(state_.adapter != nullptr); !cleaned) {
    log::error(kActorLogTarget, "[VPN Host] Split tunnel cleanup failed during suspend: {}", cleaned.error().message());
    mark_cleanup_required();
    co_await send_vpn_response(cleanup_required(cleaned.error().message()));
    co_return;
  }
  if (state_.adapter) {
    if (auto shut = shut_down(state_.adapter); !shut) {
      mark_cleanup_required();
      co_await send_vpn_response(cleanup_required(vpn_host_error_message(shut.error())));
      co_return;
    }
  }
  // Changes noted before the suspend no longer matter, because the resume takes a new baseline and
  // rebuilds anyway.
  state_.deferred_change_generation.reset();
  state_.pending_physical_luid.reset();
  state_.pending_network_change = false;
  co_await send_vpn_response(resp::SuspendedTeardown{});
}

// Requests already queued are handled as suspended ones before the rebuild, so a removal among
// them ends the session first and the rebuild then has no session to bring back.
asio::awaitable<void> VpnHost::resume() {
  for (;;) {
    auto waiting = in_.requests.try_recv();
    if (!waiting) break;
    co_await handle_request_while_suspended(std::move(*waiting));
  }
  co_await rebuild_adapter_after_resume();
}

// Only a removal and a recovery readback are answered while suspended. Other requests wait in
// `state_.deferred`, where a later removal fails them.
asio::awaitable<void> VpnHost::handle_request_while_suspended(ipc::VpnRequest request) {
  if (is_remove(request)) {
    // With a clean-up outstanding there may still be something to take down, so the full
    // remove_interface runs; otherwise the adapter is already gone and only the session has to be
    // forgotten.
    if (state_.cleanup_required) {
      auto answer = remove_interface();
      co_await fail_deferred_requests();
      co_await send_vpn_response(std::move(answer));
    } else {
      co_await remove_suspended_session();
    }
    co_return;
  }
  if (std::holds_alternative<ipc::vpn::RequestRecoveryReadback>(request)) {
    ipc::VpnResponse answer =
        state_.cleanup_required ? cleanup_notice_answer() : ipc::VpnResponse{resp::InterfaceDataNotFound{}};
    co_await send_vpn_response(std::move(answer));
    co_return;
  }
  state_.deferred.push_back(std::move(request));
}

asio::awaitable<void> VpnHost::remove_suspended_session() {
  log::info(kActorLogTarget, "[VPN Host] RemoveInterface received while suspended — ending the session");
  // Read before forget_session, so the answer reflects the session as it was when the removal
  // arrived.
  const bool had_session = state_.active_config.has_value();
  forget_session();
  clear_config();
  co_await finish_session_removal(had_session);
}

// Answers the deferred requests ahead of the removal itself, then reports success or, when there
// was no session, that nothing was found.
asio::awaitable<void> VpnHost::finish_session_removal(bool had_session) {
  co_await fail_deferred_requests();
  if (had_session) {
    co_await send_vpn_response(resp::RemoveSuccess{});
  } else {
    log::warn(kActorLogTarget, "[VPN Host] No suspended session to remove");
    co_await send_vpn_response(resp::RemoveNotFound{});
  }
}

// For a removal that arrived during a rebuild. rebuild_adapter has already dealt with the adapter,
// so only the session state and the answers are left; unlike remove_suspended_session this does
// not call clear_config.
asio::awaitable<void> VpnHost::end_session_after_remove() {
  const bool had_session = state_.active_config.has_value();
  forget_session();
  co_await finish_session_removal(had_session);
}

bool VpnHost::note_physical_change_during_rebuild(std::optional<std::uint64_t> current) {
  // Two empty values compare equal, so unknown before and after is no change. A known interface
  // that is now missing is one, and it queues an empty LUID; that is why the pending flag is kept
  // apart from the LUID.
  if (current == state_.baseline_physical_luid) return false;
  log::info(kActorLogTarget,
            "[VPN Host] Physical interface changed during rebuild: {} \u2192 {}; follow-up rebuild queued",
            utilities::optional_luid_text(state_.baseline_physical_luid), utilities::optional_luid_text(current));
  state_.pending_physical_luid = current;
  state_.pending_network_change = true;
  return true;
}

// The shared rebuild ----------------------------------------------------------------------------

asio::awaitable<RebuildOutcome> VpnHost::rebuild_adapter(const ipc::VpnInterfaceConfig& config) {
  // Runs a bring-up and turns its result into one of four outcomes: Rebuilt, Removed, Failed or
  // CleanupIncomplete. It installs nothing and sends nothing; the caller takes the adapter, moves
  // the deferred requests to the host and answers. `config` is used across suspensions and must
  // outlive the call.
  const auto started = in_.platform.clock->now();
  log::info(utilities::kUtilitiesLogTarget, "[VPN Host] Starting adapter rebuild");
  RebuildOutcome out;
  auto established = co_await bring_up_and_wait(config, rebuild_policy());
  out.deferred = std::move(established.deferred);

  if (established.kind == EstablishResult::Kind::BringUpEnded || established.kind == EstablishResult::Kind::Failed) {
    auto& up = established.bring_up;
    if (established.kind == EstablishResult::Kind::BringUpEnded &&
        up.kind == AdapterBringUpResult::Kind::RemoveRequested) {
      log::info(utilities::kUtilitiesLogTarget, "[VPN Host] RemoveInterface received during adapter creation");
      out.kind = RebuildOutcome::Kind::Removed;
      co_return std::move(out);
    }
    // An adapter can be left over in two ways: the bring-up failed while holding one, or the
    // configuration-loss clean-up could not take it down. Both must reach the caller as
    // CleanupIncomplete, with the adapter, so that it is not lost track of.
    const bool holding = (established.kind == EstablishResult::Kind::BringUpEnded &&
                          up.kind == AdapterBringUpResult::Kind::FailedHoldingAdapter) ||
                         (established.kind == EstablishResult::Kind::Failed && established.adapter);
    // Read without a check: an ending other than a removal has to carry its error.
    VpnHostError error = established.kind == EstablishResult::Kind::Failed ? *established.error : *up.error;
    if (holding) {
      out.kind = RebuildOutcome::Kind::CleanupIncomplete;
      out.adapter =
          established.kind == EstablishResult::Kind::Failed ? std::move(established.adapter) : std::move(up.adapter);
      out.error = std::move(error);
      co_return std::move(out);
    }
    log::error(utilities::kUtilitiesLogTarget, "[VPN Host] Failed to create adapter during rebuild: {}",
               debug::debug_string(error));
    out.kind = RebuildOutcome::Kind::Failed;
    out.error = std::move(error);
    co_return std::move(out);
  }

  if (established.kind == EstablishResult::Kind::NoHandshake) {
    // No handshake leaves the adapter up, so it is torn down here. shut_down runs only if the
    // split tunnel clean-up worked; otherwise the adapter is kept and handed back with both errors
    // joined.
    const auto terminated = VpnHostError::handshake_terminated(established.outcome);
    std::optional<VpnHostError> cleanup_error;
    if (auto cleaned = split_tunnel_cleanup(true); !cleaned) {
      cleanup_error = VpnHostError::from_split_tunnel(cleaned.error());
    } else if (auto shut = shut_down(established.adapter); !shut) {
      cleanup_error = shut.error();
    }
    clear_config();
    if (cleanup_error) {
      out.kind = RebuildOutcome::Kind::CleanupIncomplete;
      out.error = utilities::join_errors(terminated, std::move(*cleanup_error));
      out.adapter = std::move(established.adapter);
      co_return std::move(out);
    }
    // A removal counts as Removed only once the clean-up has succeeded. Timeout and shutdown both
    // become Failed.
    out.kind = established.outcome == HandshakeOutcome::RemoveRequested ? RebuildOutcome::Kind::Removed
                                                                        : RebuildOutcome::Kind::Failed;
    if (out.kind == RebuildOutcome::Kind::Failed) out.error = terminated;
    co_return std::move(out);
  }

  auto& adapter = established.adapter;
  if (config.split_tunnel) {
    auto applied = in_.split_tunnel->apply_config(*config.split_tunnel, adapter->luid(), *in_.firewall, true,
                                                  config.local_network_access, true);
    // A failed apply does not fail the rebuild, since the tunnel itself is up. For an enabled
    // split tunnel the report travels with the outcome, and the caller later drops the saved
    // setting.
    if (!applied && config.split_tunnel->enabled) {
      log::error(kActorLogTarget,
                 "[VPN Host] Split tunnel apply failed after rebuild: {}. Rollback left manager inactive — callers "
                 "should clear saved split tunnel config to prevent re-advertising stale state.",
                 applied.error().message());
      out.split_tunnel_report = split_tunnel_error_report(applied.error());
      // When the split tunnel still needs a clean-up the fallback is skipped;
      // install_rebuilt_adapter and recover_handshake_stall test the same flag and answer with
      // CleanupRequired.
      if (!in_.split_tunnel->cleanup_required()) {
        if (auto fallback = apply_kill_switch_fallback(); !fallback) {
          out.kind = RebuildOutcome::Kind::CleanupIncomplete;
          out.error = utilities::join_errors(VpnHostError::from_split_tunnel(applied.error()),
                                             VpnHostError::from_split_tunnel(fallback.error()));
          out.adapter = std::move(adapter);
          // The outcome is now an unfinished clean-up, so the split-tunnel report is withdrawn.
          out.split_tunnel_report.reset();
          co_return std::move(out);
        }
      }
    } else if (!applied) {
      log::warn(kActorLogTarget,
                "[VPN Host] Split tunnel apply failed for disabled config after rebuild: {}. Preserving config (user "
                "intentionally disabled).",
                applied.error().message());
    }
  }
  log::info(kActorLogTarget, "[VPN Host] Adapter rebuild completed successfully in {}",
            host_duration_text(in_.platform.clock->now() - started));
  // A bring-up without recorded paths counts as unchanged.
  out.endpoint_path_changed = established.paths && established.paths->changed();
  out.kind = RebuildOutcome::Kind::Rebuilt;
  out.adapter = std::move(adapter);
  co_return std::move(out);
}

// A rebuild after resume or a network change brought the tunnel back: the host takes its adapter,
// queues the follow-up rebuild for an endpoint path or physical interface that moved meanwhile and
// drops a split tunnel whose re-apply failed. False when the split tunnel's clean-up is incomplete:
// CleanupRequired is sent then and the caller answers nothing more.
asio::awaitable<bool> VpnHost::install_rebuilt_adapter(RebuildOutcome& outcome, std::string_view after) {
  if (in_.split_tunnel->cleanup_required()) {
    // Installed even now, so the host owns the adapter while the clean-up is pending.
    install_adapter(std::move(outcome.adapter));
    mark_cleanup_required();
    ipc::VpnResponse notice = resp::CleanupRequired{std::string(kCleanupNotice)};
    co_await send_vpn_response(std::move(notice));
    co_return false;
  }
  // Tagged with the current generation, so the follow-up in rebuild_adapter_after_network_change
  // recognises it as a change from this bring-up and does not dismiss it because the interface is
  // the same.
  if (outcome.endpoint_path_changed) {
    state_.deferred_change_generation = state_.handshake_gate_generation;
    state_.pending_network_change = true;
  }
  (void)note_physical_change_during_rebuild(
      utilities::get_current_interface_luid(*in_.platform.ip_helper, outcome.adapter.get()));
  // Comes after the interface query above, which still needs the adapter that is moved away here.
  install_adapter(std::move(outcome.adapter));
  state_.handshake_check_at = in_.platform.clock->now();
  if (outcome.split_tunnel_report) co_await drop_failed_split_tunnel(after, std::move(*outcome.split_tunnel_report));
  co_return true;
}

// Resume ----------------------------------------------------------------------------------------

asio::awaitable<void> VpnHost::rebuild_adapter_after_resume() {
  // Waits for the network to settle, takes a new interface baseline and rebuilds from the saved
  // config. Until the rebuild starts, a removal ends the session and other requests are deferred.
  state_.suspended = false;
  state_.pending_physical_luid.reset();
  // A noted change counts only for the generation it was made in: one from generation 4 is ignored
  // once the gate stands at 5.
  state_.pending_network_change =
      state_.deferred_change_generation && *state_.deferred_change_generation == state_.handshake_gate_generation;
  if (state_.cleanup_required) co_return;
  log::info(kActorLogTarget, "[VPN Host] System resume detected — waiting for network to settle");

  auto& clock = *in_.platform.clock;
  // One fixed deadline, so requests arriving in the meantime do not lengthen the wait.
  const auto settled = clock.now() + std::chrono::duration_cast<runtime::Clock::duration>(in_.durations.resume_settle);
  bool requests_open = !in_.requests.is_closed() || in_.requests.size() > 0;
  for (;;) {
    // The order differs from the handshake wait: 0 is the deadline, 1 shutdown, 2 a request.
    auto event = co_await runtime::select(clock.deadline(settled), in_.shutdown.on_cancelled(),
                                          runtime::when(requests_open, in_.requests.on_recv()));
    if (event.index() == 0) break;
    if (event.index() == 1) co_return;
    auto& request = std::get<2>(event);
    if (!request) {
      requests_open = false;
      continue;
    }
    if (is_remove(*request)) {
      co_await remove_suspended_session();
      co_return;
    }
    state_.deferred.push_back(std::move(*request));
  }
  // Requests may have queued up as the deadline passed. They are drained once more, so that a
  // waiting removal is honoured before an adapter is built for nothing.
  for (;;) {
    auto waiting = in_.requests.try_recv();
    if (!waiting) break;
    if (is_remove(*waiting)) {
      co_await remove_suspended_session();
      co_return;
    }
    state_.deferred.push_back(std::move(*waiting));
  }

  // Null, because there is no tunnel adapter at this point. The baseline is taken even without a
  // saved config.
  state_.baseline_physical_luid = utilities::get_current_interface_luid(*in_.platform.ip_helper, nullptr);
  log::info(kActorLogTarget, "[VPN Host] Post-resume interface LUID: {}",
            utilities::optional_luid_text(state_.baseline_physical_luid));
  if (!state_.active_config) {
    log::info(kActorLogTarget, "[VPN Host] No saved config — skipping adapter rebuild after resume");
    co_return;
  }
  log::info(kActorLogTarget, "[VPN Host] Rebuilding VPN adapter after resume");
  state_.deferred_change_generation.reset();
  // Raised before the rebuild, because bring_up_and_wait stamps its wait with this number.
  ++state_.handshake_gate_generation;

  // A copy in this frame: rebuild_adapter holds a reference while suspended, and `active_config`
  // may change under it.
  const auto config = *state_.active_config;
  auto outcome = co_await rebuild_adapter(config);
  append(state_.deferred, outcome.deferred);
  switch (outcome.kind) {
    case RebuildOutcome::Kind::Rebuilt:
      if (!co_await install_rebuilt_adapter(outcome, "resume rebuild")) co_return;
      co_await send_vpn_response(resp::HandshakeEstablished{});
      log::info(kActorLogTarget, "[VPN Host] VPN adapter rebuilt successfully after resume");
      co_return;
    case RebuildOutcome::Kind::CleanupIncomplete:
      // What could not be torn down stays with the host, which is then marked as needing a
      // clean-up.
      if (outcome.adapter) install_adapter(std::move(outcome.adapter));
      mark_cleanup_required();
      co_await send_vpn_response(cleanup_required(vpn_host_error_message(*outcome.error)));
      co_return;
    case RebuildOutcome::Kind::Failed: {
      log::warn(kActorLogTarget, "[VPN Host] Adapter rebuild failed after resume: {}",
                debug::debug_string(*outcome.error));
      // The session ends here, so a later event finds no config to rebuild from.
      state_.active_config.reset();
      ipc::VpnResponse failure =
          resp::Error{fmt::format("Failed to reconnect VPN after resume: {}", vpn_host_error_message(*outcome.error))};
      co_await send_vpn_response(std::move(failure));
      co_return;
    }
    case RebuildOutcome::Kind::Removed: co_await end_session_after_remove(); co_return;
  }
}

// Handshake stall -------------------------------------------------------------------------------

asio::awaitable<void> VpnHost::check_handshake_stall() {
  // Checks the age of the last handshake and, when it is too old, takes the tunnel down and
  // rebuilds it. HandshakeRecovering goes out before the rebuild, and the final answer follows it.
  if (!state_.adapter) co_return;
  state_.handshake_check_at = in_.platform.clock->now();
  bool healthy = false;
  if (auto read = utilities::read_last_handshake(*state_.adapter); !read) {
    log::warn(kActorLogTarget, "[VPN Host] Recurring handshake configuration read unavailable: {}",
              read.error().message());
  } else if (*read && **read > utilities::kUnixEpochFileTime) {
    const std::int64_t now = filetime_now();
    // Whole seconds, as in sample_handshake: with a limit of 180 s, an age of 180.9 s gives 180
    // and passes, 181 s does not. A handshake time ahead of the clock counts as stalled.
    healthy = now >= **read && (now - **read) / 10'000'000 <= in_.durations.recurring_timeout.count();
  }
  if (healthy) co_return;
  log::warn(kActorLogTarget, "[VPN Host] Handshake stalled; reconnecting");

  if (auto cleaned = split_tunnel_cleanup(true); !cleaned) {
    log::error(kActorLogTarget, "[VPN Host] Split tunnel cleanup failed during handshake stall: {}",
               cleaned.error().message());
    mark_cleanup_required();
    co_await send_vpn_response(cleanup_required(cleaned.error().message()));
    co_return;
  }
  if (auto down = utilities::take_adapter_down(state_.adapter, tcp_ack_); !down) {
    mark_cleanup_required();
    co_await send_vpn_response(cleanup_required(vpn_host_error_message(down.error())));
    co_return;
  }
  clear_config();
  co_await send_vpn_response(resp::HandshakeRecovering{});
  auto answer = co_await recover_handshake_stall();
  // RemoveSuccess serves as a signal here and is not sent on directly: end_session_after_remove
  // first fails the deferred requests and then picks the answer itself.
  if (is_remove_success(answer)) {
    co_await end_session_after_remove();
    co_return;
  }
  co_await send_vpn_response(std::move(answer));
}

// Expects the adapter to be down already and returns the answer for the caller to send, apart from
// a split-tunnel failure, which it reports itself.
asio::awaitable<ipc::VpnResponse> VpnHost::recover_handshake_stall() {
  ++state_.handshake_gate_generation;
  state_.deferred_change_generation.reset();
  if (!state_.active_config) {
    forget_session();
    // The adapter is already gone, so shut_down gets an empty slot and runs for the rest of its
    // work; that can still fail and leave a clean-up.
    utilities::AdapterSlot none;
    if (auto shut = shut_down(none); !shut) {
      mark_cleanup_required();
      co_return cleanup_required(vpn_host_error_message(shut.error()));
    }
    co_return resp::HandshakeStalled{};
  }
  const auto config = *state_.active_config;
  auto outcome = co_await rebuild_adapter(config);
  append(state_.deferred, outcome.deferred);
  switch (outcome.kind) {
    case RebuildOutcome::Kind::Rebuilt:
      if (in_.split_tunnel->cleanup_required()) {
        install_adapter(std::move(outcome.adapter));
        mark_cleanup_required();
        co_return resp::CleanupRequired{std::string(kCleanupNotice)};
      }
      if (outcome.split_tunnel_report)
        co_await drop_failed_split_tunnel("stall recovery", std::move(*outcome.split_tunnel_report));
      else
        store_config(*state_.active_config);
      // The interface found now simply becomes the baseline, so a move during this rebuild queues
      // no follow-up; a changed endpoint path still does. The query needs the adapter and so comes
      // before the install.
      state_.baseline_physical_luid =
          utilities::get_current_interface_luid(*in_.platform.ip_helper, outcome.adapter.get());
      if (outcome.endpoint_path_changed) state_.deferred_change_generation = state_.handshake_gate_generation;
      state_.pending_physical_luid.reset();
      state_.pending_network_change =
          state_.deferred_change_generation && *state_.deferred_change_generation == state_.handshake_gate_generation;
      install_adapter(std::move(outcome.adapter));
      state_.handshake_check_at = in_.platform.clock->now();
      log::info(kActorLogTarget, "[VPN Host] VPN adapter rebuilt after handshake stall");
      co_return resp::HandshakeEstablished{};
    case RebuildOutcome::Kind::Removed: co_return resp::RemoveSuccess{};
    case RebuildOutcome::Kind::CleanupIncomplete:
      if (outcome.adapter) install_adapter(std::move(outcome.adapter));
      mark_cleanup_required();
      co_return cleanup_required(vpn_host_error_message(*outcome.error));
    case RebuildOutcome::Kind::Failed: break;
  }
  log::warn(kActorLogTarget, "[VPN Host] Handshake stall recovery failed: {}", vpn_host_error_message(*outcome.error));
  forget_session();
  co_return resp::HandshakeStalled{};
}

// Network change --------------------------------------------------------------------------------

std::expected<bool, SplitTunnelError> VpnHost::applied_binding_changed() {
  // Compares the binding the split tunnel recorded when it was applied with the one found now.
  // Without a record there is nothing to compare, and the answer is unchanged. `state_.adapter`
  // must be set.
  auto& split = *in_.split_tunnel;
  const auto& recorded = split.applied_binding();
  if (!recorded) return false;
  auto current = split.find_non_vpn_adapter(state_.adapter->luid());
  if (!current) return std::unexpected(current.error());
  return !(*current == *recorded);
}

// Decides whether a network event calls for a rebuild, then carries it out. An event can be
// dropped as no real change, queued during the cooldown, or accepted, in which case the old
// adapter goes down before the new one comes up.
asio::awaitable<void> VpnHost::rebuild_adapter_after_network_change(std::optional<std::uint64_t> hint) {
  if (!state_.adapter || state_.cleanup_required) co_return;
  auto& ip = *in_.platform.ip_helper;
  const bool establishing =
      state_.deferred_change_generation && *state_.deferred_change_generation == state_.handshake_gate_generation;
  // The hint is trusted only outside an establishment follow-up; otherwise, or without a hint, the
  // interface is queried afresh.
  const std::optional<std::uint64_t> current =
      establishing || !hint ? utilities::get_current_interface_luid(ip, state_.adapter.get()) : hint;
  // A reference, not a copy: it changes when the baseline is assigned further down, so the
  // comparisons have to stay above that.
  const auto& baseline = state_.baseline_physical_luid;
  if (baseline && !current) {
    log::info(kActorLogTarget, "[VPN Host] Physical interface lost (was {}), proceeding with rebuild",
              hex_luid(*baseline));
  } else if (baseline && *current != *baseline) {
    log::info(kActorLogTarget, "[VPN Host] Physical interface changed: {} \u2192 {}", hex_luid(*baseline),
              hex_luid(*current));
  } else if (baseline) {
    // The same LUID alone does not settle it, as the applied binding may have changed on that
    // interface. The event is dropped only if the query succeeds, finds no change and no
    // establishment follow-up is due.
    auto changed = applied_binding_changed();
    if (!changed)
      log::warn(kActorLogTarget, "[VPN Host] Applied binding query failed: {}; treating it as changed",
                changed.error().message());
    if (!establishing && changed && !*changed) {
      state_.pending_physical_luid.reset();
      state_.pending_network_change = false;
      log::trace(kActorLogTarget,
                 "[VPN Host] Network event ignored — physical interface and applied binding unchanged (LUID={})",
                 hex_luid(*current));
      co_return;
    }
    if (establishing)
      log::info(kActorLogTarget, "[VPN Host] Endpoint path changed during establishment on generation {}",
                state_.handshake_gate_generation);
    else
      log::info(kActorLogTarget, "[VPN Host] Applied network binding changed on LUID={}", hex_luid(*current));
  } else if (current) {
    log::info(kActorLogTarget, "[VPN Host] Physical interface detected: {} (previously unknown)", hex_luid(*current));
  } else if (state_.rebuilt_without_default_route) {
    // Rebuilding again cannot find a path the last rebuild did not: the adapter's own changes
    // would otherwise start a rebuild every cooldown for as long as the machine stays offline.
    state_.pending_physical_luid.reset();
    state_.pending_network_change = false;
    log::info(kActorLogTarget,
              "[VPN Host] No IPv4 default route outside the tunnel; waiting for a route change before rebuilding");
    co_return;
  } else {
    log::info(kActorLogTarget, "[VPN Host] Interface query returned None — proceeding with rebuild for safety");
  }

  auto& clock = *in_.platform.clock;
  const auto now = clock.now();
  // With a cooldown of 10 s, an event 4 s after the last rebuild is queued and one at exactly 10 s
  // goes through. The baseline stays as it was, so the queued change is still seen as one later.
  if (state_.last_network_change_at && now - *state_.last_network_change_at < in_.durations.network_cooldown) {
    state_.pending_physical_luid = current;
    state_.pending_network_change = true;
    log::info(kActorLogTarget, "[VPN Host] Network change queued during cooldown (pending LUID={})",
              current ? fmt::format("Some(\"{}\")", hex_luid(*current)) : std::string("None"));
    co_return;
  }
  state_.deferred_change_generation.reset();
  state_.pending_physical_luid.reset();
  state_.pending_network_change = false;
  // Baseline and cooldown start are set before the teardown, so a rebuild that fails still counts
  // for the cooldown.
  state_.baseline_physical_luid = current;
  // Remembers a rebuild begun with no interface found, which lets the branch above ignore further
  // events until one appears.
  state_.rebuilt_without_default_route = !current;
  log::info(kActorLogTarget, "[VPN Host] Network change detected — rebuilding VPN adapter");
  state_.last_network_change_at = now;

  // As in the stall path, the split tunnel goes first; if that fails the adapter stays installed
  // and a clean-up is asked for.
  if (auto cleaned = split_tunnel_cleanup(true); !cleaned) {
    log::error(kActorLogTarget, "[VPN Host] Split tunnel cleanup failed during network change: {}",
               cleaned.error().message());
    mark_cleanup_required();
    co_await send_vpn_response(cleanup_required(cleaned.error().message()));
    co_return;
  }
  if (auto down = utilities::take_adapter_down(state_.adapter, tcp_ack_); !down) {
    mark_cleanup_required();
    co_await send_vpn_response(cleanup_required(vpn_host_error_message(down.error())));
    co_return;
  }
  state_.deferred_change_generation.reset();
  // A new generation for the new adapter, so change notes made under the old one no longer match.
  ++state_.handshake_gate_generation;
  if (!state_.active_config) {
    utilities::AdapterSlot none;
    // Without a session nothing is rebuilt; the empty slot lets shut_down finish what goes beyond
    // the adapter, and only a failure is reported.
    if (auto shut = shut_down(none); !shut) {
      mark_cleanup_required();
      co_await send_vpn_response(cleanup_required(vpn_host_error_message(shut.error())));
    }
    co_return;
  }

  const auto config = *state_.active_config;
  auto outcome = co_await rebuild_adapter(config);
  append(state_.deferred, outcome.deferred);
  switch (outcome.kind) {
    case RebuildOutcome::Kind::Rebuilt:
      if (!co_await install_rebuilt_adapter(outcome, "network-change rebuild")) co_return;
      co_await send_vpn_response(resp::NetworkChanged{});
      log::info(kActorLogTarget, "[VPN Host] VPN adapter rebuilt successfully after network change");
      co_return;
    case RebuildOutcome::Kind::CleanupIncomplete:
      if (outcome.adapter) install_adapter(std::move(outcome.adapter));
      mark_cleanup_required();
      co_await send_vpn_response(cleanup_required(vpn_host_error_message(*outcome.error)));
      co_return;
    case RebuildOutcome::Kind::Removed: co_await end_session_after_remove(); co_return;
    case RebuildOutcome::Kind::Failed: {
      log::warn(kActorLogTarget, "[VPN Host] Adapter rebuild failed after network change: {}",
                vpn_host_error_message(*outcome.error));
      // Config, baseline and queued change are dropped together, so nothing from the ended session
      // can start another rebuild.
      state_.active_config.reset();
      state_.baseline_physical_luid.reset();
      state_.pending_physical_luid.reset();
      state_.pending_network_change = false;
      ipc::VpnResponse failure = resp::Error{std::string(kNetworkChangeFailure)};
      co_await send_vpn_response(std::move(failure));
      co_return;
    }
  }
}

}  // namespace vexa::service::vpn_service::host
