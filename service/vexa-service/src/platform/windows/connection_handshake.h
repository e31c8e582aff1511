#pragma once
// The handshake half of a served connection: everything the service and the desktop exchange
// before any client message, steps 1 and 4 of the connection's set-up (connection.h).
//
//   `negotiate_session_cipher`: the key exchange, bounded by its limit (5 s) as a whole. The
//   service writes its X25519 public key first, reads the client's 32 bytes and derives the
//   session cipher as the server end ("ss" in, "sr" out).
//   `exchange_handshake`: the client's first frame (at most 5 s) must be a `HandshakeEnvelope`; a
//   frame that does not decode gets no answer (HandshakeMalformed); otherwise the service answers
//   with its own envelope, also on a mismatch (ProtocolMismatch), so both sides can report it.
//
// Both log their own failures and run inside the connection's task, which owns the pipe.
//
// Log target: vexa_service::platform::windows::pipe_server.

#include <chrono>
#include <expected>
#include <optional>

#include <asio/awaitable.hpp>

#include "libs/crypto/session_cipher.h"
#include "libs/platform/named_pipe.h"
#include "service/vexa-service/src/platform/windows/connection_outcome.h"

namespace vexa::service::platform_windows {

// The session cipher, or the outcome that ends the connection (always Reconnect).
[[nodiscard]] asio::awaitable<std::expected<crypto::SessionCipher, ConnectionOutcome>> negotiate_session_cipher(
    platform::PipeStream& pipe, std::chrono::milliseconds limit);

// nullopt: the envelopes matched and the reply went out, the connection goes on; otherwise the
// outcome that ends it.
[[nodiscard]] asio::awaitable<std::optional<ConnectionOutcome>> exchange_handshake(platform::PipeStream& pipe,
                                                                                   crypto::SessionCipher& session,
                                                                                   std::chrono::milliseconds limit);

}  // namespace vexa::service::platform_windows
