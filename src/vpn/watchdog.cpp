/*
 * Watches the shared VPN state from one coroutine and steps in when a change stays pending too
 * long. The coroutine sleeps until it is cancelled, the service reconnects, the state changes or a
 * tick falls due. After each wake but cancellation it lets one object compare the current flags
 * with its record of the pending change. That record holds the kind, the time of the first look
 * and the last action, and from these the object chooses the next step. Two shell listeners feed
 * the wakes through small channels, so they never wait for the watchdog.
 */
#include "src/vpn/watchdog.h"

#include <optional>

#include "common/ipc/client_message.h"
#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "src/app/process_flags.h"
#include "src/state/shared_state.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app::vpn {
namespace {

constexpr std::string_view kWatchdogTarget = "VEXA::vpn::windows::watchdog";

enum class PendingKind : std::uint8_t { Switch, Disconnect };
// For a disconnect the values form a ladder, None, RemoveResent, ServiceStopped; a switch goes
// only from None to StateRequested. A step is taken only from the value before it, so repeated
// looks do not repeat it.
enum class LastAction : std::uint8_t { None, StateRequested, RemoveResent, ServiceStopped };

struct StateChangeNotice {};

struct PendingChange {
  PendingKind kind;
  // Time of the look that first found the change, not the moment the change began; both disconnect
  // limits count from here.
  runtime::Clock::time_point first_seen;
};

// Wraps a request in the Vpn alternative of the client message, the form the service queue takes.
ipc::ClientMessage vpn_message(ipc::VpnRequest request) {
  return ipc::ClientMessage(std::in_place_type<ipc::client::Vpn>, std::move(request));
}

class Watchdog {
 public:
  Watchdog(VpnWatchdogInputs in, runtime::Sender<ipc::ClientMessage> queue)
      : in_(std::move(in)), queue_(std::move(queue)) {}

  // Sends the removal left over from a service stop. Without such a leftover it returns at once
  // and leaves the pending record and its timing alone.
  asio::awaitable<void> on_reconnect() {
    if (!deferred_remove_) co_return;
    // The state is read again because the change may have ended, or become a switch, while the
    // service was away.
    const VpnState s = read_vpn_state(*in_.vpn->state);
    if (s.active && s.changing && !s.is_reconnecting && !s.switching) {
      log::info(kWatchdogTarget, "[VPN Watchdog] Service reconnected \u2014 sending deferred RemoveInterface");
      auto sent = co_await queue_.send(vpn_message(ipc::vpn::RemoveInterface{}));
      if (!sent) log::error(kWatchdogTarget, "[VPN Watchdog] Failed to send deferred RemoveInterface: {}", kClosedText);
    } else {
      log::info(kWatchdogTarget,
                "[VPN Watchdog] Service reconnected \u2014 stuck state already resolved, skipping deferred "
                "RemoveInterface");
    }
    // Cleared whether or not the removal was sent, so one stop leads to at most one deferred
    // removal. The record is dropped too, and the next look counts its time from zero.
    deferred_remove_ = false;
    pending_.reset();
    last_action_ = LastAction::None;
  }

  // Whether a change is pending, as the last look found it.
  [[nodiscard]] bool pending() const { return pending_.has_value(); }

  // One look at the state, with at most one action. With the default durations a disconnect first
  // seen at 0 ms is resent at the first look from 1000 ms on, and the service is stopped at the
  // first look from 2000 ms on.
  asio::awaitable<void> on_tick() {
    const VpnState s = read_vpn_state(*in_.vpn->state);
    if (!(s.active && s.changing && !s.is_reconnecting)) {
      pending_.reset();
      last_action_ = LastAction::None;
      co_return;
    }
    const PendingKind kind = s.switching ? PendingKind::Switch : PendingKind::Disconnect;
    const auto now = in_.clock->now();
    if (!pending_) {
      pending_ = PendingChange{kind, now};
    } else if (pending_->kind != kind) {
      // A switch that turned into a disconnect, or the reverse, starts afresh; an action kept from
      // the old kind would block the steps of the new one.
      last_action_ = LastAction::None;
      pending_ = PendingChange{kind, now};
    }
    const auto elapsed = now - pending_->first_seen;
    const auto& d = in_.durations;
    if (kind == PendingKind::Switch) {
      if (last_action_ != LastAction::None || elapsed < d.switch_state_request) co_return;
      // Leaving here records no action, so the request is tried again at a later look. A refused
      // try_send has the same effect.
      if (!service_connected_flag().load()) co_return;
      if (queue_.try_send(vpn_message(ipc::vpn::Hello{}))) {
        log::warn(kWatchdogTarget, "[VPN Watchdog] Pending switch exceeded 90s; requested service state");
        last_action_ = LastAction::StateRequested;
      }
      co_return;
    }
    if (last_action_ == LastAction::None && elapsed >= d.disconnect_retry) {
      // Recorded before the connection check and the send, so the step counts even when nothing
      // could be sent. The ladder then still reaches the service stop.
      last_action_ = LastAction::RemoveResent;
      log::warn(kWatchdogTarget, "[VPN Watchdog] Retrying pending disconnect");
      if (service_connected_flag().load()) {
        // Awaited apart from the condition: g++ 12 mishandles a co_await inside one.
        auto sent = co_await queue_.send(vpn_message(ipc::vpn::RemoveInterface{}));
        if (!sent) log::error(kWatchdogTarget, "[VPN Watchdog] Failed to send RemoveInterface: {}", kClosedText);
      }
      co_return;
    }
    if (last_action_ == LastAction::RemoveResent && elapsed >= d.disconnect_stop) {
      last_action_ = LastAction::ServiceStopped;
      log::warn(kWatchdogTarget, "[VPN Watchdog] Disconnect still pending; stopping VEXAService");
      // Lets the next reconnection repeat the removal, as the restarted connection begins with a
      // new record.
      deferred_remove_ = true;
      pipe_handler::expect_watchdog_service_stop();
      if (auto stopped = in_.stop_service(); !stopped) {
        // Withdraws the announcement made just before, since the stop it announced did not
        // succeed.
        pipe_handler::clear_watchdog_service_stop();
        log::error(kWatchdogTarget, "[VPN Watchdog] Failed to stop VEXAService: {}",
                   platform::windows_error_text(stopped.error()));
      }
    }
  }

