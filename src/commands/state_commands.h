#pragma once
// The front-end's state commands: what the service last reported (system, core director, service
// control, background isolation), the background-service switch, a fresh process snapshot and the
// clear of one process's isolation. The two requests to the service need the connection:
// "service not connected" otherwise, at once. The snapshot's request and its front-end form are
// the low layer's (src/state/process_snapshot.h), which the debug export shares.

#include <chrono>
#include <expected>
#include <vector>

#include <memory>
#include <string>

#include <asio.hpp>

#include "common/ipc/client_message.h"
#include "common/ipc/game_reports.h"
#include "libs/json/writer.h"
#include "libs/runtime/channel.h"
#include "libs/shell/invocation.h"
#include "src/state/process_snapshot.h"

namespace vexa::app {

inline constexpr std::chrono::seconds kIsolationClearWait{10};

void request_process_snapshot_command(shell::Invocation inv);
void clear_process_isolation_command(shell::Invocation inv);
void get_core_director_state_command(shell::Invocation inv);
void get_system_state_command(shell::Invocation inv);
void background_service_control_command(shell::Invocation inv);
void get_service_control_state_command(shell::Invocation inv);
void get_background_isolation_state_command(shell::Invocation inv);

}  // namespace vexa::app
