#pragma once
// Frames over one end of a platform named pipe (libs/platform/named_pipe.h): exact reads, and the
// length-prefixed frames of the frame transport (libs/codec/frame.h), whose width and limit come
// from the direction's `FrameFormat` (4-byte/1 MiB from the desktop, 8-byte/256 MiB to it).
//
// The session cipher is applied to a payload only: to each piece of a payload as it arrives, once
// its length passed the size check (a keystream: its pieces in order are the whole payload's), or
// just before a frame that passed the size check is written, so a refused payload consumes no
// keystream. One task reads and one task writes a pipe end at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/codec/frame.h"
#include "libs/crypto/session_cipher.h"
#include "libs/platform/named_pipe.h"

namespace vexa::ipc {

struct PipeIoError {
  enum class Kind : std::uint8_t {
    EarlyEof,   // the pipe ended inside a fixed-size read ("early eof")
    Truncated,  // the pipe ended inside a frame ("bytes remaining on stream")
    TooLarge,   // a length over the direction's limit ("frame size too big")
    Os,         // the pipe's own error
  };
  Kind kind;
  platform::WinError os{0};
  std::uint64_t length = 0;
  std::uint64_t limit = 0;

  [[nodiscard]] std::string text() const;
  // The other end had closed the pipe (109 broken pipe, 232 the pipe is being closed).
  [[nodiscard]] bool peer_closed() const;
};

// Reads exactly `out.size()` bytes.
[[nodiscard]] asio::awaitable<std::expected<void, PipeIoError>> read_exact(platform::PipeStream& pipe,
                                                                           std::span<std::uint8_t> out);

// One frame's payload (deciphered in place when `cipher` is given); nullopt when the pipe ended
// cleanly between frames.
[[nodiscard]] asio::awaitable<std::expected<std::optional<std::vector<std::uint8_t>>, PipeIoError>> read_pipe_frame(
    platform::PipeStream& pipe, codec::FrameFormat format, codec::PayloadCipher* cipher);

// One frame's payload into `payload` (deciphered in place when `cipher` is given), which keeps its
// storage for the next frame: a reader of many large frames allocates once, and the bytes a frame
// grows it by are not zeroed first. Sized as read_pipe_frame sizes a fresh buffer, but at once to
// the capacity it already has (libs/codec/frame.h), so a forged length still costs no more than
// that plus the bytes really sent; storage over a mebibyte and over twice the frame's length is
// given back first, so one large frame is not kept for the connection's life. true: a frame was
// read; false: the pipe ended cleanly between frames. On an error the contents are unspecified.
[[nodiscard]] asio::awaitable<std::expected<bool, PipeIoError>> read_pipe_frame_into(platform::PipeStream& pipe,
                                                                                     codec::FrameFormat format,
                                                                                     codec::FrameBuffer& payload,
                                                                                     codec::PayloadCipher* cipher);

// Enciphers `payload` in place (when `cipher` is given) and writes it as one frame with a single
// write of prefix and payload. A payload over the limit is refused before anything happens.
[[nodiscard]] asio::awaitable<std::expected<void, PipeIoError>> write_pipe_frame(platform::PipeStream& pipe,
                                                                                 codec::FrameFormat format,
                                                                                 std::span<std::uint8_t> payload,
                                                                                 codec::PayloadCipher* cipher);

// The key exchange that opens every session on a pipe: this end's X25519 public key written, the
// peer's read, and the session cipher derived from the shared secret for this end's `role`. The
// error is the failed step's text. No time limit: the caller sets one.
[[nodiscard]] asio::awaitable<std::expected<crypto::SessionCipher, std::string>> exchange_session_keys(
    platform::PipeStream& pipe, crypto::Role role);

}  // namespace vexa::ipc
