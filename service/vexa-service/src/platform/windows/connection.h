#pragma once
// `handle_pipe_connection`: one desktop client on one accepted instance of the service pipe, from
// the connected instance to the end of the session. One task of the pipe server; at most one runs.
// Three parts, one file each: the handshake (connection_handshake.h), the receive loop that
// dispatches client messages (connection_receive.h) and the send task (connection_send_task.h);
// this file runs the set-up in order and ties the two halves' ends together.
//
// Set-up, in order (the first failure ends the connection with the outcome its step gives):
//   1. key exchange, bounded by 5 s as a whole (connection_handshake.h);
//   2. client identity (client_identity.h);
//   3. the connection epoch: the next value of the service-wide counter (the first connection gets
//      1), announced to the process-mask coordinator; `ConnectionClosed` follows on every way out;
//   4. handshake: the client's first frame (at most 5 s) must be a matching `HandshakeEnvelope`
//      (connection_handshake.h); a mismatch stops the service only when the client process is the
//      product's desktop program;
//   5. binding: the optimizer host and the frame monitor learn the client (250 ms forwards);
//   6. telemetry: the system snapshot is encoded and the client-connected flag raised;
//   7. the send task (connection_send_task.h) starts; then the receive loop (connection_receive.h).
// When either half ends the connection token is cancelled; the send task gets a grace period to
// end (at the service's shutdown also the time it may take for the service's last replies), and
// the first failure decides the outcome. A client that sends nothing for the idle limit
// (10 s) is ended by the receive loop. The lines a connection causes go through the pipe server's
// rate limit (connection_context.h); lines that end the service are always written.
//
// Log target: vexa_service::platform::windows::pipe_server.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "libs/platform/named_pipe.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/platform/windows/connection_context.h"
#include "service/vexa-service/src/platform/windows/connection_outcome.h"

namespace vexa::service::platform_windows {

// What the pipe server loop lends to the connection it runs.
struct ConnectionLoan {
  PipeServerInputs& inputs;
  const runtime::WatchSender<bool>& background_service;
  std::atomic<std::uint64_t>& epoch_counter;
  // The rate limit of the lines this connection causes. References only: g++ 12 destroys a
  // prvalue argument of a coroutine twice, so the loan must stay trivially destructible.
  const ConnectionLog& lines;
  const ConnectionLog& message_lines;  // the per-message lines (connection_context.h)
};

// Owns `pipe` and closes it before returning.
[[nodiscard]] asio::awaitable<ConnectionOutcome> handle_pipe_connection(std::unique_ptr<platform::PipeServer> pipe,
                                                                        ConnectionLoan loan);

}  // namespace vexa::service::platform_windows
