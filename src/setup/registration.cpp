#include "src/setup/registration.h"

#include "src/frame_monitor/foreground.h"
#include "src/frame_monitor/recordings.h"
#include "src/main_window/main_window.h"
#include "src/optimizer/optimizer_commands.h"
#include "src/overlay/external_overlays.h"
#include "src/overlay/overlay_hotkeys.h"
#include "src/overlay/overlay_items.h"
#include "src/state/handed_tasks.h"
#include "src/tray/main_tray.h"
#include "src/tray/tray_icons.h"
#include "src/vpn/connect.h"
#include "src/vpn/pollers.h"
#include "src/vpn/public_ip.h"
#include "src/vpn/server_list.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app {
namespace {

template <class T>
std::shared_ptr<T> make() {
  return std::make_shared<T>();
}

// Registers each object given (a null one, an object the program did without, is left out).
template <class... T>
void manage_all(shell::Shell& shell, const std::shared_ptr<T>&... objects) {
  (
      [&] {
        if (objects) shell.manage(objects);
      }(),
      ...);
}

}  // namespace

// Only what a command takes at its entry or a run-time path reads stays in the shell's state, here
// and in the phases below; every other object goes to the contexts that hold it, from the values.
// The services (the commands, the shell's events) and the host's own folder (a page destination's
// check against the program's data).
void register_state(shell::Shell& shell, const ProgramObjects& program) {
  manage_all(shell, program.app, program.platform_state);
}

ManagedStateObjects make_managed_state() {
  auto [director_tx, director_rx] = runtime::make_channel<CoreDirectorMessage>(kCoreDirectorCapacity);
  auto [config_tx, config_rx] = runtime::make_watch<bool>(false);
  auto [connection_tx, connection_rx] = runtime::make_watch<ServiceConnectionState>(ServiceConnectionState{});
  auto [control_tx, control_rx] = runtime::make_watch<bool>(false);
  auto [isolation_tx, isolation_rx] = runtime::make_watch<bool>(false);
  auto [keys_tx, keys_rx] = runtime::make_watch<bool>(false);
  ManagedStateObjects made{
      .core_director_inbox = std::move(director_rx),
      .core_director_config_changed = std::move(config_rx),
      .service_connection = std::move(connection_rx),
      .service_control_changed = std::move(control_rx),
      .background_isolation_changed = std::move(isolation_rx),
      .process_keys_changed = std::move(keys_rx),
      .core_director = std::make_shared<CoreDirectorSender>(CoreDirectorSender{std::move(director_tx)}),
      .core_director_config =
          std::make_shared<CoreDirectorConfigChanged>(CoreDirectorConfigChanged{std::move(config_tx)}),
      .core_director_config_generation = make<CoreDirectorConfigGeneration>(),
      .connection_watch = std::make_shared<ServiceConnectionWatch>(ServiceConnectionWatch{std::move(connection_tx)}),
      .service_control_change =
          std::make_shared<ServiceControlChangeSender>(ServiceControlChangeSender{std::move(control_tx)}),
      .background_isolation_change =
          std::make_shared<BackgroundIsolationChangeSender>(BackgroundIsolationChangeSender{std::move(isolation_tx)}),
      .process_keys_change =
          std::make_shared<LiveBoostProcessKeysChangeSender>(LiveBoostProcessKeysChangeSender{std::move(keys_tx)}),
      .service_control = make<ServiceControlUpdatePayload>(),
      .background_isolation = make<BackgroundIsolationUpdatePayload>(),
      .core_director_update = make<CoreDirectorUpdatePayload>(),
      .recommended_profiles = make<RecommendedProfileStore>(),
  };
  return made;
}

// The service's latest live-boost and core-director payloads, which their read commands take.
void register_state(shell::Shell& shell, const ManagedStateObjects& made) {
  manage_all(shell, made.service_control, made.background_isolation, made.core_director_update);
}

