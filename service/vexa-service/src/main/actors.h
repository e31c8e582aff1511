#pragma once
// The service's actors as `run_service` starts and joins them, for those that have no module of
// their own yet (the latency monitor is latency/monitor.h, the process monitor
// process_monitor/windows/actor.h, the process-mask coordinator process_masks/coordinator.h, the
// optimizer host and the program updater optimizer_host/, and the VPN host
// vpn_service/platform/windows/host/start.h, started here). The context-menu worker is still a
// stand-in: it changes nothing and answers that the call is not implemented.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "common/ipc/client_message.h"
#include "common/ipc/context_menu.h"
#include "common/ipc/frame_monitor_request.h"
#include "common/ipc/optimizer_request.h"
#include "common/ipc/recording.h"
#include "common/ipc/vpn.h"
#include "libs/platform/file_system.h"
#include "libs/platform/packages.h"
#include "libs/platform/platform.h"
#include "libs/platform/service_control.h"
#include "libs/platform/system_environment.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/task.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/background_control/isolation/actor.h"
#include "service/vexa-service/src/background_control/service_control/actor.h"
#include "service/vexa-service/src/background_control/stopped_services_store.h"
#include "service/vexa-service/src/process_masks/state.h"
#include "service/vexa-service/src/process_monitor/types.h"
#include "service/vexa-service/src/system_monitor/windows/actor.h"
#include "service/vexa-service/src/vpn_service/platform/windows/host/actor.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service {

// What the process monitor publishes (process_monitor/types.h): the games set, a copy of which
// goes to the frame monitor and another to the latency monitor; every tracked process, on the games
// snapshot watch; every process inventory, on the process list watch.
using process_monitor::GamesSet;
using process_monitor::ProcessInventory;
using process_monitor::TrackedGames;

// The result of an actor that can fail: success, or the error's display text.
using ActorResult = std::expected<void, std::string>;

// Task 1: the frame monitor is frame_monitor::windows::run_frame_monitor (frame_monitor/windows/actor.h).

// Task 3: the system monitor is system_monitor::run_system_monitor (system_monitor/windows/actor.h).
using system_monitor::SystemMonitorInputs;

// Task 4: the optimizer host (optimizer_host/host.h) over the optimizer runner and `facilities`,
// its blocking work on `pool`; shortened durations when the test setting asks for them. `ended` is
// cancelled as the host ends.
[[nodiscard]] asio::awaitable<ActorResult> run_optimizer_host(
    runtime::Receiver<OptimizerInboxItem> requests, runtime::Sender<OutboundFrame> loopback,
    runtime::Notify event_logs_cleared, runtime::CancellationToken shutdown, runtime::CancellationToken ended,
    platform::Platform facilities, std::function<std::optional<store::Database>()> open_database,
    runtime::BlockingPool* pool);

// What the VPN host works with: the program's platform bundle, the service database and its
// durations.
struct VpnHostFacilities {
  vexa::platform::Platform platform;
  std::function<std::optional<store::Database>()> open_database;
  runtime::BlockingPool* blocking = nullptr;
  vpn_service::host::VpnHostDurations durations;
};

// Task 5: VPN host start-up (vpn_service/platform/windows/host/start.h); blocks its blocking-pool
// thread until the host has shut down. Its error's text when the library or the engine is missing.
[[nodiscard]] ActorResult vpn_host_start(asio::any_io_executor runtime, runtime::Receiver<ipc::VpnRequest> requests,
                                         runtime::Sender<OutboundFrame> loopback, runtime::CancellationToken shutdown,
                                         runtime::WatchReceiver<bool> sleeping, bool stored_config_found,
                                         VpnHostFacilities facilities);

// Task 6: the program updater (optimizer_host/program_updater.h); blocks until the nudge channel's
// senders are gone. No shutdown token.
[[nodiscard]] ActorResult program_updater(runtime::Sender<OutboundFrame> loopback,
                                          runtime::Receiver<ProgramUpdateNudge> nudges,
                                          std::shared_ptr<platform::PackageManager> packages);

// Task 8: the process-mask coordinator (process_masks/coordinator.h): its two senders and its
// task. Its deferred ledger saves run on the runtime's blocking pool.
struct CoordinatorHandle {
  runtime::Sender<CoordinatorRequest> requests;
  runtime::Sender<ConnectionEvent> connections;
  runtime::TaskHandle<void> task;
};
[[nodiscard]] CoordinatorHandle start_process_mask_coordinator(runtime::Runtime& runtime,
                                                               runtime::Sender<OutboundFrame> loopback,
                                                               runtime::CancellationToken shutdown,
                                                               process_masks::CoordinatorPlatform platform,
                                                               std::shared_ptr<runtime::TimeSource> clock);

// Task 9: background control (background_control/service_control/actor.h); its passes run on the
// runtime's blocking pool.
[[nodiscard]] runtime::TaskHandle<void> start_service_control(
    runtime::Runtime& runtime, runtime::WatchReceiver<TrackedGames> games,
    runtime::Receiver<ipc::client::ServiceControl> requests, runtime::Sender<OutboundFrame> loopback,
    runtime::CancellationToken shutdown, std::shared_ptr<background_control::ServiceControlPlatform> platform,
    std::shared_ptr<background_control::StoppedServicesLedgerStore> ledger_store);

// Task 10: background isolation (background_control/isolation/actor.h); its plans are computed on
// the runtime's blocking pool.
struct BackgroundIsolationInputs {
  runtime::WatchReceiver<TrackedGames> games;
  runtime::Receiver<ipc::client::BackgroundIsolation> settings;
  runtime::Receiver<ipc::client::ClearProcessIsolation> clear_requests;
  runtime::Receiver<std::vector<std::string>> tracked_keys;
  runtime::WatchReceiver<ProcessInventory> processes;
  runtime::Sender<CoordinatorRequest> coordinator;
  runtime::CancellationToken shutdown;
  std::shared_ptr<const background_control::isolation::IsolationPlatform> platform;
};
[[nodiscard]] runtime::TaskHandle<void> start_background_isolation(runtime::Runtime& runtime,
                                                                   BackgroundIsolationInputs inputs);

// Task 12, the pipe server, is platform_windows::pipe_server_loop (pipe_server.h).

}  // namespace vexa::service
