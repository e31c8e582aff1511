// The sensor worker's decoder of the messages the service sends it, fed arbitrary frame payloads.
//
// A decode must never crash or hang. A message that decodes must encode to bytes that decode to the
// same message.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/ipc/worker_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::ipc::worker_link;
  auto message = decode_service_message(std::span(data, size));
  if (!message) {
    (void)message.error().text();
    (void)message.error().debug_text();
    return 0;
  }
  const auto encoded = encode_service_message(*message);
  auto again = decode_service_message(encoded);
  if (!again || !(*again == *message)) std::abort();
  (void)debug_text(*message);
  return 0;
}
