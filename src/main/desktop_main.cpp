#include "src/main/desktop_main.h"

#include <fmt/core.h>

#include "libs/platform/host/machine.h"
#include "libs/platform/processes.h"
#include "libs/platform/system_info.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/app/app.h"
#include "src/auth/auth_init.h"
#include "src/context/app_context.h"
#include "src/main/argument_modes.h"
#include "src/main/data_folder.h"
#include "src/main/tls_provider.h"
#include "src/router/command_router.h"
#include "src/router/default_dispatcher.h"
#include "src/setup/app_setup.h"
#include "src/shutdown/run_events.h"
#include "src/state/registration.h"

namespace vexa::app {
namespace {

constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;

// The back-end: headless (a test's loopback host with VEXA_TEST_BRIDGE=1, or no display at all)
// until the GTK back-end is part of the shell.
std::unique_ptr<shell::Backend> make_backend() { return shell::make_headless_backend(shell::headless_options_from_env()); }

int run_desktop(const std::vector<std::string>& args, platform::Platform platform) {
  if (auto tls = install_tls_provider(); !tls) panic("{}", tls.error());
  auto paths = resolve_data_paths(*platform.known_folders, *platform.files);
  if (!paths) panic("{}", paths.error());
  log::init(log::Config{paths->native_log_file, log::OpenMode::Append, log::Level::Info, {}, false, {}});
  install_panic_hook();
  log::warn(kTarget, "VEXA starting - pid: {}, version: {}, profile: {}, argument_count: {}",
            platform.processes->current_process_id(), VEXA_VERSION, VEXA_BUILD_PROFILE, args.size());

  std::optional<shell::Context> context;
  if (auto built = platform::run_on_thread_with_stack("generate-context", kContextStackBytes,
                                                      [&] { context = generate_context(shell::placeholder_assets()); });
      !built) {
    panic("unable to create thread with 8MiB stack: {}", platform::windows_error_text(built.error()));
  }

  auto [service_tx, service_rx] = runtime::make_channel<ipc::ClientMessage>(kServiceRequestCapacity);

  auto created = shell::Shell::create(std::move(*context), make_backend());
  if (!created) panic("{}", created.error().text);
  auto shell = std::move(*created);
  // The shell's plug-ins (launch at logon, deep link, single instance with
  // handle_single_instance_invocation, opener, updater, dialogs, process control, store
  // persistence) are added here, in that order, as the shell provides them.

  auto app = std::make_shared<AppServices>();
  app->platform = std::move(platform);
  app->runtime = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"vexa-worker", 0, {}});
  app->paths = *paths;
  shell->manage(app);

  auto auth = auth_init(*shell);
  if (!auth) panic("authentication initialization failed: {}", auth.error());
  auto managed = register_managed_state(*shell);
  auto desktop = register_desktop_state_before_router(*shell);
  CommandRouter::install(*shell, std::make_shared<const CommandRouter>(CommandRouter::standard()),
                         default_command_names());
  register_desktop_state_after_router(*shell, service_tx);
  desktop.service_requests.emplace(std::move(service_rx));

  shell::Shell& s = *shell;
  auto setup = app_setup(s, SetupHandover{app->paths.native_database, std::move(desktop), std::move(managed),
                                          *auth, OptionDatabaseOpenOptions{}});
  if (!setup) panic("{}", setup.error());
  s.on_run_event([&s](const shell::RunEvent& event) { handle_run_event(s, event); });
  const int code = s.run();
  app->runtime->shutdown();
  return code;
}

}  // namespace

int desktop_main(std::vector<std::string> args) {
  auto platform = platform::host::make_platform();
  const auto mode = decide_mode(args);
  switch (mode.mode) {
    case ArgumentMode::PipWatchdog: return run_pip_watchdog(*platform.processes, mode.pid);
    case ArgumentMode::PipWatchdogLaunch: return run_pip_watchdog_launch(*platform.processes, mode.pid);
    case ArgumentMode::Normal: break;
  }
  return run_main([&] { return run_desktop(args, std::move(platform)); });
}

}  // namespace vexa::app
