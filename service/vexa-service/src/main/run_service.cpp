#include "service/vexa-service/src/main/run_service.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/service_control.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/log.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/games_registry/games_registry.h"
#include "service/vexa-service/src/main/actors.h"
#include "service/vexa-service/src/main/system_telemetry.h"
#include "service/vexa-service/src/platform/windows/background_startup.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/src/platform/windows/pipe_server.h"
#include "service/vexa-service/src/process_monitor/windows/api/cpu_maps.h"
#include "service/vexa-service/src/stored_system/last_system.h"
#include "service/vexa-service/src/vpn_service/config_store.h"

namespace vexa::service {
namespace {

using runtime::make_channel;
using runtime::make_watch;

using PipeServerResult = std::expected<void, platform_windows::PipeServerError>;

std::optional<std::string> failure_of(const runtime::TaskResult<PipeServerResult>& result) {
  if (!result) return result.error().text;
  if (!*result) return result->error().text();
  return std::nullopt;
}

void log_main_future_end(const runtime::TaskResult<PipeServerResult>& pipe, const runtime::TaskResult<void>& local) {
  const auto pipe_failure = failure_of(pipe);
  const auto local_failure = local ? std::nullopt : std::optional<std::string>(local.error().text);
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

}  // namespace

asio::awaitable<platform_windows::StatusResult> run_service(ServiceEnvironment env) {
  auto& platform = *env.platform;
  auto& rt = *env.runtime;

  // Preparing.
  platform.remove_legacy_sys_file();
  runtime::CancellationToken shutdown;
  auto [sleeping_tx, sleeping_first_rx] = make_watch(false);
  auto [connected_tx, connected_first_rx] = make_watch(false);
  { auto dropped = std::move(connected_first_rx); }
  if (auto r = platform.register_control_handler(shutdown, sleeping_tx); !r) co_return r;
  if (!env.database->open()) {
    log::warn(kMainLogTarget, "shared {} database is unavailable; starting non-persistence features in degraded mode",
              store::kStoreName);
  }
  if (auto r = platform.set_running(); !r) co_return r;

  // Building the shared handles, in their fixed order.
  auto [loopback_tx, loopback_rx] = make_channel<OutboundFrame>(kLoopbackCapacity);
  auto [frame_requests_tx, frame_requests_rx] = make_channel<FrameMonitorInboxItem>(kFrameMonitorRequestCapacity);
  auto [optimizer_tx, optimizer_rx] = make_channel<OptimizerInboxItem>(kOptimizerRequestCapacity);
  auto [hardware_tx, hardware_rx] = make_channel<ipc::HardwareSample>(kHardwareSampleCapacity);
  auto [nudge_tx, nudge_rx] = make_channel<ProgramUpdateNudge>(kProgramUpdateNudgeCapacity);
  auto [vpn_tx, vpn_rx] = make_channel<ipc::VpnRequest>(kVpnRequestCapacity);

  auto telemetry = std::make_shared<SystemTelemetryState>();
  telemetry->state.lock()->last_system = stored_system::load_last_system(env.database->open());
  runtime::Notify system_monitor_wake;

  auto [frame_games_tx, frame_games_rx] = make_channel<GamesSet>(kFrameMonitorGamesCapacity);
  auto [latency_games_tx, latency_games_rx] = make_channel<GamesSet>(kLatencyGamesCapacity);
  auto [games_watch_tx, games_watch_rx] = make_watch(TrackedGames{});
  auto [service_control_tx, service_control_rx] = make_channel<ipc::client::ServiceControl>(kServiceControlCapacity);
  auto [isolation_tx, isolation_rx] = make_channel<ipc::client::BackgroundIsolation>(kIsolationSettingsCapacity);
  auto [clear_isolation_tx, clear_isolation_rx] =
      make_channel<ipc::client::ClearProcessIsolation>(kClearIsolationCapacity);
  auto [tracked_keys_tx, tracked_keys_rx] = make_channel<std::vector<std::string>>(kTrackedKeysCapacity);
  auto [snapshot_requests_tx, snapshot_requests_rx] = make_channel<ProcessSnapshotRequest>(kProcessSnapshotRequestCapacity);
  auto [process_list_tx, process_list_rx] =
      make_watch<ProcessInventory>(std::make_shared<const std::vector<process_monitor::InventoryEntry>>());
  runtime::Notify event_logs_cleared;
  auto games_registry = std::make_shared<ExecutableGamesRegistry>();
  games_registry->games = games_registry::build_executable_games_registry();
  auto [tracked_keys_watch_tx, tracked_keys_watch_rx] =
      make_watch<TrackedKeys>(std::make_shared<const std::set<std::string>>());

  std::optional<ipc::VpnInterfaceConfig> stored_vpn_config;
  if (auto database = env.database->open())
    stored_vpn_config = vpn_service::load_last_vpn_config(database->default_tree(), *env.data_protection);
  const bool stored_vpn_config_found = stored_vpn_config.has_value();
  if (stored_vpn_config) {
    log::warn(kMainLogTarget, "last vpn config was present!");
    // The channel is new and empty: this is the first request the VPN host reads.
    // Named and moved: g++ 12 destroys temporaries of a co_await expression twice.
    ipc::VpnRequest create{ipc::vpn::CreateInterface{std::move(*stored_vpn_config)}};
    (void)co_await vpn_tx.send(std::move(create));
  }

  // Starting the actors, in their fixed order.
  const auto executor = rt.executor();
  auto frame_monitor = rt.spawn(run_frame_monitor(connected_tx.subscribe(), loopback_tx, std::move(frame_requests_rx),
                                                  std::move(hardware_rx), std::move(frame_games_rx), shutdown));
  latency::LatencyMonitorPlatform latency_platform{env.processes, env.files, env.tcp_table};
  auto latency_monitor = rt.spawn(latency::resolve_latency_probe_path(
      std::move(latency_platform), loopback_tx, std::move(latency_games_rx), shutdown, env.durations.latency));
  system_monitor::SystemMonitorEnv system_monitor_env{
      .link = {.pipes = env.pipes, .processes = env.processes, .files = env.files},
      .api = env.system_api,
      .open_database = [database = env.database] { return database->open(); },
      .blocking = &rt.blocking_pool(),
      .durations = env.durations.system_monitor};
  auto system_monitor = rt.spawn(system_monitor::run_system_monitor(
      SystemMonitorInputs{telemetry, system_monitor_wake, connected_tx.subscribe(), sleeping_tx.subscribe(),
                          loopback_tx, std::move(hardware_tx), event_logs_cleared, shutdown},
      std::move(system_monitor_env)));
  auto optimizer_host = rt.spawn(run_optimizer_host(std::move(optimizer_rx), loopback_tx, event_logs_cleared, shutdown));
  auto vpn_host = rt.spawn_blocking([executor, requests = std::move(vpn_rx), loopback = loopback_tx, token = shutdown,
                                     sleeping = sleeping_tx.subscribe(), stored_vpn_config_found]() mutable {
    return vpn_host_start(executor, std::move(requests), std::move(loopback), std::move(token), std::move(sleeping),
                          stored_vpn_config_found);
  });
  auto updater = rt.spawn_blocking([loopback = loopback_tx, nudges = std::move(nudge_rx)]() mutable {
    return program_updater(std::move(loopback), std::move(nudges));
  });
  auto keep_alive =
      rt.spawn(keep_alive_task(shutdown, connected_tx.subscribe(), loopback_tx, env.durations.keep_alive_period));
  auto coordinator = start_process_mask_coordinator(executor, loopback_tx, shutdown);
  auto ledger_store = std::make_shared<background_control::StoppedServicesStore>(
      env.database->open(), [database = env.database] { return database->open(); });
  auto background_control = rt.spawn(service_control_actor_shell(
      std::move(games_watch_rx), std::move(service_control_rx), loopback_tx, shutdown, std::move(ledger_store)));
  auto background_isolation = rt.spawn(background_isolation_actor(BackgroundIsolationInputs{
      games_watch_tx.subscribe(), std::move(isolation_rx), std::move(clear_isolation_rx), std::move(tracked_keys_rx),
      std::move(process_list_rx), coordinator.requests, shutdown}));
  auto coordinator_requests = coordinator.requests;
  auto coordinator_connections = coordinator.connections;
  ServiceTaskHandles tasks{std::move(frame_monitor),   std::move(system_monitor),       std::move(vpn_host),
                           std::move(updater),         std::move(keep_alive),           std::move(latency_monitor),
                           std::move(background_control), std::move(background_isolation), std::move(coordinator)};

  // The process monitor and the pipe server run on this thread, side by side. The CPU-set map is
  // built once per service process, on first use.
  const auto local = co_await asio::this_coro::executor;
  process_monitor::ProcessApi process_api{env.processes, std::make_shared<process_monitor::CpuSetMapCell>(env.cpu_sets)};
  auto process_monitor_platform =
      process_monitor::make_process_monitor_platform(process_api, env.event_tracing, rt.blocking_pool());
  process_monitor_platform.durations = env.durations.process_monitor;
  auto process_monitor_task = process_monitor::spawn_process_monitor(
      local,
      process_monitor::ProcessMonitorInputs{.shutdown = shutdown,
                                            .connection = connected_tx.subscribe(),
                                            .tracked_keys = std::move(tracked_keys_watch_rx),
                                            .snapshot_requests = std::move(snapshot_requests_rx),
                                            .games_registry = process_monitor::registry_lookup(games_registry),
                                            .outbox = loopback_tx,
                                            .games_watch = std::move(games_watch_tx),
                                            .inventory_watch = std::move(process_list_tx),
                                            .frame_monitor_games = std::move(frame_games_tx),
                                            .latency_games = std::move(latency_games_tx)},
      std::move(process_monitor_platform));
  platform_windows::PipeServerInputs pipe_inputs{
      .pipes = env.pipes,
      .impersonation = env.impersonation,
      .blocking = &rt.blocking_pool(),
      .shutdown = shutdown,
      .loopback_rx = std::move(loopback_rx),
      .loopback_tx = std::move(loopback_tx),
      .client_connected = std::move(connected_tx),
      .attach_system_telemetry =
          [telemetry](runtime::Sender<OutboundFrame> updates, const runtime::WatchSender<bool>& client_connected,
                      codec::ServerEncodeBuffer& buffer) {
            return register_system_connection(*telemetry, std::move(updates), client_connected, buffer);
          },
      .system_monitor_wake = system_monitor_wake,
      .frame_monitor = std::move(frame_requests_tx),
      .optimizer = std::move(optimizer_tx),
      .program_updater = std::move(nudge_tx),
      .vpn = std::move(vpn_tx),
      .service_control = std::move(service_control_tx),
      .isolation_settings = std::move(isolation_tx),
      .clear_isolation = std::move(clear_isolation_tx),
      .tracked_keys = std::move(tracked_keys_tx),
      .process_snapshot = std::move(snapshot_requests_tx),
      .tracked_keys_watch = std::move(tracked_keys_watch_tx),
      .coordinator = std::move(coordinator_requests),
      .coordinator_connections = std::move(coordinator_connections),
      .apply_context_menu = apply_context_menu_registry_entry,
      .tick_count_ms = [] { return vexa::platform::tick_count_ms(); },
      .reconcile_background_startup =
          [scm = env.service_manager](bool automatic) {
            return vexa::platform::reconcile_service_start_type(*scm, platform_windows::kServiceName, automatic);
          },
      .pipe_path = std::string(platform_windows::kServicePipePath),
      .durations = env.durations.pipe,
  };
  auto pipe_server = runtime::spawn(local, platform_windows::pipe_server_loop(std::move(pipe_inputs)));
  auto pipe_result = co_await pipe_server.join();
  auto local_result = co_await process_monitor_task.join();
  log_main_future_end(pipe_result, local_result);

  // Shutting down.
  shutdown.cancel();
  auto joined = co_await runtime::with_timeout(
      env.durations.cleanup_timeout,
      join_service_tasks(std::move(tasks), optimizer_host, platform, env.durations.join));
  if (!joined) {
    log::warn(kMainLogTarget, "cleanup timeout after Elapsed(())");
  } else if (!*joined) {
    log::error(kMainLogTarget, "cleanup failed: {}", joined->error().debug_text());
  } else {
    log::info(kMainLogTarget, "cleanup finished successfully");
  }

  if (auto r = platform.set_stopped(); !r) co_return r;
  log::info(kMainLogTarget, "service exiting");
  co_return platform_windows::StatusResult{};
}

}  // namespace vexa::service
