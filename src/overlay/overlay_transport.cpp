/*
 * Carries overlay messages over an established pipe, enciphered on the way out and plain on the
 * way in. `send` measures a message, encodes it and writes it as one frame, using the session
 * cipher that the set-up has already advanced. Sends must not overlap, because each one continues
 * the same keystream.
 */
#include "src/overlay/overlay_transport.h"

#include <fmt/core.h>

#include "libs/codec/frame.h"
#include "libs/runtime/log.h"

namespace vexa::app {
namespace {
constexpr std::string_view kTarget = "VEXA::overlay::windows::transport";
}  // namespace

std::string describe_overlay_send_error(const OverlaySendError& error) {
  switch (error.kind) {
    case OverlaySendError::Kind::Encode: return "failed to encode overlay message: " + error.encode_text;
    case OverlaySendError::Kind::TooLarge:
      return fmt::format("overlay message encodes to {} bytes, over the {}-byte frame limit", error.encoded,
                         kOverlayFrameLimit);
    case OverlaySendError::Kind::Io: return error.io.text();
  }
  // Reached only if `kind` holds none of the listed values.
  return "overlay send failed";
}

OverlayTransport::OverlayTransport(std::shared_ptr<platform::PipeStream> pipe, crypto::SessionCipher cipher)
    : pipe_(std::move(pipe)), cipher_(std::move(cipher)) {}

asio::awaitable<std::expected<void, OverlaySendError>> OverlayTransport::send(const overlay::OverlayMessage& message) {
  const std::uint64_t size = overlay::overlay_message_size(message);
  // The limit itself is allowed: 1048576 bytes are sent, 1048577 are dropped.
  if (size > kOverlayFrameLimit) {
    // Checked before anything is enciphered: the keystream stays where the overlay expects it.
    log::error(kTarget, "overlay transport dropped message: {}",
               describe_overlay_send_error({.kind = OverlaySendError::Kind::TooLarge, .encoded = size}));
    co_return std::expected<void, OverlaySendError>{};
  }
  std::vector<std::uint8_t> payload = overlay::encode_overlay_message(message);
  // Wraps the member cipher rather than a fresh one, so its position carries over from one message
  // to the next.
  codec::PayloadCipherRef<crypto::DirectionCipher> send(cipher_.send);
  auto written = co_await ipc::write_pipe_frame(*pipe_, codec::kOverlayFrames, payload, &send);
  if (!written) co_return std::unexpected(OverlaySendError{.kind = OverlaySendError::Kind::Io, .io = written.error()});
  co_return std::expected<void, OverlaySendError>{};
}

asio::awaitable<OverlayFrame> OverlayTransport::recv() {
  // The null cipher makes the reader return the payload as it arrived.
  co_return co_await ipc::read_pipe_frame(*pipe_, codec::kOverlayFrames, nullptr);
}

void OverlayTransport::cancel() { pipe_->cancel(); }

}  // namespace vexa::app
