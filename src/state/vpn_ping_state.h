#pragma once
// `VpnPingRunState`: the bookkeeping shared by ping runs and list replacements, so that times
// measured against one list never land in the next one and a run never outlives its session.
// The async mutex guards changes of `run_in_progress` and `list_replacing` and orders run start, run end
// and list replacement; the counters are atomics. Registered once at start, never reset.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "libs/runtime/async_mutex.h"
#include "libs/runtime/watch.h"

namespace vexa::app::vpn {

// The health of a completed run; a stored value of 4 or more reads as Unknown.
enum class PingHealth : std::uint8_t { Unknown = 0, Healthy = 1, Partial = 2, Unavailable = 3 };

struct VpnPingRunState {
  VpnPingRunState() : pinging(runtime::make_watch<bool>(false).first) {}

  runtime::WatchSender<bool> pinging;  // true while a run is under way
  std::atomic<std::uint64_t> next_run_id{1};
  std::atomic<std::uint64_t> list_generation{0};        // raised by every list replacement
  std::atomic<std::uint64_t> superseded_generation{0};  // list_generation of a replacement during a run
  std::atomic<std::uint64_t> suppressed_overlaps{0};    // runs refused because one was under way
  std::atomic<std::uint64_t> signout_epoch{0};          // raised by every sign-out
  runtime::AsyncMutex mu;
  // Changed only under mu; read without it by a run's checks between its echoes.
  std::atomic<bool> run_in_progress{false};
  std::atomic<bool> list_replacing{false};
  std::atomic<std::uint8_t> last_health{0};  // a PingHealth, replaced by compare-and-swap
};

}  // namespace vexa::app::vpn
