/*
 * Finds the machine's public address through echo providers and lets concurrent callers share one
 * lookup. The command and the background refresh both enter through `lookup_public_ip`, which
 * joins the running lookup or starts a worker; the worker runs the provider loop as a task, frees
 * the slot and then publishes the result to the waiters. The slot's async mutex guards only this
 * bookkeeping, while the state's own mutex guards the routing check together with the write of the
 * address. No lock is held during a provider request or while waiting for a result.
 */
#include "src/vpn/public_ip.h"

#include "libs/json/value.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/auth/auth_context.h"
#include "src/auth/session.h"
#include "src/auth/sign_in.h"
#include "src/events/emit.h"
#include "src/options/option_store.h"
#include "src/state/tray_refresh.h"
#include "src/vpn/utils.h"
#include "src/vpn/vpn_context.h"

namespace vexa::app::vpn {
namespace {

constexpr std::string_view kUtilsTarget = "VEXA::vpn::windows::utils";
constexpr std::string_view kCommandsTarget = "VEXA::vpn::windows::commands";
constexpr int kRefreshAttempts = 3;

using Result = PublicIpLookupResult;
using ResultWatch = runtime::WatchSender<std::optional<Result>>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Waits until the lookup behind `result` published; Failed when it ended without doing so.
asio::awaitable<Result> wait_for_result(runtime::WatchReceiver<std::optional<Result>> result) {
  for (;;) {
    // Looking before waiting picks up a result that was published before this coroutine first ran;
    // an empty value means the lookup is still out.
    if (auto value = result.get_and_mark_seen()) co_return *value;
    if (auto changed = co_await result.changed(); !changed) {
      // `changed` fails once the sender is gone. The last look catches a value sent just before
      // that; otherwise the default `Result`, which is Failed, is the answer.
      if (auto value = result.get()) co_return *value;
      co_return Result{};
    }
  }
}

asio::awaitable<void> public_ip_lookup_worker(const VpnContext& vpn, RoutingSnapshot snapshot,
                                              std::shared_ptr<ResultWatch> channel, std::uint64_t id) {
  // The helper gets a task of its own so that its failure comes back as an error from `join`. The
  // worker then still frees the slot and answers the waiters, with the default Failed result.
  auto task = vpn.app->runtime->spawn(get_public_ip_helper(vpn, snapshot));
  auto ended = co_await task.join();
  Result result;
  if (ended) {
    result = *ended;
  } else {
    log::error(kUtilsTarget, "public IP lookup worker failed: {}", ended.error().text);
  }
  const auto& slot = vpn.public_ip;
  bool ours = false;
  {
    auto guard = co_await slot->mu.lock();
    // Comparing ids makes a worker clear only the entry it was started for.
    if (slot->running && slot->running->id == id) {
      slot->running.reset();
      ours = true;
    }
  }
  // Sending comes after the slot was cleared. A waiter from another epoch loops as soon as it
  // wakes, and with the order reversed it could find the finished lookup still in the slot.
  if (ours) (void)channel->send(result);
}

asio::awaitable<void> refresh_public_ip(const VpnContext& vpn) {
  for (int attempt = 1; attempt <= kRefreshAttempts; ++attempt) {
    const Result result = co_await lookup_public_ip(vpn);
    // Only Failed is tried again; Deferred ends the refresh just as Detected does. With three
    // attempts there are at most two pauses.
    if (result.kind != Result::Kind::Failed || attempt == kRefreshAttempts) co_return;
    co_await vpn.account->clock->sleep(vpn.public_ip_durations.refresh_retry);
  }
}

}  // namespace

// Takes no lock itself. A missing or unparsable option overwrites the field with empty instead of
// leaving the earlier address.
void load_stored_addresses(VpnState& state, const store::Tree& options) {
  auto stored = [&](std::string_view key) -> std::optional<platform::IpAddress> {
    auto text = get_option_text(options, key);
    if (!text) return std::nullopt;
    auto address = platform::parse_ip_address(*text);
    if (!address) return std::nullopt;
    return *address;
  };
  state.public_ip = stored(kPublicIpKey);
  state.private_ip = stored(kPrivateIpKey);
}

RoutingSnapshot routing_snapshot(const VpnState& state) {
  // The values are matched to the fields by position, so their order must follow the struct.
  // Swapping the two neighbouring bools would still compile.
  return RoutingSnapshot{state.routing_epoch,     state.active,     state.split_tunnel_active,
                         state.split_tunnel_mode, state.private_ip, state.changing};
}

std::optional<platform::IpAddress> parse_echo_answer(std::string_view body) {
  while (!body.empty() && is_space(body.front())) body.remove_prefix(1);
  while (!body.empty() && is_space(body.back())) body.remove_suffix(1);
  return platform::parse_ip_address(body);
}

asio::awaitable<Result> get_public_ip_helper(const VpnContext& vpn, RoutingSnapshot snapshot) {
  log::debug(kUtilsTarget, "get_public_ip_helper called: vpn_active={} routing_epoch={}", snapshot.active,
             snapshot.routing_epoch);
  if (snapshot.in_transition) {
    // The address seen before stays; a tunnel that comes up or goes down refreshes it.
    log::debug(kUtilsTarget, "get_public_ip_helper: deferred because the VPN is connecting or disconnecting");
    co_return Result{Result::Kind::Deferred, std::nullopt};
  }
  const auto timeout = vpn.public_ip_durations.provider_timeout;
  std::uint64_t matching = 0;
  for (const auto& provider : public_ip_provider_urls()) {
    log::debug(kUtilsTarget, "get_public_ip_helper attempting provider: {}", provider);
    http::Request request{.method = http::Method::Get, .url = provider};
    request.connect_timeout = timeout;
    // The total limit equals the connect limit, so a slow connection does not add to the time one
    // provider may take.
    request.total_timeout = timeout;
    request.max_response_bytes = 64 * 1024;
    auto response = co_await auth::send_account_request(*vpn.account, std::move(request));
    if (!response) continue;
    auto address = parse_echo_answer(response->body);
    if (!address) continue;

    bool active = false;
    {
      const auto& slot = vpn.state;
      std::lock_guard lock(slot->mu);
      // The comparison and the write below share one lock, so the routing cannot change between
      // them. If the lookup began at epoch 7 and the state is now at 8, it ends here without
      // asking the remaining providers.
      if (routing_snapshot(slot->state) != snapshot) {
        log::debug(kUtilsTarget,
                   "get_public_ip_helper: deferred because routing state changed before provider response");
        co_return Result{Result::Kind::Deferred, std::nullopt};
      }
      const auto& s = slot->state;
      // `address` is known to be set here, so an empty `private_ip` never matches and the answer
      // is accepted as the tunnel's.
      if (s.split_tunnel_mode == ipc::SplitTunnelMode::Include && s.active && s.split_tunnel_active &&
          s.private_ip == address) {
        ++matching;
        continue;
      }
      // Copied out because the storing and announcing below run after the lock is released.
      active = s.active;
      (active ? slot->state.public_ip : slot->state.private_ip) = *address;
    }
    const std::string text = platform::ip_address_text(*address);
    log::info(kUtilsTarget, "public IP detected: {} (provider: {}) vpn_active={}", text, provider, active);
    const std::string_view key = active ? kPublicIpKey : kPrivateIpKey;
    // Persisting is best effort: a failure is logged, but the state already holds the address and
    // the event and tray refresh still follow.
    if (const auto& db = vpn.options) {
      if (auto stored = db->tree.insert(key, text); !stored)
        log::error(kUtilsTarget, "failed to persist {}: {}", key, stored.error().text);
    } else {
      log::error(kUtilsTarget, "failed to persist {}: {}", key, "no database");
    }
    json::Value payload = json::Value::array();
    payload.push_back(text);
    payload.push_back(active);
    (void)emit_to_all_webviews(vpn.shell, "vpn_ip_updated", payload);
    request_tray_refresh(vpn.shell);
    co_return Result{Result::Kind::Detected, *address};
  }
  // One matching answer is enough to defer. If two providers return the user's own address and a
  // third times out, `matching` is 2 and the result is Deferred, which the background refresh does
  // not retry.
  if (matching > 0) {
    log::debug(kUtilsTarget,
               "get_public_ip_helper: deferred Include-mode routing after matching {} provider response(s)", matching);
    co_return Result{Result::Kind::Deferred, std::nullopt};
  }
  log::warn(kUtilsTarget, "get_public_ip_helper failed: all providers exhausted without success");
  co_return Result{};
}

asio::awaitable<Result> lookup_public_ip(const VpnContext& vpn) {
  const auto& slot = vpn.public_ip;
  for (;;) {
    // Taken anew on each pass, since the routing may have moved on while the caller waited for
    // someone else's lookup.
    const RoutingSnapshot snapshot = routing_snapshot(read_vpn_state(*vpn.state));
    std::optional<runtime::WatchReceiver<std::optional<Result>>> waiting;
    bool same_epoch = true;
    {
      auto guard = co_await slot->mu.lock();
      if (slot->running) {
        waiting = slot->running->result;
        // A caller at epoch 5 that finds a lookup for epoch 4 waits for it, drops its result and
        // loops; it then starts its own or joins one that another caller has started meanwhile.
        same_epoch = slot->running->routing_epoch == snapshot.routing_epoch;
      } else {
        const std::uint64_t id = ++slot->next_id;
        auto [tx, rx] = runtime::make_watch<std::optional<Result>>(std::nullopt);
        auto channel = std::make_shared<ResultWatch>(std::move(tx));
        // Recorded before the worker is spawned and with the mutex held, so the worker cannot try
        // to clear an entry that is not there yet.
        slot->running = PublicIpLookupSlot::Running{rx, id, snapshot.routing_epoch};
        waiting = std::move(rx);
        (void)vpn.app->runtime->spawn(public_ip_lookup_worker(vpn, snapshot, std::move(channel), id));
      }
    }
    // The wait must stay outside the guarded block: the worker needs the same mutex to clear the
    // slot before it publishes.
    Result result = co_await wait_for_result(std::move(*waiting));
    if (same_epoch) co_return result;
  }
}

// The detached task keeps a reference to `vpn`, not a copy, so the context must outlive it.
void start_public_ip_refresh(const VpnContext& vpn) { (void)vpn.app->runtime->spawn(refresh_public_ip(vpn)); }

asio::awaitable<void> get_public_ip_command(shell::Invocation inv, const VpnContext& vpn) {
  log::debug(kCommandsTarget, "get_public_ip called");
  const Result result = co_await lookup_public_ip(vpn);
  switch (result.kind) {
    // The dereference relies on the helper setting an address whenever it reports Detected.
    case Result::Kind::Detected: inv.resolve(json::Value(platform::ip_address_text(*result.address))); break;
    case Result::Kind::Deferred: inv.reject("routing_deferred"); break;
    case Result::Kind::Failed: inv.reject("remote_failure"); break;
  }
}

}  // namespace vexa::app::vpn
