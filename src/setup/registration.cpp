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

}  // namespace

ManagedStateEnds register_managed_state(shell::Shell& shell) {
  auto [director_tx, director_rx] = runtime::make_channel<CoreDirectorMessage>(kCoreDirectorCapacity);
  shell.manage(std::make_shared<CoreDirectorSender>(CoreDirectorSender{director_tx}));
  auto [config_tx, config_rx] = runtime::make_watch<bool>(false);
  auto config_changed = std::make_shared<CoreDirectorConfigChanged>(CoreDirectorConfigChanged{config_tx});
  shell.manage(config_changed);
  shell.manage(make<CoreDirectorConfigGeneration>());
  auto [connection_tx, connection_rx] = runtime::make_watch<ServiceConnectionState>(ServiceConnectionState{});
  shell.manage(std::make_shared<ServiceConnectionWatch>(ServiceConnectionWatch{connection_tx}));
  auto [control_tx, control_rx] = runtime::make_watch<bool>(false);
  shell.manage(std::make_shared<ServiceControlChangeSender>(ServiceControlChangeSender{control_tx}));
  auto [isolation_tx, isolation_rx] = runtime::make_watch<bool>(false);
  shell.manage(std::make_shared<BackgroundIsolationChangeSender>(BackgroundIsolationChangeSender{isolation_tx}));
  auto [keys_tx, keys_rx] = runtime::make_watch<bool>(false);
  shell.manage(std::make_shared<LiveBoostProcessKeysChangeSender>(LiveBoostProcessKeysChangeSender{keys_tx}));
  shell.manage(make<ServiceControlUpdatePayload>());
  shell.manage(make<BackgroundIsolationUpdatePayload>());
  auto director_update = make<CoreDirectorUpdatePayload>();
  shell.manage(director_update);
  shell.manage(make<RecommendedProfileStore>());
  return ManagedStateEnds{.core_director_inbox = std::move(director_rx),
                          .core_director_config_changed = std::move(config_rx),
                          .service_connection = std::move(connection_rx),
                          .service_control_changed = std::move(control_rx),
                          .background_isolation_changed = std::move(isolation_rx),
                          .process_keys_changed = std::move(keys_rx),
                          .core_director_config = std::move(config_changed),
                          .core_director_update = std::move(director_update)};
}

DesktopStateEnds register_desktop_state_before_router(shell::Shell& shell) {
  auto attachments = make<AttachmentStore>();
  shell.manage(attachments);
  shell.manage(make<ActiveGameState>());
  shell.manage(make<AvailableGamesState>());
  shell.manage(make<RecordingsMap>());
  shell.manage(make<ProgramList>());
  shell.manage(make<OptimizerReportStoreLock>());
  optimizer::manage_action_run_table(shell);
  auto [scheduler_tx, scheduler_rx] = runtime::make_channel<OptimizerSchedulerCommand>(kUnbounded);
  shell.manage(std::make_shared<OptimizerSchedulerSender>(OptimizerSchedulerSender{scheduler_tx}));
  auto scheduler_slot = make<OptimizerSchedulerReceiver>();
  scheduler_slot->receiver.emplace(std::move(scheduler_rx));
  shell.manage(scheduler_slot);
  shell.manage(make<DiskUsageState>());
  auto [overlay_tx, overlay_rx] = runtime::make_channel<OverlayMessage>(kOverlayMessageCapacity);
  shell.manage(std::make_shared<OverlayMessageSender>(OverlayMessageSender{overlay_tx}));
  auto [hotkeys_tx, hotkeys_rx] = runtime::make_watch<HotkeyTable>(HotkeyTable{});
  shell.manage(std::make_shared<HotkeyTableSender>(HotkeyTableSender{hotkeys_tx}));
  shell.manage(std::make_shared<HotkeyReports>());
  auto [sidecar_tx, sidecar_rx] = runtime::make_channel<OverlayMessage>(kUnbounded);
  shell.manage(std::make_shared<OverlaySidecarNotificationOutbox>(OverlaySidecarNotificationOutbox{sidecar_tx}));
  auto [reset_tx, reset_rx] = runtime::make_channel<AssociationReset>(kUnbounded);
  shell.manage(std::make_shared<OverlayAssociationResetOutbox>(OverlayAssociationResetOutbox{reset_tx}));
  auto graph_associations = make<GraphOverlayAssociationStore>();
  shell.manage(graph_associations);
  shell.manage(make<OverlayItemsMutationLock>());
  shell.manage(std::make_shared<ExternalOverlayRegistryState>(built_in_external_overlays()));
  auto [refresh_tx, refresh_rx] = runtime::make_watch<bool>(false);
  shell.manage(std::make_shared<LiveBoostRefreshSender>(LiveBoostRefreshSender{refresh_tx}));
  shell.manage(make<VpnTrayFocused>());
  shell.manage(make<PipTrayFocused>());
  shell.manage(make<TrayLock>());
  shell.manage(make<MainTrayMenuState>());
  auto [tray_tx, tray_rx] = runtime::make_watch<bool>(false);
  shell.manage(std::make_shared<MainTrayRefreshSender>(MainTrayRefreshSender{tray_tx}));
  return DesktopStateEnds{.service_requests = {},
                          .waiting_requests = {},
                          .overlay_messages = std::move(overlay_rx),
                          .hotkeys = std::move(hotkeys_rx),
                          .sidecar_notifications = std::move(sidecar_rx),
                          .association_resets = std::move(reset_rx),
                          .live_boost_refresh = std::move(refresh_rx),
                          .main_tray_refresh = std::move(tray_rx),
                          .attachments = std::move(attachments),
                          .graph_associations = std::move(graph_associations)};
}