DesktopStateObjects make_desktop_state(shell::Shell& shell) {
  auto [scheduler_tx, scheduler_rx] = runtime::make_channel<OptimizerSchedulerCommand>(kUnbounded);
  auto [overlay_tx, overlay_rx] = runtime::make_channel<OverlayMessage>(kOverlayMessageCapacity);
  auto [hotkeys_tx, hotkeys_rx] = runtime::make_watch<HotkeyTable>(HotkeyTable{});
  auto [sidecar_tx, sidecar_rx] = runtime::make_channel<OverlayMessage>(kUnbounded);
  auto [reset_tx, reset_rx] = runtime::make_channel<AssociationReset>(kUnbounded);
  auto [refresh_tx, refresh_rx] = runtime::make_watch<bool>(false);
  auto [tray_tx, tray_rx] = runtime::make_watch<bool>(false);
  DesktopStateObjects made{
      .service_requests = {},
      .waiting_requests = {},
      .overlay_messages = std::move(overlay_rx),
      .hotkeys = std::move(hotkeys_rx),
      .sidecar_notifications = std::move(sidecar_rx),
      .association_resets = std::move(reset_rx),
      .live_boost_refresh = std::move(refresh_rx),
      .main_tray_refresh = std::move(tray_rx),
      .scheduler_commands = std::move(scheduler_rx),
      .attachments = make<AttachmentStore>(),
      .active_games = make<ActiveGameState>(),
      .available_games = make<AvailableGamesState>(),
      .recordings = make<RecordingsMap>(),
      .programs = make<ProgramList>(),
      .report_lock = make<OptimizerReportStoreLock>(),
      .action_runs = optimizer::make_action_run_table(shell),
      .scheduler = std::make_shared<OptimizerSchedulerSender>(OptimizerSchedulerSender{std::move(scheduler_tx)}),
      .disk_usage = make<DiskUsageState>(),
      .overlay_sender = std::make_shared<OverlayMessageSender>(OverlayMessageSender{std::move(overlay_tx)}),
      .hotkey_table = std::make_shared<HotkeyTableSender>(HotkeyTableSender{std::move(hotkeys_tx)}),
      .hotkey_reports = make<HotkeyReports>(),
      .item_notifications =
          std::make_shared<OverlaySidecarNotificationOutbox>(OverlaySidecarNotificationOutbox{std::move(sidecar_tx)}),
      .association_reset_outbox =
          std::make_shared<OverlayAssociationResetOutbox>(OverlayAssociationResetOutbox{std::move(reset_tx)}),
      .graph_associations = make<GraphOverlayAssociationStore>(),
      .item_mutations = make<OverlayItemsMutationLock>(),
      .external_overlays = std::make_shared<ExternalOverlayRegistryState>(built_in_external_overlays()),
      .live_boost_refresh_sender =
          std::make_shared<LiveBoostRefreshSender>(LiveBoostRefreshSender{std::move(refresh_tx)}),
      .vpn_tray_focused = make<VpnTrayFocused>(),
      .pip_tray_focused = make<PipTrayFocused>(),
      .tray_lock = make<TrayLock>(),
      .tray_menu = make<MainTrayMenuState>(),
      .tray_refresh = std::make_shared<MainTrayRefreshSender>(MainTrayRefreshSender{std::move(tray_tx)}),
  };
  return made;
}

// The support chat's attachments (the profile commands' uploads take them) and the tray's refresh
// signal (any area asks for a refresh through it).
void register_state(shell::Shell& shell, const DesktopStateObjects& made) {
  manage_all(shell, made.attachments, made.tray_refresh);
}

