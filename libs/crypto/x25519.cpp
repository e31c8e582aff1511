/*
 * Wraps OpenSSL's EVP interface for X25519. A new pair is made by drawing a random scalar and
 * passing it through the same import path as a known scalar, which also computes and caches the
 * public key. The key agreement builds a temporary peer key and context for each call, so the pair
 * itself is not changed. Failures come back as CryptoError values, with a small-order peer key
 * kept apart from internal errors.
 */
#include "libs/crypto/x25519.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/proverr.h>
#include <openssl/rand.h>

#include "libs/crypto/openssl_support.h"

namespace vexa::crypto {
namespace {

// Shared by both refusal paths in shared_secret, so callers see one text whichever check fires.
constexpr std::string_view kLowOrderText =
    "peer public key is of small order (the X25519 shared secret would be all zero)";

}  // namespace

void X25519KeyPair::KeyDeleter::operator()(evp_pkey_st* key) const noexcept {
  // Frees the secret scalar with a wiping free.
  EVP_PKEY_free(key);
}

std::expected<X25519KeyPair, CryptoError> X25519KeyPair::generate() {
  SecretBytes<kX25519KeySize> scalar;
  // Only 1 means success; RAND_priv_bytes can report failure as 0 or as a negative value.
  if (RAND_priv_bytes(scalar.mutable_bytes().data(), static_cast<int>(scalar.size())) != 1) {
    return std::unexpected(
        CryptoError{CryptoErrorKind::RandomSource,
                    detail::openssl_failure_text("the random source gave no bytes for an X25519 key")});
  }
  // Any 32 bytes make a valid scalar because X25519 clamps them, so no draw has to be rejected and
  // repeated.
  return from_private_key(scalar.bytes());
}

std::expected<X25519KeyPair, CryptoError> X25519KeyPair::from_private_key(
    std::span<const std::uint8_t, kX25519KeySize> private_key) {
  std::unique_ptr<evp_pkey_st, KeyDeleter> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  if (!key) return std::unexpected(detail::internal_error("cannot create an X25519 key"));

  X25519PublicKey public_key{};
  // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
  // second comparison below.
  std::size_t public_size = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &public_size) != 1 ||
      public_size != public_key.size()) {
    return std::unexpected(detail::internal_error("cannot compute the X25519 public key"));
  }
  return X25519KeyPair(std::move(key), public_key);
}

std::expected<SharedSecret, CryptoError> X25519KeyPair::shared_secret(
    std::span<const std::uint8_t, kX25519KeySize> peer_public_key) const {
  const detail::PkeyPtr peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(), peer_public_key.size()));
  if (!peer) return std::unexpected(detail::internal_error("cannot read the peer's X25519 key"));

  const detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  // Peer validation is switched off; a small-order key is recognised by its all-zero result after
  // the derivation.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), /*validate_peer=*/0) != 1) {
    return std::unexpected(detail::internal_error("cannot start the X25519 key agreement"));
  }

  SharedSecret secret;
  std::size_t secret_size = secret.size();
  if (EVP_PKEY_derive(ctx.get(), secret.mutable_bytes().data(), &secret_size) != 1) {
    // OpenSSL's X25519 fails the derivation exactly when the result is all zero, i.e. when the
    // peer's key is of small order; any other reason is an internal failure.
    if (ERR_GET_REASON(ERR_peek_last_error()) == PROV_R_FAILED_DURING_DERIVATION) {
      // Takes the handled error off this thread's OpenSSL queue, so that a later failure is not
      // reported with this reason.
      ERR_clear_error();
      return std::unexpected(CryptoError{CryptoErrorKind::LowOrderPeerKey, std::string(kLowOrderText)});
    }
    return std::unexpected(detail::internal_error("X25519 key agreement failed"));
  }
  if (secret_size != secret.size()) {
    return std::unexpected(
        CryptoError{CryptoErrorKind::Internal, "X25519 key agreement gave a secret of the wrong size"});
  }
  // Checked here as well so that the refusal does not depend on the provider doing it.
  static constexpr std::array<std::uint8_t, kX25519KeySize> kZero{};
  // CRYPTO_memcmp takes a time that does not depend on the contents, so the comparison does not
  // reveal how many leading bytes of the secret are zero.
  if (CRYPTO_memcmp(secret.bytes().data(), kZero.data(), kZero.size()) == 0) {
    return std::unexpected(CryptoError{CryptoErrorKind::LowOrderPeerKey, std::string(kLowOrderText)});
  }
  return secret;
}

}  // namespace vexa::crypto
