// The service's reader of the stored `lastVpnConfig` value in its three forms, fed arbitrary bytes.
// Whatever it accepts comes out in the current form, which must read back unchanged.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/ipc/vpn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::ipc;
  auto config = decode_stored_vpn_config(std::span(data, size));
  if (!config) return 0;
  const auto encoded = vexa::codec::encode_to_vec(*config);
  auto again = decode_stored_vpn_config(encoded);
  if (!again || vexa::codec::encode_to_vec(*again) != encoded) std::abort();
  return 0;
}
