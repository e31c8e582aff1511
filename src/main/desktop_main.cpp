#include "src/main/desktop_main.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

#include "libs/platform/host/duration_overrides.h"
#include "libs/platform/host/host_file_streams.h"
#include "libs/platform/host/host_icmp_echo.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/product_setup.h"
#include "libs/platform/processes.h"
#include "libs/platform/system_info.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/runtime/runtime.h"
#include "libs/shell/gtk/gtk_backend.h"
#include "libs/shell/headless/headless_backend.h"
#include "libs/shell/plugins/autostart.h"
#include "libs/shell/plugins/core.h"
#include "libs/shell/plugins/deep_link.h"
#include "libs/shell/plugins/dialog.h"
#include "libs/shell/plugins/opener.h"
#include "libs/shell/plugins/process.h"
#include "libs/shell/plugins/resources.h"
#include "libs/shell/plugins/single_instance.h"
#include "libs/shell/plugins/store_sync.h"
#include "libs/shell/plugins/updater.h"
#include "src/app/app.h"
#include "src/app/data_folder.h"
#include "src/app/own_data.h"
#include "src/auth/auth_init.h"
#include "src/context/app_context.h"
#include "src/context/default_icon.h"
#include "src/context_menu/context_menu_actions.h"
#include "src/installed_apps/commands.h"
#include "src/main/lifecycle_contexts.h"
#include "src/main/second_start.h"
#include "src/main/tls_provider.h"
#include "src/optimizer/redistributables.h"
#include "src/personalize/pip/pip_window_probe.h"
#include "src/personalize/pip/pip_windows.h"
#include "src/personalize/pip/watchdog/argument_modes.h"
#include "src/personalize/pip/watchdog/pip_watchdog.h"
#include "src/personalize/windows_commands.h"
#include "src/router/command_router.h"
#include "src/router/default_dispatcher.h"
#include "src/setup/app_setup.h"
#include "src/setup/registration.h"
#include "src/shutdown/run_events.h"
#include "src/state/service_requests.h"
#include "src/stores/frontend_stores.h"
#include "src/stores/store_migrations.h"
#include "src/windows_update/windows_update_check.h"

