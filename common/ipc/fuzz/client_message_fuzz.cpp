// The service's decoder of desktop messages, fed arbitrary frame payloads.
//
// A decode must never crash, hang or allocate beyond its 1 MiB budget. A message that decodes must
// encode again (its texts are UTF-8), and its encoding must decode to a value that encodes to the
// same bytes (bytes are compared, not values: a decoded float may be NaN).

#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/ipc/client_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::ipc;
  auto message = decode_client_message(std::span(data, size));
  if (!message) return 0;
  auto encoded = encode_client_message_to_vec(*message);
  if (!encoded) std::abort();
  auto again = decode_client_message(*encoded);
  if (!again) std::abort();
  auto reencoded = encode_client_message_to_vec(*again);
  if (!reencoded || *reencoded != *encoded) std::abort();
  (void)debug_text(*message);
  return 0;
}
