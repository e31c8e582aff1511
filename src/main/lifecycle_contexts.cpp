#include "src/main/lifecycle_contexts.h"

#include "src/app/app.h"
#include "src/auth/auth_context.h"
#include "src/auth/session.h"
#include "src/main_window/main_window.h"
#include "src/options/option_store.h"
#include "src/personalize/display.h"
#include "src/setup/background_tasks.h"
#include "src/state/shared_state.h"

namespace vexa::app {

std::shared_ptr<const SecondStartContext> manage_second_start_context(shell::Shell& shell) {
  auto context = std::make_shared<SecondStartContext>(SecondStartContext{
      .shell = shell,
      .app = shell.try_state<AppServices>(),
      .account = shell.try_state<auth::AuthContext>(),
      .redirect_cache = shell.try_state<auth::RedirectCache>(),
      .system_snapshot = shell.try_state<LastSystemSnapshot>(),
      .main_window = shell.try_state<MainWindowContext>(),
  });
  shell.manage(context);
  return context;
}

std::shared_ptr<const ShutdownContext> make_shutdown_context(shell::Shell& shell) {
  return std::make_shared<const ShutdownContext>(ShutdownContext{
      .shell = shell,
      .app = shell.try_state<AppServices>(),
      .overlay = shell.try_state<OverlayMessageSender>(),
      .display_changes = shell.try_state<personalize::DisplayChanges>(),
      .disk_usage = shell.try_state<DiskUsageState>(),
      .token = shell.try_state<AppCancellationToken>(),
      .tasks = shell.try_state<BackgroundTaskHandles>(),
      .options = shell.try_state<OptionDatabase>(),
  });
}

}  // namespace vexa::app
