#pragma once
// The service's actors as `run_service` starts and joins them. Each actor's own module replaces
// its entry here when it lands; until then each entry is a stand-in with the real inputs (the
// channel and watch ends of shared_handles.h), the real result type and the real way of ending:
// it serves nothing, drops what reaches its inbox and ends once the service shutdown token is
// cancelled (the program updater, which has no token, once its nudge channel closes; the
// coordinator once the token is cancelled and both of its senders are gone).

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "common/ipc/client_message.h"
#include "common/ipc/frame_monitor_request.h"
#include "common/ipc/optimizer_request.h"
#include "common/ipc/recording.h"
#include "common/ipc/vpn.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/task.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/background_control/stopped_services_store.h"
#include "service/vexa-service/src/main/shared_handles.h"

namespace vexa::service {

// The result of an actor that can fail: success, or the error's display text.
using ActorResult = std::expected<void, std::string>;

// Task 1: frame monitor.
[[nodiscard]] asio::awaitable<void> run_frame_monitor(runtime::WatchReceiver<bool> client_connected,
                                                      runtime::Sender<LoopbackFrame> loopback,
                                                      runtime::Receiver<ipc::FrameMonitorRequest> requests,
                                                      runtime::Receiver<ipc::HardwareSample> hardware_samples,
                                                      runtime::Receiver<GamesSnapshot> games,
                                                      runtime::CancellationToken shutdown);

// Task 2: latency monitor.
[[nodiscard]] asio::awaitable<void> resolve_latency_probe_path(runtime::Sender<LoopbackFrame> loopback,
                                                               runtime::Receiver<GamesSnapshot> games,
                                                               runtime::CancellationToken shutdown);

// Task 3: system monitor.
struct SystemMonitorInputs {
  std::shared_ptr<SystemTelemetryState> telemetry;
  runtime::Notify wake;
  runtime::WatchReceiver<bool> client_connected;
  runtime::WatchReceiver<bool> sleeping;
  runtime::Sender<LoopbackFrame> loopback;
  runtime::Sender<ipc::HardwareSample> hardware_samples;
  runtime::Notify event_logs_cleared;
  runtime::CancellationToken shutdown;
};
[[nodiscard]] asio::awaitable<ActorResult> run_system_monitor(SystemMonitorInputs inputs);

// Task 4: optimizer host.
[[nodiscard]] asio::awaitable<ActorResult> run_optimizer_host(runtime::Receiver<ipc::OptimizerRequest> requests,
                                                              runtime::Sender<LoopbackFrame> loopback,
                                                              runtime::Notify event_logs_cleared,
                                                              runtime::CancellationToken shutdown);

// Task 5: VPN host start-up; blocks its blocking-pool thread until the host has shut down.
[[nodiscard]] ActorResult vpn_host_start(asio::any_io_executor runtime, runtime::Receiver<ipc::VpnRequest> requests,
                                         runtime::Sender<LoopbackFrame> loopback, runtime::CancellationToken shutdown,
                                         runtime::WatchReceiver<bool> sleeping, bool stored_config_found);

// Task 6: program updater; blocks until the nudge channel's senders are gone. No shutdown token.
[[nodiscard]] ActorResult program_updater(runtime::Sender<LoopbackFrame> loopback,
                                          runtime::Receiver<ProgramUpdateNudge> nudges);

// Task 8: the process-mask coordinator's handle: its two senders and its task.
struct CoordinatorHandle {
  runtime::Sender<CoordinatorRequest> requests;
  runtime::Sender<ConnectionEvent> connections;
  runtime::TaskHandle<void> task;
};
[[nodiscard]] CoordinatorHandle start_process_mask_coordinator(const asio::any_io_executor& executor,
                                                               runtime::Sender<LoopbackFrame> loopback,
                                                               runtime::CancellationToken shutdown);

// Task 9: background control.
[[nodiscard]] asio::awaitable<void> service_control_actor_shell(
    runtime::WatchReceiver<GamesSnapshot> games, runtime::Receiver<ipc::client::ServiceControl> requests,
    runtime::Sender<LoopbackFrame> loopback, runtime::CancellationToken shutdown,
    std::shared_ptr<background_control::StoppedServicesStore> ledger_store);

// Task 10: background isolation.
struct BackgroundIsolationInputs {
  runtime::WatchReceiver<GamesSnapshot> games;
  runtime::Receiver<ipc::client::BackgroundIsolation> settings;
  runtime::Receiver<ipc::client::ClearProcessIsolation> clear_requests;
  runtime::Receiver<std::vector<std::string>> tracked_keys;
  runtime::WatchReceiver<ProcessList> processes;
  runtime::Sender<CoordinatorRequest> coordinator;
  runtime::CancellationToken shutdown;
};
[[nodiscard]] asio::awaitable<void> background_isolation_actor(BackgroundIsolationInputs inputs);

// Task 11: process monitor, a local task on the service main's thread.
struct ProcessMonitorInputs {
  runtime::Sender<LoopbackFrame> loopback;
  runtime::Sender<GamesSnapshot> frame_monitor_games;
  runtime::Sender<GamesSnapshot> latency_games;
  runtime::WatchSender<GamesSnapshot> games_snapshot;
  runtime::WatchSender<ProcessList> process_list;
  std::shared_ptr<ExecutableGamesRegistry> games_registry;
  runtime::WatchReceiver<TrackedKeys> tracked_keys;
  runtime::WatchReceiver<bool> client_connected;
  runtime::Receiver<ProcessSnapshotRequest> snapshot_requests;
  runtime::CancellationToken shutdown;
};
[[nodiscard]] asio::awaitable<void> spawn_process_monitor(ProcessMonitorInputs inputs);

// Task 12: the pipe server, polled by run_service itself.
struct PipeServerInputs {
  std::shared_ptr<SystemTelemetryState> telemetry;
  runtime::Notify system_monitor_wake;
  runtime::Receiver<LoopbackFrame> loopback_rx;
  runtime::Sender<LoopbackFrame> loopback_tx;
  runtime::Sender<ipc::FrameMonitorRequest> frame_monitor;
  runtime::Sender<ipc::OptimizerRequest> optimizer;
  runtime::Sender<ProgramUpdateNudge> program_update;
  runtime::Sender<ipc::VpnRequest> vpn;
  runtime::Sender<ipc::client::ServiceControl> service_control;
  runtime::Sender<ipc::client::BackgroundIsolation> isolation_settings;
  runtime::Sender<ipc::client::ClearProcessIsolation> clear_isolation;
  runtime::Sender<std::vector<std::string>> tracked_keys;
  runtime::Sender<ProcessSnapshotRequest> process_snapshot;
  runtime::WatchSender<TrackedKeys> tracked_keys_watch;
  runtime::WatchSender<bool> client_connected;
  runtime::Sender<CoordinatorRequest> coordinator_requests;
  runtime::Sender<ConnectionEvent> coordinator_connections;
};
// Ends when the token is cancelled (cancelling it on every way out but a failed first pipe).
// While no desktop is connected, frames in the loopback queue are discarded.
[[nodiscard]] asio::awaitable<ActorResult> pipe_server_loop(PipeServerInputs inputs,
                                                            const runtime::CancellationToken& shutdown);

}  // namespace vexa::service
