#include "libs/codec/schema_fingerprint.h"

#include <array>

#include <openssl/evp.h>

#include "libs/runtime/panic.h"

namespace vexa::codec {

std::string schema_fingerprint(std::string_view schema_description) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  // SHA-256 over memory fails only when OpenSSL itself is broken; a handshake without a
  // fingerprint would be meaningless, so that is a crash, not an error value.
  const bool digested = EVP_Digest(schema_description.data(), schema_description.size(), digest.data(), &digest_len,
                                   EVP_sha256(), nullptr) == 1;
  VEXA_ASSERT(digested && digest_len == 32, "SHA-256 of a schema description gave {} bytes", digest_len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < digest_len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace vexa::codec
