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
// The monitor task alone owns the tracked map, the tick schedule and the encode buffer. It ends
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
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/latency/worker.h"
#include "service/vexa-service/src/main/shared_handles.h"

namespace vexa::service::latency {

inline constexpr auto kMonitorLogTarget = "vexa_service::latency::monitor";
inline constexpr std::chrono::seconds kTickPeriod{3};

// When the monitor's ticks fall due. The monitor waits for a tick only while it tracks games and
// calls `resume` when tracking starts again, after which a tick is due at once. Only the monitor's
// task touches it. The poll/forget pair is the event protocol of libs/runtime/select.h.
class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual void resume() = 0;
  [[nodiscard]] virtual std::optional<std::monostate> poll_tick(const std::shared_ptr<runtime::detail::Parker>& parker) = 0;
  virtual void forget_tick(runtime::detail::Parker& parker) = 0;
};

// Ticks every `period` on the steady clock. Ticks that fell due while nobody waited (a report
// held up by a full queue) are skipped, not delivered back to back: one tick, then the rhythm
// again from then on.
class SteadyTicks final : public TickSource {
 public:
  explicit SteadyTicks(runtime::Clock::duration period);
  void resume() override;
  std::optional<std::monostate> poll_tick(const std::shared_ptr<runtime::detail::Parker>& parker) override;
  void forget_tick(runtime::detail::Parker& parker) override;

 private:
  runtime::Clock::duration period_;
  runtime::Clock::time_point next_;
  std::optional<runtime::Deadline> deadline_;
};

// Starts one probe run and does not wait for it.
using ProbeStarter = std::function<void(ProbeRun run)>;

struct LatencyMonitorInputs {
  runtime::Sender<OutboundFrame> loopback;
  runtime::Receiver<GamesSet> games;
  runtime::CancellationToken shutdown;
  // latency_probe.exe, or nothing: then no probe is ever started (reports go on, all none).
  std::optional<platform::WinPath> probe_path;
  std::shared_ptr<platform::TcpTable> tcp_table;
  ProbeStarter start_probe;
  std::shared_ptr<TickSource> ticks;
};

[[nodiscard]] asio::awaitable<void> run_latency_monitor(LatencyMonitorInputs inputs);

// What the service hands the monitor at start.
struct LatencyMonitorPlatform {
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::FileSystem> files;
  std::shared_ptr<platform::TcpTable> tcp_table;
};

struct LatencyMonitorDurations {
  std::chrono::nanoseconds tick_period = kTickPeriod;
  ProbeRunnerLimits probe;
};

// latency_probe.exe in the folder of the service's own executable, when it is there and is a file
// (not a folder); nothing otherwise.
[[nodiscard]] std::optional<platform::WinPath> find_latency_probe(platform::Processes& processes,
                                                                  platform::FileSystem& files);

// The latency monitor task as the service starts it: finds the probe, then runs the monitor with
// steady ticks, starting each probe run as a task of its own on this task's executor.
[[nodiscard]] asio::awaitable<void> resolve_latency_probe_path(LatencyMonitorPlatform platform,
                                                               runtime::Sender<OutboundFrame> loopback,
                                                               runtime::Receiver<GamesSet> games,
                                                               runtime::CancellationToken shutdown,
                                                               LatencyMonitorDurations durations = {});

}  // namespace vexa::service::latency
