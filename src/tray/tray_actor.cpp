/*
 * Turns shared program state into menu rows and has the UI thread apply them, one pass at a time.
 * run_tray_actor loops over refresh_pass, which takes a snapshot, works out the rows to start
 * from, posts the update and awaits the reply. ActorState lives in the loop and carries the last
 * applied rows and VPN icon state into the next pass. Cancellation is watched at both waits, while
 * most failures end just the current pass and leave the actor waiting for the next refresh.
 */
#include "src/tray/tray_actor.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "src/auth/session.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"
#include "src/stores/live_boost.h"
#include "src/tray/tray_icons.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app {
namespace {

constexpr std::string_view kActorTarget = "VEXA::tray::windows::actor";

struct ActorState {
  std::optional<AppliedTrayRows> last_applied;
  VpnTrayState vpn_tray = VpnTrayState::NotApplied;
};

// Missing stores, a missing value and a value that is not a boolean count as off; the type test
// comes before the typed read.
bool live_boost_enabled(const TrayContext& context) {
  const auto& stores = context.stores;
  if (!stores) return false;
  auto enabled = stores->get(kLiveBoostStore, "enabled");
  return enabled && enabled->is_boolean() && enabled->get<bool>();
}

std::size_t boosted_games(const TrayContext& context) {
  const auto& payload = context.core_director_update;
  if (!payload) return 0;
  std::lock_guard lock(payload->mu);
  std::size_t n = 0;
  for (const auto& game : payload->games) n += game.is_boosted ? 1 : 0;
  return n;
}

// The rows the update should move the menu from, by the menu generation now stored.
std::optional<AppliedTrayRows> current_rows(const TrayContext& context, const ActorState& actor,
                                            const TraySnapshot& next) {
  const auto& state = context.menu;
  if (!state) return std::nullopt;
  std::uint64_t generation = 0;
  {
    // The record lock is held just long enough to copy the number, and is released before the rows
    // are compared.
    auto record = state->record.lock();
    if (record.poisoned() || !record->menu) return std::nullopt;
    generation = record->menu_generation;
  }
  // Remembered rows describe one particular menu. If they were applied to generation 3 and
  // generation 4 is now stored, they are passed over and the update starts from the initial rows
  // below.
  if (actor.last_applied && actor.last_applied->menu_generation == generation) {
    // No starting rows means no row changes are asked for; the update is still sent, since it also
    // carries the VPN icon's state.
    if (actor.last_applied->rows == next) return std::nullopt;
    return actor.last_applied;
  }
  return AppliedTrayRows{initial_tray_snapshot(), generation};
}

// One pass; false when the token ended it.
asio::awaitable<bool> refresh_pass(const std::shared_ptr<const TrayContext>& context, ActorState& actor,
                                   const runtime::CancellationToken& token) {
  auto snapshot = read_tray_snapshot(*context);
  // True keeps the actor running: without a snapshot this pass does nothing and the next refresh
  // tries again.
  if (!snapshot) co_return true;
  // One slot is enough, as each pass makes its own channel and waits for a single answer.
  auto [reply_tx, reply_rx] = runtime::make_channel<TrayUpdateResult>(1);
  TrayUpdate update{context, *snapshot,           current_rows(*context, actor, *snapshot),
                    token,   std::move(reply_tx), actor.vpn_tray};
  auto scheduled =
      context->shell.run_on_ui([update = std::move(update)]() mutable { apply_tray_update(std::move(update)); });
  if (!scheduled) {
    log::warn(kActorTarget, "tray: could not schedule tray update: {}", scheduled.error().text);
    co_return true;
  }
  // Waiting on the token as well lets shutdown end the pass even if the UI thread does not answer.
  auto got = co_await runtime::select(token.on_cancelled(), reply_rx.on_recv());
  if (got.index() == 0) co_return false;
  auto& reply = std::get<1>(got);
  if (!reply) co_return true;  // dropped on the UI thread
  // Must be read before the next line overwrites the state it tests.
  const bool first_update = actor.vpn_tray == VpnTrayState::NotApplied;
  actor.vpn_tray = reply->vpn_tray;
  // From here on a pass touches the VPN icon and its popup only when the sign-in state or the
  // `vpnTray` option changes.
  if (first_update) log::info(kActorTarget, "tray: first update applied");
  // Without applied rows in the reply, last_applied stays as it was, so the next pass compares
  // against the older rows.
  if (reply->applied) {
    actor.last_applied = reply->applied;
    log::debug(kActorTarget, "tray: applied snapshot gen={}", reply->applied->menu_generation);
  }
  co_return true;
}

}  // namespace

