/*
 * Runs the service from its registration with the service control manager to its stopped report.
 * run_service builds the channels, watches and shared state once, in ServiceHandles; start_actors
 * and then serve move the ends into the tasks that use them. The actors run on the runtime, while
 * the process monitor and the pipe server run on the executor of run_service itself. One
 * cancellation token in ServiceSignals tells the stages to stop, after which join waits for the
 * actors within a time limit. The order of the stages matters, since an end that was moved away
 * cannot be handed out again.
 */
#include "service/vexa-service/src/main/run_service.h"

#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/service_control.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/log.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/database/ledger_store_opener.h"
#include "service/vexa-service/src/frame_monitor/windows/actor.h"
#include "service/vexa-service/src/frame_monitor/windows/system_api.h"
#include "service/vexa-service/src/games_registry/games_registry.h"
#include "service/vexa-service/src/main/actors.h"
#include "service/vexa-service/src/optimizer_host/context_menu_entries.h"
#include "service/vexa-service/src/platform/windows/background_startup.h"
#include "service/vexa-service/src/platform/windows/client_identity.h"
#include "service/vexa-service/src/platform/windows/desktop_client.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/src/platform/windows/pipe_server.h"
#include "service/vexa-service/src/process_monitor/types.h"
#include "service/vexa-service/src/process_monitor/windows/api/cpu_maps.h"
#include "service/vexa-service/src/process_monitor/windows/api/cpu_mask_platform.h"
#include "service/vexa-service/src/stored_system/last_system.h"
#include "service/vexa-service/src/vpn_service/config_store.h"
#include "service/vexa-service/src/wiring/channels.h"
#include "service/vexa-service/src/wiring/system_telemetry.h"

