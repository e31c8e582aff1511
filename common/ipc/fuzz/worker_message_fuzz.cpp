// The service's decoder of worker-link messages, fed arbitrary frame payloads.
//
// A decode must never crash, hang or allocate beyond its 1 MiB budget. A message that decodes must
// encode again (its texts are UTF-8), the encoding must have the size the size pass computes, and
// it must decode again to a message of the same encoded length. (Bytes are not compared: text-keyed
// maps are written in hash order, which two equal maps need not share.)

#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/ipc/worker_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::ipc::worker_link;
  auto message = decode_worker_message(std::span(data, size));
  if (!message) {
    (void)message.error().text();
    (void)message.error().debug_text();
    return 0;
  }
  auto encoded = encode_worker_message(*message);
  if (!encoded) std::abort();
  if (encoded->size() != worker_message_size(*message)) std::abort();
  auto again = decode_worker_message(*encoded);
  if (!again) std::abort();
  auto reencoded = encode_worker_message(*again);
  if (!reencoded || reencoded->size() != encoded->size()) std::abort();
  (void)debug_text(*message);
  return 0;
}
