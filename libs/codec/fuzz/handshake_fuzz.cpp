// Handshake envelope decoding of one frame payload: never crashes, never reads past the frame, and
// an envelope that decodes encodes and decodes back to itself and matches itself.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "libs/codec/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::codec;
  auto envelope = decode_handshake_envelope(std::span<const std::uint8_t>(data, size));
  if (!envelope) {
    (void)envelope.error().text();
    (void)envelope.error().debug_text();
    return 0;
  }
  const auto bytes = encode_handshake_envelope(*envelope);
  if (bytes.size() > size) std::abort();
  auto back = decode_handshake_envelope(bytes);
  if (!back || !(*back == *envelope)) std::abort();
  if (!compare_handshake(*envelope, *back).matched()) std::abort();
  (void)handshake_magic_text(envelope->magic);
  const auto mine = make_handshake_envelope(envelope->primary_to_secondary_signature, "x");
  (void)compare_handshake(mine, *envelope).debug_text();
  return 0;
}
