#pragma once
// The desktop program's process-wide flags: one of each for the program's life, any thread.
//
// SERVICE_CONNECTED is set and cleared by the service pipe client as it publishes the connection
// state. The pre-update flag is set by `pre_update` (the pipe client then expects the service to
// stop, the tray knows an update runs); `update_failed` clears it when the install did not happen,
// and the pipe client, which waited on `update_abandoned_signal`, reconnects. The watchdog mark
// tells the pipe client that the VPN watchdog stops the service on purpose. `exit_requested` is
// the flag of the quit paths (the tray's quit, a second start with --shutdown, the service going
// away outside an update): only the first request asks the shell to end with exit code 69.

#include <atomic>

#include "libs/runtime/notify.h"
#include "libs/shell/shell.h"

namespace vexa::app {

inline constexpr int kQuitExitCode = 69;

[[nodiscard]] std::atomic<bool>& service_connected_flag();
[[nodiscard]] std::atomic<bool>& update_in_progress_flag();
[[nodiscard]] runtime::Notify& update_abandoned_signal();

[[nodiscard]] std::atomic<bool>& exit_requested_flag();
void request_app_exit(shell::Shell& shell);

}  // namespace vexa::app

namespace vexa::app::pipe_handler {

// The VPN watchdog is about to stop VEXAService to end a disconnect the service never answered:
// the end of the connection that follows is a connection to recover (start and back-off as after
// a failure), not the service going away. The mark is cleared by the next completed handshake,
// or by the watchdog when its stop fails. Any thread.
void expect_watchdog_service_stop();
void clear_watchdog_service_stop();
[[nodiscard]] bool watchdog_service_stop_expected();

}  // namespace vexa::app::pipe_handler
