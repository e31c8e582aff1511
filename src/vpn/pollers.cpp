/*
 * Keeps a table of registered pollers and a table of key generations behind one mutex, and works
 * out the active poller from the first table whenever it is needed instead of storing it. A
 * component reads its generation first and hands it back when it registers or unregisters; a
 * number that no longer matches makes registering fail and unregistering do nothing. The commands
 * turn an invocation into a key and a generation, then pass the coordinator a callback that emits
 * the event. Window destruction takes the same path without a generation.
 */
#include "src/vpn/pollers.h"

#include <limits>

#include "libs/runtime/log.h"
#include "src/events/emit.h"
#include "src/vpn/vpn_context.h"

namespace vexa::app::vpn {
namespace {

constexpr std::string_view kCommandsTarget = "VEXA::vpn::windows::commands";

// The returned function holds `shell` by reference, so it must not outlive the shell; here it is
// used up within the coordinator call it is passed to.
VpnPollingCoordinator::Announce announcer(shell::Shell& shell) {
  return [&shell](const std::optional<std::string>& active) { emit_vpn_polling_changed(shell, active); };
}

std::string_view shown(const std::optional<std::string>& active) { return active ? *active : "<none>"; }

}  // namespace

std::int32_t vpn_poller_priority(std::string_view component_id) {
  if (component_id == "main") return 100;
  if (component_id == "tray") return 10;
  return 0;
}

std::optional<std::string> VpnPollingCoordinator::active_of(const Tables& t) {
  const std::pair<const Key, std::int32_t>* best = nullptr;
  // The strict comparison keeps the first of equal priorities, and the map runs in key order,
  // window label before component id. With ("a", "main") and ("b", "main") both at 100, the entry
  // of "a" stays; a "tray" at 10 does not displace it.
  for (const auto& entry : t.priority_by_key)
    if (best == nullptr || entry.second > best->second) best = &entry;
  if (best == nullptr) return std::nullopt;
  return best->first.second;
}

std::uint64_t VpnPollingCoordinator::generation(const Key& key) {
  auto t = tables_.lock();
  auto it = t->generation_by_key.find(key);
  // A key without an entry counts as generation 0. Looking it up with `find` keeps mere queries
  // from adding entries.
  return it == t->generation_by_key.end() ? 0 : it->second;
}

bool VpnPollingCoordinator::register_poller(const Key& key, std::uint64_t generation, const Announce& announce) {
  auto t = tables_.lock();
  auto it = t->generation_by_key.find(key);
  const std::uint64_t current = it == t->generation_by_key.end() ? 0 : it->second;
  // The check and the insertion share one lock, so a window's destruction cannot slip in between.
  // After one destruction moved a key from 0 to 1, a registration still carrying 0 stops here.
  if (generation != current) return false;
  // Registering a key twice leaves a single entry, so one unregister is enough to remove it; the
  // second registration is still announced.
  t->priority_by_key.insert_or_assign(key, vpn_poller_priority(key.second));
  const auto active = active_of(*t);
  log::debug(kCommandsTarget, "register_vpn_poller completed: active_poller={}", shown(active));
  announce(active);
  return true;
}

void VpnPollingCoordinator::unregister_poller(const Key& key, std::uint64_t generation, const Announce& announce) {
  auto t = tables_.lock();
  auto it = t->generation_by_key.find(key);
  const std::uint64_t current = it == t->generation_by_key.end() ? 0 : it->second;
  // The generation is tested first, so a stale call never reaches `erase` and cannot remove a
  // newer registration. The generation itself stays as it is, which lets the component register
  // again with the same number.
  if (generation != current || t->priority_by_key.erase(key) == 0) return;
  const auto active = active_of(*t);
  log::debug(kCommandsTarget, "unregister_vpn_poller completed: active_poller={}", shown(active));
  announce(active);
}

void VpnPollingCoordinator::window_destroyed(std::string_view label, const Announce& announce) {
  auto t = tables_.lock();
  for (auto it = t->priority_by_key.begin(); it != t->priority_by_key.end();) {
    if (it->first.first != label) {
      ++it;
      continue;
    }
    // A key destroyed for the first time gets its entry here, starting at 0 and raised to 1 below.
    // This has to come before the erase, because `it->first` is gone afterwards.
    auto& generation = t->generation_by_key[it->first];
    // Stopping at the maximum avoids a wrap to 0, the value that stands for a key whose window was
    // never destroyed.
    if (generation != std::numeric_limits<std::uint64_t>::max()) ++generation;
    it = t->priority_by_key.erase(it);
  }
  announce(active_of(*t));
}

std::optional<std::string> VpnPollingCoordinator::active_poller() {
  auto t = tables_.lock();
  return active_of(*t);
}

namespace {

struct PollerArgs {
  std::shared_ptr<VpnPollingCoordinator> coordinator;
  VpnPollingCoordinator::Key key;
  std::uint64_t generation = 0;
};

// The window label comes from the invocation and not from the arguments, so a caller names only
// its component. Without `with_generation` the field stays 0, and the one caller that asks for
// this ignores it.
std::expected<PollerArgs, std::string> poller_args(const shell::Invocation& inv, const VpnContext& vpn,
                                                   bool with_generation) {
  auto component = shell::arg<std::string>(inv, "componentId");
  if (!component) return std::unexpected(component.error());
  PollerArgs out;
  if (with_generation) {
    auto generation = shell::arg<std::uint64_t>(inv, "generation");
    if (!generation) return std::unexpected(generation.error());
    out.generation = *generation;
  }
  out.coordinator = vpn.pollers;
  out.key = {inv.window_label, std::move(*component)};
  return out;
}

}  // namespace

void get_vpn_poller_generation_command(shell::Invocation inv, const VpnContext& vpn) {
  auto args = poller_args(inv, vpn, false);
  if (!args) return inv.reject(args.error());
  inv.resolve(json::Value(args->coordinator->generation(args->key)));
}

void register_vpn_poller_command(shell::Invocation inv, const VpnContext& vpn) {
  auto args = poller_args(inv, vpn, true);
  if (!args) return inv.reject(args.error());
  log::debug(kCommandsTarget, "register_vpn_poller called: component_id={}, priority={}",
             log::escape_controls(args->key.second), vpn_poller_priority(args->key.second));
  if (!args->coordinator->register_poller(args->key, args->generation, announcer(vpn.shell)))
    return inv.reject(kPollerGenerationExpired);
  inv.resolve_null();
}

void unregister_vpn_poller_command(shell::Invocation inv, const VpnContext& vpn) {
  auto args = poller_args(inv, vpn, true);
  if (!args) return inv.reject(args.error());
  log::debug(kCommandsTarget, "unregister_vpn_poller called: component_id={}", log::escape_controls(args->key.second));
  // A stale or unknown registration is no error here: the call resolves with null whether or not
  // something was removed, unlike registering, which rejects.
  args->coordinator->unregister_poller(args->key, args->generation, announcer(vpn.shell));
  inv.resolve_null();
}

void on_window_event(const VpnContext& vpn, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::Destroyed) return;
  vpn.pollers->window_destroyed(event.label, announcer(vpn.shell));
}

}  // namespace vexa::app::vpn
