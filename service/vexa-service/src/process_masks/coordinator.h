#pragma once
// process_mask_coordinator: the one task of the service that changes the CPU sets or affinity of
// other processes, for the desktop's game boost and for background isolation. It checks each
// process's identity, writes its intent to the ledger before touching the process and the
// confirmation after, and puts everything back on clear, when a desktop connection goes, at
// shutdown and at the next start after a crash.
//
// One task owns the state (state.h); it takes one event at a time in this priority: the shutdown
// token, connection events, the 1 s tick (first at once, a late tick not made up in a burst),
// requests. Before each request it drains the connection channel again, so a request is never
// compared with an older connection than its own. It answers only through the loopback queue,
// never waiting for room (emission.h). It ends after the shutdown token is cancelled or every
// request sender is gone, once it has released every process (`release_all`).
//
// Pipe server -> requests (bounded, 128) and connection events (unbounded); background isolation
// -> requests. Ledger saves of a transaction run on the blocking pool, and the task waits for them.

#include <cstdint>
#include <memory>
#include <vector>

#include <asio.hpp>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "service/vexa-service/src/process_masks/requests.h"
#include "service/vexa-service/src/process_masks/state.h"

namespace vexa::service::process_masks {

struct CoordinatorInputs {
  runtime::Receiver<CoordinatorRequest> requests;
  runtime::Receiver<ConnectionEvent> connections;
  runtime::Sender<std::vector<std::uint8_t>> loopback;
  runtime::CancellationToken shutdown;
  CoordinatorPlatform platform;
  std::shared_ptr<runtime::TimeSource> clock;
  SaveRunner save_runner;
  CoordinatorDurations durations;
};

[[nodiscard]] asio::awaitable<void> process_mask_coordinator(CoordinatorInputs inputs);

// The handlers and the two whole-state operations, for the task and its tests.
[[nodiscard]] asio::awaitable<void> handle_set_game_mask(CoordinatorState& s, const request::SetGameMask& request);
[[nodiscard]] asio::awaitable<void> handle_resolve_external_mask_conflict(
    CoordinatorState& s, const request::ResolveExternalMaskConflict& request);
[[nodiscard]] asio::awaitable<void> handle_clear_game_mask(CoordinatorState& s, const request::ClearGameMask& request);
[[nodiscard]] asio::awaitable<void> handle_request(CoordinatorState& s, CoordinatorRequest request);
[[nodiscard]] asio::awaitable<void> handle_connection_event(CoordinatorState& s, ConnectionEvent event);
[[nodiscard]] asio::awaitable<void> release_all(CoordinatorState& s);

}  // namespace vexa::service::process_masks
