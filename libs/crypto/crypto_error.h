#pragma once
// The one error type of vexa-crypto. Texts name what failed and, for OpenSSL failures, OpenSSL's
// own reason; they never contain key material, so callers may log them as they are.

#include <cstdint>
#include <string>

namespace vexa::crypto {

enum class CryptoErrorKind : std::uint8_t {
  // The operating system's random source could not deliver key material.
  RandomSource,
  // The peer's X25519 public key is of small order: the shared secret would be all zero, so the
  // peer (or someone in between) could know the session keys. Never produced by a genuine peer.
  LowOrderPeerKey,
  // OpenSSL refused an operation that cannot fail with valid arguments (allocation, provider).
  Internal,
};

struct CryptoError {
  CryptoErrorKind kind;
  std::string text;
};

}  // namespace vexa::crypto
