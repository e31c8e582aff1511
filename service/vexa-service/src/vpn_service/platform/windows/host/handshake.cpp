// The handshake wait of the VPN host, and the bring-up followed by it.

#include <fmt/format.h>

#include "libs/platform/win_time.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "service/vexa-service/src/vpn_service/platform/windows/host/actor.h"

namespace vexa::service::vpn_service::host {

std::string host_duration_text(std::chrono::nanoseconds d);

namespace {

bool is_remove(const ipc::VpnRequest& r) { return std::holds_alternative<ipc::vpn::RemoveInterface>(r); }

}  // namespace

std::int64_t VpnHost::filetime_now() const {
  return static_cast<std::int64_t>(platform::filetime_from_system_clock(in_.platform.clock->wall_now()));
}

// Judges one sample. A generation that no longer matches the wait skips the adapter read, so such
// a wait can only stay pending or time out. A failed read is logged and counts as no handshake.
SampleResult VpnHost::sample_handshake(const HandshakeWaitState& wait, const wireguard::WireGuardAdapter& adapter,
                                       std::uint64_t current_generation) {
  if (current_generation == wait.generation) {
    std::optional<std::int64_t> handshake;
    if (auto read = utilities::read_last_handshake(adapter)) {
      // A time at or before the Unix epoch means that no handshake has happened yet, so it is
      // treated like a missing one.
      if (*read && **read > utilities::kUnixEpochFileTime) handshake = **read;
    } else {
      log::warn(kActorLogTarget, "[VPN Host] Handshake configuration read unavailable: {}", read.error().message());
    }
    const std::int64_t now = filetime_now();
    // The handshake must be no older than the baseline, which shuts out one from before this
    // bring-up, and must not lie in the future. FILETIME counts 100 ns ticks, so an age of
    // 1,205,000,000 ticks divides to 120 s and still passes a 120 s limit; the fraction is
    // dropped.
    const bool accepted = handshake && *handshake >= wait.baseline && now >= *handshake &&
                          (now - *handshake) / 10'000'000 <= wait.recurring_timeout.count();
    log::debug(kActorLogTarget,
               "[VPN Host] Initial handshake sample: generation={}, expected_generation={}, baseline_unix={}, "
               "handshake_unix={}, now_unix={}, accepted={}",
               wait.generation, current_generation, wait.baseline, handshake ? std::to_string(*handshake) : "None", now,
               accepted);
    if (accepted) return SampleResult::Established;
  }
  // Checked after acceptance, so a handshake found by the very sample that crosses the limit still
  // wins. The limit runs on now(), while the handshake age above runs on wall_now().
  const auto elapsed = in_.platform.clock->now() - wait.started;
  return elapsed >= wait.initial_timeout ? SampleResult::TimedOut : SampleResult::Pending;
}

// Wraps the sampling loop with endpoint path refreshes and route observations. The paths are
// refreshed before the wait and again only on success, so that a caller can tell afterwards
// whether they changed while the tunnel came up.
asio::awaitable<HandshakeOutcome> VpnHost::wait_for_handshake(HandshakeWaitState& wait,
                                                              const wireguard::WireGuardAdapter& adapter,
                                                              std::deque<ipc::VpnRequest>& deferred) {
  log::info(kActorLogTarget,
            "[VPN Host] Starting handshake wait (generation={}, initial_timeout={}, recurring_timeout={}s)",
            wait.generation, host_duration_text(wait.initial_timeout), wait.recurring_timeout.count());
  log::debug(kActorLogTarget, "[VPN Host] Handshake adapter identity={}", debug::debug_string(adapter.identity()));
  if (wait.paths) utilities::refresh_endpoint_paths(*wait.paths);
  observe_endpoint_routes(wait.observed_peers, "handshake_wait_begin", &adapter);
  auto outcome = co_await wait_for_handshake_samples(wait, adapter, deferred);
  if (outcome == HandshakeOutcome::Established && wait.paths) utilities::refresh_endpoint_paths(*wait.paths);
  observe_endpoint_routes(wait.observed_peers,
                          outcome == HandshakeOutcome::Established ? "handshake_observed" : "handshake_wait_terminal",
                          &adapter);
  co_return outcome;
}

// Loops over shutdown, requests and the sample timer until one of them settles the outcome.
// Requests other than a removal go to `deferred` in arrival order for the caller to deal with; a
// removal ends the wait at once, without waiting for the next sample.
asio::awaitable<HandshakeOutcome> VpnHost::wait_for_handshake_samples(HandshakeWaitState& wait,
                                                                      const wireguard::WireGuardAdapter& adapter,
                                                                      std::deque<ipc::VpnRequest>& deferred) {
  auto& clock = *in_.platform.clock;
  const auto interval = std::chrono::duration_cast<runtime::Clock::duration>(in_.durations.sample_interval);
  auto next_sample = clock.now() + interval;
  // A closed queue may still hold requests, so it is only left out from the start when it is also
  // empty.
  bool requests_open = !in_.requests.is_closed() || in_.requests.size() > 0;
  for (;;) {
    // The index follows the argument order: 0 is shutdown, 1 a request, 2 the sample deadline.
    auto event = co_await runtime::select(
        in_.shutdown.on_cancelled(), runtime::when(requests_open, in_.requests.on_recv()), clock.deadline(next_sample));
    if (event.index() == 0) {
      log::info(kActorLogTarget, "[VPN Host] Handshake wait cancelled by service shutdown");
      co_return HandshakeOutcome::Cancelled;
    }
    if (event.index() == 1) {
      auto& request = std::get<1>(event);
      if (!request) {
        // An empty receive means that the queue has ended. The arm is switched off, since it could
        // otherwise complete every later select at once and starve the timer.
        requests_open = false;
      } else if (is_remove(*request)) {
        log::info(kActorLogTarget, "[VPN Host] RemoveInterface received during handshake wait");
        co_return HandshakeOutcome::RemoveRequested;
      } else {
        deferred.push_back(std::move(*request));
      }
      // Leaves `next_sample` as it is, so a stream of requests cannot push the sample back.
      continue;
    }
    // Counted from now and not from the old deadline, so a late wake-up is not followed by a burst
    // of catch-up samples.
    next_sample = clock.now() + interval;
    if (wait.expect_peers && state_.handshake_gate_generation == wait.generation) {
      auto config = adapter.get_configuration();
      log::debug(kActorLogTarget,
                 "[VPN Host] Initial configuration sample: generation={}, peer_count={}, consecutive_peer_reads={}, "
                 "held={}",
                 wait.generation, config ? std::to_string(config->peers.size()) : "None", wait.consecutive_peer_reads,
                 wait.consecutive_peer_reads >= 2);
      if (config && !config->peers.empty()) {
        // Stops at the maximum: wrapping to 0 would make an adapter that has held its peers look
        // as if it never had.
        if (wait.consecutive_peer_reads != UINT32_MAX) ++wait.consecutive_peer_reads;
      } else if (config) {
        // A successful read with no peers is proof of loss and ends the wait even on the first
        // sample; a failed read proves nothing and is handled below.
        log::warn(kActorLogTarget, "[VPN Host] Initial handshake lost configured WireGuard peers");
        co_return HandshakeOutcome::ConfigurationLost;
      } else {
        // A failed read breaks the run only before it reaches 2. Peers, failure, peers leaves the
        // count at 1, while peers, peers, failure keeps it at 2, so the adapter still counts as
        // having held its configuration.
        if (wait.consecutive_peer_reads < 2) wait.consecutive_peer_reads = 0;
        log::warn(kActorLogTarget, "[VPN Host] Initial configuration read unavailable: {}", config.error().message());
        // This path skips sample_handshake and its limit, so the limit is tested here too; without
        // it an adapter that stays unreadable would keep the wait going until shutdown or a
        // removal.
        if (clock.now() - wait.started >= wait.initial_timeout) co_return HandshakeOutcome::TimedOut;
        continue;
      }
    }
    const auto sample = sample_handshake(wait, adapter, state_.handshake_gate_generation);
    const auto elapsed = host_duration_text(clock.now() - wait.started);
    if (sample == SampleResult::Established) {
      log::info(kActorLogTarget, "[VPN Host] Handshake established after {}", elapsed);
      co_return HandshakeOutcome::Established;
    }
    if (sample == SampleResult::TimedOut) {
      log::warn(kActorLogTarget, "[VPN Host] Handshake timed out after {}", elapsed);
      co_return HandshakeOutcome::TimedOut;
    }
  }
}

// Brings up an adapter and waits for its handshake, starting over when the adapter loses its
// peers. Requests deferred in each pass collect in one result. On return `kind` tells which other
// fields count, and an adapter in the result belongs to the caller, who must install it or take it
// down.
asio::awaitable<EstablishResult> VpnHost::bring_up_and_wait(const ipc::VpnInterfaceConfig& config,
                                                            BringUpPolicy policy) {
  EstablishResult result;
  int recovery = 0;
  std::uint32_t ordinal = 0;
  route_observation_ = {.generation = state_.handshake_gate_generation, .started = in_.platform.clock->now()};
  adapter_ordinal_ = 0;
  for (;;) {
    ++ordinal;
    auto up = co_await bring_up_adapter(config, policy);
    // Taken over before `kind` is looked at, so the requests survive whichever way the bring-up
    // ended.
    for (auto& r : up.deferred) result.deferred.push_back(std::move(r));
    up.deferred.clear();
    if (up.kind != AdapterBringUpResult::Kind::Ready) {
      result.kind = EstablishResult::Kind::BringUpEnded;
      result.bring_up = std::move(up);
      co_return std::move(result);
    }
    log::debug(kActorLogTarget, "[VPN Host] Initial adapter ready: generation={}, ordinal={}, identity={}",
               state_.handshake_gate_generation, ordinal, debug::debug_string(up.adapter->identity()));
    delete_early_vpn_routes(*up.adapter, config);
    // A new state for each pass, so the peer count starts at 0 again. `paths` points into `up`,
    // which therefore must not be moved from until the wait is over.
    HandshakeWaitState wait{.initial_timeout = in_.durations.initial_timeout,
                            .recurring_timeout = in_.durations.recurring_timeout,
                            .started = in_.platform.clock->now(),
                            .generation = state_.handshake_gate_generation,
                            .baseline = up.baseline,
                            .expect_peers = !config.peers.empty(),
                            .observed_peers = config.peers,
                            .paths = up.paths ? &*up.paths : nullptr};
    const auto outcome = co_await wait_for_handshake(wait, *up.adapter, result.deferred);
    if (outcome == HandshakeOutcome::Established) {
      result.kind = EstablishResult::Kind::Established;
      result.adapter = std::move(up.adapter);
      result.paths = std::move(up.paths);
      co_return std::move(result);
    }
    // Timeout, shutdown and removal all return with the adapter still up; the caller tears it
    // down.
    if (outcome != HandshakeOutcome::ConfigurationLost) {
      result.kind = EstablishResult::Kind::NoHandshake;
      result.outcome = outcome;
      result.adapter = std::move(up.adapter);
      co_return std::move(result);
    }
    const bool held = wait.consecutive_peer_reads >= 2;
    // The first loss is always rebuilt, the second only if the new adapter never showed peers
    // twice, the third never. Losing peers after one read in the second pass gives recovery 1 and
    // held false, so a third adapter is tried; after two reads the second loss is final.
    const bool rebuild = recovery == 0 || (recovery == 1 && !held);
    log::debug(kActorLogTarget, "[VPN Host] Configuration-loss cleanup starting: generation={}, ordinal={}, held={}",
               state_.handshake_gate_generation, ordinal, held);
    // The split tunnel is undone while the adapter is still there. On failure the adapter goes
    // back with the error, which rebuild_adapter reads as an unfinished clean-up.
    if (auto c = split_tunnel_cleanup(true); !c) {
      result.kind = EstablishResult::Kind::Failed;
      result.error = VpnHostError::from_split_tunnel(c.error());
      result.adapter = std::move(up.adapter);
      co_return std::move(result);
    }
    // Only a pass that will be followed by another, under a policy that keeps the firewall, uses
    // take_adapter_down; a final loss goes through shut_down.
    auto down =
        rebuild && policy.keep_firewall ? utilities::take_adapter_down(up.adapter, tcp_ack_) : shut_down(up.adapter);
    if (!down) {
      clear_config();
      result.kind = EstablishResult::Kind::Failed;
      result.error = down.error();
      result.adapter = std::move(up.adapter);
      co_return std::move(result);
    }
    log::debug(kActorLogTarget, "[VPN Host] Configuration-loss cleanup completed: generation={}, ordinal={}",
               state_.handshake_gate_generation, ordinal);
    if (!rebuild) {
      clear_config();
      result.kind = EstablishResult::Kind::Failed;
      // No adapter goes back here, because the teardown succeeded; rebuild_adapter therefore
      // reports a plain failure.
      result.error = VpnHostError::adapter_configuration_lost();
      co_return std::move(result);
    }
    if (recovery == 0)
      log::warn(kActorLogTarget,
                "[VPN Host] Rebuilding adapter after initial configuration loss (one recovery allowed)");
    else
      log::warn(
          kActorLogTarget,
          "[VPN Host] Rebuilt adapter lost its peers before holding them; rebuilding once more for the same reset");
    ++recovery;
  }
}

// Include mode has no kill switch: until the split tunnel binds the listed applications after the
// handshake, the tunnel's default routes would carry every other application into a tunnel that
// does not answer yet. They go now; the split tunnel's route manager keeps them for its restore.
void VpnHost::delete_early_vpn_routes(const wireguard::WireGuardAdapter& adapter,
                                      const ipc::VpnInterfaceConfig& config) {
  const auto& split = config.split_tunnel;
  if (!split || !split->enabled || split->mode != ipc::SplitTunnelMode::Include) return;
  // The route manager wants an interface index, not a LUID. Failure here or in the deletion is
  // only logged, and the handshake wait goes ahead with the routes in place.
  auto index = in_.platform.ip_helper->convert_interface_luid_to_index(adapter.luid());
  if (!index) {
    log::warn(kActorLogTarget,
              "[VPN Host] ConvertInterfaceLuidToIndex failed (0x{:X}), skipping early VPN route deletion",
              index.error().code);
    return;
  }
  log::info(firewall::kSplitTunnelLogTarget,
            "[SplitTunnel] delete_early_vpn_routes: removing VPN default routes before handshake (vpn_if_index={})",
            *index);
  if (auto r = in_.split_tunnel->route_manager().delete_default_vpn_routes(*index); !r)
    log::warn(kActorLogTarget, "[VPN Host] Early VPN route deletion failed (include mode): {}", r.error().message());
}

// Observations share `route_observation_`, which bring_up_and_wait resets at its start, so the
// stages of one bring-up are logged against the same generation and start time. `adapter` may be
// null.
void VpnHost::observe_endpoint_routes(std::span<const ipc::WireGuardPeer> peers, std::string_view stage,
                                      const wireguard::WireGuardAdapter* adapter) {
  utilities::log_best_route_observation(*in_.platform.ip_helper, *in_.platform.clock, route_observation_, peers,
                                        adapter_ordinal_, stage, adapter ? &adapter->identity() : nullptr);
}

}  // namespace vexa::service::vpn_service::host
