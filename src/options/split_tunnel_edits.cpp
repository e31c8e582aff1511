/*
 * Tracks sent edits by request id and stamps each with the option generation of that moment, so
 * that its answer can later be compared with the generation then current. Methods that touch
 * `entries_` hold its lock to the end, which makes stamping and comparing atomic against a
 * concurrent change. `option_writes_` is a separate mutex, which callers hold across several of
 * these calls.
 */
#include "src/options/split_tunnel_edits.h"

#include <array>

namespace vexa::app {

bool is_split_tunnel_option(std::string_view key) {
  static constexpr std::array<std::string_view, 5> kKeys = {
      "splitTunnelEnabled", "splitTunnelMode", "splitTunnelDnsMode", "splitTunnelApps", "splitTunnelRoutes"};
  for (auto k : kKeys)
    if (k == key) return true;
  return false;
}

void SplitTunnelEditRegistry::note_option_change(std::string_view key) {
  if (!is_split_tunnel_option(key)) return;
  auto entries = entries_.lock();
  if (entries.poisoned()) return;
  ++entries->generation;
}

std::unique_lock<std::mutex> SplitTunnelEditRegistry::lock_option_writes() {
  // Counted before blocking, so a caller stuck on the mutex shows up in `option_writers_waiting`;
  // the count drops once the lock is held.
  ++writers_waiting_;
  std::unique_lock lock(option_writes_);
  --writers_waiting_;
  return lock;
}

std::uint64_t SplitTunnelEditRegistry::generation() {
  auto entries = entries_.lock();
  return entries->generation;
}

void SplitTunnelEditRegistry::add(std::uint64_t request_id, ipc::SplitTunnelConfig config) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return;
  entries->edits_by_request_id.insert_or_assign(
      request_id, PendingSplitTunnelEdit{std::move(config), entries->generation, std::nullopt});
}

std::expected<std::uint64_t, std::string> SplitTunnelEditRegistry::add_next(
    std::uint64_t now_us, ipc::SplitTunnelConfig config, contract::SplitTunnelPreferences preferences) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return std::unexpected(std::string(kPoisonedLockText));
  // With `now_us` 1000 the first id is 1001 and the next 1002; later clock values are ignored, so
  // ids keep rising even if the clock steps back.
  if (entries->next_request_id == 0) entries->next_request_id = now_us;
  const std::uint64_t id = ++entries->next_request_id;
  entries->edits_by_request_id.insert_or_assign(
      id, PendingSplitTunnelEdit{std::move(config), entries->generation, std::move(preferences)});
  return id;
}

std::optional<PendingSplitTunnelEdit> SplitTunnelEditRegistry::take(std::uint64_t request_id) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return std::nullopt;
  auto node = entries->edits_by_request_id.extract(request_id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::optional<SplitTunnelEditRegistry::Answered> SplitTunnelEditRegistry::take_answered(std::uint64_t request_id) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return std::nullopt;
  auto node = entries->edits_by_request_id.extract(request_id);
  if (node.empty()) return std::nullopt;
  // The answered entry is already out of the map, so with 5 and 7 pending, answering 5 reports a
  // newer edit and answering 7 does not, although 5 still waits.
  const bool newer = entries->edits_by_request_id.upper_bound(request_id) != entries->edits_by_request_id.end();
  const bool changed = node.mapped().generation != entries->generation;
  return Answered{std::move(node.mapped()), newer, changed};
}

std::map<std::uint64_t, PendingSplitTunnelEdit> SplitTunnelEditRegistry::take_all() {
  auto entries = entries_.lock();
  if (entries.poisoned()) return {};
  // Only the map is emptied; the id counter and the generation carry on.
  return std::exchange(entries->edits_by_request_id, {});
}

void SplitTunnelEditRegistry::forget(std::uint64_t request_id) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return;
  entries->edits_by_request_id.erase(request_id);
}

}  // namespace vexa::app
