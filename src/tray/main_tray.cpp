/*
 * Builds the main tray menu and keeps its rows in step with snapshots of the account, boost and
 * VPN state. The menu first lives in a list of its own; once attached to a shell, every read and
 * change goes to the shell's menu by item id. Row handles are made once and kept while their rows
 * are hidden, so a text set on a hidden row is there when the row is inserted. An update writes
 * the changed texts first and then removes and inserts rows around a few fixed anchors.
 */
#include "src/tray/main_tray.h"

#include <algorithm>
#include <set>

#include "libs/runtime/panic.h"
#include "libs/shell/shell.h"

namespace vexa::app {
namespace {

// Information rows start empty and disabled; an update fills in the text before it shows them.
TrayItemHandle row(std::string_view id) {
  return std::make_shared<shell::TrayMenuItem>(shell::TrayMenuItem{std::string(id), "", false});
}
TrayItemHandle command(std::string_view id, std::string_view text) {
  return std::make_shared<shell::TrayMenuItem>(shell::TrayMenuItem{std::string(id), std::string(text), true});
}
// A separator needs an id too, as rows are found, removed and used as anchors by id.
TrayItemHandle separator(std::string_view id) {
  auto item = std::make_shared<shell::TrayMenuItem>();
  item->id = std::string(id);
  item->separator = true;
  item->enabled = false;
  return item;
}

// Without a previous snapshot every field counts as changed, so the first update writes all the
// texts that apply.
bool changed(const std::optional<TraySnapshot>& previous, auto field, const TraySnapshot& next) {
  return !previous || (*previous).*field != next.*field;
}

}  // namespace

// Fills the menu's own list only, so it belongs before attach(); later additions go through
// insert().
void TrayMenu::append(const TrayItemHandle& item) { own_entries_.push_back(item); }

std::expected<void, std::string> TrayMenu::set_text(const TrayItemHandle& item, std::string text) {
  // The handle is updated even when the row isn't in the menu, since insert() later passes on the
  // handle's text.
  item->text = text;
  if (shell_ == nullptr) return {};
  auto ids = item_ids();
  if (!ids) return std::unexpected(ids.error());
  // A hidden row is no error: there is nothing to change in the shell yet.
  if (std::ranges::find(*ids, item->id) == ids->end()) return {};
  if (auto set = shell_->set_tray_menu_text(tray_id_, item->id, std::move(text)); !set)
    return std::unexpected(set.error().text);
  return {};
}

// Ids come in menu order, so an index into the result can serve as an insert position.
std::expected<std::vector<std::string>, std::string> TrayMenu::item_ids() {
  std::vector<std::string> ids;
  if (shell_ == nullptr) {
    for (const auto& e : own_entries_) ids.push_back(e->id);
    return ids;
  }
  auto menu = shell_->tray_menu(tray_id_);
  if (!menu) return std::unexpected(menu.error().text);
  for (const auto& e : *menu) ids.push_back(e.id);
  return ids;
}

// Before attach() the row is found by its handle, afterwards by its id. Removing a row that isn't
// in the own list is an error.
std::expected<void, std::string> TrayMenu::remove(const TrayItemHandle& item) {
  if (shell_ == nullptr) {
    auto it = std::ranges::find(own_entries_, item);
    if (it == own_entries_.end()) return std::unexpected("menu item `" + item->id + "` is not in the menu");
    own_entries_.erase(it);
    return {};
  }
  if (auto removed = shell_->remove_tray_menu_item(tray_id_, item->id); !removed)
    return std::unexpected(removed.error().text);
  return {};
}

std::expected<void, std::string> TrayMenu::insert(const TrayItemHandle& item, std::size_t position) {
  if (shell_ == nullptr) {
    if (std::ranges::find(own_entries_, item) != own_entries_.end())
      return std::unexpected("menu item `" + item->id + "` is already in the menu");
    // A position past the end means the end: 9 in a menu of four inserts at 4.
    own_entries_.insert(own_entries_.begin() + static_cast<std::ptrdiff_t>(std::min(position, own_entries_.size())),
                        item);
    return {};
  }
  if (auto inserted = shell_->insert_tray_menu_item(tray_id_, *item, position); !inserted)
    return std::unexpected(inserted.error().text);
  return {};
}

std::vector<shell::TrayMenuItem> TrayMenu::entries() const {
  std::vector<shell::TrayMenuItem> out;
  for (const auto& e : own_entries_) out.push_back(*e);
  return out;
}

// The switch to the shell's menu. entries() is empty from here on, so read it first; the shell is
// held by plain pointer and must outlive its use here.
void TrayMenu::attach(shell::Shell& shell, std::string tray_id) {
  shell_ = &shell;
  tray_id_ = std::move(tray_id);
  own_entries_.clear();
}

MainTrayMenu build_main_tray_menu() {
  MainTrayMenu m;
  m.menu = std::make_shared<TrayMenu>();
  m.account_name = row(kMainAccountNameItem);
  m.account_email = row(kMainAccountEmailItem);
  m.auth_placeholder = row(kMainAuthPlaceholderItem);
  m.live_boost = row(kMainLiveBoostItem);
  m.vpn_separator = separator(kMainVpnSeparator);
  m.vpn_status = row(kMainVpnStatusItem);
  m.vpn_ip = row(kMainVpnIpItem);
  m.actions_separator = separator(kMainActionsSeparator);
  m.open_vexa = command(kOpenVexaItem, "Open VEXA");
  m.open_vpn_tray = command(kOpenVpnTrayItem, "Open VPN");
  m.quit_vexa = command(kQuitVexaItem, "Quit VEXA");
  // Only the rows that always show go in now. The others wait as handles until an update inserts
  // them.
  for (const auto& anchor : {m.live_boost, m.actions_separator, m.open_vexa, m.quit_vexa}) m.menu->append(anchor);
  return m;
}

TraySnapshot initial_tray_snapshot() {
  TraySnapshot s;
  s.live_boost_text = "Off";
  s.vpn_status_text = "Disconnected";
  return s;
}

// `previous` has to be the snapshot applied last, or a changed text may be taken for unchanged. An
// error stops the update at once and leaves the earlier steps in place.
std::expected<void, std::string> update_main_tray_rows(const MainTrayMenu& m,
                                                       const std::optional<TraySnapshot>& previous,
                                                       const TraySnapshot& next) {
  TrayMenu& menu = *m.menu;
  // Phase 1: texts.
  if (next.account_name && changed(previous, &TraySnapshot::account_name, next))
    if (auto r = menu.set_text(m.account_name, *next.account_name); !r) return r;
  if (next.account_email && changed(previous, &TraySnapshot::account_email, next))
    if (auto r = menu.set_text(m.account_email, *next.account_email); !r) return r;
  const bool placeholder_shown = !next.account_name && !next.account_email;
  // Written when the placeholder comes into view or while it shows and the sign-in state flips.
  if (placeholder_shown &&
      (!previous || previous->account_name || previous->account_email || previous->signed_in != next.signed_in))
    if (auto r = menu.set_text(m.auth_placeholder, next.signed_in ? "Signed in" : "Not signed in"); !r) return r;
  if (changed(previous, &TraySnapshot::live_boost_text, next))
    if (auto r = menu.set_text(m.live_boost, "Zuzi Vizur: " + next.live_boost_text); !r) return r;
  // VPN texts aren't written while the rows are hidden. If the status changes from A to B in that
  // time, the row still says A although both snapshots say B, so reappearing rows are always
  // rewritten.
  const bool vpn_rows_new = !previous || !previous->show_vpn_rows;
  if (next.show_vpn_rows && (vpn_rows_new || previous->vpn_status_text != next.vpn_status_text))
    if (auto r = menu.set_text(m.vpn_status, "VPN: " + next.vpn_status_text); !r) return r;
  if (next.show_vpn_rows && next.vpn_ip_text &&
      (vpn_rows_new || !previous->vpn_ip_text || *previous->vpn_ip_text != *next.vpn_ip_text))
    if (auto r = menu.set_text(m.vpn_ip, "IP: " + *next.vpn_ip_text); !r) return r;

  // Phase 2: which rows are in the menu, in table order, each with its anchor.
  struct Conditional {
    const TrayItemHandle* item;
    bool shown;
    const TrayItemHandle* anchor;
  };
  // Each row goes in directly before its anchor, so rows added in one pass keep the table's order:
  // the name before the boost row, then the email between the two.
  const Conditional rows[] = {
      {&m.account_name, next.account_name.has_value(), &m.live_boost},
      {&m.account_email, next.account_email.has_value(), &m.live_boost},
      {&m.auth_placeholder, placeholder_shown, &m.live_boost},
      {&m.vpn_separator, next.show_vpn_rows, &m.actions_separator},
      {&m.vpn_status, next.show_vpn_rows, &m.actions_separator},
      {&m.vpn_ip, next.show_vpn_rows && next.vpn_ip_text.has_value(), &m.actions_separator},
      {&m.open_vpn_tray, next.show_vpn_rows, &m.quit_vexa},
  };
  auto listed = menu.item_ids();
  if (!listed) return std::unexpected(listed.error());
  // Taken from the menu itself rather than from `previous`, so rows that are already right are
  // left alone.
  const std::set<std::string> present(listed->begin(), listed->end());
  for (const auto& r : rows)
    if (!r.shown && present.contains((*r.item)->id))
      if (auto removed = menu.remove(*r.item); !removed) return removed;
  for (const auto& r : rows) {
    if (!r.shown || present.contains((*r.item)->id)) continue;
    // Read again for each row, because every insertion moves the anchors behind it by one.
    auto now = menu.item_ids();
    if (!now) return std::unexpected(now.error());
    auto at = std::ranges::find(*now, (*r.anchor)->id);
    // The anchors aren't in the table above, so no update removes them.
    if (at == now->end()) panic("main tray anchor must always be present");
    if (auto inserted = menu.insert(*r.item, static_cast<std::size_t>(at - now->begin())); !inserted) return inserted;
  }
  return {};
}

}  // namespace vexa::app
