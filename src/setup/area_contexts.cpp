#include "src/setup/area_contexts.h"

namespace vexa::app {
namespace {

template <class Context>
std::shared_ptr<const Context> manage_context(shell::Shell& shell, std::shared_ptr<Context> context) {
  shell.manage(context);
  return context;
}

}  // namespace

std::shared_ptr<const optimizer::OptimizerContext> manage_optimizer_context(shell::Shell& shell) {
  return manage_context(shell, std::make_shared<optimizer::OptimizerContext>(optimizer::OptimizerContext{
                                   .shell = shell,
                                   .app = shell.try_state<AppServices>(),
                                   .action_runs = shell.try_state<optimizer::ActionRunTable>(),
                                   .service_requests = shell.try_state<ServiceRequestSender>(),
                                   .report_lock = shell.try_state<OptimizerReportStoreLock>(),
                                   .stores = shell.try_state<FrontendStores>(),
                                   .scheduler = shell.try_state<OptimizerSchedulerSender>(),
                                   .options = shell.try_state<OptionDatabase>(),
                                   .installed_apps = shell.try_state<installed_apps::InstalledAppsCatalog>(),
                                   .system_snapshot = shell.try_state<LastSystemSnapshot>(),
                                   .cpu_info = shell.try_state<CpuInfoSlot>(),
                                   .programs = shell.try_state<ProgramList>(),
                                   .streams = shell.try_state<platform::FileStreams>(),
                                   .redistributable_durations = shell.try_state<optimizer::RedistributableDurations>(),
                                   .platform_state = shell.try_state<PlatformStateFolder>(),
                               }));
}

std::shared_ptr<const core_director::CoreDirectorContext> manage_core_director_context(shell::Shell& shell) {
  return manage_context(shell, std::make_shared<core_director::CoreDirectorContext>(core_director::CoreDirectorContext{
                                   .shell = shell,
                                   .app = shell.try_state<AppServices>(),
                                   .stores = shell.try_state<FrontendStores>(),
                                   .token = shell.try_state<AppCancellationToken>(),
                                   .config_generation = shell.try_state<CoreDirectorConfigGeneration>(),
                                   .config_changed = shell.try_state<CoreDirectorConfigChanged>(),
                                   .recommended_profiles = shell.try_state<RecommendedProfileStore>(),
                                   .cpu_info = shell.try_state<CpuInfoSlot>(),
                                   .system_snapshot = shell.try_state<LastSystemSnapshot>(),
                                   .service_requests = shell.try_state<ServiceRequestSender>(),
                                   .live_boost_refresh = shell.try_state<LiveBoostRefreshSender>(),
                               }));
}

std::shared_ptr<const TrayContext> manage_tray_context(shell::Shell& shell) {
  return manage_context(shell, std::make_shared<TrayContext>(TrayContext{
                                   .shell = shell,
                                   .app = shell.try_state<AppServices>(),
                                   .lock = shell.try_state<TrayLock>(),
                                   .menu = shell.try_state<MainTrayMenuState>(),
                                   .refresh = shell.try_state<MainTrayRefreshSender>(),
                                   .token = shell.try_state<AppCancellationToken>(),
                                   .auth = shell.try_state<auth::SharedAuthState>(),
                                   .options = shell.try_state<OptionDatabase>(),
                                   .stores = shell.try_state<FrontendStores>(),
                                   .core_director_update = shell.try_state<CoreDirectorUpdatePayload>(),
                                   .vpn = shell.try_state<vpn::VpnStateSlot>(),
                                   .pip_focused = shell.try_state<PipTrayFocused>(),
                                   .vpn_focused = shell.try_state<VpnTrayFocused>(),
                               }));
}

std::shared_ptr<const installed_apps::InstalledAppsContext> manage_installed_apps_context(shell::Shell& shell) {
  return manage_context(shell,
                        std::make_shared<installed_apps::InstalledAppsContext>(installed_apps::InstalledAppsContext{
                            .app = shell.try_state<AppServices>(),
                            .catalog = shell.try_state<installed_apps::InstalledAppsCatalog>(),
                            .options = shell.try_state<OptionDatabase>(),
                            .available_games = shell.try_state<AvailableGamesState>(),
                            .games_registry_ready = shell.try_state<auth::GamesRegistryReady>(),
                        }));
}

std::shared_ptr<const DiskUsageContext> manage_disk_usage_context(shell::Shell& shell) {
  return manage_context(shell, std::make_shared<DiskUsageContext>(DiskUsageContext{
                                   .shell = shell,
                                   .app = shell.try_state<AppServices>(),
                                   .state = shell.try_state<DiskUsageState>(),
                               }));
}

std::shared_ptr<const frame_monitor::FrameMonitorContext> manage_frame_monitor_context(shell::Shell& shell) {
  return manage_context(shell, std::make_shared<frame_monitor::FrameMonitorContext>(frame_monitor::FrameMonitorContext{
                                   .shell = shell,
                                   .app = shell.try_state<AppServices>(),
                                   .active_games = shell.try_state<ActiveGameState>(),
                                   .available_games = shell.try_state<AvailableGamesState>(),
                                   .recordings = shell.try_state<frame_monitor::RecordingsMap>(),
                                   .foreground = shell.try_state<frame_monitor::ForegroundGameState>(),
                                   .saved_recordings = shell.try_state<SavedRecordings>(),
                                   .options = shell.try_state<OptionDatabase>(),
                                   .platform_state = shell.try_state<PlatformStateFolder>(),
                               }));
}

LiveBoostSignals live_boost_signals(shell::Shell& shell) {
  return LiveBoostSignals{
      .overlay_refresh = shell.state<LiveBoostRefreshSender>(),
      .service_control = shell.state<ServiceControlChangeSender>(),
      .background_isolation = shell.state<BackgroundIsolationChangeSender>(),
      .process_keys = shell.state<LiveBoostProcessKeysChangeSender>(),
  };
}

std::shared_ptr<const MainWindowContext> manage_main_window_context(shell::Shell& shell) {
  return manage_context(shell, std::make_shared<MainWindowContext>(MainWindowContext{
                                   .shell = shell,
                                   .lifecycle = shell.try_state<MainWindowLifecycleState>(),
                                   .stores = shell.try_state<FrontendStores>(),
                               }));
}

std::shared_ptr<const personalize::PersonalizeContext> manage_personalize_context(shell::Shell& shell) {
  auto pip = shell.try_state<PipServices>();
  if (pip && !pip->app_token) pip->app_token = shell.try_state<AppCancellationToken>();
  return manage_context(shell, std::make_shared<personalize::PersonalizeContext>(personalize::PersonalizeContext{
                                   .shell = shell,
                                   .app = shell.try_state<AppServices>(),
                                   .service_requests = shell.try_state<ServiceRequestSender>(),
                                   .explorer_restarts = shell.try_state<personalize::ExplorerRestartSchedule>(),
                                   .display_changes = shell.try_state<personalize::DisplayChanges>(),
                                   .pip = std::move(pip),
                                   .durations = shell.try_state<personalize::PersonalizeDurations>(),
                               }));
}

std::shared_ptr<const support::SupportContext> manage_support_context(shell::Shell& shell) {
  return manage_context(shell, std::make_shared<support::SupportContext>(support::SupportContext{
                                   .app = shell.try_state<AppServices>(),
                                   .account = shell.try_state<auth::AuthContext>(),
                                   .attachments = shell.try_state<AttachmentStore>(),
                                   .config = shell.try_state<support::SupportConfig>(),
                               }));
}

std::shared_ptr<const context_menu::ContextMenuContext> manage_context_menu_context(shell::Shell& shell) {
  return manage_context(shell, std::make_shared<context_menu::ContextMenuContext>(context_menu::ContextMenuContext{
                                   .app = shell.try_state<AppServices>(),
                                   .service_requests = shell.try_state<ServiceRequestSender>(),
                                   .pending_action_results = shell.try_state<PendingActionResults>(),
                                   .durations = shell.try_state<context_menu::ContextMenuDurations>(),
                               }));
}

}  // namespace vexa::app
