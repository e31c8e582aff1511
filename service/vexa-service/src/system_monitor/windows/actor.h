#pragma once
// The system monitor: the one task that owns the sensor worker and the service's hardware picture.
//
//   run_system_monitor     builds the WorkerManager (pipe name from this process's id, worker path
//                          beside this program) and runs the actor until it ends
//   system_monitor_actor   spawns the CPU-information warm-up and the details reload, starts the
//                          worker (up to five attempts, doubling pauses), then loops over: the
//                          shutdown token, the health and metrics timers, the desktop-connected
//                          and sleeping flags (relayed to the worker), CPU-information requests
//                          (one send task each), details updates and the worker's frames (stored,
//                          forwarded to the desktop, sampled for the frame monitor). A dead or
//                          silent worker is restarted with a capped back-off; at shutdown the
//                          worker gets Shutdown and a bounded time to exit, then the kept system
//                          is saved as `lastSystem`.
//
// Supervision: a worker that dies or falls silent is restarted (admit_restart); a restart whose
// start fails is tried again through the same policy. When the start-up fails or the restart
// limit is reached, hardware monitoring stops for the rest of the run with an ERROR line, the
// service goes on, and the actor waits for the shutdown (still answering CPU-information
// requests). Every end, whatever happened before, runs the shutdown sequence and saves
// `lastSystem`; the actor then ends without error.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "common/ipc/recording.h"
#include "libs/platform/platform.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/store.h"
#include "libs/runtime/watch.h"
#include "libs/system/cpu_info.h"
#include "libs/system/system_details.h"
#include "service/vexa-service/src/system_monitor/windows/system_api.h"
#include "service/vexa-service/src/system_monitor/windows/worker_manager.h"
#include "service/vexa-service/src/wiring/channels.h"
#include "service/vexa-service/src/wiring/system_telemetry.h"

namespace vexa::service::system_monitor {

inline constexpr auto kActorTarget = "vexa_service::system_monitor::windows::actor";
inline constexpr std::uint32_t kStartupAttempts = 5;
inline constexpr std::size_t kDetailsChannelCapacity = 16;
inline constexpr std::size_t kEncodeBufferBytes = 16384;

struct SystemMonitorDurations {
  WorkerLinkDurations link;
  std::chrono::nanoseconds health_period = std::chrono::seconds(5);
  std::chrono::nanoseconds metrics_period = std::chrono::seconds(60);
  // Grace after a start, silence limit and the time a ping may stay unanswered.
  std::chrono::nanoseconds health_timeout = std::chrono::seconds(15);
  std::chrono::nanoseconds startup_backoff_base = std::chrono::milliseconds(500);
  std::chrono::nanoseconds restart_backoff_base = std::chrono::milliseconds(100);
  std::chrono::nanoseconds restart_backoff_cap = std::chrono::milliseconds(5000);
  std::chrono::nanoseconds restart_window = std::chrono::seconds(60);
  // After the worker is given up: the first wait before it is tried again, doubling to the cap.
  std::chrono::nanoseconds give_up_retry_base = std::chrono::seconds(30);
  std::chrono::nanoseconds give_up_retry_cap = std::chrono::minutes(10);
};

// The facts the service gathers itself, on the blocking pool.
struct SystemApi {
  // The service's one CPU information (shared with background isolation); none leaves the
  // CPU information unavailable.
  std::shared_ptr<HostCpuInfo> cpu_info;
  // The system-details collection, delivering each part through the sink.
  std::function<std::expected<void, system::SystemDetailsError>(const system::SystemDetailsSink&)> read_details;
};

// The service's own collection from the program's facilities: the processor facility read once,
// the registry and WMI for the details.
[[nodiscard]] SystemApi make_system_api(const vexa::platform::Platform& platform);

struct SystemMonitorInputs {
  std::shared_ptr<SystemTelemetryState> telemetry;
  runtime::Notify cpu_info_request;  // a desktop connected
  runtime::WatchReceiver<bool> client_connected;
  runtime::WatchReceiver<bool> sleeping;
  runtime::Sender<OutboundFrame> loopback;
  runtime::Sender<ipc::HardwareSample> hardware_samples;
  runtime::Notify details_reload;
  runtime::CancellationToken shutdown;
};

struct SystemMonitorEnv {
  WorkerLinkPlatform link;
  SystemApi api;
  // The service database, or nothing without persistence.
  std::function<std::optional<store::Database>()> open_database;
  runtime::BlockingPool* blocking = nullptr;
  SystemMonitorDurations durations;
  // The health and metrics timers, the link's limits, the restart window and back-offs.
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
};

using SystemMonitorResult = std::expected<void, std::string>;

[[nodiscard]] asio::awaitable<SystemMonitorResult> run_system_monitor(SystemMonitorInputs inputs, SystemMonitorEnv env);
[[nodiscard]] asio::awaitable<SystemMonitorResult> system_monitor_actor(WorkerManager manager,
                                                                        SystemMonitorInputs inputs,
                                                                        SystemMonitorEnv env);

// The restart pause for back-off count n + 1: min(base × 2^min(n, 16), cap).
[[nodiscard]] std::chrono::nanoseconds restart_backoff(std::uint32_t n, const SystemMonitorDurations& durations);
// The wait before the worker is tried again after its `give_ups`-th give-up (from 1).
[[nodiscard]] std::chrono::nanoseconds give_up_retry_delay(std::uint32_t give_ups,
                                                           const SystemMonitorDurations& durations);

// The restart policy's decision for a restart wanted at `now`.
//   - More than `restart_window` after the previous admitted restart (or the first restart): the
//     counts start again and no back-off applies. Exactly the window keeps the back-off.
//   - Otherwise the restart continues the series: one more consecutive failure, a longer back-off.
//   - A restart that would make more than `max_attempts` consecutive failures is refused and
//     nothing changes.
// A successful start does not end a series: a worker that ends again within the window after it
// started counts toward the limit, so a worker that dies right after its start cannot be
// restarted for ever. Admitted restarts update the manager's counts and instant.
struct RestartAdmission {
  bool admitted = false;
  bool backoff = false;  // sleep restart_backoff(backoff_exponent) before the start
  std::uint32_t backoff_exponent = 0;
  std::uint32_t failures = 0;  // the consecutive failures this restart makes (or would make)
};
[[nodiscard]] RestartAdmission admit_restart(WorkerManager& manager, runtime::Clock::time_point now,
                                             const SystemMonitorDurations& durations);
// Whether a failed start-up attempt of this class is tried again.
[[nodiscard]] bool retried_at_startup(const WorkerError& error);

}  // namespace vexa::service::system_monitor
