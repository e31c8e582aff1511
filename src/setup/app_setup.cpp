#include "src/setup/app_setup.h"

#include <atomic>
#include <future>

#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/platform/window_manager.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/shell/plugins/deep_link.h"
#include "libs/shell/plugins/opener.h"
#include "src/app/app.h"
#include "src/auth/auth_context.h"
#include "src/auth/refresh_manager.h"
#include "src/core_director/actor.h"
#include "src/core_director/recommended_profiles.h"
#include "src/events/emit.h"
#include "src/foreground_game/windows.h"
#include "src/main_window/main_window.h"
#include "src/main_window/webview_autofill.h"
#include "src/options/overlay_settings.h"
#include "src/options/update_channel.h"
#include "src/overlay/graph_overlay.h"
#include "src/overlay/overlay_items.h"
#include "src/overlay/overlay_runtime.h"
#include "src/personalize/display.h"
#include "src/personalize/notifications.h"
#include "src/personalize/pip/pip_tracking.h"
#include "src/personalize/pip/pip_windows.h"
#include "src/pipe_handler/live_boost_settings.h"
#include "src/pipe_handler/pipe_client.h"
#include "src/pipe_handler/pipe_handler_objects.h"
#include "src/pipe_handler/spawn.h"
#include "src/setup/area_contexts.h"
#include "src/setup/background_tasks.h"
#include "src/setup/cleanups.h"
#include "src/setup/overlay_startup.h"
#include "src/setup/pipe_handler_wiring.h"
#include "src/setup/registration.h"
#include "src/setup/scheduler_startup.h"
#include "src/setup/settings_coalescers.h"
#include "src/setup/startup_tasks.h"
#include "src/setup/ui_heartbeat.h"
#include "src/stores/live_boost.h"
#include "src/tray/tray_actor.h"
#include "src/tray/tray_icons.h"
#include "src/vpn/watchdog.h"
#include "src/window_visibility/window_visibility.h"

namespace vexa::app {
namespace {

constexpr std::string_view kSetupTarget = "VEXA::setup";
constexpr std::string_view kDeepLinkScheme = "vexa";

// Installs the foreground observer on the UI thread (the thread whose message loop delivers its
// hooks, timers and session notifications) unless one is there; the set-up's code.
std::uint32_t install_foreground_observer(shell::Shell& shell, const std::shared_ptr<ForegroundGameState>& state,
                                          const foreground_game::ObserverEnvironment& env) {
  std::promise<std::uint32_t> installed;
  auto code = installed.get_future();
  auto posted = shell.run_on_ui([&shell, &installed, &state, &env] {
    if (foreground_game::foreground_observer_installed()) return installed.set_value(0);
    env.windows->attach_message_loop(
        [&shell](std::function<void()> work) { (void)shell.run_on_ui_later(std::move(work)); });
    installed.set_value(foreground_game::create_foreground_message_window(state, env));
  });
  if (!posted) return foreground_game::kSetupFailedWithoutError;
  return code.get();
}

// Picture-in-picture's process-wide slot: a later setup in the same process gives back the windows
// the earlier one changed.
std::atomic<bool>& pip_initialised() {
  static std::atomic<bool> initialised{false};
  return initialised;
}

class TaskList {
 public:
  // Logged here, in start order, rather than from the task's first step on a worker.
  void add(std::string name, runtime::TaskHandle<void> handle) {
    log::info(kTarget, "task {} started", name);
    tasks_.push_back(BackgroundTask{std::move(name), std::move(handle)});
  }
  [[nodiscard]] std::vector<BackgroundTask> take() { return std::move(tasks_); }