namespace vexa::app {
namespace {

// Shorter display-confirmation waits for end-to-end runs on this machine (duration_overrides.h).
std::shared_ptr<personalize::PersonalizeDurations> personalize_duration_overrides(const std::filesystem::path& root) {
  using platform::host::duration_override;
  auto revert_after = duration_override(root, "personalize.display_revert_after");
  auto revert_retry = duration_override(root, "personalize.display_revert_retry");
  if (!revert_after && !revert_retry) return nullptr;
  auto d = std::make_shared<personalize::PersonalizeDurations>();
  if (revert_after) d->display_revert_after = *revert_after;
  if (revert_retry) d->display_revert_retry = *revert_retry;
  return d;
}

// A shorter wait for the service's context-menu answers in end-to-end runs.
std::shared_ptr<context_menu::ContextMenuDurations> context_menu_duration_overrides(const std::filesystem::path& root) {
  auto wait = platform::host::duration_override(root, "context_menu.service_wait");
  if (!wait) return nullptr;
  auto d = std::make_shared<context_menu::ContextMenuDurations>();
  d->service_wait = *wait;
  return d;
}

constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;

// The back-end: headless with the loopback host when a test asks for it (VEXA_TEST_BRIDGE=1);
// otherwise the one VEXA_SHELL names, else GTK when a display is available, else headless.
// "--automation" (debug builds) lets WebDriver drive the GTK windows.
std::unique_ptr<shell::Backend> make_backend(const platform::Platform& platform, const std::filesystem::path& root,
                                             bool automation) {
  auto headless = shell::headless_options_from_env(root);
  if (headless.loopback_host) {
    headless.files = platform.files;
    headless.known_folders = platform.known_folders;
    // A later start hands its arguments over and ends: it must not replace the running one's address.
    headless.publish_when_serving = true;
    return shell::make_headless_backend(std::move(headless));
  }
  return shell::make_backend_from_env(platform.files, platform.known_folders, root, automation);
}

}  // namespace

// The plug-ins in their fixed order: launch at logon, deep link, single instance, opener,
// updater, dialogs, process control, front-end store persistence. The single-instance plug-in
// ends a later start here, after it handed its arguments over.
PluginObjects add_plugins(shell::Shell& shell, const platform::Platform& platform,
                          const std::vector<std::string>& args) {
  // The shell's own namespaces (window, event, app, path, webview; images, menus, tray icons) first.
  shell::add_core_plugins(shell, platform.known_folders);
  shell::add_resource_plugins(shell, platform.files);
  auto executable = platform.processes->current_executable();
  if (!executable)
    panic("failed to resolve the program's own path: {}", platform::windows_error_text(executable.error()));
  shell.add_plugin(shell::make_autostart_plugin(
      std::make_shared<shell::Autostart>(platform.registry, *executable, shell.context().product_name)));
  PluginObjects made;
  made.deep_link =
      std::make_shared<shell::DeepLink>(platform.registry, *executable, shell.context().deep_link_schemes, args);
  shell.add_plugin(shell::make_deep_link_plugin(made.deep_link));
  shell::SingleInstanceOptions single;
  single.arguments = args;
  std::error_code ec;
  single.working_folder = std::filesystem::current_path(ec).string();
  // A start to stop the running program starts nothing when none runs.
  single.hand_over_only = second_start_event(args) == "shutdown";
  single.on_second_start = [](shell::Shell& s, std::vector<std::string> arguments, std::string folder) {
    handle_single_instance_invocation(s, arguments, folder);
  };
  shell.add_plugin(shell::make_single_instance_plugin(platform.single_instance, std::move(single)));
  made.opener = std::make_shared<shell::Opener>(platform.url_launcher, shell.context().opener_scope);
  shell.add_plugin(shell::make_opener_plugin(made.opener));
  shell.add_plugin(shell::make_updater_plugin(std::make_shared<shell::Updater>(
      shell::UpdaterOptions{shell.context().updater, shell.context().version}, platform.update_installer)));
  shell.add_plugin(shell::make_dialog_plugin(platform.dialogs));
  shell.add_plugin(shell::make_process_plugin());

  auto local = platform.known_folders->get(platform::KnownFolder::LocalAppData);
  if (!local)
    panic("failed to resolve the local application data folder: {}", platform::windows_error_text(local.error()));
  shell::StoreSyncOptions stores;
  stores.files = platform.files;
  stores.folder = local->join(shell.context().identifier).join("stores");
  stores.save_deny = {"graph_overlay_no_persist", "graph_overlay_associations_no_persist"};
  stores.sync_deny = {"graph_overlay_no_persist"};
  auto sync = std::make_shared<shell::StoreSync>(std::move(stores));
  for (const auto& step : store_migrations())
    sync->add_migration(step.store, step.version,
                        [apply = step.apply](json::Value& state) -> std::expected<void, std::string> {
                          apply(state);
                          return {};
                        });
  shell.add_plugin(shell::make_store_sync_plugin(sync));
  made.stores = make_frontend_stores(sync, platform.files);
  return made;
}

namespace {

// Overlay control's waits, shortened by "<root>/durations.json" in end-to-end runs.
OverlayDurations overlay_durations(const std::filesystem::path& root) {
  OverlayDurations d;
  auto set = [&](std::string_view name, std::chrono::milliseconds& value) {
    if (auto o = platform::host::duration_override(root, name)) value = *o;
  };
  set("overlay.handshake_deadline", d.handshake_deadline);
  set("overlay.stop_grace", d.stop_grace);
  set("overlay.hotkey_resolve_interval", d.hotkey_resolve_interval);
  set("overlay.exit_wait", d.stop.exit_wait);
  set("overlay.terminate_wait", d.stop.terminate_wait);
  set("overlay.command_deadline", d.command_deadline);
  set("overlay.restart_backoff_base", d.restart.backoff_base);
  set("overlay.restart_backoff_cap", d.restart.backoff_cap);
  set("overlay.restart_stable_run", d.restart.stable_run);
  set("overlay.exit_poll", d.restart.exit_poll);
  return d;
}

// The picture-in-picture threads' periods, shortened by "<root>/durations.json" in end-to-end tests.
PipDurations pip_durations(const std::filesystem::path& root) {
  PipDurations d;
  if (auto o = platform::host::duration_override(root, "pip.tracking_pass")) d.tracking_pass = *o;
  if (auto o = platform::host::duration_override(root, "pip.click_through_watch")) d.click_through_watch = *o;
  return d;
}

// The pipe client's reconnection back-off, lengthened by "<root>/durations.json" in end-to-end
// runs that act while the service is away.
pipe_handler::PipeClientTimings pipe_timings(const std::filesystem::path& root) {
  pipe_handler::PipeClientTimings t;
  if (auto o = platform::host::duration_override(root, "pipe.backoff_unit")) t.backoff_unit = *o;
  return t;
}

// The redistributables installer's run limit and ticker, shortened the same way.
optimizer::RedistributableDurations redistributable_durations(const std::filesystem::path& root) {
  optimizer::RedistributableDurations d;
  if (auto o = platform::host::duration_override(root, "redistributables.run_limit")) d.run_limit = *o;
  if (auto o = platform::host::duration_override(root, "redistributables.tick_interval")) d.tick_interval = *o;
  return d;
}

// The Windows Update check's limits, shortened the same way.
windows_update::WindowsUpdateDurations windows_update_durations(const std::filesystem::path& root) {
  windows_update::WindowsUpdateDurations d;
  auto set = [&](std::string_view name, std::chrono::milliseconds& value) {
    if (auto o = platform::host::duration_override(root, name)) value = *o;
  };
  set("windows_update.command_limit", d.command_limit);
  set("windows_update.search_limit", d.search_limit);
  set("windows_update.abort_wait", d.abort_wait);
  return d;
}

// What the program makes itself before the phases: its services (the platform, the two runtimes,
// the data paths) and the objects the areas share from the start.
ProgramObjects make_program_objects(platform::Platform platform, const DataPaths& paths,
                                    const std::filesystem::path& root) {
  auto pip = std::make_shared<PipServices>();
  pip->windows = platform.top_level_windows;
  pip->process_name = [processes = platform.processes](std::uint32_t pid) {
    return personalize::process_name_for_pid(*processes, pid);
  };
  pip->launch_watchdog = personalize::make_watchdog_launcher(platform.processes);
  pip->durations = pip_durations(root);
  auto app = std::make_shared<AppServices>();
  app->platform = std::move(platform);
  app->runtime =
      std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"vexa-worker", runtime::kProgramWorkerThreads, {}});
  app->connection_runtime = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"vexa-pipe", 1, {}});
  app->paths = paths;
  ProgramObjects made{
      .app = app,
      // The host keeps its own tables in the root; only the drive folders in it are the user's.
      .platform_state = std::make_shared<PlatformStateFolder>(PlatformStateFolder{root, root / "drives"}),
      .pip = std::move(pip),
      .catalog = installed_apps::make_desktop_catalog(*app),
      .streams = platform::host::make_file_streams(root),
      .icmp = platform::host::make_host_icmp_echo(root),
      .redistributable_durations =
          std::make_shared<optimizer::RedistributableDurations>(redistributable_durations(root)),
      .personalize_durations = personalize_duration_overrides(root),
      .context_menu_durations = context_menu_duration_overrides(root),
      .support_config = nullptr,
  };
  return made;
}

