#pragma once
// The process monitor: the one task that owns the service's view of running processes and games.
//
// It keeps the last process inventory, the tracked processes (registry games, the desktop's
// arbitrary overrides and processes a tracked game started) and the games set, and turns start
// and stop hints of the kernel-process session, an inventory pass every 3 s and changes of the
// desktop's tracked keys into changes of them. It announces each tracked process to the desktop
// (GameMaskUpdate, ServerMessage 13), publishes the games snapshot (ServerMessage 16) at most
// every 500 ms while a desktop is connected (at once when one connects) together with the games
// set for the frame and latency monitors, publishes every tracked process on the games watch and
// every inventory on the inventory watch, and answers process-snapshot requests (ServerMessage 21).
//
// Threads: the monitor and its two side tasks (the inventory ticker and the notification worker)
// run on the service main's local task set; inventory passes and the event-tracing session run on
// the blocking pool; identity and mask reads are made inline. Nothing of its state is shared.
// Log target vexa_service::process_monitor::windows::actor.
//
// Wiring (run_service): one CPU-set map cell per service process, shared with the coordinator,
//   ProcessApi api{platform.processes, std::make_shared<CpuSetMapCell>(platform.cpu_sets)};
//   inputs.games_registry = registry_lookup(executable_games_registry);  // the shared_ptr
//   auto monitor = process_monitor::spawn_process_monitor(local_set.executor(), std::move(inputs),
//       process_monitor::make_process_monitor_platform(api, platform.event_tracing, runtime.blocking_pool()));
// after the other actors, on the local task set; await `monitor` together with the pipe server. It ends after the
// shutdown token is cancelled (or its connection watch closes, or an emission finds the outbox closed).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "libs/platform/process_events.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/process_monitor/types.h"
#include "service/vexa-service/src/process_monitor/windows/api/identity.h"
#include "service/vexa-service/src/process_monitor/windows/emission.h"
#include "service/vexa-service/src/process_monitor/windows/notifications.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service::process_monitor {

inline constexpr std::string_view kActorLogTarget = "vexa_service::process_monitor::windows::actor";

inline constexpr std::chrono::seconds kInventoryPeriod{3};
inline constexpr std::chrono::milliseconds kGamesPublishPeriod{500};

struct ProcessMonitorDurations {
  std::chrono::nanoseconds inventory_period = kInventoryPeriod;
  std::chrono::nanoseconds publish_period = kGamesPublishPeriod;
  NotificationBackoff backoff;
};

// What run_service hands the monitor; it owns each end for its whole life.
struct ProcessMonitorInputs {
  runtime::CancellationToken shutdown;
  runtime::WatchReceiver<bool> connection;                      // true while a desktop is connected
  runtime::WatchReceiver<TrackedProcessKeySet> tracked_keys;    // the desktop's arbitrary overrides
  runtime::Receiver<ProcessSnapshotRequest> snapshot_requests;  // capacity 8
  GamesRegistryLookup games_registry;                           // registry_lookup(executable games registry)
  runtime::Sender<OutboundFrame> outbox;                        // the pipe server's loopback queue (256)
  runtime::WatchSender<TrackedGames> games_watch;               // background control and isolation
  runtime::WatchSender<ProcessInventory> inventory_watch;       // background isolation
  runtime::Sender<GamesSet> frame_monitor_games;                // capacity 16
  runtime::Sender<GamesSet> latency_games;                      // capacity 16
};

using InventoryProducer = std::function<std::expected<std::vector<InventoryEntry>, std::string>()>;
using IdentityReader = std::function<IdentityQuery(std::uint32_t pid)>;
using ProcessSampler = std::function<std::expected<std::vector<SampledProcess>, WindowsError>()>;

// The monitor's reach into the system, each part replaceable (tests use fakes).
struct ProcessMonitorPlatform {
  runtime::BlockingPool* blocking = nullptr;  // inventory passes, the event-tracing session
  InventoryProducer inventory_producer;       // runs on `blocking`
  NotificationSource notification_source;
  IdentityReader identity;                         // query_process_identity
  MaskReader masks;                                // current masks of a process for a start update
  ProcessSampler sampler;                          // enumerate_process_observations
  std::function<std::uint32_t()> processor_count;  // active logical processors, all groups
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();  // ticks, recent starts, CPU samples
  ProcessMonitorDurations durations;
};

// The real platform: inventories and queries through `api`, hints from the kernel-process
// event-tracing session of `event_tracing`, run on `blocking`.
[[nodiscard]] ProcessMonitorPlatform make_process_monitor_platform(
    ProcessApi api, std::shared_ptr<platform::EventTracing> event_tracing, runtime::BlockingPool& blocking);

// The masks of a process as a start update carries them: present only when bound.
[[nodiscard]] std::optional<ipc::ProcessMaskSnapshot> masks_of(const ProcessApi& api, std::uint32_t pid);

// CPU use between two samplings of one process instance (part of the snapshot reply).
struct CpuSample {
  FileTime creation_time = 0;
  std::uint64_t cpu_time = 0;
  std::chrono::steady_clock::time_point sampled_at;
};
using CpuSamples = std::unordered_map<std::uint32_t, CpuSample>;
// Fills `average_cpu_percent` from `previous` and returns the samples of this round.
[[nodiscard]] CpuSamples compute_cpu_use(std::vector<SampledProcess>& sampled,
                                         std::vector<ipc::ProcessSnapshotEntry>& entries, const CpuSamples& previous,
                                         std::uint64_t processor_count);

// The monitor's task body: side tasks, the actor loop, then the ordered wind-down. Returns the
// actor loop's result.
[[nodiscard]] asio::awaitable<std::expected<void, ProcessMonitorError>> run_process_monitor(
    ProcessMonitorInputs inputs, ProcessMonitorPlatform platform);

// Starts run_process_monitor as a task of `executor` (the service main's local task set) that
// logs "process monitor exited" or "process monitor failed: {}" (target vexa_service).
[[nodiscard]] runtime::TaskHandle<void> spawn_process_monitor(const asio::any_io_executor& executor,
                                                              ProcessMonitorInputs inputs,
                                                              ProcessMonitorPlatform platform);

}  // namespace vexa::service::process_monitor
