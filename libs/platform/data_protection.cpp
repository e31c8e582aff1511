#include "libs/platform/data_protection.h"

#include <algorithm>

namespace vexa::platform {

bool is_protected_blob(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kProtectedBlobMagic &&
         std::equal(std::begin(kProtectedBlobMagic), std::end(kProtectedBlobMagic), bytes.begin());
}

}  // namespace vexa::platform
