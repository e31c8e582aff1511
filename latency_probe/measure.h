// The latency probe program: command line, measurement loops and output.
//
// Single-threaded; attempts run one after another without pause. Standard output receives only the
// mean RTT line; usage, argument errors and per-attempt failures go to standard error.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "latency_probe/probe_args.h"
#include "latency_probe/probe_net.h"

namespace vexa::latency_probe {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitInvalidArguments = 2;
inline constexpr int kExitAllAttemptsFailed = 3;

inline constexpr std::size_t kIcmpReceiveBufferSize = 1024;

// A monotonic high-resolution clock reading.
using MonotonicNow = std::function<std::chrono::nanoseconds()>;

// Each returns the mean RTT of the successful attempts, or nothing when none succeeded; failures
// are written to `err` one line each.
[[nodiscard]] std::optional<float> measure_tcp(const ProbeArgs& args, ProbeNet& net, const MonotonicNow& now,
                                               std::ostream& err);
[[nodiscard]] std::optional<float> measure_icmp(const ProbeArgs& args, ProbeNet& net, const MonotonicNow& now,
                                                std::ostream& err);

// The whole program; `args` are the arguments after the program name. Returns the exit code.
[[nodiscard]] int run_latency_probe(std::span<const std::string> args, ProbeNet& net, const MonotonicNow& now,
                                    std::ostream& out, std::ostream& err);

}  // namespace vexa::latency_probe
