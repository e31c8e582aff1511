#pragma once
// Split-tunnel edits sent to the service and not yet answered, and the option-change generation
// that tells an answer overtaken by a later change of the split-tunnel options. Both live under
// one mutex, which a panic inside it poisons; a poisoned registry is left untouched.
//
// VPN control registers an edit when it sends `UpdateSplitTunnel`; the pipe client takes the
// answered entry (or all of them when the connection ends) and forgets failed ones. The registry
// is made with the option database and reached through it (`OptionDatabase::split_tunnel_edits`),
// since the option writes it orders are that database's; any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include <expected>
#include <string>

#include "common/ipc/vpn.h"
#include "libs/runtime/poison_mutex.h"
#include "src/contract/split_tunnel.h"

namespace vexa::app {

struct PendingSplitTunnelEdit {
  ipc::SplitTunnelConfig config;  // as sent
  std::uint64_t generation = 0;   // the option-change generation when it was sent
  // The user's choices as sent (icons, categories and display names included), which a
  // confirmation stores as the options; absent for an edit recorded from its configuration alone.
  std::optional<contract::SplitTunnelPreferences> preferences;
};

inline constexpr std::string_view kPoisonedLedger = "the pending split tunnel update ledger is poisoned";

class SplitTunnelEditRegistry {
 public:
  // Advances the generation for the five split-tunnel keys (exact match); other keys do nothing.
  void note_option_change(std::string_view key);
  [[nodiscard]] std::uint64_t generation();
  // Records the edit with the current generation.
  void add(std::uint64_t request_id, ipc::SplitTunnelConfig config);
  // Draws the next request id (the first of the run just above `now_us`, the Unix time in
  // microseconds; each later one 1 more) and records the edit under it with the current
  // generation, all under one lock. A poisoned registry records nothing: `kPoisonedLockText`.
  [[nodiscard]] std::expected<std::uint64_t, std::string> add_next(std::uint64_t now_us, ipc::SplitTunnelConfig config,
                                                                   contract::SplitTunnelPreferences preferences);
  [[nodiscard]] std::optional<PendingSplitTunnelEdit> take(std::uint64_t request_id);
  // `take` for an answered edit, also telling whether a later edit (a greater request id) is
  // still waiting and whether a split-tunnel option changed since the edit was sent.
  struct Answered {
    PendingSplitTunnelEdit edit;
    bool newer_pending = false;
    bool options_changed_since = false;
  };
  [[nodiscard]] std::optional<Answered> take_answered(std::uint64_t request_id);
  [[nodiscard]] std::map<std::uint64_t, PendingSplitTunnelEdit> take_all();
  // Drops one entry; an unknown id, or a poisoned registry, changes nothing.
  void forget(std::uint64_t request_id);
  // Held while a split-tunnel option is stored and its change noted, and while an answered edit
  // is taken and its choices stored: a change of the user's then either comes before the answer
  // is taken (which then stores nothing) or after its choices are stored (and is the one kept),
  // never between the two.
  [[nodiscard]] std::unique_lock<std::mutex> lock_option_writes();
  // How many callers wait for that lock now (for tests that hold it).
  [[nodiscard]] std::size_t option_writers_waiting() const { return writers_waiting_.load(); }

 private:
  struct Entries {
    std::uint64_t next_request_id = 0;  // 0 until the first request of the run
    std::uint64_t generation = 0;
    std::map<std::uint64_t, PendingSplitTunnelEdit> edits_by_request_id;
  };
  PoisonMutex<Entries> entries_;
  std::mutex option_writes_;
  std::atomic<std::size_t> writers_waiting_{0};
};

[[nodiscard]] bool is_split_tunnel_option(std::string_view key);
// The option-write lock for a split-tunnel key, none for any other.
[[nodiscard]] inline std::unique_lock<std::mutex> split_tunnel_option_write(SplitTunnelEditRegistry& edits,
                                                                            std::string_view key) {
  return is_split_tunnel_option(key) ? edits.lock_option_writes() : std::unique_lock<std::mutex>();
}

}  // namespace vexa::app
