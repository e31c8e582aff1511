#pragma once
// X25519 key agreement (RFC 7748) for the key exchange that opens every enciphered pipe
// connection: each end makes a fresh key pair per connection, writes its 32-byte public key raw
// onto the pipe, reads the peer's, and derives the shared secret from which the session cipher
// (session_cipher.h) is built. A key pair is owned by the one connection task that made it and
// is wiped with the connection; the secret scalar never leaves this object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>

#include "libs/crypto/crypto_error.h"
#include "libs/crypto/secret_bytes.h"

struct evp_pkey_st;

namespace vexa::crypto {

inline constexpr std::size_t kX25519KeySize = 32;

using X25519PublicKey = std::array<std::uint8_t, kX25519KeySize>;
using SharedSecret = SecretBytes<kX25519KeySize>;

class X25519KeyPair {
 public:
  // A fresh key pair from 32 bytes of the operating system's random source.
  [[nodiscard]] static std::expected<X25519KeyPair, CryptoError> generate();
  // A key pair from a known secret scalar (clamped as RFC 7748 says); for fixtures and tests.
  [[nodiscard]] static std::expected<X25519KeyPair, CryptoError> from_private_key(
      std::span<const std::uint8_t, kX25519KeySize> private_key);

  // The 32 bytes written onto the pipe (little-endian u-coordinate).
  [[nodiscard]] const X25519PublicKey& public_key() const noexcept { return public_key_; }

  // X25519(own secret, peer's public key). The top bit of the peer's key is ignored (RFC 7748).
  // A peer key of small order yields an all-zero secret; that is refused with LowOrderPeerKey,
  // because such a peer would know the session keys without knowing our secret.
  [[nodiscard]] std::expected<SharedSecret, CryptoError> shared_secret(
      std::span<const std::uint8_t, kX25519KeySize> peer_public_key) const;

 private:
  struct KeyDeleter {
    void operator()(evp_pkey_st* key) const noexcept;
  };
  X25519KeyPair(std::unique_ptr<evp_pkey_st, KeyDeleter> key, const X25519PublicKey& public_key)
      : key_(std::move(key)), public_key_(public_key) {}

  std::unique_ptr<evp_pkey_st, KeyDeleter> key_;
  X25519PublicKey public_key_;
};

}  // namespace vexa::crypto
