// The desktop's decoder of service messages, fed arbitrary frame payloads.
//
// A decode must never crash, hang or allocate beyond its 256 MiB budget. A message that decodes
// must encode again with the service's encoders (its texts are UTF-8), both encoders must agree on
// the length, and that encoding must decode again to a message of the same encoded length. (Bytes
// are not compared: maps are written in their hash order, which two equal maps need not share.)

#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/ipc/server_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::ipc;
  auto message = decode_server_message(std::span(data, size));
  if (!message) {
    (void)message.error().text();
    return 0;
  }
  vexa::codec::ServerEncodeBuffer buffer;
  auto encoded = encode_server_message(buffer, *message);
  if (!encoded) std::abort();
  auto sized = encode_server_message_to_vec(*message);
  if (!sized || sized->size() != encoded->size()) std::abort();
  auto again = decode_server_message(*encoded);
  if (!again) std::abort();
  auto reencoded = encode_server_message_to_vec(*again);
  if (!reencoded || reencoded->size() != encoded->size()) std::abort();
  (void)debug_text(*message);
  return 0;
}
