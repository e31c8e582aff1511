#include "src/main/second_start.h"

#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/shutdown/run_events.h"
#include "src/tray/main_window.h"

namespace vexa::app {

void handle_single_instance_invocation(shell::Shell& shell, const std::vector<std::string>& args,
                                       const std::string&) {
  log::info(kTarget, "second start with {} arguments", args.size());
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--shutdown") {
      request_app_exit(shell);
      return;
    }
    if (args[i] == "--debug-file") {
      log::warn(kTarget, "diagnostics export requested by a second start is not available in this build");
      return;
    }
    if (args[i].starts_with("vexa://")) {
      log::warn(kTarget, "sign-in link received by a second start; sign-in is not available in this build");
      return;
    }
  }
  if (shell.window(kMainWindowLabel)) (void)shell.show(kMainWindowLabel);
}

}  // namespace vexa::app
