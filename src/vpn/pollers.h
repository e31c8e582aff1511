#pragma once
// Which front-end component polls the VPN state: components in any window register as pollers
// and exactly one of them, the registration with the highest priority, is the active poller,
// announced to every window as `vpn_polling_changed` (the component id, or null when none is
// registered). A registration belongs to the window that made it: when the window is destroyed
// its registrations go and the generation of each of their keys moves on, so that a late
// registration from the old window (still carrying the old generation) is refused.
//
// Priorities by component id (exact, case-sensitive): "main" 100, "tray" 10, anything else 0.
// Among equal priorities the smallest key wins.
//
// One coordinator per run (`VpnPollingCoordinator`, in the area's context). Any thread: every
// read-modify-emit sequence holds the one mutex, and the event leaves while it is held, so events
// leave in the order of the changes that caused them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "libs/runtime/poison_mutex.h"
#include "libs/shell/shell.h"

namespace vexa::app::vpn {

inline constexpr std::string_view kPollerGenerationExpired = "VPN poller generation expired";

[[nodiscard]] std::int32_t vpn_poller_priority(std::string_view component_id);

class VpnPollingCoordinator {
 public:
  // (window label, component id)
  using Key = std::pair<std::string, std::string>;
  // Delivers the active poller (the event's emission); called with the mutex held.
  using Announce = std::function<void(const std::optional<std::string>& active)>;

  [[nodiscard]] std::uint64_t generation(const Key& key);
  // False (nothing changed, nothing announced) when `generation` is not the key's current one.
  bool register_poller(const Key& key, std::uint64_t generation, const Announce& announce);
  // Removes the registration when the generation is current and the key registered; announces
  // only then.
  void unregister_poller(const Key& key, std::uint64_t generation, const Announce& announce);
  // The window went: its registrations end and their keys' generations move on (saturating);
  // announces in every case.
  void window_destroyed(std::string_view label, const Announce& announce);
  [[nodiscard]] std::optional<std::string> active_poller();

 private:
  struct Tables {
    std::map<Key, std::int32_t> priority_by_key;
    std::map<Key, std::uint64_t> generation_by_key;  // keys whose window was destroyed
  };
  static std::optional<std::string> active_of(const Tables& t);
  PoisonMutex<Tables> tables_;
};

struct VpnContext;

// The three poller commands, run inside the dispatch call; the key's label is the calling
// window's.
void get_vpn_poller_generation_command(shell::Invocation inv, const VpnContext& vpn);
void register_vpn_poller_command(shell::Invocation inv, const VpnContext& vpn);
void unregister_vpn_poller_command(shell::Invocation inv, const VpnContext& vpn);

// The window-destroyed rule: a `Destroyed` event of any window ends that window's registrations;
// other events change nothing. Called from the program's one window-event handler
// (`handle_window_event`).
void on_window_event(const VpnContext& vpn, const shell::WindowEvent& event);

}  // namespace vexa::app::vpn

namespace vexa::app {
using vpn::VpnPollingCoordinator;  // an object of the VPN area's context
}  // namespace vexa::app
