#pragma once
// Run events and the ordered shut-down.
//
// Exit requested: logged with the code and whether `main` exists; held back while one of the tray
// icons exists ("main_tray_app", "vpn_tray_app", "pip_tray_app", in this order), unless the code
// is 69 (the program is asked to quit) or the shell's restart code.
//
// Exit, in this order: Quit to the overlay; picture-in-picture windows given back; pending display
// modes restored; a running disk-usage scan cancelled; the foreground observer dropped; the app
// token cancelled; the setup's tasks awaited, at most 5 s (then one WARN naming those still
// running); the service stopped when "backgroundService" is stored false.
//
// The handler is handed its objects once, at start-up, in a `ShutdownContext` (built once the setup
// is done, from the objects the start-up made, src/main/lifecycle_contexts.h); it looks
// nothing up. An object the program did not make stays null and its step is skipped.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "libs/shell/shell.h"
#include "src/app/process_flags.h"

namespace vexa::app {

struct AppServices;            // src/app/app.h
struct AppCancellationToken;   // src/state/shared_state.h
struct BackgroundTaskHandles;  // src/setup/background_tasks.h
struct DiskUsageState;         // src/state/shared_state.h
struct OptionDatabase;         // src/options/option_store.h
struct OverlayMessageSender;   // src/state/shared_state.h
struct PipServices;            // src/personalize/pip/pip_windows.h
namespace personalize {
struct DisplayChanges;  // src/personalize/display.h
}  // namespace personalize

inline constexpr std::chrono::milliseconds kTaskJoinLimit{5000};

// What the exit steps act on; `shell` for its windows, tray icons and the foreground hook.
struct ShutdownContext {
  shell::Shell& shell;
  std::shared_ptr<AppServices> app;
  std::shared_ptr<PipServices> pip;
  std::shared_ptr<OverlayMessageSender> overlay;
  std::shared_ptr<personalize::DisplayChanges> display_changes;
  std::shared_ptr<DiskUsageState> disk_usage;
  std::shared_ptr<AppCancellationToken> token;
  std::shared_ptr<BackgroundTaskHandles> tasks;
  std::shared_ptr<OptionDatabase> options;
};

// "exit, code: None main_window_exists=false" / "exit, code: Some(69) main_window_exists=true"
[[nodiscard]] std::string exit_request_line(std::optional<int> code, bool main_window_exists);

void handle_run_event(const ShutdownContext& context, const shell::RunEvent& event,
                      std::chrono::milliseconds join_limit = kTaskJoinLimit);

// `exit_requested_flag`, `request_app_exit` and `kQuitExitCode` are the low layer's
// (src/app/process_flags.h).

}  // namespace vexa::app