 private:
  std::vector<BackgroundTask> tasks_;
};

}  // namespace

void drop_foreground_hook(const AppServices* app) {
  foreground_game::drop_foreground_hook(foreground_game::take_foreground_observer());
  if (!app) return;
  if (const auto& windows = app->platform.window_manager) windows->detach_message_loop();
}
void release_pip_windows(const std::shared_ptr<PipServices>& pip) {
  if (pip) personalize::reset_pip_tracking(*pip);
}

// Launches the overlay program on the blocking pool and runs the sidecar that serves its pipe.
runtime::TaskHandle<void> spawn_overlay_sidecar(const std::shared_ptr<const OverlayContext>& ctx,
                                                const AppServices& app, const runtime::CancellationToken& token,
                                                SetupHandover& handover) {
  const OverlayLaunchInputs launch_in{app.platform.processes, app.platform.shell_settings, app.platform.com};
  auto relaunch = [runtime = app.runtime, token, launch_in] {
    return runtime->spawn_blocking([token, launch_in] { return launch_overlay_process(token, launch_in); });
  };
  auto launch = std::make_shared<runtime::TaskHandle<OverlayLaunch>>(relaunch());
  const OverlayDurations& durations = handover.overlay;
  OverlaySidecarInputs in;
  in.stop = durations.stop;
  in.restart = durations.restart;
  in.relaunch = relaunch;
  in.run_blocking = [runtime = app.runtime](std::function<std::expected<void, std::string>()> work) {
    return runtime->spawn_blocking(std::move(work));
  };
  auto& server = in.server;
  server.pipes = app.platform.pipes;
  server.processes = app.platform.processes;
  server.app_token = token;
  server.link = ctx->link;
  server.prepare_entries = [ctx] {
    const auto& db = *ctx->options;
    auto items = read_overlay_settings_logged(db.database, db.tree);
    if (!items) return std::vector<overlay::OverlayItemEntry>{};
    // Sensor values follow with the next system update.
    return current_overlay_item_entries(*ctx, *items, false);
  };
  server.on_connection = [refresh = ctx->live_boost_refresh] {
    if (!refresh->signal.send(true))
      log::warn("VEXA::overlay::windows", "failed to signal live_boost overlay refresh from overlay connection");
  };
  server.connection.handshake_deadline = durations.handshake_deadline;
  server.connection.stop_grace = durations.stop_grace;
  auto& actor = server.connection.actor;
  actor.options = ctx->options->tree;
  actor.registry = ctx->external_overlays;
  actor.host = make_shell_external_overlay_host(ctx->shell, ctx->stores, ctx->pip);
  actor.windows = ctx->windows;
  actor.emit_hotkey = [&shell = ctx->shell](std::int32_t id) -> std::expected<void, std::string> {
    auto sent = emit_to_all_webviews(shell, "hotkey-" + std::to_string(id), json::Value(nullptr));
    if (!sent) return std::unexpected(sent.error().text);
    return {};
  };
  actor.reports = ctx->hotkey_reports;
  actor.app_token = token;
  actor.resolve_interval = durations.hotkey_resolve_interval;
  auto& desktop = handover.objects.desktop;
  OverlayChannels channels{std::move(desktop.overlay_messages), std::move(desktop.hotkeys)};
  return app.runtime->spawn(run_overlay_sidecar(std::move(launch), std::move(channels), std::move(in)));
}

namespace {

// The option database, opened, after the start-up's clean-ups of it and of the front-end stores
// the start-up made; both are set in `made.setup`, and the database is registered for the option
// commands and a second start's debug file.
OptionDatabase open_options(shell::Shell& shell, const SetupHandover& handover, SetupObjects& made) {
  log::info(kSetupTarget, "setup: opening the option database");
  auto opened = open_option_database(handover.database_path, handover.database_options);
  if (!opened) panic("{}", opened.error());
  const OptionDatabase db = *opened;
  made.stores = handover.objects.plugins.stores;
  if (!made.stores) made.stores = unavailable_frontend_stores();
  log::info(kSetupTarget, "setup: start-up clean-ups");
  clear_legacy_graph_overlay_runtime_store(*made.stores);
  purge_legacy_overlay_mappings(db);
  remove_legacy_driver_health_store(*made.stores);
  migrate_legacy_update_channel(db);
  made.options = std::make_shared<OptionDatabase>(db);
  shell.manage(made.options);
  return db;
}

// The main window's context, the VPN area's and the account area's, completed: the VPN area's is
// registered first, since the account area's reaches its auto-connect and ping run, and the VPN's
// reaches the account's.
void make_account_contexts(shell::Shell& shell, StartupObjects& made) {
  // The main window's objects, handed to the account area, the second start, the tray and the
  // window listener.
  made.setup.main_window = manage_main_window_context(shell, made);
  const auto vpn = register_vpn_context(shell, made);
  // The account area's context completed with what its sign-in and logout reach in other areas,
  // registered (its commands take it) before its commands and its refresh manager can run.
  auto& auth = *made.account.context;
  auth.options = made.setup.options;
  auth.vpn_on_startup = made.setup.vpn_on_startup;
  auth.app_token = made.router.token;
  auth.vpn_ping = vpn->ping_run;
  auth.attachments = made.desktop.attachments;
  auth.core_director_config = made.managed.core_director_config;
  auth.opener = made.plugins.opener;
  auth.main_window = made.setup.main_window;
  shell.manage(made.account.context);
}

// The overlay area's objects, made here once and handed in its context (registered: the overlay
// commands take it); the graph overlay also goes to the service pipe client.
void make_overlay_area(shell::Shell& shell, const SetupHandover& handover, StartupObjects& made,
                       const OptionDatabase& db) {
  auto statistics_overlay = std::make_shared<StatisticsOverlay>();
  load_overlay_items_at_setup(*statistics_overlay, db.database, db.tree);
  const auto& associations = made.desktop.graph_associations;
  made.setup.graph = std::make_shared<GraphOverlay>(std::shared_ptr<std::mutex>(associations, &associations->mu));
  made.setup.overlay = make_overlay_context(
      shell, made,
      OverlaySetupObjects{.options = made.setup.options,
                          .stores = made.setup.stores,
                          .statistics = std::move(statistics_overlay),
                          .graph = made.setup.graph,
                          .link = std::make_shared<OverlayLink>(handover.overlay.command_deadline)});
  shell.manage(made.setup.overlay);
}

// The setup's own objects that the commands' contexts and the pipe client take.
void make_command_objects(shell::Shell& shell, SetupObjects& made) {
  made.pending_action_results = std::make_shared<PendingActionResults>();
  made.display_changes = std::make_shared<personalize::DisplayChanges>();
  // One schedule for the program's delayed Explorer restarts, so that each request supersedes the
  // one pending before it whichever command made it.
  made.explorer_restarts = std::make_shared<personalize::ExplorerRestartSchedule>();
  // The windows whose visibility the pages observe; `get_native_window_visibility` takes them.
  made.window_visibility = std::make_shared<WindowVisibilityObservations>();
  shell.manage(made.window_visibility);
}

void make_area_contexts(shell::Shell& shell, SetupHandover& handover, const OptionDatabase& db) {
  auto& made = handover.objects;
  make_account_contexts(shell, made);
  make_overlay_area(shell, handover, made, db);
  make_command_objects(shell, made.setup);
  // Everything the optimizer, the core director, the tray, the Windows customisation, the support
  // chat, the context-menu editor, the installed-apps and the disk-usage commands work with is
  // made by now: their contexts are built once, here, and handed to their tasks and listeners
  // (the customisation's to the pipe handler; the frame monitor's once its saved list is made).
  (void)manage_optimizer_context(shell, made);
  made.setup.personalize = manage_personalize_context(shell, made);
  (void)manage_support_context(shell, made);
  (void)manage_context_menu_context(shell, made);
  made.setup.core_director = manage_core_director_context(shell, made);
  made.setup.tray = manage_tray_context(shell, made);
  (void)manage_installed_apps_context(shell, made);
  (void)manage_disk_usage_context(shell, made);
  core_director::install_builtin_recommended_profiles(*made.setup.core_director->recommended_profiles);
}

// The foreground observer on the UI thread (a retry task when the first install failed), and
// picture-in-picture's windows given back when an earlier setup of this process changed them.
void install_window_hooks(shell::Shell& shell, const StartupObjects& made, const runtime::CancellationToken& token,
                          TaskList& tasks) {
  const AppServices& app = *made.program.app;
  log::info(kSetupTarget, "setup: foreground observer");
  if (auto windows = app.platform.window_manager) {
    const auto& state = made.router.foreground;
    const foreground_game::ObserverEnvironment env{windows};
    if (const auto code = install_foreground_observer(shell, state, env); code != 0)
      tasks.add(
          "foreground_observer_retry_task",
          app.runtime->spawn(foreground_game::foreground_observer_retry_task(foreground_game::ForegroundObserverRetry{
              .run_on_ui = [&shell](std::function<void()> work) -> std::expected<void, std::string> {
                if (auto posted = shell.run_on_ui(std::move(work)); !posted)
                  return std::unexpected(posted.error().text);
                return {};
              },
              .token = token,
              .state = state,
              .env = env,
              .first_error = code,
              .clock = runtime::steady_clock()})));
  }

  log::info(kSetupTarget, "setup: picture-in-picture");
  if (pip_initialised().exchange(true) && made.program.pip) personalize::reset_pip_tracking(*made.program.pip);
}

// The overlay's refresh and notification tasks and its sidecar.
void start_overlay_tasks(const AppServices& app, SetupHandover& handover, const runtime::CancellationToken& token,
                         TaskList& tasks) {
  const auto& overlay = handover.objects.setup.overlay;
  auto& desktop = handover.objects.desktop;
  tasks.add("live_boost_overlay_refresh_task",
            app.runtime->spawn(run_live_boost_overlay_refresh(overlay, std::move(desktop.live_boost_refresh),
                                                              overlay->messages->sender, token)));
  tasks.add("notify_overlay_items_changed",
            app.runtime->spawn(run_overlay_item_notifications(std::move(desktop.sidecar_notifications),
                                                              overlay->messages->sender, token)));
  tasks.add("notify_overlay_association_reset",
            app.runtime->spawn(run_overlay_association_resets(std::move(desktop.association_resets),
                                                              overlay->messages->sender, token)));
  tasks.add("overlay_sidecar_task", spawn_overlay_sidecar(overlay, app, token, handover));
}

// The tray icons the options ask for and, unless the program starts minimised to its tray, the
// first main window (hidden); true when this created it.
bool create_tray_icons_and_main_window(shell::Shell& shell, const OptionDatabase& db, const SetupObjects& made) {
  log::info(kSetupTarget, "setup: tray icons and main window");
  const auto tray_icon = get_option_flag(db.tree, "trayIcon");
  bool consider_main_window = true;
  if (tray_icon.value_or(true)) {
    create_tray_apps(*made.tray, false, true);
    if (get_option_flag(db.tree, "startMinimized").value_or(false)) consider_main_window = false;
  }
  if (!consider_main_window || shell.window(kMainWindowLabel)) return false;
  const auto& lifecycle = made.main_window->lifecycle;
  auto generation = begin_main_window_generation(*lifecycle, false);
  if (!generation) return false;
  const bool created = get_main_window(*made.main_window, *generation).has_value();
  if (!created) clear_main_window_generation(*lifecycle, *generation);
  return created;
}

// The service connection and what feeds it: the background-service flag, the selected branch,
// the frame monitor's context (with the saved recordings' list, made for its loader) and the pipe
// handler's supervisor.
void start_service_connection(shell::Shell& shell, const OptionDatabase& db, SetupHandover& handover,
                              const runtime::CancellationToken& token, TaskList& tasks) {
  auto& made = handover.objects;
  const AppServices& app = *made.program.app;
  const auto& requests = made.router.service_requests;
  if (auto background = get_option_flag(db.tree, "backgroundService"))
    tasks.add("push_background_service_flag",
              app.runtime->spawn(push_background_service_flag(requests->sender, *background, token)));
  tasks.add("publish_selected_branch", spawn_selected_branch_publish(shell, db));
  // The saved list is handed to the supervisor, so it is made before; its loader fills it later.
  made.setup.saved_recordings = std::make_shared<SavedRecordings>();
  (void)manage_frame_monitor_context(shell, made);
  const auto pipe_objects = make_pipe_handler_objects(shell, made);
  tasks.add("pipe_handler_supervisor",
            spawn_pipe_handler_supervisor(app, pipe_objects, std::move(*made.desktop.service_requests),
                                          std::move(made.desktop.waiting_requests), handover.pipe));
}

// The areas' long-lived tasks, in their start order, and the live-boost store's listener.
void start_area_tasks(shell::Shell& shell, SetupHandover& handover, const runtime::CancellationToken& token,
                      TaskList& tasks) {
  auto& made = handover.objects;
  const AppServices& app = *made.program.app;
  const auto& stores = made.setup.stores;
  if (auto watched = stores->watch(kLiveBoostStore,
                                   [&overlay_ctx = *made.setup.overlay, signals = live_boost_signals(made)] {
                                     signal_live_boost_refresh(overlay_ctx);
                                     signal_live_boost_coalescers(signals);
                                   });
      !watched)
    log::warn(kTarget, "failed to register live_boost watch for service_control: {}", watched.error());

  tasks.add("vpn_watchdog",
            app.runtime->spawn(vpn::vpn_watchdog(vpn::VpnWatchdogInputs{
                .vpn = made.setup.vpn, .token = token, .stop_service = [scm = app.platform.service_manager] {
                  return platform::stop_service(*scm, pipe_handler::kServiceName);
                }})));
  log::info(kSetupTarget, "setup: optimizer scheduler");
  if (auto runner = start_optimizer_scheduler(shell, made, *stores))
    tasks.add("run_optimizer_scheduler", std::move(*runner));
  tasks.add("load_saved_recordings", app.runtime->spawn_blocking([files = app.platform.files,
                                                                  folder = app.paths.base.join(kRecordingsFolderName),
                                                                  saved_recordings = made.setup.saved_recordings] {
    load_saved_recordings(*files, folder, *saved_recordings);
  }));
  tasks.add("refresh_manager", app.runtime->spawn(auth::refresh_manager(
                                   made.account.context, std::move(handover.auth_receivers.token_expiry),
                                   std::move(handover.auth_receivers.refresh_signal), token)));
  tasks.add("core_director_actor", app.runtime->spawn(core_director::core_director_actor(
                                       made.setup.core_director, std::move(made.managed.core_director_inbox),
                                       std::move(made.managed.core_director_config_changed),
                                       std::move(made.managed.service_connection), made.managed.core_director_update)));
  tasks.add("tray_actor",
            app.runtime->spawn(run_tray_actor(made.setup.tray, std::move(made.desktop.main_tray_refresh))));
}

// The three coalescers of the live-boost settings, onto the service request queue.
void start_settings_coalescers(StartupObjects& made, const runtime::CancellationToken& token, TaskList& tasks) {
  const AppServices& app = *made.program.app;
  const auto queue = made.router.service_requests->sender;
  const auto& stores = made.setup.stores;
  tasks.add(
      "service_control_coalescer",
      app.runtime->spawn(settings_coalescer(
          "service_control", std::move(made.managed.service_control_changed),
          [stores] { return ipc::ClientMessage(pipe_handler::build_service_control_config(*stores)); }, queue, token)));
  tasks.add("background_isolation_coalescer",
            app.runtime->spawn(settings_coalescer(
                "background_isolation", std::move(made.managed.background_isolation_changed),
                [stores] { return ipc::ClientMessage(pipe_handler::build_background_isolation_config(*stores)); },
                queue, token)));
  tasks.add(
      "tracked_process_keys_coalescer",
      app.runtime->spawn(settings_coalescer(
          "tracked_process_keys", std::move(made.managed.process_keys_changed),
          [stores] { return ipc::ClientMessage(pipe_handler::build_tracked_process_keys(*stores)); }, queue, token)));
}

// The heartbeat that watches the UI thread.
void start_ui_heartbeat(shell::Shell& shell, const AppServices& app, const runtime::CancellationToken& token,
                        TaskList& tasks) {
  UiHeartbeatInputs heartbeat;
  heartbeat.post = [&shell](std::function<void()> job) -> std::expected<void, std::string> {
    auto posted = shell.run_on_ui(std::move(job));
    if (!posted) return std::unexpected(posted.error().text);
    return {};
  };
  heartbeat.token = token;
  heartbeat.pid = app.platform.processes->current_process_id();
  tasks.add("ui_heartbeat_task", app.runtime->spawn(ui_heartbeat_task(std::move(heartbeat))));
}

}  // namespace

std::expected<StartupObjects, std::string> app_setup(shell::Shell& shell, SetupHandover handover) {
  auto& made = handover.objects;
  const AppServices& app = *made.program.app;
  const auto db = open_options(shell, handover, made.setup);
  make_area_contexts(shell, handover, db);
  const auto token = made.router.token->token;
  TaskList tasks;

  install_window_hooks(shell, made, token, tasks);
  if (get_option_flag(db.tree, "pipTray").value_or(false)) create_tray_apps(*made.setup.tray, true, true);

  // The per-user registration through the deep-link plug-in; a start-up without it registers
  // nothing.
  log::info(kSetupTarget, "setup: deep-link registration");
  if (const auto& deep_link = made.plugins.deep_link)
    if (auto registered = deep_link->register_scheme(kDeepLinkScheme); !registered)
      return std::unexpected(std::move(registered.error()));

  start_overlay_tasks(app, handover, token, tasks);
  const bool created_main_window = create_tray_icons_and_main_window(shell, db, made.setup);
  start_service_connection(shell, db, handover, token, tasks);
  start_area_tasks(shell, handover, token, tasks);
  start_settings_coalescers(made, token, tasks);

  // The factory switched autofill off in a main window it created above; one that was there
  // before gets it here.
  if (!shell.window(kMainWindowLabel))
    log::warn("VEXA::tray::windows", "main window was not available to disable autofill");
  else if (!created_main_window)
    disable_webview_autofill(shell, kMainWindowLabel);

  start_ui_heartbeat(shell, app, token, tasks);
  // For the shut-down, which drains it.
  made.setup.tasks = std::make_shared<BackgroundTaskHandles>(tasks.take());
  listen_navigation_loaded(shell, made.router.navigation_loaded);
  listen_main_window_events(made.setup.main_window);
  listen_tray_events(made.setup.main_window);
  listen_window_events(made.setup.tray);
  log::info(kSetupTarget, "setup: done");
  return std::move(made);
}

}  // namespace vexa::app
