#include "src/main/lifecycle_contexts.h"

#include "src/setup/background_tasks.h"

namespace vexa::app {

std::shared_ptr<const SecondStartContext> manage_second_start_context(shell::Shell& shell, const StartupObjects& made) {
  auto context = std::make_shared<SecondStartContext>(SecondStartContext{
      .shell = shell,
      .app = made.program.app,
      .account = made.account.context,
      .redirect_cache = made.account.redirect_cache,
      .system_snapshot = made.router.last_system,
      .main_window = made.setup.main_window,
  });
  shell.manage(context);
  return context;
}

std::shared_ptr<const ShutdownContext> make_shutdown_context(shell::Shell& shell, const StartupObjects& made) {
  return std::make_shared<const ShutdownContext>(ShutdownContext{
      .shell = shell,
      .app = made.program.app,
      .pip = made.program.pip,
      .overlay = made.desktop.overlay_sender,
      .display_changes = made.setup.display_changes,
      .disk_usage = made.desktop.disk_usage,
      .token = made.router.token,
      .tasks = made.setup.tasks,
      .options = made.setup.options,
  });
}

}  // namespace vexa::app
