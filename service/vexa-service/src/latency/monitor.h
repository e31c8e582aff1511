#pragma once
// The latency monitor: one long-running task of the service. It tracks the running games that the
// process monitor reports (each games set replaces the tracked set) and, every 3 seconds while it
// tracks at least one game, reads the IPv4 TCP table, starts a probe run (worker.h) for each game
// of the built-in table that has a connection to its server port and no run in flight, and reports
// the latest RTT of every tracked game to the desktop program (report.h). Each games set is
// reported at once as well.
//
//   process monitor --GamesSet (cap. 16)-------> monitor --ServerMessage 12--> loopback queue
//                                                   |  (one task per measurement, not awaited)
//                                                   +--> run_latency_probe --> GameProbeState
//
// The monitor task alone owns the tracked map, the tick schedule and the encode buffer. A tick's
// table read runs on the blocking pool while the tick waits for it: on this machine the read walks
// every open file of every process, and a runtime worker held in it would hold up whatever else a
// game's start sets going (its boost among them). It ends
// when the shutdown token is cancelled or when the loopback queue's receiving end is gone. Probe
// runs still going on then end by themselves within their deadline.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <asio.hpp>

#include "libs/platform/file_system.h"
#include "libs/platform/processes.h"
#include "libs/platform/tcp_table.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/latency/worker.h"
#include "service/vexa-service/src/process_monitor/types.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service::latency {

// The games sets the process monitor sends (process_monitor/types.h).
using process_monitor::GamesSet;

inline constexpr auto kMonitorLogTarget = "vexa_service::latency::monitor";
inline constexpr std::chrono::seconds kTickPeriod{3};

// Starts one probe run and does not wait for it.
using ProbeStarter = std::function<void(ProbeRun run)>;

struct LatencyMonitorInputs {
  runtime::Sender<OutboundFrame> loopback;
  runtime::Receiver<GamesSet> games;
  runtime::CancellationToken shutdown;
  // latency_probe.exe, or nothing: then no probe is ever started (reports go on, all none).
  std::optional<platform::WinPath> probe_path;
  std::shared_ptr<platform::TcpTable> tcp_table;
  // Where each tick reads `tcp_table`; never null.
  runtime::BlockingPool* blocking = nullptr;
  ProbeStarter start_probe;
  // The monitor ticks every `tick_period` of `clock` while it tracks games, the first tick at once
  // when tracking starts. A tick that fell due while a report waited for room is delivered once,
  // then the rhythm starts again from there (no catching up back to back).
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  runtime::Clock::duration tick_period = kTickPeriod;
};

[[nodiscard]] asio::awaitable<void> run_latency_monitor(LatencyMonitorInputs inputs);

// What the service hands the monitor at start.
struct LatencyMonitorPlatform {
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::FileSystem> files;
  std::shared_ptr<platform::TcpTable> tcp_table;
  // The runtime's blocking pool: the ticks' table reads run there.
  runtime::BlockingPool* blocking = nullptr;
};

struct LatencyMonitorDurations {
  std::chrono::nanoseconds tick_period = kTickPeriod;
  ProbeRunnerLimits probe;
};

// latency_probe.exe in the folder of the service's own executable, when it is there and is a file
// (not a folder); nothing otherwise.
[[nodiscard]] std::optional<platform::WinPath> find_latency_probe(platform::Processes& processes,
                                                                  platform::FileSystem& files);

// The latency monitor task as the service starts it: finds the probe, then runs the monitor on the
// steady clock, starting each probe run as a task of its own on this task's executor.
[[nodiscard]] asio::awaitable<void> resolve_latency_probe_path(LatencyMonitorPlatform platform,
                                                               runtime::Sender<OutboundFrame> loopback,
                                                               runtime::Receiver<GamesSet> games,
                                                               runtime::CancellationToken shutdown,
                                                               LatencyMonitorDurations durations = {});

}  // namespace vexa::service::latency
