#include "common/ipc/wire.h"

namespace vexa::ipc {

// The encoder refuses exactly what the decoder would refuse, so both use the codec's one check.
bool is_valid_utf8(std::string_view s) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  return codec::utf8_valid_prefix(bytes) == bytes.size();
}

}  // namespace vexa::ipc
