#pragma once
// The process snapshot the front-end asks the service for: the request, which waits for the
// pipe client to hand over the next list (`ProcessSnapshotState`), and the list's front-end form.
// The state commands answer `request_process_snapshot` with them; the debug export takes one too.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/client_message.h"
#include "common/ipc/game_reports.h"
#include "libs/json/writer.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"

namespace vexa::app {

struct ProcessSnapshotState;

inline constexpr std::chrono::seconds kProcessSnapshotWait{2};
inline constexpr std::string_view kServiceNotConnectedText = "service not connected";

// Asks the service for a fresh process snapshot and waits up to 2 s for it; "service not
// connected" at once when `connected` is false.
[[nodiscard]] asio::awaitable<std::expected<std::vector<ipc::ProcessSnapshotEntry>, std::string>>
fetch_process_snapshot(runtime::Sender<ipc::ClientMessage> sender, std::shared_ptr<ProcessSnapshotState> state,
                       bool connected);

// {"name","pid","working_set_bytes","executable_path","average_cpu_percent"}, absent values null.
void write_process_snapshot(json::Writer& w, const std::vector<ipc::ProcessSnapshotEntry>& processes);

}  // namespace vexa::app
