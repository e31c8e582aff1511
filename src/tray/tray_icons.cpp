/*
 * Creates and removes the tray icons, applies the tray actor's updates to them and routes tray and
 * window events. Creating the main icon stores its menu under a new generation number and asks for
 * a fresh pass. The resulting update reaches `apply_tray_update`, which settles the VPN icon first
 * and writes menu rows when the stored menu still has the generation named in the update. The
 * reply carries the VPN icon's new state and the rows applied, if there were some. Creation and
 * removal of the main and picture-in-picture icons hold the tray lock throughout, and the menu
 * record is locked inside it.
 */
#include "src/tray/tray_icons.h"

#include <mutex>
#include <shared_mutex>

#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/app/process_flags.h"
#include "src/auth/session.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"
#include "src/tray/tray_handlers.h"
#include "src/tray/tray_images.h"
#include "src/vpn/pollers.h"
#include "src/vpn/vpn_context.h"

namespace vexa::app {
namespace {

constexpr std::string_view kTrayTarget = "VEXA::tray::windows";
constexpr std::string_view kMainTrayTarget = "VEXA::tray::windows::main_tray";
constexpr std::string_view kActorTarget = "VEXA::tray::windows::actor";
constexpr std::string_view kIconMissingText = "Tray: default window icon missing; cannot start tray app";

// The shell's error in its debug form, as the failure lines end.
std::string debug_text(std::string_view text) { return fmt::format("ShellError {{ text: \"{}\" }}", text); }

void log_create_failed(std::string_view id, std::string_view error) {
  log::error(kTrayTarget, "failed to create tray {}: {}", id, debug_text(error));
}

shell::TrayMenuItem item(std::string_view id, std::string_view text) {
  return shell::TrayMenuItem{std::string(id), std::string(text), true};
}

// `request_tray_refresh` on the handed sender.
void request_refresh(const TrayContext& context) {
  // A context without a refresh sender drops the request quietly, and a closed channel costs a
  // warning, so callers have no failure to handle.
  if (!context.refresh) return;
  if (auto sent = context.refresh->signal.send(true); !sent)
    log::warn(kActorTarget, "tray: refresh watch send failed: channel closed");
}

std::expected<void, std::string> create_pip_icon(const TrayContext& context) {
  shell::TrayIcon tray;
  tray.id = std::string(kPipTrayAppId);
  tray.icon = pip_tray_icon(*context.app->platform.images);
  tray.tooltip = "VEXA PiP controls";
  tray.title = "VEXA";
  // A left click does not open the menu here. It is left to the icon's own event, which
  // `listen_tray_events` passes to `handle_pip_tray_icon_event`.
  tray.show_menu_on_left_click = false;
  tray.menu = {item(kOpenVexaItem, "Open VEXA"), item(kQuitVexaItem, "Quit VEXA")};
  if (auto created = context.shell.create_tray(tray); !created) return std::unexpected(created.error().text);
  return {};
}

std::expected<void, std::string> create_vpn_icon(const TrayContext& context) {
  shell::TrayIcon tray;
  tray.id = std::string(kVpnTrayAppId);
  tray.icon = vpn_tray_icon(*context.app->platform.images);
  tray.title = "VEXA";
  tray.show_menu_on_left_click = false;
  tray.menu = {item(kOpenVexaItem, "Open VEXA"), item(kOpenVpnTrayItem, "Open VPN"), item(kQuitVexaItem, "Quit VEXA")};
  if (auto created = context.shell.create_tray(tray); !created) return std::unexpected(created.error().text);
  return {};
}

// The menu record is written after the shell has accepted the icon, so a failure at an earlier
// step returns with the record as it was.
std::expected<void, std::string> create_main_icon(const TrayContext& context) {
  shell::Shell& shell = context.shell;
  MainTrayMenu menu = build_main_tray_menu();
  // The rows are filled before the icon is built, so it never shows the bare menu.
  if (auto rows = update_main_tray_rows(menu, std::nullopt, initial_tray_snapshot()); !rows) return rows;
  const auto& icon = shell.context().default_window_icon;
  if (!icon) {
    log::error(kMainTrayTarget, "{}", kIconMissingText);
    return std::unexpected("asset not found: default window icon");
  }
  shell::TrayIcon tray;
  tray.id = std::string(kMainTrayAppId);
  tray.icon = *icon;
  tray.title = "VEXA";
  tray.menu = menu.menu->entries();
  tray.show_menu_on_left_click = true;
  if (auto created = shell.create_tray(tray); !created) return std::unexpected(created.error().text);
  // The menu is tied to the icon by its id, so this waits until `create_tray` has succeeded.
  menu.menu->attach(shell, std::string(kMainTrayAppId));
  if (const auto& state = context.menu) {
    auto record = state->record.lock();
    if (!record.poisoned()) {
      // Both numbers move together: at generation 4 a new menu makes them 5, and an update built
      // for menu 4 then fails the comparison in `apply_tray_update`. Removing the icon leaves the
      // counter alone, so a menu created later does not reuse its predecessor's number.
      record->menu_generation = ++record->generation;
      record->menu = std::move(menu);
    }
  }
  // The menu still shows the initial snapshot's rows, so a pass is requested to bring in the live
  // state.
  request_refresh(context);
  return {};
}

// Tries the lock without waiting, as this runs on the UI thread. When `busy` is set, the false
// returned means "not known", not "signed out". `busy` is not cleared here, so the caller starts
// it at false.
bool signed_in_now(auth::SharedAuthState& auth, bool& busy) {
  std::shared_lock lock(auth.mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    busy = true;
    return false;
  }
  return auth.state.has_value();
}

// `vpnTray` counts as on unless it is stored as false.
bool vpn_tray_allowed(const TrayContext& context) {
  // Without an option store the icon is allowed too.
  const auto& db = context.options;
  return !db || get_option_flag(db->tree, "vpnTray").value_or(true);
}

// Compares the wanted state with `held`, the state the update brought along, and returns the state
// that now holds for the reply.
VpnTrayState bring_vpn_icon_in_line(const TrayContext& context, bool signed_in, VpnTrayState held) {
  shell::Shell& shell = context.shell;
  // Sign-in outranks the option: a signed-out user with `vpnTray` stored as false gives SignedOut,
  // not Disabled.
  const VpnTrayState wanted =
      !signed_in ? VpnTrayState::SignedOut : (vpn_tray_allowed(context) ? VpnTrayState::Shown : VpnTrayState::Disabled);
  if (wanted == VpnTrayState::Shown) {
    // The shell is asked as well, so a first pass with NotApplied adopts an icon that already
    // exists. A held Failed with no icon goes on to another attempt.
    if (held == VpnTrayState::Shown || shell.tray(kVpnTrayAppId)) return VpnTrayState::Shown;
    if (auto created = create_vpn_icon(context); !created) {
      log_create_failed(kVpnTrayAppId, created.error());
      return VpnTrayState::Failed;
    }
    return VpnTrayState::Shown;
  }
  // NotApplied equals neither SignedOut nor Disabled, so a first pass goes through the removal
  // below even if nothing was recorded before.
  if (held == wanted) return wanted;
  if (shell.tray(kVpnTrayAppId)) (void)shell.remove_tray(kVpnTrayAppId);
  // At this point a signed-in user means Disabled is wanted. Going from SignedOut or NotApplied to
  // Disabled leaves an open popup alone; going from Shown or Failed to Disabled closes it, and so
  // does each change to SignedOut.
  const bool popup_kept = signed_in && held != VpnTrayState::Shown && held != VpnTrayState::Failed;
  if (!popup_kept && shell.window(kVpnTrayLabel)) (void)shell.close(kVpnTrayLabel);
  return wanted;
}

}  // namespace

void create_tray_apps(const TrayContext& context, bool pip, bool enable) {
  const std::string_view id = pip ? kPipTrayAppId : kMainTrayAppId;
  // Removal returns before the tray lock is taken below, because both removing functions take that
  // lock themselves.
  if (!enable) {
    if (pip)
      remove_tray_app(context, kPipTrayAppId);
    else
      remove_main_tray(context);
    return;
  }
  // Held over the lookup and the creation, so two requests for the same icon cannot both find it
  // missing.
  std::lock_guard guard(context.lock->mu);
  if (context.shell.tray(id)) {
    log::info(kTrayTarget, "skipping duplicate tray create request for {}", id);
    return;
  }
  auto created = pip ? create_pip_icon(context) : create_main_icon(context);
  if (!created) log_create_failed(id, created.error());
}

void remove_main_tray(const TrayContext& context) {
  std::lock_guard guard(context.lock->mu);
  // The menu goes before the icon: an update that runs in between finds no menu and leaves the
  // rows alone. The record's lock ends with this block, before the shell is called.
  if (const auto& state = context.menu) {
    auto record = state->record.lock();
    if (!record.poisoned()) record->menu.reset();
  }
  if (context.shell.tray(kMainTrayAppId)) (void)context.shell.remove_tray(kMainTrayAppId);
}

void remove_tray_app(const TrayContext& context, std::string_view id) {
  std::lock_guard guard(context.lock->mu);
  if (context.shell.tray(id)) (void)context.shell.remove_tray(id);
}

bool any_tray_app_exists(shell::Shell& shell) {
  for (auto id : {kMainTrayAppId, kVpnTrayAppId, kPipTrayAppId})
    if (shell.tray(id)) return true;
  return false;
}

void apply_tray_update(TrayUpdate update) {
  const TrayContext& context = *update.context;
  // Dropped without an answer: the reply channel closes with the update.
  if (update.token.is_cancelled() || update_in_progress_flag().load()) return;
  bool signed_in = false;
  if (const auto& auth = context.auth) {
    // While the session is locked the sign-in is unknown, so the whole update is given up and a
    // new pass requested. Going on with false would take the VPN icon away from a signed-in user.
    bool busy = false;
    signed_in = signed_in_now(*auth, busy);
    if (busy) {
      request_refresh(context);
      return;
    }
  }
  TrayUpdateResult result;
  result.vpn_tray = bring_vpn_icon_in_line(context, signed_in, update.vpn_tray);
  // The snapshot was taken under a different sign-in than the one just read. If it has VPN rows
  // and the user has since signed out, the icon is removed now and the rows wait for the requested
  // pass; the reply still reports the icon.
  if (signed_in != update.snapshot.show_vpn_rows) {
    request_refresh(context);
  } else if (update.current) {
    std::optional<MainTrayMenu> menu;
    std::uint64_t generation = 0;
    if (const auto& state = context.menu) {
      auto record = state->record.lock();
      if (!record.poisoned() && record->menu) {
        // Menu and generation are copied out together, and the record is unlocked before the rows
        // are written.
        menu = record->menu;
        generation = record->menu_generation;
      }
    }
    // `current->rows` describes one particular menu. After the main icon was created anew, those
    // rows say nothing about the new menu, so none are applied.
    if (menu && generation == update.current->menu_generation) {
      // On failure `applied` stays empty, so the reply does not claim that the new rows are shown.
      if (auto rows = update_main_tray_rows(*menu, update.current->rows, update.snapshot); rows)
        result.applied = AppliedTrayRows{update.snapshot, generation};
      else
        log::warn(kActorTarget, "tray: apply_snapshot failed: {}", rows.error());
    }
  }
  (void)update.reply.try_send(std::move(result));
}

void listen_tray_events(std::shared_ptr<const MainWindowContext> windows) {
  // Taken out first, because `windows` is moved into the handler and is empty by the time it is
  // registered.
  shell::Shell& shell = windows->shell;
  shell.on_tray_event([windows = std::move(windows)](const shell::TrayEvent& event) {
    const bool ours =
        event.tray_id == kMainTrayAppId || event.tray_id == kVpnTrayAppId || event.tray_id == kPipTrayAppId;
    if (!ours) return;
    // Menu choices go by item id, whichever icon they come from. Other events of the main icon
    // match no branch and end here, since its left click opens the menu.
    if (event.kind == shell::TrayEvent::Kind::MenuItem) return handle_tray_menu_event(*windows, event.item_id);
    if (event.tray_id == kPipTrayAppId) return handle_pip_tray_icon_event(*windows, event);
    if (event.tray_id == kVpnTrayAppId) return handle_vpn_tray_icon_event(*windows, event);
  });
}

void handle_window_event(const TrayContext& context, const shell::WindowEvent& event) {
  shell::Shell& shell = context.shell;
  if (event.kind == shell::WindowEventKind::Destroyed) {
    if (auto vpn = shell.try_state<vpn::VpnContext>()) vpn::on_window_event(*vpn, event);
    return;
  }
  if (event.kind != shell::WindowEventKind::Unfocused) return;
  std::atomic<bool>* focused = nullptr;
  if (event.label == kPipControlsLabel) {
    if (const auto& flag = context.pip_focused) focused = &flag->focused;
  } else if (event.label == kVpnTrayLabel) {
    if (const auto& flag = context.vpn_focused) focused = &flag->focused;
  }
  // Null for windows other than the two popups, and for a popup whose flag the context does not
  // have.
  if (focused == nullptr) return;
  // The flag flips on every loss of focus: the first leaves the popup open, the second closes it.
  // The close runs after this event's handlers, on a later turn of the loop.
  bool was_focused = focused->load();
  // A failed exchange reloads `was_focused`, so the value tested below is the one this call
  // flipped. From false to true the popup stays; from true to false it closes.
  while (!focused->compare_exchange_weak(was_focused, !was_focused)) {}
  // The label is copied because the event may be gone when the task runs. The shell is held by
  // reference and must still exist then.
  if (was_focused) (void)shell.run_on_ui_later([&shell, label = event.label] { (void)shell.close(label); });
}

void listen_window_events(std::shared_ptr<const TrayContext> context) {
  shell::Shell& shell = context->shell;
  shell.on_window_event(
      [context = std::move(context)](const shell::WindowEvent& event) { handle_window_event(*context, event); });
}

}  // namespace vexa::app
