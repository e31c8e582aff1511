#pragma once
// `OverlayTransport`: the desktop program's end of one established overlay pipe connection,
// made by the connection set-up (overlay_session.h) after the key exchange and the handshake.
//
// `send` encodes one `OverlayMessage` into a buffer of its exact size, enciphers it with the
// "sr" direction and writes it as one 4-byte-length frame. A message that would exceed the 1 MiB
// frame limit is dropped before it is enciphered (so it consumes no keystream and the overlay
// program stays in step), logged as ERROR "overlay transport dropped message: ..." and reported
// as sent. `recv` hands over the overlay program's frames unchanged: they are not enciphered.
//
// Ownership: one overlay actor. Sends come from the actor's task only; `recv` runs on the
// actor's frame reader, the only reader of the pipe. The pipe may be written and read at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/ipc/pipe_frames.h"
#include "libs/crypto/session_cipher.h"
#include "libs/overlaylib/overlay_message.h"
#include "libs/platform/named_pipe.h"

namespace vexa::app {

inline constexpr std::uint64_t kOverlayFrameLimit = 1'048'576;

// Why a message was not sent.
struct OverlaySendError {
  enum class Kind : std::uint8_t {
    Encode,    // the codec refused the message (it is dropped)
    TooLarge,  // the encoding is over the frame limit (it is dropped)
    Io,        // writing the pipe failed
  };
  Kind kind;
  std::string encode_text;                          // Encode: the codec's text
  std::uint64_t encoded = 0;                        // TooLarge: the encoded size
  ipc::PipeIoError io{ipc::PipeIoError::Kind::Os};  // Io
};
// "failed to encode overlay message: ...", "overlay message encodes to N bytes, over the
// 1048576-byte frame limit", or the I/O error's own text.
[[nodiscard]] std::string describe_overlay_send_error(const OverlaySendError& error);

using OverlayFrame = std::expected<std::optional<std::vector<std::uint8_t>>, ipc::PipeIoError>;

class OverlayTransport {
 public:
  OverlayTransport(std::shared_ptr<platform::PipeStream> pipe, crypto::SessionCipher cipher);

  // Success once the frame is written, or when the message was dropped; the I/O error otherwise.
  [[nodiscard]] asio::awaitable<std::expected<void, OverlaySendError>> send(const overlay::OverlayMessage& message);
  // The next frame's payload as sent; nullopt at the end of the stream.
  [[nodiscard]] asio::awaitable<OverlayFrame> recv();

  // Ends pending reads and writes (995).
  void cancel();
  [[nodiscard]] const std::shared_ptr<platform::PipeStream>& pipe() const { return pipe_; }

 private:
  std::shared_ptr<platform::PipeStream> pipe_;
  crypto::SessionCipher cipher_;  // send: "sr"; receive: used only for the handshake
};

}  // namespace vexa::app