RouterStateObjects register_desktop_state_after_router(
    shell::Shell& shell, runtime::Sender<ipc::ClientMessage> service_requests,
    std::shared_ptr<pipe_handler::ServiceRequests> waiting_requests) {
  RouterStateObjects made{
      .token = make<AppCancellationToken>(),
      .foreground = make<ForegroundGameState>(),
      .navigation_loaded = make<NavigationLoaded>(),
      .service_requests = std::make_shared<ServiceRequestSender>(
          ServiceRequestSender{std::move(service_requests), std::move(waiting_requests)}),
  };
  shell.manage(make<LastSystemSnapshot>());
  shell.manage(made.foreground);
  shell.manage(made.token);
  shell.manage(make<CpuInfoSlot>());
  shell.manage(make<ProcessSnapshotState>());
  shell.manage(make<IsolationClearRequests>());
  shell.manage(made.navigation_loaded);
  shell.manage(make<MainWindowLifecycleState>());
  shell.manage(made.service_requests);
  return made;
}

namespace {

// The VPN's auto-connect at sign-in, on a context that the program still holds.
asio::awaitable<void> auto_connect(std::shared_ptr<const vpn::VpnContext> context, runtime::CancellationToken stop) {
  if (!context) co_return;
  co_await vpn::vpn_on_startup(*context, std::move(stop));
}

}  // namespace

std::shared_ptr<vpn::VpnContext> register_vpn_context(shell::Shell& shell, std::shared_ptr<OptionDatabase> options,
                                                      std::shared_ptr<const auth::AuthContext> account) {
  // The objects made before (the services, the account area's session, the ICMP echo, the
  // service request queue) are handed on as the shell holds them.
  auto context = std::make_shared<vpn::VpnContext>(vpn::VpnContext{
      .shell = shell,
      .app = shell.state<AppServices>(),
      .options = std::move(options),
      .service_requests = shell.state<ServiceRequestSender>(),
      .auth_lock = shell.state<auth::AuthSessionLock>(),
      .auth_state = shell.state<auth::SharedAuthState>(),
      .auth_generation = shell.state<auth::AuthSessionGeneration>(),
      .account = std::move(account),
      .icmp = shell.try_state<platform::IcmpEcho>(),
      .state = make<VpnStateSlot>(),
      .pollers = make<VpnPollingCoordinator>(),
      .server_list = make<ServerListCache>(),
      .server_list_load = make<VpnServerListLoadState>(),
      .ping_run = make<VpnPingRunState>(),
      .public_ip = make<vpn::PublicIpLookupSlot>(),
      .public_ip_durations = {},
      .auto_connect_durations = {},
  });
  // The tray, the overlay, the pipe client's VPN answers and the sign-out still read these two.
  shell.manage(context->state);
  shell.manage(context->ping_run);
  // The sign-in starts the VPN's auto-connect through this; it cannot see the VPN area.
  // The account context holds this task and the VPN context holds the account context: the task
  // holds the VPN context weakly, so that the three are freed at exit.
  shell.manage(std::make_shared<VpnOnStartupTask>(VpnOnStartupTask{
      [weak = std::weak_ptr<const vpn::VpnContext>(context)](shell::Shell&, runtime::CancellationToken stop) {
        return auto_connect(weak.lock(), std::move(stop));
      }}));
  // The VPN commands take it at their entry.
  shell.manage(context);
  return context;
}

}  // namespace vexa::app
