#pragma once
// `handle_pipe_connection`: one desktop client on one accepted instance of the service pipe, from
// the connected instance to the end of the session. One task of the pipe server; at most one runs.
//
// Set-up, in order (the first failure ends the connection with the outcome its step gives):
//   1. key exchange, bounded by 5 s as a whole: the service writes its X25519 public key first,
//      reads the client's 32 bytes and derives the session cipher as the server end ("ss" in,
//      "sr" out);
//   2. client identity (client_identity.h);
//   3. the connection epoch: the next value of the service-wide counter (the first connection gets
//      1), announced to the process-mask coordinator; `ConnectionClosed` follows on every way out;
//   4. handshake: the client's first frame (at most 5 s) must be a `HandshakeEnvelope`; a frame that
//      does not decode gets no answer (HandshakeMalformed); otherwise the service answers with its
//      own envelope, also on a mismatch (ProtocolMismatch), so both sides can report it;
//   5. binding: the optimizer host and the frame monitor learn the client (250 ms forwards);
//   6. telemetry: the system snapshot is encoded and the client-connected flag raised;
//   7. the send task (connection_send_task.h) starts; then the receive loop.
// The receive loop decodes each frame into a `ClientMessage` and hands it to its owner, one at a
// time, never waiting for an answer; keep-alives are only counted. Frames: 4-byte lengths up to
// 1 MiB from the client, 8-byte lengths from the service.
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

namespace vexa::service::platform_windows {

enum class ConnectionOutcome : std::uint8_t { Stop = 0, Reconnect = 1, ProtocolMismatch = 2, HandshakeMalformed = 3 };

// "Stop", "Reconnect", "ProtocolMismatch", "HandshakeMalformed".
[[nodiscard]] std::string_view connection_outcome_name(ConnectionOutcome outcome);

// What the pipe server loop lends to the connection it runs.
struct ConnectionLoan {
  PipeServerInputs& inputs;
  const runtime::WatchSender<bool>& background_service;
  std::atomic<std::uint64_t>& epoch_counter;
};

// Owns `pipe` and closes it before returning.
[[nodiscard]] asio::awaitable<ConnectionOutcome> handle_pipe_connection(std::unique_ptr<platform::PipeServer> pipe,
                                                                       ConnectionLoan loan);

}  // namespace vexa::service::platform_windows
