#pragma once
// The dispatch of one decoded ServerMessage inside the connection task: the program's shared
// objects lent by the connection (`PipeHandlerObjects`), events to the windows, log lines.
// Handlers run one at a time in frame order; an error ends the connection (Failed) and the
// supervisor reconnects after its back-off.
//
// The core director's three messages (game-process observations, mask errors, mask results) never
// come here: the connection task hands them to the core director's channel.
//
// The Explorer restart request is answered by the connection task itself. A message with no handler
// here gets a DEBUG line naming what arrived, so that it is seen and the connection goes on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/ipc/server_message.h"
#include "libs/json/value.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/timer.h"
#include "libs/shell/shell.h"
#include "libs/system/telemetry.h"

namespace vexa::app::pipe_handler {

class ServiceRequests;      // src/state/service_requests.h
struct PipeHandlerObjects;  // src/pipe_handler/pipe_handler_objects.h

// Per-connection values the handlers read and write.
struct DispatchState {
  std::uint64_t service_generation = 0;  // the connection's epoch in the action-run table
  // The availability probe of this connection: its token stays pending until the service answers
  // ready; an answer of not ready sets the due time `client_id_retry` later.
  std::optional<std::string> optimizer_client_id;
  std::optional<runtime::Clock::time_point> client_id_due;
  std::chrono::milliseconds client_id_retry{250};
  const runtime::TimeSource* clock = nullptr;
  // The program's requests that the service's answers complete, lent by the connection.
  ServiceRequests* requests = nullptr;
  // The static facts and details of the last system messages, which later ones leave out.
  system::SystemMergeCache system_cache;
  // The record as the main window was last told it from this connection, and the number of the
  // change it was told with (the JSON form told stands at that number while no one else told one).
  std::optional<system::System> told_system;
  std::uint64_t told_change = 0;
  // The user's recordings folder, computed at activation (absent when it could not be read).
  std::optional<platform::WinPath> recordings_folder;
};

enum class DispatchFlow : std::uint8_t { Continue, ServiceShutdown };

// The change of the system record after the main window was told it whole (`system_update`).
inline constexpr std::string_view kSystemChangeEvent = "system_change";

// Events of this area that go to every window; `system_update` and `system_change` go to `main` only.
[[nodiscard]] std::expected<DispatchFlow, std::string> dispatch_server_message(const PipeHandlerObjects& objects,
                                                                               DispatchState& state,
                                                                               ipc::ServerMessage message);

}  // namespace vexa::app::pipe_handler
