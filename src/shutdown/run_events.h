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

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "libs/shell/shell.h"
#include "src/app/process_flags.h"

namespace vexa::app {

inline constexpr std::chrono::milliseconds kTaskJoinLimit{5000};

// "exit, code: None main_window_exists=false" / "exit, code: Some(69) main_window_exists=true"
[[nodiscard]] std::string exit_request_line(std::optional<int> code, bool main_window_exists);

void handle_run_event(shell::Shell& shell, const shell::RunEvent& event,
                      std::chrono::milliseconds join_limit = kTaskJoinLimit);

// `exit_requested_flag`, `request_app_exit` and `kQuitExitCode` are the low layer's
// (src/app/process_flags.h).

}  // namespace vexa::app
