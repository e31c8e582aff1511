#pragma once
// The front-end's state commands: what the service last reported (system, core director, service
// control, background isolation), the background-service switch, a fresh process snapshot and the
// clear of one process's isolation. The two requests to the service need the connection:
// "service not connected" otherwise, at once.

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

namespace vexa::app {

struct ProcessSnapshotState;

inline constexpr std::chrono::seconds kProcessSnapshotWait{2};
inline constexpr std::chrono::seconds kIsolationClearWait{10};

// Asks the service for a fresh process snapshot and waits up to 2 s for it; "service not
// connected" at once when `connected` is false.
[[nodiscard]] asio::awaitable<std::expected<std::vector<ipc::ProcessSnapshotEntry>, std::string>>
fetch_process_snapshot(runtime::Sender<ipc::ClientMessage> sender, std::shared_ptr<ProcessSnapshotState> state,
                       bool connected);

void request_process_snapshot_command(shell::Invocation inv);
void clear_process_isolation_command(shell::Invocation inv);
void get_core_director_state_command(shell::Invocation inv);
void get_system_state_command(shell::Invocation inv);
void background_service_control_command(shell::Invocation inv);
void get_service_control_state_command(shell::Invocation inv);
void get_background_isolation_state_command(shell::Invocation inv);

// {"name","pid","working_set_bytes","executable_path","average_cpu_percent"}, absent values null.
void write_process_snapshot(json::Writer& w, const std::vector<ipc::ProcessSnapshotEntry>& processes);

}  // namespace vexa::app
