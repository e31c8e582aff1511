#include "libs/crypto/session_cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>

#include "libs/crypto/openssl_support.h"
#include "libs/runtime/panic.h"

namespace vexa::crypto {
namespace {

// HKDF with SHA-256 in one of OpenSSL's modes; `salt` only for extract, `info` only for expand.
std::expected<void, CryptoError> run_hkdf(int mode, std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info,
                                          std::span<std::uint8_t> out) {
  const detail::KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return std::unexpected(detail::internal_error("HKDF is not available"));
  const detail::KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return std::unexpected(detail::internal_error("cannot create an HKDF context"));

  // OSSL_PARAM wants non-const pointers; OpenSSL only reads these buffers.
  char digest[] = "SHA256";
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size());
  if (!salt.empty()) {
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();

  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return std::unexpected(detail::internal_error("HKDF-SHA-256 refused the derivation"));
  }
  return {};
}

std::span<const std::uint8_t> label_bytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

}  // namespace

void DirectionCipher::ContextDeleter::operator()(evp_cipher_ctx_st* ctx) const noexcept {
  // Wipes the key schedule and the buffered keystream before releasing them.
  EVP_CIPHER_CTX_free(ctx);
}

std::expected<DirectionCipher, CryptoError> DirectionCipher::from_key_and_iv(
    std::span<const std::uint8_t, kSessionKeySize> key, std::span<const std::uint8_t, kSessionIvSize> iv) {
  std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(detail::internal_error("cannot create an AES context"));
  // OpenSSL's CTR mode treats the whole 16-byte IV as one big-endian counter and carries across
  // all 128 bits, wrapping to zero after 2^128 - 1: exactly the counter the protocol needs.
  if (EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_ctr(), key.data(), iv.data(), nullptr) != 1) {
    return std::unexpected(detail::internal_error("cannot set up AES-256-CTR"));
  }
  return DirectionCipher(std::move(ctx));
}

void DirectionCipher::apply(std::span<std::uint8_t> bytes) noexcept {
  VEXA_ASSERT(ctx_ != nullptr, "keystream applied through a moved-from DirectionCipher");
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    int written = 0;
    const bool transformed = EVP_EncryptUpdate(ctx_.get(), bytes.data(), &written, bytes.data(), chunk) == 1;
    VEXA_ASSERT(transformed && written == chunk, "AES-256-CTR refused to transform a frame payload");
    bytes = bytes.subspan(static_cast<std::size_t>(chunk));
  }
}

std::expected<PseudoRandomKey, CryptoError> hkdf_extract_fixed_salt(const SharedSecret& shared_secret) {
  PseudoRandomKey prk;
  if (auto done = run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, shared_secret.bytes(), kHkdfSalt, {}, prk.mutable_bytes());
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  return prk;
}

std::expected<void, CryptoError> hkdf_expand(std::span<const std::uint8_t, kPseudoRandomKeySize> prk,
                                             std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, out);
}

std::expected<DirectionCipher, CryptoError> derive_split_cipher(const PseudoRandomKey& prk, DirectionLabels labels) {
  SecretBytes<kSessionKeySize> key;
  SecretBytes<kSessionIvSize> iv;
  if (auto done = hkdf_expand(prk.bytes(), label_bytes(labels.key), key.mutable_bytes()); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = hkdf_expand(prk.bytes(), label_bytes(labels.iv), iv.mutable_bytes()); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return DirectionCipher::from_key_and_iv(key.bytes(), iv.bytes());
}

std::expected<SessionCipher, CryptoError> derive_session_cipher(const SharedSecret& shared_secret, Role role) {
  auto prk = hkdf_extract_fixed_salt(shared_secret);
  if (!prk) return std::unexpected(std::move(prk.error()));
  auto client_to_server = derive_split_cipher(*prk, kClientToServerLabels);
  if (!client_to_server) return std::unexpected(std::move(client_to_server.error()));
  auto server_to_client = derive_split_cipher(*prk, kServerToClientLabels);
  if (!server_to_client) return std::unexpected(std::move(server_to_client.error()));

  if (role == Role::Server) {
    return SessionCipher{.send = std::move(*server_to_client), .receive = std::move(*client_to_server)};
  }
  VEXA_ASSERT(role == Role::Client, "unknown session role {}", static_cast<int>(role));
  return SessionCipher{.send = std::move(*client_to_server), .receive = std::move(*server_to_client)};
}

}  // namespace vexa::crypto