RouterStateObjects make_router_state(runtime::Sender<ipc::ClientMessage> service_requests,
                                     std::shared_ptr<pipe_handler::ServiceRequests> waiting_requests) {
  RouterStateObjects made{
      .token = make<AppCancellationToken>(),
      .foreground = make<ForegroundGameState>(),
      .navigation_loaded = make<NavigationLoaded>(),
      .service_requests = std::make_shared<ServiceRequestSender>(
          ServiceRequestSender{std::move(service_requests), std::move(waiting_requests)}),
      .last_system = make<LastSystemSnapshot>(),
      .cpu_info = make<CpuInfoSlot>(),
      .process_snapshot = make<ProcessSnapshotState>(),
      .isolation_clear_requests = make<IsolationClearRequests>(),
      .main_window_lifecycle = make<MainWindowLifecycleState>(),
  };
  return made;
}

// The program's token (an emit skips its windows once it is cancelled), the page-loaded notice the
// window command waits for, and what the state commands and a second start's debug file take: the
// service request queue, the system and process snapshots, the isolation clear requests.
void register_state(shell::Shell& shell, const RouterStateObjects& made) {
  manage_all(shell, made.last_system, made.token, made.process_snapshot, made.isolation_clear_requests,
             made.navigation_loaded, made.service_requests);
}

ManagedStateObjects register_managed_state(shell::Shell& shell) {
  auto made = make_managed_state();
  register_state(shell, made);
  return made;
}

DesktopStateObjects register_desktop_state_before_router(shell::Shell& shell) {
  auto made = make_desktop_state(shell);
  register_state(shell, made);
  return made;
}

RouterStateObjects register_desktop_state_after_router(
    shell::Shell& shell, runtime::Sender<ipc::ClientMessage> service_requests,
    std::shared_ptr<pipe_handler::ServiceRequests> waiting_requests) {
  auto made = make_router_state(std::move(service_requests), std::move(waiting_requests));
  register_state(shell, made);
  return made;
}

namespace {

// The VPN's auto-connect at sign-in, on a context that the program still holds.
asio::awaitable<void> auto_connect(std::shared_ptr<const vpn::VpnContext> context, runtime::CancellationToken stop) {
  if (!context) co_return;
  co_await vpn::vpn_on_startup(*context, std::move(stop));
}

}  // namespace

std::shared_ptr<vpn::VpnContext> register_vpn_context(shell::Shell& shell, StartupObjects& made) {
  const auto& account = made.account.context;
  auto context = std::make_shared<vpn::VpnContext>(vpn::VpnContext{
      .shell = shell,
      .app = made.program.app,
      .options = made.setup.options,
      .service_requests = made.router.service_requests,
      .auth_lock = account ? account->lock : nullptr,
      .auth_state = account ? account->state : nullptr,
      .auth_generation = account ? account->generation : nullptr,
      .account = account,
      .icmp = made.program.icmp,
      .state = make<VpnStateSlot>(),
      .pollers = make<VpnPollingCoordinator>(),
      .server_list = make<ServerListCache>(),
      .server_list_load = make<VpnServerListLoadState>(),
      .ping_run = make<VpnPingRunState>(),
      .public_ip = make<vpn::PublicIpLookupSlot>(),
      .public_ip_durations = {},
      .auto_connect_durations = {},
  });
  // The tray, the overlay, the pipe client and the sign-out take these two from the contexts; the
  // shell keeps them beside the VPN context, where the VPN wiring check finds them.
  shell.manage(context->state);
  shell.manage(context->ping_run);
  // The sign-in starts the VPN's auto-connect through this; it cannot see the VPN area.
  // The account context holds this task and the VPN context holds the account context: the task
  // holds the VPN context weakly, so that the three are freed at exit.
  made.setup.vpn_on_startup = std::make_shared<VpnOnStartupTask>(VpnOnStartupTask{
      [weak = std::weak_ptr<const vpn::VpnContext>(context)](shell::Shell&, runtime::CancellationToken stop) {
        return auto_connect(weak.lock(), std::move(stop));
      }});
  shell.manage(made.setup.vpn_on_startup);
  // The VPN commands take it at their entry.
  shell.manage(context);
  made.setup.vpn = context;
  made.setup.vpn_state = context->state;
  return context;
}

}  // namespace vexa::app