// The Windows Update check's context (its one search gate); the update check command takes it.
std::shared_ptr<windows_update::WindowsUpdateContext> make_windows_update_context(const AppServices& app,
                                                                                  const std::filesystem::path& root) {
  return std::make_shared<windows_update::WindowsUpdateContext>(windows_update::WindowsUpdateContext{
      .runtime = app.runtime,
      .agent = app.platform.windows_update,
      .com = app.platform.com,
      .gate = std::make_shared<windows_update::SearchGate>(),
      .durations = windows_update_durations(root),
  });
}

// The shell's context, on a thread of its own (8 MiB of stack): the program's own icon resource
// and the system's icon size, and the version the program's image carries.
shell::Context make_shell_context(const platform::Platform& platform, const std::string& version) {
  std::optional<shell::Context> context;
  if (auto built = platform::run_on_thread_with_stack("generate-context", kContextStackBytes,
                                                      [&] {
                                                        context = generate_context(shell::frontend_assets(),
                                                                                   platform.system_metrics.get(),
                                                                                   platform.icon_resources.get());
                                                      });
      !built) {
    panic("unable to create thread with 8MiB stack: {}", platform::windows_error_text(built.error()));
  }
  if (auto missing = missing_update_key_warning(context->updater.public_key)) log::warn(kTarget, "{}", *missing);
  if (auto installed = shell::parse_semantic_version(version)) {
    context->version = version;
    context->program.version = *installed;
  }
  return std::move(*context);
}

// The command router, then the objects made after it.
RouterStateObjects install_router(shell::Shell& shell, runtime::Sender<ipc::ClientMessage> service_requests,
                                  std::shared_ptr<pipe_handler::ServiceRequests> waiting_requests) {
  CommandRouter::install(shell, std::make_shared<const CommandRouter>(CommandRouter::standard()),
                         default_command_names());
  return register_desktop_state_after_router(shell, std::move(service_requests), std::move(waiting_requests));
}

