/*
 * Runs the Windows VPN session as one event loop: run() waits for shutdown, sleep changes, network
 * changes, two timers and client requests, and finishes handling one event before it waits for the
 * next. Requests pass through handle_vpn_request, which picks a handler and sends the response it
 * returns. The handlers share state_, where adapter, active_config and cleanup_required decide
 * which requests are accepted. Requests that arrive while a handshake is awaited collect in
 * state_.deferred and are replayed by the loop. A teardown that fails sets cleanup_required, which
 * blocks new sessions until remove_interface gets through its steps.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/host/actor.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "common/ipc/server_message.h"
#include "common/optimizer/scrambled_texts.h"
#include "common/optimizer/split_tunnel_texts.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/unscramble.h"
#include "service/vexa-service/src/vpn_service/config_store.h"
#include "service/vexa-service/src/vpn_service/platform/windows/adapter_addresses.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/executable_detection.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/split_dns.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/logger.h"

namespace vexa::service::vpn_service::host {
namespace {

namespace wg = platform::wireguard;
namespace resp = ipc::vpn_response;

// Where Windows keeps its network entries (each with a `Description`).
inline constexpr auto kNetworkProfilesKey =
    scramble(optimizer::kServiceScrambleKey, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles");

// Builds the context by hand for requests refused or dropped before anything was applied, where no
// SplitTunnelError exists to derive it from.
ipc::SplitTunnelFailureContext generic_context(std::string operation, std::string details) {
  return {.operation = std::move(operation),
          .message_id = "ERROR_SPLIT_TUNNEL_GENERIC",
          .technical_details = std::move(details),
          .interpolation_values = std::nullopt};
}

std::string notice_with(std::string_view notice, std::string_view error) {
  return fmt::format("{}: {}", notice, error);
}

bool is_remove_success(const ipc::VpnResponse& r) { return std::holds_alternative<resp::RemoveSuccess>(r); }

}  // namespace

std::string host_duration_text(std::chrono::nanoseconds d);

// tcp_ack_ and split_tunnel_lines_ read from in_, so in_ has to be declared ahead of them in the
// class: members are initialised in declaration order, whatever the order of this list.
VpnHost::VpnHost(VpnHostInputs inputs)
    : in_(std::move(inputs)),
      tcp_ack_(in_.platform.registry, in_.platform.open_database),
      split_tunnel_lines_(make_split_tunnel_update_log(in_.platform.clock)) {}

// State helpers ---------------------------------------------------------------------------------------

void VpnHost::forget_session() {
  // Drops what belongs to one session but leaves the adapter, cleanup_required, the deferred queue
  // and the handshake generation alone. A caller that needs one of these fields must read it
  // before the call, or set it afterwards as fail_server_switch does.
  state_.switch_failure_local_network_access.reset();
  state_.active_config.reset();
  state_.handshake_check_at.reset();
  state_.baseline_physical_luid.reset();
  state_.deferred_change_generation.reset();
  state_.pending_physical_luid.reset();
  // run() arms its cooldown timer on this flag and the adapter alone, so an adapter held only for
  // cleanup would otherwise still be rebuilt.
  state_.pending_network_change = false;
}

void VpnHost::store_config(const ipc::VpnInterfaceConfig& config) {
  store_last_vpn_config(config, in_.platform.open_database, *in_.platform.protection);
}

void VpnHost::clear_config() { clear_last_vpn_config(in_.platform.open_database); }

// Keeps state_.adapter, so that a later RemoveInterface still has something to shut down. The
// saved config goes, because it describes a session that can no longer be used.
void VpnHost::mark_cleanup_required() {
  state_.cleanup_required = true;
  forget_session();
  clear_config();
}

// Answers requests that come in after the failure. If a failed switch recorded the local network
// setting then in force, the answer carries it; otherwise it is the plain CleanupRequired.
ipc::VpnResponse VpnHost::cleanup_notice_answer() const {
  if (state_.switch_failure_local_network_access)
    return resp::SwitchCleanupRequired{std::string(kCleanupNotice), *state_.switch_failure_local_network_access};
  return resp::CleanupRequired{std::string(kCleanupNotice)};
}

// Only builds the answer. Callers set state_.cleanup_required themselves, mostly through
// mark_cleanup_required().
ipc::VpnResponse VpnHost::cleanup_required(std::string_view error_text) const {
  return resp::CleanupRequired{notice_with(kCleanupNotice, error_text)};
}

// Ends a switch that cannot be completed: there is no way back to the old server, so the adapter
// stays in place and the client has to remove the interface. An empty applied_local_network_access
// means the firewall had no installed kill switch with a recorded activation.
ipc::VpnResponse VpnHost::fail_server_switch(std::optional<bool> applied_local_network_access,
                                             const VpnHostError& error) {
  const std::string text = notice_with(kSwitchNotice, vpn_host_error_message(error));
  log::warn(kActorLogTarget, "[VPN Host] {}", text);
  mark_cleanup_required();
  // Has to follow mark_cleanup_required(), whose forget_session() resets this field. Set earlier,
  // it would be lost and later requests would get the plain notice.
  state_.switch_failure_local_network_access = applied_local_network_access;
  if (!applied_local_network_access) return resp::CleanupRequired{text};
  return resp::SwitchCleanupRequired{text, *applied_local_network_access};
}

void VpnHost::install_adapter(utilities::AdapterSlot adapter) {
  state_.adapter.reset();  // the previous adapter is released first
  state_.adapter = std::move(adapter);
  // Lets interface_details() log its missing-adapter warning once more after this adapter is gone.
  adapter_missing_logged_ = false;
}

// Uses the teardown mode because the callers are about to give up the adapter. switch_interface,
// which keeps its adapter, calls cleanup directly with SplitTunnelOnly instead.
std::expected<void, SplitTunnelError> VpnHost::split_tunnel_cleanup(bool connected) {
  return in_.split_tunnel->cleanup(*in_.firewall, connected, CleanupMode::AdapterTeardown);
}

// Returns to a full tunnel after a split tunnel apply failed. It does nothing while a split tunnel
// config still counts as applied; that state has to be undone through the manager's cleanup.
std::expected<void, SplitTunnelError> VpnHost::apply_kill_switch_fallback() {
  auto& split = *in_.split_tunnel;
  if (split.applied() && split.active_config()) return {};
  auto& firewall = *in_.firewall;
  if (!firewall.kill_switch_installed()) {
    if (const auto& saved = firewall.activation_state()) {
      if (auto r = firewall.firewall_activate(saved->vpn_luid, saved->local_network_access, saved->endpoints, false);
          !r) {
        split.mark_cleanup_required();
        return std::unexpected(
            firewall_error_to_split_tunnel_error("firewall.set_kill_switch_enabled(apply-fallback)", r.error()));
      }
    }
    firewall.set_kill_switch_installed(true);
  }
  // A full tunnel again: the default routes that include mode took off the tunnel go back.
  if (auto& routes = split.route_manager(); routes.has_deleted_routes())
    if (auto r = routes.restore_routes(); !r) {
      split.mark_cleanup_required();
      return r;
    }
  return {};
}

// Responses ---------------------------------------------------------------------------------------

asio::awaitable<void> VpnHost::send_vpn_response(ipc::VpnResponse response) {
  // Encoding and sending failures are only logged. The state change that the response reports is
  // kept even if the client never hears of it.
  ipc::ServerMessage message{ipc::server::Vpn{std::move(response)}};
  auto frame = ipc::encode_server_message_to_vec(message);
  if (!frame) {
    log::warn(utilities::kUtilitiesLogTarget, "[VPN Host] Failed to encode message");
    co_return;
  }
  if (!co_await in_.responses.send(std::move(*frame)))
    log::warn(utilities::kUtilitiesLogTarget, "[VPN Host] Failed to send message");
}

asio::awaitable<void> VpnHost::fail_deferred_requests() {
  // Emptying the queue first means the loop below walks a local container, which stays the same
  // across its awaits even if state_.deferred changes.
  auto waiting = std::exchange(state_.deferred, {});
  for (auto& request : waiting) {
    // Stays empty for Hello and RemoveInterface, which leave the queue without an answer here.
    std::optional<ipc::VpnResponse> answer;
    std::visit(
        [&](auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, ipc::vpn::CreateInterface> || std::is_same_v<T, ipc::vpn::SwitchInterface>)
            answer = resp::Error{"CreateInterface cancelled by RemoveInterface"};
          else if constexpr (std::is_same_v<T, ipc::vpn::RequestInterfaceDetails> ||
                             std::is_same_v<T, ipc::vpn::RequestRecoveryReadback>)
            answer = resp::InterfaceDataNotFound{};
          else if constexpr (std::is_same_v<T, ipc::vpn::UpdateSplitTunnel>)
            answer = resp::SplitTunnelUpdateError{
                r.request_id,
                generic_context("session_removed", "UpdateSplitTunnel not applied: RemoveInterface ended the session")};
        },
        request);
    if (answer) co_await send_vpn_response(std::move(*answer));
  }
}

// The last branch takes whatever alternative is left, today the recovery readback. A new request
// type needs its own branch above it, or it would be answered with a readback.
asio::awaitable<void> VpnHost::handle_vpn_request(ipc::VpnRequest request) {
  ipc::VpnResponse response;
  if (std::holds_alternative<ipc::vpn::Hello>(request)) {
    response = hello();
  } else if (auto* create = std::get_if<ipc::vpn::CreateInterface>(&request)) {
    response = co_await create_interface(std::move(create->config));
  } else if (auto* change = std::get_if<ipc::vpn::SwitchInterface>(&request)) {
    response = co_await switch_interface(std::move(change->config));
  } else if (std::holds_alternative<ipc::vpn::RemoveInterface>(request)) {
    response = remove_interface();
  } else if (std::holds_alternative<ipc::vpn::RequestInterfaceDetails>(request)) {
    response = interface_details();
  } else if (auto* update = std::get_if<ipc::vpn::UpdateSplitTunnel>(&request)) {
    response = co_await update_split_tunnel(update->request_id, std::move(update->config));
  } else {
    response = recovery_readback();
  }
  // A create or switch returns RemoveSuccess when a removal ended its wait. Requests queued
  // meanwhile belong to a session that is gone, so they are answered first: an UpdateSplitTunnel
  // with id 7 gets a session_removed error, then RemoveSuccess goes out. Moving the config out
  // above did not change which alternative `request` holds, so the test still works.
  if (is_remove_success(response) && (std::holds_alternative<ipc::vpn::CreateInterface>(request) ||
                                      std::holds_alternative<ipc::vpn::SwitchInterface>(request)))
    co_await fail_deferred_requests();
  co_await send_vpn_response(std::move(response));
}

// CreateInterface ---------------------------------------------------------------------------------

asio::awaitable<ipc::VpnResponse> VpnHost::create_interface(ipc::VpnInterfaceConfig config) {
  if (state_.cleanup_required) {
    if (state_.switch_failure_local_network_access)
      co_return resp::SwitchCleanupRequired{std::string(kCleanupNotice), *state_.switch_failure_local_network_access};
    co_return resp::CleanupRequired{std::string(kCleanupNotice)};
  }
  // One adapter at a time: a second create is turned away and leaves the running session as it is.
  if (state_.adapter) {
    log::warn(kActorLogTarget, "[VPN Host] Adapter {} already exists", kTunnelType);
    co_return resp::CreateDuplicate{};
  }
  // Starts a new handshake generation. A network change put aside under the previous one must not
  // carry over into it.
  state_.deferred_change_generation.reset();
  ++state_.handshake_gate_generation;
  // Done ahead of bring-up, so a failure has no adapter to take down and can be a plain Error
  // instead of CleanupRequired.
  if (auto detected = split_tunnel::detect_service_executable(service_app_id_, *in_.platform.processes,
                                                              *in_.platform.filtering, *in_.platform.files);
      !detected) {
    const auto error = VpnHostError::service_permit_unavailable(detected.error());
    log::error(kActorLogTarget, "[VPN Host] Refusing CreateInterface: {}", vpn_host_error_message(error));
    forget_session();
    clear_config();
    co_return resp::Error{vpn_host_error_message(error)};
  }
  const BringUpPolicy policy{in_.durations.retry_delay, in_.durations.total_timeout, in_.durations.max_retries, false};
  auto established = co_await bring_up_and_wait(config, policy);
  // Appended behind what is already queued, which keeps the order of arrival. run() replays them
  // after this handler has returned.
  for (auto& r : established.deferred) state_.deferred.push_back(std::move(r));

  // The two kinds keep their details in different places: BringUpEnded fills established.bring_up,
  // while Failed carries its error and perhaps an adapter in established itself. Whenever an
  // adapter comes back with the failure it is installed, so that RemoveInterface can try again to
  // shut it down.
  if (established.kind == EstablishResult::Kind::BringUpEnded || established.kind == EstablishResult::Kind::Failed) {
    forget_session();
    clear_config();
    auto& up = established.bring_up;
    if (established.kind == EstablishResult::Kind::BringUpEnded &&
        up.kind == AdapterBringUpResult::Kind::RemoveRequested)
      co_return resp::RemoveSuccess{};
    if (established.kind == EstablishResult::Kind::BringUpEnded &&
        up.kind == AdapterBringUpResult::Kind::FailedHoldingAdapter) {
      if (up.adapter) install_adapter(std::move(up.adapter));
      mark_cleanup_required();
      co_return cleanup_required(vpn_host_error_message(*up.error));
    }
    const VpnHostError error = established.kind == EstablishResult::Kind::Failed ? *established.error : *up.error;
    if (established.kind == EstablishResult::Kind::Failed && established.adapter) {
      install_adapter(std::move(established.adapter));
      mark_cleanup_required();
      co_return cleanup_required(vpn_host_error_message(error));
    }
    log::error(kActorLogTarget, "failed to create adapter: {}", debug::debug_string(error));
    co_return resp::Error{vpn_host_error_message(error)};
  }

  // The adapter came up but the handshake did not. The split tunnel is undone before the adapter,
  // and shut_down is skipped if that first step fails. The handshake outcome is reported only
  // after a full teardown: TimedOut gives HandshakeTimeout if both steps work, but CleanupRequired
  // if shut_down fails.
  if (established.kind == EstablishResult::Kind::NoHandshake) {
    forget_session();
    auto cleaned = split_tunnel_cleanup(true);
    std::optional<std::string> failure;
    if (!cleaned) {
      failure = cleaned.error().message();
    } else if (auto shut = shut_down(established.adapter); !shut) {
      failure = vpn_host_error_message(shut.error());
    }
    clear_config();
    if (failure) {
      if (established.adapter) install_adapter(std::move(established.adapter));
      mark_cleanup_required();
      co_return cleanup_required(*failure);
    }
    switch (established.outcome) {
      case HandshakeOutcome::TimedOut: co_return resp::HandshakeTimeout{};
      case HandshakeOutcome::Stalled: co_return resp::HandshakeStalled{};
      case HandshakeOutcome::ConfigurationLost:
        co_return resp::Error{"WireGuard adapter lost configured peers during initial handshake"};
      // RemoveRequested ends up here. Answering RemoveSuccess also makes handle_vpn_request fail
      // the requests queued during the wait.
      default: co_return resp::RemoveSuccess{};
    }
  }

  // Saved before the split tunnel is applied, so the failure path below has to save again once it
  // has dropped the split tunnel part.
  store_config(config);
  state_.active_config = config;
  if (config.split_tunnel) {
    auto applied = in_.split_tunnel->apply_config(*config.split_tunnel, established.adapter->luid(), *in_.firewall,
                                                  true, config.local_network_access, true);
    // A failed apply has three outcomes. If the manager itself needs cleanup, the session is given
    // up. If the config was disabled anyway, it is kept and the session goes on. If it was
    // enabled, it is dropped from the saved config and the session continues as a full tunnel,
    // provided the fallback works.
    if (!applied) {
      const std::string error_text = applied.error().message();
      if (in_.split_tunnel->cleanup_required()) {
        install_adapter(std::move(established.adapter));
        mark_cleanup_required();
        co_return cleanup_required(error_text);
      }
      if (!config.split_tunnel->enabled) {
        log::warn(kActorLogTarget,
                  "[VPN Host] Split tunnel apply failed for disabled config: {}. Preserving config (user intentionally "
                  "disabled).",
                  error_text);
      } else {
        log::error(
            kActorLogTarget,
            "[VPN Host] Split tunnel apply failed: {}. Clearing saved split tunnel config (rollback left manager "
            "inactive).",
            error_text);
        // Removed from the active and the saved config alike, so that neither describes a split
        // tunnel that is not running.
        state_.active_config->split_tunnel.reset();
        store_config(*state_.active_config);
        if (auto fallback = apply_kill_switch_fallback(); !fallback) {
          log::error(kActorLogTarget, "[VPN Host] Full-tunnel fallback after the failed split tunnel apply failed: {}",
                     fallback.error().message());
          install_adapter(std::move(established.adapter));
          mark_cleanup_required();
          co_return cleanup_required(fallback.error().message());
        }
        // Named first: a braced temporary inside a co_await is destroyed twice by this compiler.
        ipc::VpnResponse report =
            resp::SplitTunnelUpdateError{std::nullopt, split_tunnel_error_report(applied.error())};
        // An extra message ahead of the final answer. It has no request id because no
        // UpdateSplitTunnel asked for it, and HandshakeEstablished still follows.
        co_await send_vpn_response(std::move(report));
      }
    }
  }
  // Must come before install_adapter(), which takes the adapter out of `established`.
  state_.baseline_physical_luid =
      utilities::get_current_interface_luid(*in_.platform.ip_helper, established.adapter.get());
  state_.rebuilt_without_default_route = false;
  log::info(kActorLogTarget, "[VPN Host] Baseline interface LUID set to {}",
            utilities::optional_luid_text(state_.baseline_physical_luid));
  install_adapter(std::move(established.adapter));
  // Arms the stall timer in run(); the first check falls one recurring_timeout from now.
  state_.handshake_check_at = in_.platform.clock->now();
  co_return resp::HandshakeEstablished{};
}

// SwitchInterface ---------------------------------------------------------------------------------

asio::awaitable<ipc::VpnResponse> VpnHost::switch_interface(ipc::VpnInterfaceConfig request) {
  // Changes the server on the live adapter. The firewall first admits the old and new endpoints
  // together, then the adapter is reconfigured and the handshake awaited, and only after that is
  // the firewall narrowed to the new server. A failure up to the narrowing ends in
  // fail_server_switch().
  if (state_.cleanup_required) co_return cleanup_notice_answer();
  // active_config is needed as well as the adapter, since the old endpoints, the old local network
  // setting and the split tunnel part come from it.
  if (!state_.adapter || !state_.active_config) co_return resp::SwitchWithoutInterface{};
  auto& firewall = *in_.firewall;
  // Asked afresh at each failure, because the firewall transactions below can change the answer.
  // The client is told what the filters held at that moment, not what it requested.
  auto applied_lna = [&]() -> std::optional<bool> {
    if (firewall.kill_switch_installed() && firewall.activation_state())
      return firewall.activation_state()->local_network_access;
    return std::nullopt;
  };
  // std::unique removes only neighbouring duplicates, so the list is sorted first: {B, A, B}
  // becomes {A, B, B} and then {A, B}. Without this, a server shared by the old and new config
  // would be listed twice.
  auto sorted_unique = [](std::vector<firewall::Ipv4Network> list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return std::tie(a.address, a.prefix_length) < std::tie(b.address, b.prefix_length);
    });
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  };
  const auto old_endpoints = utilities::endpoint_networks(*state_.active_config);
  const bool old_lna = state_.active_config->local_network_access;
  ipc::VpnInterfaceConfig config = std::move(request);
  // The session's split tunnel settings survive the switch; whatever the request holds there is
  // overwritten. They change through UpdateSplitTunnel.
  config.split_tunnel = state_.active_config->split_tunnel;
  ++state_.handshake_gate_generation;
  state_.deferred_change_generation.reset();
  const auto new_endpoints = sorted_unique(utilities::endpoint_networks(config));
  auto& adapter = *state_.adapter;
  auto paths = utilities::track_endpoint_paths(*in_.platform.ip_helper, config.peers, adapter.luid());

  // Called on the spot, so that the first failing step skips the rest and all of them share the
  // one failure exit below.
  auto setup = [&]() -> std::expected<void, VpnHostError> {
    auto both = new_endpoints;
    both.insert(both.end(), old_endpoints.begin(), old_endpoints.end());
    // While both servers are admitted, local access is granted only if the filters in force and
    // the new config both allow it. Going from off to on therefore stays off until the firewall is
    // narrowed, and going from on to off takes effect at once. An unknown current setting counts
    // as off.
    const bool lna_permit = applied_lna().value_or(false) && config.local_network_access;
    // For a switch from server A to B this admits {A, B}; the call after the handshake leaves only
    // {B}.
    if (auto r = firewall.apply_server_switch(sorted_unique(std::move(both)), lna_permit); !r)
      return std::unexpected(VpnHostError::from_firewall(FirewallError::win32(r.error())));
    if (auto r = adapter.set_configuration(config); !r) return std::unexpected(VpnHostError::from_wireguard(r.error()));
    if (auto r =
            utilities::configure_adapter_addresses(*in_.platform.ip_helper, adapter.luid(), config.addresses, config);
        !r)
      return std::unexpected(VpnHostError::from_wireguard(r.error()));
    delete_early_vpn_routes(adapter, config);
    if (auto r = split_tunnel::set_interface_dns_servers(*in_.platform.ip_helper, adapter.luid(), config.dns_servers);
        !r)
      return std::unexpected(VpnHostError::from_windows(diagnostics::windows_error(r.error())));
    if (auto r = adapter.set_state(wg::AdapterState::Up); !r)
      return std::unexpected(VpnHostError::from_wireguard(r.error()));
    if (auto r = in_.platform.flush_dns_cache(); !r)
      return std::unexpected(VpnHostError::from_wmi(diagnostics::WindowsError{0x80004005u, r.error()}));
    return {};
  }();
  if (!setup) {
    log::error(kActorLogTarget, "[VPN Host] Switch setup failed: {}", vpn_host_error_message(setup.error()));
    co_return fail_server_switch(applied_lna(), setup.error());
  }
  // The adapter is reused, so it may still report a handshake from before the switch. Its time is
  // the baseline that sets an old handshake apart from a new one. If none can be read, the Unix
  // epoch stands in, which lies before any real handshake.
  std::int64_t baseline = utilities::kUnixEpochFileTime;
  if (auto last = utilities::read_last_handshake(adapter); last && *last) baseline = **last;
  // The start time is taken after setup, so setup does not use up the handshake timeout. `paths`
  // is borrowed by pointer and has to outlive the wait.
  HandshakeWaitState wait{.initial_timeout = in_.durations.initial_timeout,
                          .recurring_timeout = in_.durations.recurring_timeout,
                          .started = in_.platform.clock->now(),
                          .generation = state_.handshake_gate_generation,
                          .baseline = baseline,
                          .expect_peers = !config.peers.empty(),
                          .paths = &paths};
  std::deque<ipc::VpnRequest> deferred;
  const auto outcome = co_await wait_for_handshake(wait, adapter, deferred);
  for (auto& r : deferred) state_.deferred.push_back(std::move(r));
  // Removes the interface in full. If that works, its RemoveSuccess makes handle_vpn_request fail
  // the queued requests; if it ends in CleanupRequired, they stay queued for the loop.
  if (outcome == HandshakeOutcome::RemoveRequested) co_return remove_interface();
  if (outcome != HandshakeOutcome::Established)
    co_return fail_server_switch(applied_lna(), VpnHostError::handshake_terminated(outcome));

  auto narrowed = firewall.apply_server_switch(new_endpoints, config.local_network_access);
  // Tried once more before giving up. A second failure fails the whole switch although the
  // handshake worked, since the firewall could not be brought to the new server alone.
  if (!narrowed) {
    log::warn(kActorLogTarget, "[VPN Host] Retrying the final server switch firewall transaction: {}",
              narrowed.error());
    narrowed = firewall.apply_server_switch(new_endpoints, config.local_network_access);
    if (!narrowed)
      co_return fail_server_switch(applied_lna(), VpnHostError::from_firewall(FirewallError::win32(narrowed.error())));
  }
  auto& split = *in_.split_tunnel;
  // DNS that follows the application rules keeps the tunnel's servers in the split tunnel's record,
  // never on the adapter: the record takes the new server's and the adapter loses them again.
  if (auto& saved = split.saved_vpn_dns(); saved && saved->luid == adapter.luid()) {
    // Setup has just put the new servers on the adapter, so they are read back from there, and
    // this has to happen before the clearing below. If the listing fails or shows no servers, the
    // record keeps the old ones.
    if (auto listed = list_adapter_addresses(*in_.platform.ip_helper)) {
      const auto vpn = std::find_if(listed->begin(), listed->end(),
                                    [&](const AdapterAddressInfo& a) { return a.luid == adapter.luid(); });
      if (vpn != listed->end() && (!vpn->dns_v4.empty() || !vpn->dns_v6.empty())) {
        saved->servers.clear();
        for (const auto& server : vpn->dns_v4) saved->servers.push_back(platform::ip_address_text(server));
        for (const auto& server : vpn->dns_v6) saved->servers.push_back(platform::ip_address_text(server));
      }
    }
    if (auto r = split_tunnel::set_interface_dns_servers(*in_.platform.ip_helper, adapter.luid(), {}); !r)
      log::warn(firewall::kSplitTunnelLogTarget,
                "[SplitTunnel] Clearing the switched adapter's DNS servers failed ({})",
                platform::windows_error_text(r.error()));
  }
  if (config.split_tunnel && split.applied() && split.active_config()) {
    // Applying again is the default. It is skipped only when the local network setting is
    // unchanged and applied_binding_changed() positively says no; if it gives no answer, the
    // config is applied again.
    bool rebind = true;
    if (config.local_network_access == old_lna)
      if (auto changed = applied_binding_changed(); changed && !*changed) rebind = false;
    if (rebind) {
      auto applied =
          split.apply_config(*config.split_tunnel, adapter.luid(), firewall, true, config.local_network_access, true);
      if (!applied) {
        if (split.cleanup_required()) {
          mark_cleanup_required();
          co_return resp::CleanupRequired{std::string(kCleanupNotice)};
        }
        log::error(kActorLogTarget,
                   "[VPN Host] Split tunnel rebind after the switch failed: {}; falling back to full tunnel",
                   applied.error().message());
        // apply_kill_switch_fallback() returns at once while a config is still applied, so that
        // case goes through cleanup instead. The adapter stays up either way.
        auto fallback = split.applied() && split.active_config()
                            ? split.cleanup(firewall, true, CleanupMode::SplitTunnelOnly)
                            : apply_kill_switch_fallback();
        if (!fallback) {
          mark_cleanup_required();
          co_return resp::CleanupRequired{std::string(kCleanupNotice)};
        }
        // Dropped from the local config, so the connection reset, the saved copy and active_config
        // below all treat the session as a full tunnel.
        config.split_tunnel.reset();
        ipc::VpnResponse report =
            resp::SplitTunnelUpdateError{std::nullopt, split_tunnel_error_report(applied.error())};
        co_await send_vpn_response(std::move(report));
      }
    }
  }
  // Filled in only now, so that it matches the split tunnel that survived the switch. After a
  // fallback the mode keeps its default and no paths are listed; inactive apps are left out too. A
  // failed reset is logged and does not undo the switch.
  split_tunnel::TcpResetRequest reset{.local_network_access = config.local_network_access};
  if (config.split_tunnel && config.split_tunnel->enabled) {
    reset.mode = config.split_tunnel->mode;
    for (const auto& app :
         split_tunnel::add_latency_probe_for_special_game(config.split_tunnel->apps, in_.platform.latency_probe_path))
      if (app.active) reset.paths.push_back(app.full_path);
  }
  if (auto r = split_tunnel::close_all_tcp_connections(reset, *in_.platform.tcp_table, *in_.platform.processes); !r)
    log::warn(kActorLogTarget, "[VPN Host] Resetting connections after the switch failed: {}",
              platform::os_error_text(r.error()));
  // Must come before the next line, which moves `config` away.
  store_config(config);
  state_.active_config = std::move(config);
  state_.baseline_physical_luid = utilities::get_current_interface_luid(*in_.platform.ip_helper, &adapter);
  // A path change noticed during the switch is not handled here. Setting the flag arms the
  // cooldown timer in run(), which then calls the rebuild.
  if (paths.changed()) {
    state_.deferred_change_generation = state_.handshake_gate_generation;
    state_.pending_network_change = true;
  }
  state_.handshake_check_at = in_.platform.clock->now();
  co_return resp::SwitchSuccess{};
}

// RemoveInterface ---------------------------------------------------------------------------------

ipc::VpnResponse VpnHost::remove_interface() {
  // Also the way out of the cleanup state: a failed removal keeps cleanup_required set, and the
  // client can simply ask again. Without an adapter or pending cleanup, only filters still present
  // in the engine are removed.
  if (state_.adapter || state_.cleanup_required) {
    // On failure the adapter is not touched and stays in state_, so the next attempt starts again
    // from this step.
    if (auto cleaned = split_tunnel_cleanup(state_.adapter != nullptr); !cleaned) {
      log::error(kActorLogTarget, "[VPN Host] Split tunnel cleanup failed: {}", cleaned.error().message());
      state_.cleanup_required = true;
      forget_session();
      clear_config();
      return cleanup_required(cleaned.error().message());
    }
    // The slot can be empty here, because cleanup_required may be set without an adapter, for
    // example by the startup step in run().
    auto shut = shut_down(state_.adapter);
    clear_config();
    if (!shut) {
      state_.cleanup_required = true;
      forget_session();
      clear_config();
      return cleanup_required(vpn_host_error_message(shut.error()));
    }
    // Cleared only after both steps have worked; from here on create_interface accepts requests
    // again.
    state_.cleanup_required = false;
    forget_session();
    return resp::RemoveSuccess{};
  }
  auto removed = firewall::deactivate_layers(in_.firewall->engine());
  forget_session();
  clear_config();
  if (!removed) {
    state_.cleanup_required = true;
    return cleanup_required(vpn_host_error_message(VpnHostError::win32_status(removed.error())));
  }
  // The flag tells whether there was anything to remove: true gives RemoveSuccess, false gives
  // RemoveNotFound.
  if (*removed) return resp::RemoveSuccess{};
  return resp::RemoveNotFound{};
}

// State queries -----------------------------------------------------------------------------------

ipc::VpnResponse VpnHost::hello() {
  if (state_.cleanup_required) return cleanup_notice_answer();
  ipc::VpnHelloState hello;
  // Without an adapter the default state goes out, whatever the split tunnel manager may hold.
  if (!state_.adapter) return resp::HelloStateSync{hello};
  hello.active = true;
  auto& firewall = *in_.firewall;
  // Taken from the firewall instead of the config, so the client learns what is in force. It stays
  // unset if no kill switch is installed.
  if (firewall.kill_switch_installed() && firewall.activation_state())
    hello.applied_local_network_access = firewall.activation_state()->local_network_access;
  const auto& split = *in_.split_tunnel;
  hello.split_tunnel_active = split.applied() && split.active_config().has_value();
  if (hello.split_tunnel_active) {
    const auto& c = *split.active_config();
    hello.split_tunnel_mode = c.mode;
    // Counts active apps only: three listed with one switched off gives 2.
    hello.split_tunnel_app_count =
        static_cast<std::uint64_t>(std::count_if(c.apps.begin(), c.apps.end(), [](const auto& a) { return a.active; }));
    hello.split_tunnel_single_app_path = optimizer::single_active_app_path(c);
    hello.split_tunnel_route_count = optimizer::active_non_system_routes(c.routes).size();
  }
  return resp::HelloStateSync{hello};
}

ipc::VpnResponse VpnHost::interface_details() {
  if (state_.cleanup_required) return cleanup_notice_answer();
  if (!state_.adapter) {
    // The desktop asks for the details on a timer: one line until an adapter comes up again.
    if (!std::exchange(adapter_missing_logged_, true)) log::warn(kActorLogTarget, "[VPN Host] Adapter not found");
    return resp::InterfaceDataNotFound{};
  }
  auto host = utilities::convert_ipnets(*state_.adapter);
  if (!host) return resp::Error{vpn_host_error_message(VpnHostError::from_wireguard(host.error()))};
  return resp::InterfaceData{std::move(*host)};
}

// Reports the recorded state next to fresh readings, so that a client can compare the two. It
// starts no rebuild and leaves the pending change in place.
ipc::VpnResponse VpnHost::recovery_readback() {
  if (state_.cleanup_required) return cleanup_notice_answer();
  if (!state_.adapter) {
    log::warn(kActorLogTarget, "[VPN Host] Recovery readback without an adapter");
    return resp::InterfaceDataNotFound{};
  }
  auto host = utilities::convert_ipnets(*state_.adapter);
  if (!host) return resp::Error{vpn_host_error_message(VpnHostError::from_wireguard(host.error()))};
  ipc::VpnRecoveryReadback readback;
  readback.host = std::move(*host);
  readback.handshake_gate_generation = state_.handshake_gate_generation;
  readback.baseline_physical_luid = state_.baseline_physical_luid;
  readback.pending_network_change = state_.pending_network_change;
  readback.pending_physical_luid = state_.pending_physical_luid;
  auto& split = *in_.split_tunnel;
  if (const auto& recorded = split.applied_binding()) {
    ipc::applied_binding::Applied applied;
    if (recorded->non_vpn_adapter) applied.non_vpn_if_index = recorded->non_vpn_adapter->if_index;
    // Assigned only if a non-VPN adapter is found now, so a failed lookup is not reported as a
    // changed binding.
    if (auto now = split.find_non_vpn_adapter(state_.adapter->luid())) applied.current = *now == *recorded;
    readback.applied_binding = applied;
  }
  readback.current_physical_luid = utilities::get_current_interface_luid(*in_.platform.ip_helper, state_.adapter.get());
  // Notifications still waiting in the channel, which run() has not taken up yet.
  readback.queued_network_notifications = in_.network_changes.size();
  return resp::RecoveryReadback{std::move(readback)};
}

asio::awaitable<ipc::VpnResponse> VpnHost::update_split_tunnel(std::uint64_t request_id,
                                                               ipc::SplitTunnelConfig config) {
  split_tunnel_lines_->info(kActorLogTarget, "[VPN Host] UpdateSplitTunnel request {}: applying ({})", request_id,
                            optimizer::split_tunnel_config_summary(config));
  // Refused before anything is applied. The answer carries the request id, so the client can match
  // it to its request.
  if (state_.cleanup_required) {
    split_tunnel_lines_->warn(kActorLogTarget, "[VPN Host] UpdateSplitTunnel request {}: refused, {}", request_id,
                              kCleanupNotice);
    co_return resp::SplitTunnelUpdateError{request_id, generic_context("cleanup", std::string(kCleanupNotice))};
  }
  auto applied = [&]() -> std::expected<void, SplitTunnelError> {
    // With no adapter, an enabled config is checked here and the first active app without an
    // absolute drive path rejects the whole request. Inactive apps are not checked, nor are
    // disabled configs.
    if (!state_.adapter && config.enabled)
      for (const auto& app : config.apps)
        if (app.active && !optimizer::is_absolute_drive_file_path(app.full_path))
          return std::unexpected(SplitTunnelError::app_id_conversion(app.full_path, 161));
    const std::optional<std::uint64_t> luid = state_.adapter ? std::optional(state_.adapter->luid()) : std::nullopt;
    // Without an active config, local network access counts as allowed.
    const bool lna = !state_.active_config || state_.active_config->local_network_access;
    return in_.split_tunnel->apply_config(config, luid, *in_.firewall, state_.adapter != nullptr, lna, true);
  }();
  if (!applied) {
    const std::string error_text = applied.error().message();
    split_tunnel_lines_->warn(kActorLogTarget, "[VPN Host] UpdateSplitTunnel request {}: failed: {}", request_id,
                              error_text);
    auto context = split_tunnel_error_report(applied.error());
    // Only a manager that needs cleanup ends the session. After other failures active_config and
    // the saved copy stay as they were, since they are updated on success alone.
    if (in_.split_tunnel->cleanup_required()) {
      mark_cleanup_required();
      context.operation = "cleanup";
      context.technical_details = notice_with(kCleanupNotice, error_text);
    }
    co_return resp::SplitTunnelUpdateError{request_id, std::move(context)};
  }
  // Without a session there is no interface config to attach this to, so the accepted settings are
  // applied but not saved here.
  if (state_.active_config) {
    state_.active_config->split_tunnel = std::move(config);
    store_config(*state_.active_config);
  }
  split_tunnel_lines_->info(kActorLogTarget, "[VPN Host] UpdateSplitTunnel request {}: applied", request_id);
  co_return resp::SplitTunnelUpdateSuccess{request_id};
}

// The loop ----------------------------------------------------------------------------------------

void VpnHost::remove_network_entries() {
  // Removes the network entries that Windows keeps for the tunnel adapter. This is best effort: if
  // the key cannot be opened nothing happens, and failed deletions are ignored.
  auto& registry = *in_.platform.registry;
  const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  auto profiles =
      registry.open_key(hklm, unscramble_str(optimizer::kServiceScrambleKey, kNetworkProfilesKey),
                        platform::reg::kKeyRead | platform::reg::kKeyCreateSubKey | platform::reg::kKeySetValue);
  if (!profiles) return;
  // Names are collected first and deleted afterwards, because deleting during the enumeration
  // shifts the indexes: with entries 0, 1 and 2, removing 1 would move the last one to index 1,
  // and the next read at 2 would miss it.
  std::vector<std::string> matching;
  for (std::uint32_t i = 0;; ++i) {
    auto name = registry.enum_key(*profiles, i);
    if (!name) break;
    auto sub = registry.open_key(*profiles, *name, platform::reg::kKeyRead);
    if (!sub) continue;
    auto text = platform::read_registry_text(registry, *sub, "Description");
    // A substring match, so entries whose description has text around the adapter name are found
    // as well.
    if (text && text->find(kAdapterName) != std::string::npos) matching.push_back(*name);
  }
  for (const auto& name : matching) (void)registry.delete_tree(*profiles, name);
}

void VpnHost::shutdown_steps() {
  // Undoes the split tunnel, then the adapter, then the firewall. If the first step fails, the
  // adapter is not set down explicitly and the firewall state is left alone; the adapter is then
  // merely released near the end.
  log::info(kActorLogTarget, "[VPN Host] Event loop exiting — performing cleanup");
  auto cleaned = split_tunnel_cleanup(state_.adapter != nullptr);
  if (cleaned && state_.adapter) {
    auto adapter = std::move(state_.adapter);
    auto down = adapter->set_state(wg::AdapterState::Down);
    // Tried even if setting the adapter down failed, so the log line below can hold both errors,
    // joined by "; ".
    auto logging = adapter->set_logging(false);
    // Restored only once the adapter is down. If that failed, run() restores it at the next start.
    if (down) (void)tcp_ack_.restore_tcp_ack_frequency();
    if (!down || !logging) {
      std::string text;
      if (!down) text = down.error().message();
      if (!logging) text += (text.empty() ? "" : "; ") + logging.error().message();
      log::error(kActorLogTarget, "[VPN Host] Adapter shutdown failed: {}", text);
    }
    // Released here, ahead of the network entries and the firewall reset, instead of at the end of
    // the block.
    adapter.reset();
  } else if (!cleaned) {
    log::error(kActorLogTarget, "[VPN Host] Split tunnel cleanup failed during shutdown: {}",
               cleaned.error().message());
  }
  remove_network_entries();
  if (cleaned)
    if (auto reset = in_.firewall->reset_firewall_state(); !reset)
      log::error(kActorLogTarget, "failed to deactivate firewall: {}", reset.error());
  clear_config();
  state_.adapter.reset();
  utilities::WireGuardLogState::instance().disable();
  state_.active_config.reset();
  // Requests still queued at this point are dropped without an answer.
  state_.deferred.clear();
}

asio::awaitable<void> VpnHost::run() {
  // Without a saved config, filters still in the engine belong to no session to be kept, so they
  // are removed; with one, they stay. If the removal fails, the host starts in the cleanup state
  // and refuses to create an interface until RemoveInterface works.
  if (!in_.last_config_present) {
    if (auto removed = firewall::deactivate_layers(in_.firewall->engine()); !removed) {
      log::error(kActorLogTarget, "[VPN Host] Startup firewall cleanup failed: {}",
                 vpn_host_error_message(VpnHostError::win32_status(removed.error())));
      state_.cleanup_required = true;
    }
  }
  (void)tcp_ack_.restore_tcp_ack_frequency();
  state_.baseline_physical_luid = utilities::get_current_interface_luid(*in_.platform.ip_helper, nullptr);
  log::info(kActorLogTarget, "[VPN Host] Initial interface LUID: {}",
            utilities::optional_luid_text(state_.baseline_physical_luid));
  auto& clock = *in_.platform.clock;
  bool sleep_watch_closed = false;
  bool network_changes_open = true;
  for (;;) {
    // Queued requests go ahead of new events. During sleep they wait for resume, unless the sleep
    // channel has closed: no wake-up could be reported then, and they would wait forever.
    while (!state_.deferred.empty() && (!state_.suspended || sleep_watch_closed)) {
      // Taken off the queue before it is handled, because the handler may add to the queue while
      // it waits.
      auto request = std::move(state_.deferred.front());
      state_.deferred.pop_front();
      co_await handle_vpn_request(std::move(request));
    }
    const auto now = clock.now();
    const auto cooldown = std::chrono::duration_cast<runtime::Clock::duration>(in_.durations.network_cooldown);
    // The earliest time for the next rebuild, never in the past. With a 5 s cooldown and the last
    // change at 10 s, it is 15 s when now is 12 s, and simply now when now is 20 s.
    const auto cooldown_at =
        state_.last_network_change_at ? std::max(now, *state_.last_network_change_at + cooldown) : now;
    const bool cooldown_armed = !state_.suspended && state_.adapter && state_.pending_network_change;
    // An adapter held only for cleanup is not checked for stalls.
    const bool stall_armed = state_.handshake_check_at && state_.adapter && !state_.cleanup_required;
    // The deadline is built even when the timer is switched off, so `now` merely fills the gap and
    // has no effect.
    const auto stall_at = stall_armed ? *state_.handshake_check_at + in_.durations.recurring_timeout : now;
    // The case numbers below follow the order of these arguments, so the two must change together.
    // Both timers are set up anew on each pass from the current state.
    auto event = co_await runtime::select(in_.shutdown.on_cancelled(),
                                          runtime::when(!sleep_watch_closed, in_.sleeping.on_changed()),
                                          runtime::when(network_changes_open, in_.network_changes.on_recv()),
                                          runtime::when(cooldown_armed, clock.deadline(cooldown_at)),
                                          in_.requests.on_recv(), runtime::when(stall_armed, clock.deadline(stall_at)));
    switch (event.index()) {
      case 0: log::info(kActorLogTarget, "[VPN Host] Cancellation received — exiting event loop"); break;
      case 1:
        if (!std::get<1>(event)) {
          log::warn(kActorLogTarget, "[VPN Host] Sleep watch channel closed");
          // Takes this source out of the select, so that the closed channel cannot keep waking the
          // loop.
          sleep_watch_closed = true;
        } else {
          // Compared with state_.suspended, so a repeated value starts neither a second teardown
          // nor a second resume.
          const bool sleeping = *in_.sleeping.borrow();
          if (sleeping && !state_.suspended)
            co_await suspend_teardown();
          else if (!sleeping && state_.suspended)
            co_await resume();
        }
        continue;
      case 2:
        // While suspended, a notification is still taken from the channel but has no effect, so it
        // does not trigger a rebuild after waking.
        if (!std::get<2>(event))
          network_changes_open = false;
        else if (!state_.suspended)
          co_await rebuild_adapter_after_network_change(std::nullopt);
        continue;
      case 3:
        // Flag and LUID are cleared before the rebuild is awaited. A change recorded during the
        // rebuild then survives and arms the timer again.
        state_.pending_network_change = false;
        co_await rebuild_adapter_after_network_change(std::exchange(state_.pending_physical_luid, std::nullopt));
        continue;
      case 4: {
        auto& request = std::get<4>(event);
        if (!request) {
          log::info(kActorLogTarget, "[VPN Host] Request channel disconnected");
          break;
        }
        // The same condition as for the deferred queue: once the sleep channel is closed, requests
        // are handled normally even if the host is still marked suspended.
        if (state_.suspended && !sleep_watch_closed)
          co_await handle_request_while_suspended(std::move(*request));
        else
          co_await handle_vpn_request(std::move(*request));
        continue;
      }
      default: co_await check_handshake_stall(); continue;
    }
    // Reached only after cancellation or a disconnected request channel. The `break` in those
    // cases leaves just the switch, while the others go on with `continue`.
    break;
  }
  shutdown_steps();
}

}  // namespace vexa::service::vpn_service::host
