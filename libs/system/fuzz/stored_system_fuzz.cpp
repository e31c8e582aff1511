// The stored-snapshot reader over arbitrary bytes (the value under `lastSystem`, which a damaged or
// foreign database can hold). It must never crash, hang or allocate beyond its budget; a snapshot
// it accepts is at most 1 MiB, and re-encodes to exactly the size its size pass predicts, into bytes
// that read back to a record of the same encoded size. (The input itself may be longer than the
// re-encoding: readers accept varints that are not in their shortest form.)

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "libs/system/system_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::system;
  const std::span<const std::uint8_t> input(data, size);
  auto system = decode_stored_system(input);
  if (!system) return 0;
  if (size > kStoredSystemLimitBytes) std::abort();

  std::vector<std::uint8_t> again;
  again.reserve(system_encoded_size(*system));
  encode_system(*system, again);
  // Text-keyed maps may be written in another order, so the bytes may differ, never their count.
  if (again.size() > size || again.size() != system_encoded_size(*system)) std::abort();
  auto reread = decode_stored_system(again);
  if (!reread || system_encoded_size(*reread) != again.size()) std::abort();
  return 0;
}