// The setup, then the life-cycle contexts from what it hands back: the second start's and the
// run-event handler's. The rest of what it handed back is held by the contexts and the shell.
void set_up(shell::Shell& shell, SetupHandover handover) {
  auto setup = app_setup(shell, std::move(handover));
  if (!setup) panic("{}", setup.error());
  (void)manage_second_start_context(shell, *setup);
  shell.on_run_event([shutdown = make_shutdown_context(shell, *setup)](const shell::RunEvent& event) {
    handle_run_event(*shutdown, event);
  });
}

int run_desktop(const std::vector<std::string>& args, platform::Platform platform, const std::filesystem::path& root) {
  auto paths = resolve_data_paths(*platform.known_folders, *platform.files);
  if (!paths) panic("{}", paths.error());
  log::init(log::Config{paths->native_log_file, log::OpenMode::Append, log::Level::Info, {}, false, {}});
  install_panic_hook();
  // The version the program's image carries: the one the product's installer put in place.
  const std::string version = platform::host::program_version(root);
  log::warn(kTarget, "VEXA starting - pid: {}, version: {}, profile: {}, argument_count: {}",
            platform.processes->current_process_id(), version, VEXA_BUILD_PROFILE, args.size());

  auto context = make_shell_context(platform, version);

  auto [service_tx, service_rx] = runtime::make_channel<ipc::ClientMessage>(kServiceRequestCapacity);
  // The requests that wait for the service's answer: one for the program's life, so their ids go
  // on across reconnections; handed with the queue's ends to its writers and to the pipe client.
  auto waiting_requests = std::make_shared<pipe_handler::ServiceRequests>();

  auto created = shell::Shell::create(
      std::move(context), make_backend(platform, root, std::ranges::find(args, "--automation") != args.end()));
  if (!created) panic("{}", created.error().text);
  auto shell = std::move(*created);
  auto plugins = add_plugins(*shell, platform, args);

  auto program = make_program_objects(std::move(platform), *paths, root);
  const auto app = program.app;
  register_state(*shell, program);
  shell->manage(make_windows_update_context(*app, root));
  auto auth = auth_init(*shell, app);
  if (!auth) panic("authentication initialization failed: {}", auth.error());
  // The phases in their order (designated initialisers are evaluated in order).
  StartupObjects made{
      .program = std::move(program),
      .plugins = std::move(plugins),
      .account = std::move(auth->account),
      .managed = register_managed_state(*shell),
      .desktop = register_desktop_state_before_router(*shell),
      .router = install_router(*shell, service_tx, waiting_requests),
      .setup = {},
  };
  made.desktop.service_requests.emplace(std::move(service_rx));
  made.desktop.waiting_requests = std::move(waiting_requests);

  shell::Shell& s = *shell;
  set_up(s, SetupHandover{.database_path = app->paths.native_database,
                          .database_options = OptionDatabaseOpenOptions{},
                          .overlay = overlay_durations(root),
                          .pipe = pipe_timings(root),
                          .auth_receivers = std::move(auth->receivers),
                          .objects = std::move(made)});
  // This start is the program's instance (past the single-instance check) and its set-up is done:
  // only now may outside windows reach it (the test bridge), so none can close the only window
  // before the tray and the exit handler exist.
  s.serving();
  const int code = s.run();
  // The connection's tasks ended in the ordered shutdown; what is left of them goes before the
  // worker pool whose tasks they talk to.
  app->connection_runtime->shutdown();
  app->runtime->shutdown();
  // A restart after an update hands over to the installer, which starts the program again.
  if (code == shell::kRestartExitCode) {
    log::info(kTarget, "exit: restart handed to the installer");
    return 0;
  }
  return code;
}

}  // namespace

int desktop_main(std::vector<std::string> args) {
  // Before the platform, whose facilities may already call OpenSSL.
  if (auto tls = install_tls_provider(); !tls) {
    std::fprintf(stderr, "%s\n", tls.error().c_str());
    return 1;
  }
  // The host root is read once; the executable's own resources are the program's constant data here.
  const auto root = platform::host::host_root();
  auto platform = platform::host::make_platform(root, platform::host::ProgramResources{.icon = program_icon_file()});
  const auto mode = decide_mode(args);
  switch (mode.mode) {
    case ArgumentMode::PipWatchdog:
      return run_pip_watchdog_mode(*platform.processes, platform.top_level_windows, mode.pid);
    case ArgumentMode::PipWatchdogLaunch: return run_pip_watchdog_launch_mode(*platform.processes, mode.pid);
    case ArgumentMode::Normal: break;
  }
  return run_main([&] { return run_desktop(args, std::move(platform), root); });
}

}  // namespace vexa::app
