/*
 * Handles two shell events: a request to exit, which may be held back, and the exit itself, which
 * runs the clean-up steps one after another in the calling thread. A failed send to the overlay, a
 * task that does not end in time or a service that does not stop is logged, and the remaining
 * steps still run. The steps share no state but the context, yet their order counts: work is told
 * to stop before it is waited for.
 */
#include "src/shutdown/run_events.h"

#include <fmt/core.h>

#include "libs/platform/service_control.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/main_window/main_window.h"
#include "src/options/option_store.h"
#include "src/personalize/display.h"
#include "src/setup/app_setup.h"
#include "src/setup/background_tasks.h"
#include "src/state/shared_state.h"
#include "src/tray/tray_icons.h"

namespace vexa::app {
namespace {

constexpr std::string_view kServiceName = "VEXAService";

// The quit and restart codes return before the tray check, so they go through even while an icon
// exists. Whether the main window exists is only logged and decides nothing.
void on_exit_requested(shell::Shell& shell, const shell::RunEvent& event) {
  const bool main_exists = shell.window(kMainWindowLabel).has_value();
  log::info(kTarget, "{}", exit_request_line(event.code, main_exists));
  if (event.code == kQuitExitCode || event.code == shell::kRestartExitCode) return;
  if (any_tray_app_exists(shell) && event.prevent) event.prevent();
}

void on_exit(const ShutdownContext& c, std::chrono::milliseconds join_limit) {
  log::info(kTarget, "shutdown: begin");
  if (c.overlay) {
    if (!c.overlay->sender.try_send(overlay::message::Quit{}))
      log::warn("VEXA::overlay::windows", "failed to send Quit to overlay on exit");
  }
  release_pip_windows(c.pip);
  if (c.display_changes && c.app->platform.displays) {
    auto state = personalize::lock_display_changes(*c.display_changes);
    personalize::restore_previous_display_modes(*c.app->platform.displays, *state);
  }
  if (c.disk_usage) {
    // The flag goes first: joining a scan that was not told to stop could last as long as the scan
    // itself.
    c.disk_usage->cancel_requested.store(true);
    c.disk_usage->join_scan();
  }
  drop_foreground_hook(c.app.get());
  log::info(kTarget, "shutdown: foreground observer released");
  if (c.token) {
    // Must come before the join below, or tasks that end only with the token would use up the
    // whole join limit.
    c.token->token.cancel();
    log::info(kTarget, "shutdown: cancellation token cancelled");
  }
  if (c.tasks) {
    std::vector<BackgroundTask> tasks;
    bool poisoned = false;
    {
      auto list = c.tasks->tasks.lock();
      poisoned = list.poisoned();
      // The list is moved out and left empty, so its lock is not held during the wait and a second
      // exit event would find no tasks to join. A poisoned list is left as it is, and the join is
      // skipped with no log line.
      if (!poisoned) tasks = std::exchange(*list, {});
    }
    if (!poisoned) {
      const auto count = tasks.size();
      auto running = join_background_tasks(std::move(tasks), join_limit);
      if (running.empty()) {
        log::info(kTarget, "shutdown: {} tasks ended", count);
      } else {
        std::string names;
        // The separator goes before each name but the first, so two names read "a, b".
        for (const auto& name : running) names += (names.empty() ? "" : ", ") + name;
        log::warn(kTarget, "shutdown: {} of {} tasks still running after {} ms: {}", running.size(), count,
                  join_limit.count(), names);
      }
    }
  }
  if (c.options) {
    if (get_option_flag(c.options->tree, "backgroundService") == false) {
      if (auto stopped = platform::stop_service(*c.app->platform.service_manager, kServiceName); !stopped)
        log::error("VEXA::pipe_handler::windows", "failed to stop VEXAService {}",
                   platform::windows_error_text(stopped.error()));
      else
        log::info(kTarget, "shutdown: VEXAService stopped");
    }
  }
  log::info(kTarget, "shutdown: done");
}

}  // namespace

std::string exit_request_line(std::optional<int> code, bool main_window_exists) {
  return fmt::format("exit, code: {} main_window_exists={}", code ? fmt::format("Some({})", *code) : "None",
                     main_window_exists);
}

void handle_run_event(const ShutdownContext& context, const shell::RunEvent& event,
                      std::chrono::milliseconds join_limit) {
  switch (event.kind) {
    case shell::RunEvent::Kind::ExitRequested: on_exit_requested(context.shell, event); break;
    case shell::RunEvent::Kind::Exit: on_exit(context, join_limit); break;
  }
}

}  // namespace vexa::app