std::string live_boost_text(bool enabled, std::size_t boosted_games) {
  if (!enabled) return "Off";
  if (boosted_games == 0) return "Idle";
  if (boosted_games == 1) return "Active \u2014 1 game";
  return fmt::format("Active \u2014 {} games", boosted_games);
}

// The order matters: when both flags are set, the text is "Connected".
std::string vpn_status_text(bool active, bool changing) {
  if (active) return "Connected";
  if (changing) return "Connecting\u2026";
  return "Disconnected";
}

std::optional<TraySnapshot> read_tray_snapshot(const TrayContext& context) {
  const auto& auth = context.auth;
  if (!auth) return std::nullopt;
  TraySnapshot s;
  {
    // The shared lock covers just the copying of name and email and is released before options,
    // stores or VPN state are read.
    std::shared_lock lock(auth->mu);
    if (auth->state) {
      s.signed_in = true;
      s.account_name = auth->state->name;
      s.account_email = auth->state->email;
    }
  }
  s.show_vpn_rows = s.signed_in;
  const auto& db = context.options;
  auto flag = [&](std::string_view key) { return db ? get_option_flag(db->tree, key) : std::nullopt; };
  // The defaults differ: with no database or no stored flag, streamer mode counts as on and hides
  // name and email, while the two IP flags count as off. signed_in stays true when the names are
  // cleared, so the VPN rows remain.
  const bool streamer_mode = flag("streamerMode").value_or(true);
  const bool hide_sensitive = flag("hideSensitiveVpnInfo").value_or(false);
  const bool hide_ip = flag("hideMyIpAddress").value_or(false);
  if (streamer_mode) {
    s.account_name.reset();
    s.account_email.reset();
  }
  s.live_boost_text = live_boost_text(live_boost_enabled(context), boosted_games(context));
  const auto& vpn = context.vpn;
  if (!vpn) return std::nullopt;
  {
    std::lock_guard lock(vpn->mu);
    s.vpn_status_text = vpn_status_text(vpn->state.active, vpn->state.changing);
    if (vpn->state.active && vpn->state.public_ip && !hide_sensitive && !hide_ip)
      s.vpn_ip_text = platform::ip_address_text(*vpn->state.public_ip);
  }
  return s;
}

void on_live_boost_store_change(const TrayContext& context) {
  const auto& refresh = context.refresh;
  if (!refresh) return;
  // The value is true each time; the actor reacts to the change itself and does not read it.
  if (auto sent = refresh->signal.send(true); !sent)
    log::warn(kActorTarget, "tray: live_boost watch send failed: channel closed");
}

asio::awaitable<void> run_tray_actor(std::shared_ptr<const TrayContext> context, runtime::WatchReceiver<bool> refresh) {
  if (const auto& stores = context->stores) {
    // Held weakly: the stores keep the listener, and the context keeps the stores.
    auto listener = [held = std::weak_ptr(context)] {
      if (auto context = held.lock()) on_live_boost_store_change(*context);
    };
    if (auto watched = stores->watch(kLiveBoostStore, std::move(listener)); !watched)
      log::warn(kActorTarget, "tray: failed to register live_boost watch: {}", watched.error());
  } else {
    log::warn(kActorTarget, "tray: failed to register live_boost watch: {}", "front-end stores not managed");
  }
  const runtime::CancellationToken token = context->token->token;
  ActorState actor;
  // Marking comes before the first pass, which runs in any case and so covers earlier requests.
  // Marked after that pass, a request made during it would be lost.
  refresh.mark_seen();
  for (;;) {
    if (token.is_cancelled() || !co_await refresh_pass(context, actor, token)) break;
    auto got = co_await runtime::select(token.on_cancelled(), refresh.on_changed());
    if (got.index() == 0) break;
    // This return skips the shutdown line below, which is logged for cancellation only.
    if (!std::get<1>(got)) co_return;  // the sender is gone
  }
  log::info(kActorTarget, "main_tray: shutdown requested, exiting actor");
}

}  // namespace vexa::app
