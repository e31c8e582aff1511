#pragma once
// The main tray menu: its eleven items, the menu they go in, and the rows of live information
// above its commands (`TraySnapshot`, brought from one snapshot to the next by
// `update_main_tray_rows`).
//
// Items are shared handles: a row taken out of the menu keeps its item and its last text, so it
// can be put back later. A menu is first built on its own (`TrayMenu` keeps the entries) and is
// attached to the tray icon once the icon exists; from then on every change goes to the icon's
// menu in the shell. After creation it is changed only on the shell's UI thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/runtime/poison_mutex.h"
#include "libs/shell/tray.h"

namespace vexa::shell {
class Shell;
struct ShellError;
}  // namespace vexa::shell

namespace vexa::app {

inline constexpr std::string_view kMainAccountNameItem = "main_account_name";
inline constexpr std::string_view kMainAccountEmailItem = "main_account_email";
inline constexpr std::string_view kMainAuthPlaceholderItem = "main_auth_placeholder";
inline constexpr std::string_view kMainLiveBoostItem = "main_live_boost";
inline constexpr std::string_view kMainVpnSeparator = "main_vpn_separator";
inline constexpr std::string_view kMainVpnStatusItem = "main_vpn_status";
inline constexpr std::string_view kMainVpnIpItem = "main_vpn_ip";
inline constexpr std::string_view kMainActionsSeparator = "main_actions_separator";
inline constexpr std::string_view kOpenVexaItem = "open_vexa";
inline constexpr std::string_view kOpenVpnTrayItem = "open_vpn_tray";
inline constexpr std::string_view kQuitVexaItem = "quit_vexa";

using TrayItemHandle = std::shared_ptr<shell::TrayMenuItem>;

// The menu itself: its entries while it is on its own, the tray icon's menu once attached.
class TrayMenu {
 public:
  void append(const TrayItemHandle& item);
  // Sets the item's text; an item in the menu shows it at once.
  [[nodiscard]] std::expected<void, std::string> set_text(const TrayItemHandle& item, std::string text);
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> item_ids();
  [[nodiscard]] std::expected<void, std::string> remove(const TrayItemHandle& item);
  [[nodiscard]] std::expected<void, std::string> insert(const TrayItemHandle& item, std::size_t position);
  // The entries as they stand (for building the icon).
  [[nodiscard]] std::vector<shell::TrayMenuItem> entries() const;
  // From now on the menu is that of tray icon `tray_id`.
  void attach(shell::Shell& shell, std::string tray_id);

 private:
  std::vector<TrayItemHandle> own_entries_;
  shell::Shell* shell_ = nullptr;
  std::string tray_id_;
};

// The handles of the main tray menu, created and kept together.
struct MainTrayMenu {
  std::shared_ptr<TrayMenu> menu;
  TrayItemHandle account_name, account_email, auth_placeholder, live_boost;
  TrayItemHandle vpn_separator;
  TrayItemHandle vpn_status, vpn_ip;
  TrayItemHandle actions_separator;
  TrayItemHandle open_vexa, open_vpn_tray, quit_vexa;
};

// The eleven items (rows empty and disabled, separators, the three commands enabled) with the
// four anchors attached: the live-boost row, the second separator, "Open VEXA", "Quit VEXA".
[[nodiscard]] MainTrayMenu build_main_tray_menu();

struct TraySnapshot {
  std::string live_boost_text;
  std::string vpn_status_text;
  std::optional<std::string> account_name;
  std::optional<std::string> account_email;
  std::optional<std::string> vpn_ip_text;
  bool signed_in = false;
  bool show_vpn_rows = false;
  friend bool operator==(const TraySnapshot&, const TraySnapshot&) = default;
};

// "Off", "Disconnected", nothing else: what a new main menu shows.
[[nodiscard]] TraySnapshot initial_tray_snapshot();

// Re-labels the rows whose content changed, then takes out and puts in rows so that exactly
// those with something to show are in the menu, each right before its anchor. `previous` is what
// the menu shows now (none for a new menu). The first failed menu operation ends it with its error.
[[nodiscard]] std::expected<void, std::string> update_main_tray_rows(const MainTrayMenu& menu,
                                                                     const std::optional<TraySnapshot>& previous,
                                                                     const TraySnapshot& next);

// The stored main tray menu: `generation` counts the menus stored, `menu_generation` is the value
// the stored one got. Lock order: TrayLock (src/state/shared_state.h), then this.
struct MainTrayMenuRecord {
  std::uint64_t generation = 0;
  std::optional<MainTrayMenu> menu;
  std::uint64_t menu_generation = 0;
};
struct MainTrayMenuState {
  PoisonMutex<MainTrayMenuRecord> record;
};

}  // namespace vexa::app
