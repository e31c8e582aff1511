#pragma once
// `connection_send_task`: the only writer of a connection's pipe after the handshake reply.
//
// It sends, in this order: the system snapshot it is handed (ServerMessage 0), the games registry
// it builds (15), then whatever arrives on three queues, polled in random rotation so none starves
// another: the loopback queue shared by every actor (256), this connection's frame-monitor queue
// (16) and telemetry queue (16). Each item is enciphered in place with the "sr" direction of the
// session cipher and written as one frame with an 8-byte length under a 2.5 s deadline; the next
// item is taken only after the previous frame is written, so the keystream advances in frame order
// and a slow client makes the producers' pushes fail. An item over the frame limit is dropped
// before it is enciphered, so it consumes no keystream.
//
// It ends when the connection token is cancelled, every loopback sender is gone, a write fails or
// a write misses its deadline. A closed frame-monitor or telemetry queue only drops that source.
// `ConnectionClosing` (ServerMessage 5) is sent only when the service itself is shutting down, and
// only when no frame was left half-written: a frame on its way when the shutdown comes gets the
// closing message's deadline (100 ms) to go out whole, so that the desktop learns of the shutdown
// instead of reading a torn stream. Before the closing message, when the task is handed
// `last_replies`, it goes on sending the loopback queue (and nothing else) until that token is
// cancelled, which says that the service's last replies are queued (the optimizer host answering
// what it still held), and the queue is empty, or `last_replies_limit` has passed: the desktop then
// learns the fate of every request it had made. As its last step the task cancels the connection
// token, so the receive loop ends too.
//
// Log target: vexa_service::platform::windows::pipe_server.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "libs/codec/frame.h"
#include "libs/crypto/session_cipher.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "service/vexa-service/src/platform/windows/connection_context.h"

namespace vexa::service::platform_windows {

inline constexpr std::string_view kPipeServerLogTarget = "vexa_service::platform::windows::pipe_server";

struct SendTaskInputs {
  OutboundFrame system_snapshot;
  crypto::DirectionCipher send_cipher;
  runtime::Receiver<OutboundFrame> loopback;
  runtime::Receiver<OutboundFrame> frame_monitor;
  runtime::Receiver<OutboundFrame> telemetry;
  runtime::CancellationToken connection;
  runtime::CancellationToken service;
  // The connection's pipe; the connection outlives the task (it joins it before closing the pipe).
  platform::PipeStream* pipe = nullptr;
  std::chrono::milliseconds frame_write_deadline = std::chrono::milliseconds(2500);
  std::chrono::milliseconds closing_write_deadline = std::chrono::milliseconds(100);
  // Cancelled once the replies the service still makes at its shutdown are queued; unset, the
  // closing message follows the shutdown at once.
  std::optional<runtime::CancellationToken> last_replies;
  std::chrono::milliseconds last_replies_limit = std::chrono::seconds(2);
  codec::FrameFormat format = codec::kServiceToClientFrames;
  // The pipe server's limit for the lines a client causes (a write that fails or times out).
  ConnectionLog lines = make_connection_log(runtime::steady_clock());
};

struct SendTaskError {
  enum class Kind : std::uint8_t { Other, TimedOut };
  Kind kind = Kind::Other;
  std::string text;  // "timed out sending frame", or the wrapped error's text
};

[[nodiscard]] asio::awaitable<std::expected<void, SendTaskError>> connection_send_task(SendTaskInputs inputs);

}  // namespace vexa::service::platform_windows
