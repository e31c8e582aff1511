#include "src/setup/area_contexts.h"

#include "src/auth/auth_context.h"

namespace vexa::app {
namespace {

template <class Context>
std::shared_ptr<const Context> manage_context(shell::Shell& shell, std::shared_ptr<Context> context) {
  shell.manage(context);
  return context;
}

}  // namespace

std::shared_ptr<const optimizer::OptimizerContext> manage_optimizer_context(shell::Shell& shell,
                                                                            const StartupObjects& made) {
  return manage_context(shell, std::make_shared<optimizer::OptimizerContext>(optimizer::OptimizerContext{
                                   .shell = shell,
                                   .app = made.program.app,
                                   .action_runs = made.desktop.action_runs,
                                   .service_requests = made.router.service_requests,
                                   .report_lock = made.desktop.report_lock,
                                   .stores = made.setup.stores,
                                   .scheduler = made.desktop.scheduler,
                                   .options = made.setup.options,
                                   .installed_apps = made.program.catalog,
                                   .system_snapshot = made.router.last_system,
                                   .cpu_info = made.router.cpu_info,
                                   .programs = made.desktop.programs,
                                   .streams = made.program.streams,
                                   .redistributable_durations = made.program.redistributable_durations,
                                   .platform_state = made.program.platform_state,
                               }));
}

std::shared_ptr<const core_director::CoreDirectorContext> manage_core_director_context(shell::Shell& shell,
                                                                                       const StartupObjects& made) {
  return manage_context(shell, std::make_shared<core_director::CoreDirectorContext>(core_director::CoreDirectorContext{
                                   .shell = shell,
                                   .app = made.program.app,
                                   .stores = made.setup.stores,
                                   .token = made.router.token,
                                   .config_generation = made.managed.core_director_config_generation,
                                   .config_changed = made.managed.core_director_config,
                                   .recommended_profiles = made.managed.recommended_profiles,
                                   .cpu_info = made.router.cpu_info,
                                   .system_snapshot = made.router.last_system,
                                   .service_requests = made.router.service_requests,
                                   .live_boost_refresh = made.desktop.live_boost_refresh_sender,
                               }));
}

std::shared_ptr<const TrayContext> manage_tray_context(shell::Shell& shell, const StartupObjects& made) {
  return manage_context(shell, std::make_shared<TrayContext>(TrayContext{
                                   .shell = shell,
                                   .app = made.program.app,
                                   .lock = made.desktop.tray_lock,
                                   .menu = made.desktop.tray_menu,
                                   .refresh = made.desktop.tray_refresh,
                                   .token = made.router.token,
                                   .auth = made.account.context ? made.account.context->state : nullptr,
                                   .options = made.setup.options,
                                   .stores = made.setup.stores,
                                   .core_director_update = made.managed.core_director_update,
                                   .vpn = made.setup.vpn_state,
                                   .pip_focused = made.desktop.pip_tray_focused,
                                   .vpn_focused = made.desktop.vpn_tray_focused,
                               }));
}

std::shared_ptr<const installed_apps::InstalledAppsContext> manage_installed_apps_context(shell::Shell& shell,
                                                                                          const StartupObjects& made) {
  return manage_context(shell,
                        std::make_shared<installed_apps::InstalledAppsContext>(installed_apps::InstalledAppsContext{
                            .app = made.program.app,
                            .catalog = made.program.catalog,
                            .options = made.setup.options,
                            .available_games = made.desktop.available_games,
                            .games_registry_ready = made.account.games_registry_ready,
                        }));
}

std::shared_ptr<const DiskUsageContext> manage_disk_usage_context(shell::Shell& shell, const StartupObjects& made) {
  return manage_context(shell, std::make_shared<DiskUsageContext>(DiskUsageContext{
                                   .shell = shell,
                                   .app = made.program.app,
                                   .state = made.desktop.disk_usage,
                               }));
}

std::shared_ptr<const frame_monitor::FrameMonitorContext> manage_frame_monitor_context(shell::Shell& shell,
                                                                                       const StartupObjects& made) {
  return manage_context(shell, std::make_shared<frame_monitor::FrameMonitorContext>(frame_monitor::FrameMonitorContext{
                                   .shell = shell,
                                   .app = made.program.app,
                                   .active_games = made.desktop.active_games,
                                   .available_games = made.desktop.available_games,
                                   .recordings = made.desktop.recordings,
                                   .foreground = made.router.foreground,
                                   .saved_recordings = made.setup.saved_recordings,
                                   .options = made.setup.options,
                                   .platform_state = made.program.platform_state,
                               }));
}

LiveBoostSignals live_boost_signals(const StartupObjects& made) {
  return LiveBoostSignals{
      .overlay_refresh = made.desktop.live_boost_refresh_sender,
      .service_control = made.managed.service_control_change,
      .background_isolation = made.managed.background_isolation_change,
      .process_keys = made.managed.process_keys_change,
  };
}

std::shared_ptr<const MainWindowContext> manage_main_window_context(shell::Shell& shell, const StartupObjects& made) {
  return manage_context(shell, std::make_shared<MainWindowContext>(MainWindowContext{
                                   .shell = shell,
                                   .lifecycle = made.router.main_window_lifecycle,
                                   .stores = made.setup.stores,
                               }));
}

std::shared_ptr<const personalize::PersonalizeContext> manage_personalize_context(shell::Shell& shell,
                                                                                  const StartupObjects& made) {
  const auto& pip = made.program.pip;
  if (pip && !pip->app_token) pip->app_token = made.router.token;
  return manage_context(shell, std::make_shared<personalize::PersonalizeContext>(personalize::PersonalizeContext{
                                   .shell = shell,
                                   .app = made.program.app,
                                   .service_requests = made.router.service_requests,
                                   .explorer_restarts = made.setup.explorer_restarts,
                                   .display_changes = made.setup.display_changes,
                                   .pip = pip,
                                   .durations = made.program.personalize_durations,
                               }));
}

std::shared_ptr<const support::SupportContext> manage_support_context(shell::Shell& shell, const StartupObjects& made) {
  return manage_context(shell, std::make_shared<support::SupportContext>(support::SupportContext{
                                   .app = made.program.app,
                                   .account = made.account.context,
                                   .attachments = made.desktop.attachments,
                                   .config = made.program.support_config,
                               }));
}

std::shared_ptr<const context_menu::ContextMenuContext> manage_context_menu_context(shell::Shell& shell,
                                                                                    const StartupObjects& made) {
  return manage_context(shell, std::make_shared<context_menu::ContextMenuContext>(context_menu::ContextMenuContext{
                                   .app = made.program.app,
                                   .service_requests = made.router.service_requests,
                                   .pending_action_results = made.setup.pending_action_results,
                                   .durations = made.program.context_menu_durations,
                               }));
}

}  // namespace vexa::app
