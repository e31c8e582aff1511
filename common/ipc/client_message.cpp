/*
 * Measures, encodes, decodes and prints desktop messages by handing each step to the shared codec,
 * adding the client error kinds and frame limit.
 */
#include "common/ipc/client_message.h"

namespace vexa::ipc {

std::expected<std::uint64_t, EncodeError> client_message_size(const ClientMessage& message) {
  TextCheckingSizeCounter counter;
  using codec::write;
  write(counter, message);
  // The text check follows the whole walk, so one invalid text anywhere yields an error instead of
  // a size.
  if (!counter.texts_valid()) return std::unexpected(EncodeError{EncodeErrorKind::InvalidText});
  return counter.size();
}

std::expected<std::vector<std::uint8_t>, EncodeError> encode_client_message_to_vec(const ClientMessage& message) {
  return encode_checked(message);
}

bool fits_in_frame(const ClientMessage& message) {
  auto size = client_message_size(message);
  // A failed size pass gives false before `*size` is read; a message exactly at the limit still
  // fits.
  return size && *size <= kClientFrameLimitBytes;
}

codec::DecodeResult<ClientMessage> decode_client_message(std::span<const std::uint8_t> payload) {
  return codec::decode_message<ClientMessage>(payload, codec::ChargeSchedule::service(), kClientTrailingBytesText);
}

std::string debug_text(const ClientMessage& message) { return debug::debug_string(message); }

}  // namespace vexa::ipc
