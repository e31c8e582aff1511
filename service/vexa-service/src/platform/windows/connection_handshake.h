#pragma once
// The handshake half of a served connection: everything the service and the desktop exchange
// before any client message, steps 1 and 4 of the connection's set-up (connection.h).
//
//   `negotiate_session_cipher`: the key exchange, bounded by its limit (5 s) as a whole. The
//   service writes its X25519 public key first, reads the client's 32 bytes and derives the
//   session cipher as the server end ("ss" in, "sr" out).
//   `exchange_handshake`: the client's first frame (at most 5 s) must be a `HandshakeEnvelope`; a
//   frame that does not decode gets no answer (HandshakeMalformed). On a match the service answers
//   with its own envelope. A mismatch is the version skew between the two programs only when the
//   client process is the product's desktop program: then the service answers with its envelope
//   too, so both sides can report it, and the outcome (ProtocolMismatch) stops the service. Any
//   other client's mismatch ends only its connection (Reconnect) with a WARN naming its process id,
//   and it is sent nothing, so a stranger never learns the service's fingerprints.
//
// Both log their own failures, the lines a client can cause through `lines` (the pipe server's rate
// limit); they run inside the connection's task, which owns the pipe.
//
// Log target: vexa_service::platform::windows::pipe_server.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include <asio/awaitable.hpp>

#include "libs/crypto/session_cipher.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/log_rate_limit.h"
#include "service/vexa-service/src/platform/windows/connection_outcome.h"

namespace vexa::service::platform_windows {

// The session cipher, or the outcome that ends the connection (always Reconnect).
[[nodiscard]] asio::awaitable<std::expected<crypto::SessionCipher, ConnectionOutcome>> negotiate_session_cipher(
    platform::PipeStream& pipe, std::chrono::milliseconds limit, log::LogRateLimiter& lines);

// The client process as the handshake judges a mismatch.
struct HandshakeClient {
  std::uint32_t pid = 0;
  // Asked only on a mismatch; unset counts as "not the desktop program".
  std::function<bool(std::uint32_t pid)> is_desktop_program;
};

// nullopt: the envelopes matched and the reply went out, the connection goes on; otherwise the
// outcome that ends it.
[[nodiscard]] asio::awaitable<std::optional<ConnectionOutcome>> exchange_handshake(platform::PipeStream& pipe,
                                                                                   crypto::SessionCipher& session,
                                                                                   std::chrono::milliseconds limit,
                                                                                   const HandshakeClient& client,
                                                                                   log::LogRateLimiter& lines);

}  // namespace vexa::service::platform_windows
