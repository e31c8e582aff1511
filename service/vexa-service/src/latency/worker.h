#pragma once
// The probe runner: one measurement of one game. It starts latency_probe.exe against the game
// server's address, reads the child's standard output and standard error (each capped) under one
// deadline, turns the printed number into a round-trip time and accepts it only when it is finite
// and within (0, 60000] ms. An accepted value goes to the game's `last_rtt_ms`; every run ends by
// clearing the game's `in_flight` flag. Nothing is retried: the monitor starts a fresh run on a
// later tick.
//
// Each run is its own task, never awaited by the monitor; it shares only the game's
// GameProbeState. Its child process never outlives the run: every way out before the child has
// been waited for terminates it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "libs/platform/processes.h"
#include "libs/platform/tcp_table.h"
#include "libs/platform/win_path.h"
#include "service/vexa-service/src/latency/game_probe_state.h"

namespace vexa::service::latency {

inline constexpr auto kWorkerLogTarget = "vexa_service::latency::worker";

inline constexpr std::chrono::seconds kProbeDeadline{2};
inline constexpr std::size_t kProbeOutputCapBytes = 65536;  // per stream
inline constexpr float kMaxRttMs = 60000.0f;
// How often the runner looks whether a child whose streams have ended has exited too.
inline constexpr std::chrono::milliseconds kExitPollInterval{5};

struct ProbeRunnerLimits {
  std::chrono::nanoseconds deadline = kProbeDeadline;  // reading and waiting, not the start
  std::size_t output_cap_bytes = kProbeOutputCapBytes;
  std::chrono::nanoseconds exit_poll_interval = kExitPollInterval;
};

// One measurement, moved into its task.
struct ProbeRun {
  platform::WinPath probe_path;
  std::shared_ptr<GameProbeState> state;
  std::uint16_t port = 0;  // TCP mode only
  ProbeMode mode = ProbeMode::Tcp;
  platform::IpAddress target;
};

// "--target", the address, then "--mode" "tcp" "--port" N, or "--mode" "icmp".
[[nodiscard]] std::vector<std::string> probe_arguments(const platform::IpAddress& target, ProbeMode mode,
                                                       std::uint16_t port);

// Output bytes as text: UTF-8 with each invalid sequence replaced by U+FFFD, then trimmed of white
// space at both ends.
[[nodiscard]] std::string output_text(std::span<const std::uint8_t> bytes);

// A decimal float as the probe prints it: optional sign, digits with an optional fraction and
// exponent, or inf/infinity/nan in any case. The error is the reason: "cannot parse float from
// empty string" or "invalid float literal". Out-of-range numbers become infinity or zero.
[[nodiscard]] std::expected<float, std::string> parse_float(std::string_view text);

// The RTT of a probe that exited 0, from its standard output bytes; the error is the warning text.
[[nodiscard]] std::expected<float, std::string> parse_probe_rtt(std::span<const std::uint8_t> standard_output);

// Runs the probe once and judges the result; the error is the warning the run logs.
[[nodiscard]] asio::awaitable<std::expected<float, std::string>> measure_round_trip(
    std::shared_ptr<platform::Processes> processes, platform::WinPath probe_path, platform::IpAddress target,
    ProbeMode mode, std::uint16_t port, ProbeRunnerLimits limits);

// The task the monitor spawns: measure, log a failure at WARN, store an accepted value, clear
// `in_flight` last.
[[nodiscard]] asio::awaitable<void> run_latency_probe(std::shared_ptr<platform::Processes> processes, ProbeRun run,
                                                      ProbeRunnerLimits limits);

}  // namespace vexa::service::latency
