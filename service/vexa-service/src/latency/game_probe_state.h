#pragma once
// What the latency monitor keeps per tracked game and shares with that game's probe run: the last
// accepted round-trip time and the in-flight flag. Also the built-in table of games that are
// measured, with the server port and probe kind of each.
//
// Sharing: the monitor creates the state and reads `last_rtt_ms` for reports; at most one probe
// run at a time (guarded by `in_flight`) writes `last_rtt_ms` and clears `in_flight` when it ends.
// Both fields are atomics, so no lock is taken; the state lives as long as its longest holder.

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace vexa::service::latency {

// `last_rtt_ms` holds this (the largest finite float, bits 0x7F7FFFFF) until a measurement is
// accepted; reports send "none" for it.
inline constexpr float kNoMeasurement = std::numeric_limits<float>::max();

struct GameProbeState {
  std::atomic<float> last_rtt_ms{kNoMeasurement};
  std::atomic<bool> in_flight{false};

  // Test-and-set of `in_flight`: true when this caller may start the game's probe run.
  [[nodiscard]] bool try_begin_probe() { return !in_flight.exchange(true, std::memory_order_acq_rel); }
  void end_probe() { in_flight.store(false, std::memory_order_release); }

  // The last accepted value, or nothing before the first.
  [[nodiscard]] std::optional<float> last_rtt() const {
    const float value = last_rtt_ms.load(std::memory_order_acquire);
    if (value == kNoMeasurement) return std::nullopt;
    return value;
  }
};

enum class ProbeMode : std::uint8_t { Tcp, Icmp };

// Where a measured game's server is found and how it is probed.
struct ProbeTarget {
  std::uint16_t port = 0;  // the server's remote port; the TCP connect goes to it
  ProbeMode mode = ProbeMode::Tcp;
  friend bool operator==(const ProbeTarget&, const ProbeTarget&) = default;
};

// The built-in table (the games registry's latency-probe overrides): the target of a measured
// game, nothing for every other process key. Keys match exactly.
[[nodiscard]] std::optional<ProbeTarget> game_probe_target(std::string_view process_key);

}  // namespace vexa::service::latency
