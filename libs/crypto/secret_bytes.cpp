#include "libs/crypto/secret_bytes.h"

#include <openssl/crypto.h>

namespace vexa::crypto {

void wipe(std::span<std::uint8_t> bytes) noexcept {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace vexa::crypto