namespace vexa::service {

// The executable games registry ("<process>.exe" -> (process name, display name)), built once at
// start-up from the built-in games table; read by the process monitor one lookup at a time.
struct ExecutableGamesRegistry {
  std::shared_mutex mutex;
  games_registry::ExecutableGamesRegistry games;  // guarded by mutex
};

namespace {

using runtime::make_watch;

template <typename T>
struct ChannelEnds {
  runtime::Sender<T> tx;
  runtime::Receiver<T> rx;
};
template <typename T>
ChannelEnds<T> channel(std::size_t capacity) {
  auto [tx, rx] = runtime::make_channel<T>(capacity);
  // Structured bindings are lvalues, so the two ends have to be moved explicitly into the returned
  // struct.
  return {std::move(tx), std::move(rx)};
}
template <typename T>
struct WatchEnds {
  runtime::WatchSender<T> tx;
  runtime::WatchReceiver<T> rx;
};
template <typename T>
WatchEnds<T> watch(T initial) {
  auto [tx, rx] = make_watch<T>(std::move(initial));
  return {std::move(tx), std::move(rx)};
}

// Both ends of every handle of the table in run_service.h. The actors and the pipe server take
// their ends out of it; an end taken is left moved-from.
struct ServiceHandles {
  // Many writers, one reader: actors get copies of tx, and the pipe server takes rx. Once that
  // receiver is gone, a send fails, which is one of the ways the keep-alive task ends.
  ChannelEnds<OutboundFrame> loopback;
  ChannelEnds<FrameMonitorInboxItem> frame_requests;
  ChannelEnds<OptimizerInboxItem> optimizer;
  // Leads from the system monitor to the frame monitor.
  ChannelEnds<ipc::HardwareSample> hardware;
  ChannelEnds<ProgramUpdateNudge> nudges;
  ChannelEnds<ipc::VpnRequest> vpn;
  std::shared_ptr<SystemTelemetryState> telemetry;
  // Handed to both the pipe server and the system monitor.
  runtime::Notify system_monitor_wake;
  // The process monitor writes to this queue, to latency_games and to games_watch. Their readers
  // are the frame monitor, the latency monitor, and background control together with background
  // isolation.
  ChannelEnds<GamesSet> frame_games;
  ChannelEnds<GamesSet> latency_games;
  WatchEnds<TrackedGames> games_watch;
  ChannelEnds<ipc::client::ServiceControl> service_control;
  ChannelEnds<ipc::client::BackgroundIsolation> isolation;
  ChannelEnds<ipc::client::ClearProcessIsolation> clear_isolation;
  // Tracked keys leave the pipe server by two routes: this queue leads to background isolation,
  // tracked_keys_watch to the process monitor.
  ChannelEnds<std::vector<std::string>> tracked_keys;
  ChannelEnds<ProcessSnapshotRequest> snapshot_requests;
  // Leads from the process monitor to background isolation. It starts with a pointer to an empty
  // list, not a null pointer, so a reader can look at it before the first inventory is published.
  WatchEnds<ProcessInventory> process_list;
  // Handed to both the optimizer host and the system monitor.
  runtime::Notify event_logs_cleared;
  std::shared_ptr<ExecutableGamesRegistry> games_registry;
  WatchEnds<TrackedProcessKeySet> tracked_keys_watch;
  // The one CPU-set map of the service process, built on first use; the process monitor and the
  // process-mask coordinator share it.
  std::shared_ptr<process_monitor::CpuSetMapCell> cpu_map;
};

// Building the shared handles, in their fixed order; the system telemetry starts from the stored
// `lastSystem`.
ServiceHandles build_handles(const ServiceEnvironment& env) {
  // Designated initializers have to follow the order of the fields. system_monitor_wake and
  // event_logs_cleared are not named here and are default-constructed.
  ServiceHandles h{
      .loopback = channel<OutboundFrame>(kLoopbackQueueCapacity),
      .frame_requests = channel<FrameMonitorInboxItem>(kFrameMonitorRequestCapacity),
      .optimizer = channel<OptimizerInboxItem>(kOptimizerRequestCapacity),
      .hardware = channel<ipc::HardwareSample>(kHardwareSampleCapacity),
      .nudges = channel<ProgramUpdateNudge>(kProgramUpdateNudgeCapacity),
      .vpn = channel<ipc::VpnRequest>(kVpnRequestCapacity),
      .telemetry = std::make_shared<SystemTelemetryState>(),
      .frame_games = channel<GamesSet>(kFrameMonitorGamesCapacity),
      .latency_games = channel<GamesSet>(kLatencyGamesCapacity),
      .games_watch = watch(TrackedGames{}),
      .service_control = channel<ipc::client::ServiceControl>(kServiceControlCapacity),
      .isolation = channel<ipc::client::BackgroundIsolation>(kIsolationSettingsCapacity),
      .clear_isolation = channel<ipc::client::ClearProcessIsolation>(kClearIsolationCapacity),
      .tracked_keys = channel<std::vector<std::string>>(kTrackedKeysCapacity),
      .snapshot_requests = channel<ProcessSnapshotRequest>(kProcessSnapshotRequestCapacity),
      .process_list = watch<ProcessInventory>(std::make_shared<const std::vector<process_monitor::InventoryEntry>>()),
      .games_registry = std::make_shared<ExecutableGamesRegistry>(),
      .tracked_keys_watch = watch<TrackedProcessKeySet>(std::make_shared<const std::set<std::string>>()),
      .cpu_map = std::make_shared<process_monitor::CpuSetMapCell>(env.facilities.cpu_sets),
  };
  // The right side of an assignment is evaluated first, so the database is read before the
  // telemetry lock is taken; the lock is held only for the assignment itself.
  h.telemetry->state.lock()->last_system = stored_system::load_last_system(env.database->open());
  // Written without taking the mutex, because the registry was created just above and nobody else
  // holds it yet. Once serve has passed it to the process monitor, access needs the mutex.
  h.games_registry->games = games_registry::build_executable_games_registry();
  return h;
}

// The service-wide flags and token every stage shares.
struct ServiceSignals {
  runtime::CancellationToken shutdown;
  // Goes to the control handler in run_service; the system monitor and the VPN host each subscribe
  // to it.
  runtime::WatchSender<bool> sleeping;
  // serve moves this sender into the pipe server, so every subscribe() must come before that. The
  // subscribers then see the writer go away when the pipe server drops it.
  runtime::WatchSender<bool> client_connected;
  // Cancelled as the optimizer host ends: its last answers are then queued for the desktop.
  runtime::CancellationToken optimizer_ended;
};

// What `start_actors` hands on: the tasks to join in order, the optimizer host's task (joined on
// its own), and the coordinator's senders for the pipe server.
struct StartedActors {
  ServiceTaskHandles tasks;
  runtime::TaskHandle<ActorResult> optimizer_host;
  runtime::Sender<CoordinatorRequest> coordinator_requests;
  runtime::Sender<ConnectionEvent> coordinator_connections;
};

using PipeServerResult = std::expected<void, platform_windows::PipeServerError>;

std::optional<std::string> failure_of(const runtime::TaskResult<PipeServerResult>& result) {
  // The outer error means the task itself did not finish, the inner one that the server loop
  // returned an error. The inner result may be read only after the outer check.
  if (!result) return result.error().text;
  if (!*result) return result->error().text();
  return std::nullopt;
}

void log_main_future_end(const runtime::TaskResult<PipeServerResult>& pipe, const runtime::TaskResult<void>& local) {
  const auto pipe_failure = failure_of(pipe);
  // The explicit optional gives both arms of the conditional a common type; std::nullopt and a
  // plain string have none.
  const auto local_failure = local ? std::nullopt : std::optional<std::string>(local.error().text);
  // The four branches cover each pairing of the two outcomes. For example, a pipe error beside a
  // process monitor that ended normally logs only "pipe server failed", while two failures share
  // one line as p= and l=.
  if (!pipe_failure && !local_failure) {
    log::info(kMainLogTarget, "main future ended, updating service status");
  } else if (!pipe_failure) {
    log::error(kMainLogTarget, "main future ended, local future panicked {}", *local_failure);
  } else if (!local_failure) {
    log::error(kMainLogTarget, "main future ended, pipe server failed: {}", *pipe_failure);
  } else {
    log::error(kMainLogTarget, "main future ended, everything failed: p={} l={}", *pipe_failure, *local_failure);
  }
}

// The frame monitor's capture over the kit (none without one) and its file work in the client's
// name, through the pipe server's act_as_client.
frame_monitor::windows::FrameMonitorEnv frame_monitor_env(const ServiceEnvironment& env,
                                                          const runtime::CancellationToken& shutdown) {
  auto& rt = *env.runtime;
  frame_monitor::windows::FrameMonitorEnv out;
  // Without the kit, start_capture keeps its default value, so the frame monitor still starts but
  // is given no capture.
  if (env.facilities.frame_presents) {
    out.start_capture = frame_monitor::windows::capture_starter(
        rt.executor(), shutdown,
        {.kit = env.facilities.frame_presents, .processes = env.facilities.processes, .pool = &rt.blocking_pool()});
  }
  // The callback holds its own copy of the impersonation pointer because the frame monitor uses it
  // after this function has returned. It dereferences the pointer unchecked, so the facility must
  // be present. The pipe layer's error is reduced to its text, the error type the frame monitor's
  // interface expects.
  out.persistence = {.files = env.facilities.files,
                     .act_as_client = [impersonation = env.facilities.impersonation](
                                          const SharedClientIdentity& client,
                                          const std::function<void()>& work) -> std::expected<void, std::string> {
                       auto acted = platform_windows::act_as_client(*impersonation, client, work);
                       if (!acted) return std::unexpected(acted.error().text());
                       return {};
                     },
                     .pool = &rt.blocking_pool()};
  return out;
}

// Starting the actors, in their fixed order, each with its ends of the handles.
StartedActors start_actors(ServiceHandles& h, const ServiceEnvironment& env, const ServiceSignals& signals,
                           bool stored_vpn_config_found) {
  // Several tasks keep a pointer to this runtime's blocking pool. The runtime must therefore
  // outlive them, including a task whose join was abandoned at shutdown.
  auto& rt = *env.runtime;
  const auto executor = rt.executor();
  // Receivers are moved out because each has one reader, while loopback.tx is copied because later
  // actors and the pipe server still need it. The subscription to client_connected has to be made
  // here, before serve gives the sender away.
  auto frame_monitor_task = rt.spawn(frame_monitor::windows::run_frame_monitor(
      frame_monitor::windows::FrameMonitorInputs{.shutdown = signals.shutdown,
                                                 .client_connected = signals.client_connected.subscribe(),
                                                 .requests = std::move(h.frame_requests.rx),
                                                 .hardware_samples = std::move(h.hardware.rx),
                                                 .games = std::move(h.frame_games.rx),
                                                 .loopback = h.loopback.tx},
      frame_monitor_env(env, signals.shutdown)));
  latency::LatencyMonitorPlatform latency_platform{env.facilities.processes, env.facilities.files,
                                                   env.facilities.tcp_table, &rt.blocking_pool()};
  auto latency_monitor = rt.spawn(latency::resolve_latency_probe_path(std::move(latency_platform), h.loopback.tx,
                                                                      std::move(h.latency_games.rx), signals.shutdown,
                                                                      env.durations.latency));
  system_monitor::SystemMonitorEnv system_monitor_env{
      .link = {.pipes = env.facilities.pipes, .processes = env.facilities.processes, .files = env.facilities.files},
      .api = env.system_api,
      .open_database = [database = env.database] { return database->open(); },
      .blocking = &rt.blocking_pool(),
      .durations = env.durations.system_monitor};
  auto system_monitor = rt.spawn(system_monitor::run_system_monitor(
      SystemMonitorInputs{h.telemetry, h.system_monitor_wake, signals.client_connected.subscribe(),
                          signals.sleeping.subscribe(), h.loopback.tx, std::move(h.hardware.tx), h.event_logs_cleared,
                          signals.shutdown},
      std::move(system_monitor_env)));
  auto optimizer_host = rt.spawn(run_optimizer_host(
      std::move(h.optimizer.rx), h.loopback.tx, h.event_logs_cleared, signals.shutdown, signals.optimizer_ended,
      env.facilities, [database = env.database] { return database->open(); }, &rt.blocking_pool()));
  // The lambda is mutable so that its body can move the captured receiver and facilities on into
  // vpn_host_start; it can therefore do its work only once. The receiver may already hold the
  // stored configuration's request, queued by run_service.
  auto vpn_host = rt.spawn_blocking(
      [executor, requests = std::move(h.vpn.rx), loopback = h.loopback.tx, token = signals.shutdown,
       sleeping = signals.sleeping.subscribe(), stored_vpn_config_found,
       facilities = VpnHostFacilities{.platform = env.facilities,
                                      .open_database = [database = env.database] { return database->open(); },
                                      .blocking = &rt.blocking_pool(),
                                      .durations = env.durations.vpn}]() mutable {
        return vpn_host_start(executor, std::move(requests), std::move(loopback), std::move(token), std::move(sleeping),
                              stored_vpn_config_found, std::move(facilities));
      });
  // Unlike the other actors, the updater gets no shutdown token. What it is given to notice a stop
  // by are its channels: serve moves the sender of the nudges and the receiver of the loopback
  // queue into the pipe server, so both go away with it.
  auto updater = rt.spawn_blocking(
      [loopback = h.loopback.tx, nudges = std::move(h.nudges.rx), packages = env.facilities.packages]() mutable {
        return program_updater(std::move(loopback), std::move(nudges), std::move(packages));
      });
  auto keep_alive = rt.spawn(keep_alive_task(signals.shutdown, signals.client_connected.subscribe(), h.loopback.tx,
                                             env.durations.keep_alive_period));
  // Uses the same cpu_map cell as the process monitor in serve, so the map is built once for both.
  const process_monitor::ProcessApi process_api{env.facilities.processes, h.cpu_map};
  auto coordinator = start_process_mask_coordinator(
      rt, h.loopback.tx, signals.shutdown,
      process_masks::CoordinatorPlatform{
          .ledger = std::make_shared<database::SharedDatabaseLedgerOpener>(env.database),
          .identity = std::make_shared<process_monitor::WindowsProcessIdentitySource>(process_api),
          .cpu = std::make_shared<process_monitor::WindowsCpuMaskPlatform>(process_api)},
      runtime::steady_clock());
  // The store gets the database as opened now, which can be null, and also a function for opening
  // it later.
  auto ledger_store = std::make_shared<background_control::StoppedServicesStore>(
      env.database->open(), [database = env.database] { return database->open(); });
  auto background_control = start_service_control(
      rt, std::move(h.games_watch.rx), std::move(h.service_control.rx), h.loopback.tx, signals.shutdown,
      std::make_shared<background_control::WindowsServiceControlPlatform>(env.facilities.service_manager),
      std::move(ledger_store));
  // Background isolation reads the CPU information's named masks only once the system monitor has
  // loaded it; it never waits for the load.
  auto isolation_platform = std::make_shared<const background_control::isolation::WindowsIsolationPlatform>(
      process_api, env.facilities.service_manager, [cpu_info = env.system_api.cpu_info] {
        // The result is null both when there is no CPU information source and when nothing has
        // been computed yet. Otherwise it points into the loaded information and is not a copy, so
        // that information must stay alive while the masks are read.
        const auto* info = cpu_info ? cpu_info->computed() : nullptr;
        return info != nullptr ? &info->cpu_masks : nullptr;
      });
  // games_watch.rx has already gone to background control, so isolation gets a second receiver
  // from the sender. This must happen before serve moves that sender into the process monitor.
  // Isolation also gets its own copy of the coordinator's request sender.
  auto background_isolation = start_background_isolation(
      rt, BackgroundIsolationInputs{h.games_watch.tx.subscribe(), std::move(h.isolation.rx),
                                    std::move(h.clear_isolation.rx), std::move(h.tracked_keys.rx),
                                    std::move(h.process_list.rx), coordinator.requests, signals.shutdown,
                                    std::move(isolation_platform)});
  // Copied before the coordinator handle is moved into the join list below. These copies go to the
  // pipe server; together with isolation's copy they can keep the coordinator's channels open
  // after the join has released its own senders.
  auto coordinator_requests = coordinator.requests;
  auto coordinator_connections = coordinator.connections;
  // The handles are matched to the fields by position, in join order and not in start order: the
  // latency monitor starts second but is joined sixth. Five of them share the type
  // TaskHandle<void>, so swapping two of those would still compile and only show up as wrong log
  // lines and wrong grace periods.
  return StartedActors{.tasks = ServiceTaskHandles{std::move(frame_monitor_task), std::move(system_monitor),
                                                   std::move(vpn_host), std::move(updater), std::move(keep_alive),
                                                   std::move(latency_monitor), std::move(background_control),
                                                   std::move(background_isolation), std::move(coordinator)},
                       .optimizer_host = std::move(optimizer_host),
                       .coordinator_requests = std::move(coordinator_requests),
                       .coordinator_connections = std::move(coordinator_connections)};
}

// Serving: the process monitor and the pipe server run on this thread, side by side, until both
// have ended. The pipe server takes the service-wide ends of the handles. Returns the Windows error
// that kept the service from serving at all (its pipe could not be created), else 0.
asio::awaitable<std::uint32_t> serve(ServiceHandles& h, StartedActors& actors, const ServiceEnvironment& env,
                                     ServiceSignals& signals) {
  auto& rt = *env.runtime;
  // The executor this coroutine runs on; both tasks spawned below are bound to it.
  const auto local = co_await asio::this_coro::executor;
  process_monitor::ProcessApi process_api{env.facilities.processes, h.cpu_map};
  auto process_monitor_platform =
      process_monitor::make_process_monitor_platform(process_api, env.facilities.event_tracing, rt.blocking_pool());
  process_monitor_platform.durations = env.durations.process_monitor;
  // Spawned before the pipe server's inputs are built, because it subscribes to client_connected,
  // which those inputs then take over. It receives the sending ends of the game and inventory
  // channels, whose readers are already running.
  auto process_monitor_task = process_monitor::spawn_process_monitor(
      local,
      process_monitor::ProcessMonitorInputs{.shutdown = signals.shutdown,
                                            .connection = signals.client_connected.subscribe(),
                                            .tracked_keys = std::move(h.tracked_keys_watch.rx),
                                            .snapshot_requests = std::move(h.snapshot_requests.rx),
                                            .games_registry = process_monitor::registry_lookup(h.games_registry),
                                            .outbox = h.loopback.tx,
                                            .games_watch = std::move(h.games_watch.tx),
                                            .inventory_watch = std::move(h.process_list.tx),
                                            .frame_monitor_games = std::move(h.frame_games.tx),
                                            .latency_games = std::move(h.latency_games.tx)},
      std::move(process_monitor_platform));
  // The remaining ends are moved, not copied, for a reason: h, actors and signals live on in
  // run_service during the joins, so a sender left in them would keep its channel open and a
  // reader waiting for the close would not end. The callbacks capture their own copies of the
  // facility pointers, since they are called after this statement.
  platform_windows::PipeServerInputs pipe_inputs{
      .pipes = env.facilities.pipes,
      .impersonation = env.facilities.impersonation,
      .blocking = &rt.blocking_pool(),
      .shutdown = signals.shutdown,
      .loopback_rx = std::move(h.loopback.rx),
      .loopback_tx = std::move(h.loopback.tx),
      .last_replies = signals.optimizer_ended,
      .client_connected = std::move(signals.client_connected),
      .attach_system_telemetry =
          [telemetry = h.telemetry](runtime::Sender<OutboundFrame> updates,
                                    const runtime::WatchSender<bool>& client_connected,
                                    codec::ServerEncodeBuffer& buffer) {
            return register_system_connection(*telemetry, std::move(updates), client_connected, buffer);
          },
      .system_monitor_wake = h.system_monitor_wake,
      .frame_monitor = std::move(h.frame_requests.tx),
      .optimizer = std::move(h.optimizer.tx),
      .program_updater = std::move(h.nudges.tx),
      .vpn = std::move(h.vpn.tx),
      .service_control = std::move(h.service_control.tx),
      .isolation_settings = std::move(h.isolation.tx),
      .clear_isolation = std::move(h.clear_isolation.tx),
      .tracked_keys = std::move(h.tracked_keys.tx),
      .process_snapshot = std::move(h.snapshot_requests.tx),
      .tracked_keys_watch = std::move(h.tracked_keys_watch.tx),
      .coordinator = std::move(actors.coordinator_requests),
      .coordinator_connections = std::move(actors.coordinator_connections),
      .apply_context_menu =
          [registry = env.facilities.registry](const ipc::ContextMenuAction& action, bool is_admin) {
            return apply_context_menu_registry_entry(*registry, action, is_admin);
          },
      .tick_count_ms = [] { return vexa::platform::tick_count_ms(); },
      .reconcile_background_startup =
          [scm = env.facilities.service_manager](bool automatic) {
            return vexa::platform::reconcile_service_start_type(*scm, platform_windows::kServiceName, automatic);
          },
      .is_desktop_program =
          [processes = env.facilities.processes, files = env.facilities.files](std::uint32_t client_pid) {
            // A missing process or file facility makes the answer false, so the client is then not
            // taken for the desktop program.
            return processes && files && platform_windows::is_desktop_program(*processes, *files, client_pid);
          },
      .pipe_path = std::string(platform_windows::kServicePipePath),
      .durations = env.durations.pipe,
  };
  // Both tasks are spawned before the first join, so they make progress side by side although they
  // are awaited one after the other.
  auto pipe_server = runtime::spawn(local, platform_windows::pipe_server_loop(std::move(pipe_inputs)));
  auto pipe_result = co_await pipe_server.join();
  // Without its pipe no client can ever reach the service, and a client that finds no pipe starts
  // the service, which a running one refuses: running on would leave the product without its
  // service until the next boot. It ends instead, as a failure the manager can act on.
  std::uint32_t unable_to_serve = 0;
  // The three tests run in this order because each makes the next one valid: the task finished,
  // its loop returned an error, and that error is about the first pipe instance. Other pipe
  // failures keep the exit code at 0 and are only logged.
  if (pipe_result && !*pipe_result &&
      pipe_result->error().kind == platform_windows::PipeServerError::Kind::FirstInstance) {
    // The result must not be 0, because run_service passes it to set_stopped, where 0 stands for a
    // normal stop. An OS code of 5 is returned as 5, while a code of 0 is replaced by kPipeBusy.
    unable_to_serve = pipe_result->error().os.code != 0 ? pipe_result->error().os.code : platform::win::kPipeBusy;
    signals.shutdown.cancel();
  }
  // The process monitor stops on the shutdown token, which is why the branch above cancels it
  // first; otherwise this join would go on waiting for a stop request.
  auto local_result = co_await process_monitor_task.join();
  log_main_future_end(pipe_result, local_result);
  co_return unable_to_serve;
}

// Joining: the actors in their order, bounded by the cleanup timeout as a whole.
asio::awaitable<void> join(StartedActors& actors, platform_windows::ServicePlatform& platform,
                           const RunServiceDurations& durations) {
  // The time limit covers the whole sequence, not each task. The optimizer host's handle is passed
  // by reference into actors, which run_service keeps alive beyond this wait.
  auto joined = co_await runtime::with_timeout(
      durations.cleanup_timeout,
      join_service_tasks(std::move(actors.tasks), actors.optimizer_host, platform, durations.join));
  // The outer result is empty when the time limit passed, the inner one holds a failed
  // stop-pending report. Both are only logged, so run_service still goes on to report the stop.
  if (!joined) {
    log::warn(kMainLogTarget, "cleanup timeout after Elapsed(())");
  } else if (!*joined) {
    log::error(kMainLogTarget, "cleanup failed: {}", joined->error().debug_text());
  } else {
    log::info(kMainLogTarget, "cleanup finished successfully");
  }
}

}  // namespace

asio::awaitable<platform_windows::StatusResult> run_service(ServiceEnvironment env) {
  auto& platform = *env.platform;

  // Preparing.
  platform.remove_legacy_sys_file();
  auto [sleeping_tx, sleeping_first_rx] = make_watch(false);
  // The first receiver is dropped at once because readers get theirs through subscribe() on the
  // sender.
  auto [connected_tx, connected_first_rx] = make_watch(false);
  { auto dropped = std::move(connected_first_rx); }
  ServiceSignals signals{.shutdown = {},
                         .sleeping = std::move(sleeping_tx),
                         .client_connected = std::move(connected_tx),
                         .optimizer_ended = {}};
  // Registered before anything is started, so a failure here can return without tasks to clean up.
  // The handler is given the same shutdown token and sleeping flag that the actors receive later.
  if (auto r = platform.register_control_handler(signals.shutdown, signals.sleeping); !r) co_return r;
  // A missing database is no reason to stop. Later stages call open() again for themselves and
  // have to cope with a null result.
  if (!env.database->open()) {
    log::warn(kMainLogTarget, "shared {} database is unavailable; starting non-persistence features in degraded mode",
              store::kStoreName);
  }
  if (auto r = platform.set_running(); !r) co_return r;

  // Built only after the running report, so loading the stored system and building the games table
  // do not delay the start as the manager sees it.
  ServiceHandles h = build_handles(env);
  std::optional<ipc::VpnInterfaceConfig> stored_vpn_config;
  // With no database the load is skipped and the optional stays empty, so the VPN host is told
  // that no configuration was found.
  if (auto database = env.database->open())
    stored_vpn_config = vpn_service::load_last_vpn_config(database->default_tree(), *env.facilities.data_protection);
  const bool stored_vpn_config_found = stored_vpn_config.has_value();
  // Nothing reads the channel until start_actors runs, so this send completes only because the
  // queue has room; kVpnRequestCapacity must allow at least one entry.
  if (stored_vpn_config) {
    log::warn(kMainLogTarget, "last vpn config was present!");
    // The channel is new and empty: this is the first request the VPN host reads.
    // Named and moved: g++ 12 destroys temporaries of a co_await expression twice.
    ipc::VpnRequest create{ipc::vpn::CreateInterface{std::move(*stored_vpn_config)}};
    (void)co_await h.vpn.tx.send(std::move(create));
  }

  StartedActors actors = start_actors(h, env, signals, stored_vpn_config_found);
  // Waits here for the service's whole working life, until both the pipe server and the process
  // monitor have ended.
  const std::uint32_t exit_code = co_await serve(h, actors, env, signals);

  // Shutting down.
  signals.shutdown.cancel();
  co_await join(actors, platform, env.durations);

  // Reached after a clean join, a failed one and a timed-out one alike. A nonzero code marks the
  // stop as a failure to serve.
  if (auto r = platform.set_stopped(exit_code); !r) co_return r;
  log::info(kMainLogTarget, "service exiting");
  co_return platform_windows::StatusResult{};
}

}  // namespace vexa::service