 private:
  static constexpr std::string_view kClosedText = "sending on a closed channel";
  VpnWatchdogInputs in_;
  runtime::Sender<ipc::ClientMessage> queue_;
  std::optional<PendingChange> pending_;
  LastAction last_action_ = LastAction::None;
  bool deferred_remove_ = false;
};

}  // namespace

void watchdog_connected_state(const runtime::Sender<ReconnectNotice>& notices, std::string_view payload_json) {
  auto payload = json::parse(payload_json);
  if (!payload || !payload->is_object()) return;
  auto connected = payload->find("connected");
  // Only a JSON boolean true counts; a missing key, false, 1 or "true" sends no notice.
  if (connected == payload->end() || !connected->is_boolean() || !connected->get<bool>()) return;
  (void)notices.try_send(ReconnectNotice{});
}

asio::awaitable<void> vpn_watchdog(VpnWatchdogInputs in) {
  shell::Shell& shell = in.vpn->shell;
  // The sender, tick and token are copied out before `in` is moved into the watchdog. The watchdog
  // then holds the context that `shell` refers to.
  auto queue = in.vpn->service_requests->sender;
  auto [notices_tx, notices_rx] = runtime::make_channel<ReconnectNotice>(kReconnectNoticeCapacity);
  const auto listener = shell.listen(
      "service_connection_changed",
      [tx = notices_tx](std::string_view, const std::string& payload) { watchdog_connected_state(tx, payload); });
  // Every change of the VPN state is sent to the windows as `vpn_state_changed`; the watchdog
  // takes one look at each (the latest is enough: one notice waits at most).
  auto [changes_tx, changes_rx] = runtime::make_channel<StateChangeNotice>(1);
  const auto change_listener =
      shell.listen("vpn_state_changed",
                   [tx = changes_tx](std::string_view, const std::string&) { (void)tx.try_send(StateChangeNotice{}); });
  const auto tick = in.durations.tick;
  runtime::Interval ticker(*in.clock, tick, in.clock->now(), runtime::MissedTicks::Skip);
  const auto token = in.token;
  Watchdog watchdog(std::move(in), std::move(queue));
  log::info(kWatchdogTarget, "[VPN Watchdog] started");
  // The watchdog ticks only while a change is pending: a program whose VPN is not in the middle of
  // a change never wakes for it. The first look is at once (a change may be pending already).
  bool ticking = true;
  // After a look out of turn: a change found pending starts the ticks one period from now.
  const auto after_look = [&] {
    // The period restarts only when ticking goes from off to on. Restarting it at every look would
    // let a run of state changes keep pushing the tick away.
    const bool was_ticking = ticking;
    ticking = watchdog.pending();
    if (ticking && !was_ticking) ticker.reset_after(tick);
  };
  for (;;) {
    // The result's index follows the order of these arguments: 0 cancellation, 1 reconnection, 2
    // state change, 3 tick.
    auto woke = co_await runtime::select(token.on_cancelled(), notices_rx.on_recv(), changes_rx.on_recv(),
                                         runtime::when(ticking, ticker.on_tick()));
    if (woke.index() == 0) break;
    if (woke.index() == 1) {
      if (!std::get<1>(woke)) break;
      // The reconnect step must precede the look. It may drop the pending record, and the look
      // then makes a new one; in the reverse order pending() would be false and the ticks would
      // stop with a change still open.
      co_await watchdog.on_reconnect();
      co_await watchdog.on_tick();
      after_look();
    } else if (woke.index() == 2) {
      if (!std::get<2>(woke)) break;
      co_await watchdog.on_tick();
      after_look();
    } else {
      co_await watchdog.on_tick();
      ticking = watchdog.pending();
    }
  }
  log::info(kWatchdogTarget, "[VPN Watchdog] shutting down");
  // Reached by every break out of the loop, so neither listener goes on feeding a channel that is
  // no longer read.
  shell.unlisten(change_listener);
  shell.unlisten(listener);
}

}  // namespace vexa::app::vpn
