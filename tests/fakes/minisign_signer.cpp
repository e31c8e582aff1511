/*
 * Builds minisign key and signature files with OpenSSL's Ed25519. A signer keeps the seed, the
 * public key derived from it and an 8-byte key id; the same id goes into the key blob and the
 * signature blob, which is how a verifier pairs them. Binary parts are joined in a string first
 * and base64-encoded as one block. Failures in key setup or Ed25519 signing throw
 * std::runtime_error.
 */
#include "tests/fakes/minisign_signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <fmt/core.h>

namespace vexa::fakes {
namespace {

std::string b64(std::span<const std::uint8_t> bytes) {
  // Base64 takes four characters per started group of three bytes, and EVP_EncodeBlock also writes
  // a closing NUL, hence the extra byte: a 74-byte signature blob needs 25 * 4 + 1 = 101, cut back
  // to 100.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string b64(std::string_view s) { return b64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }

std::array<std::uint8_t, 64> ed25519_sign(const std::array<std::uint8_t, 32>& key,
                                          std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  // Ed25519 hashes internally, so no digest is named, and OpenSSL signs with it only in one call
  // over the whole message.
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1)
    throw std::runtime_error("ed25519 signing failed");
  return sig;
}

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> out{};
  RAND_bytes(out.data(), static_cast<int>(N));
  return out;
}

}  // namespace

MinisignSigner::MinisignSigner() : MinisignSigner(random_bytes<32>(), random_bytes<8>()) {}

std::array<std::uint8_t, 40> MinisignSigner::secret_bytes() const {
  std::array<std::uint8_t, 40> out{};
  std::copy(private_key_.begin(), private_key_.end(), out.begin());
  std::copy(key_id_.begin(), key_id_.end(), out.begin() + 32);
  return out;
}

MinisignSigner::MinisignSigner(const std::array<std::uint8_t, 32>& secret, const std::array<std::uint8_t, 8>& key_id)
    : private_key_(secret), key_id_(key_id) {
  // The public key is computed from the seed, so a signer rebuilt from the bytes of secret_bytes()
  // writes the same public-key file.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key_.data(), private_key_.size()), EVP_PKEY_free);
  std::size_t len = public_key_.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), public_key_.data(), &len) != 1)
    throw std::runtime_error("ed25519 key failed");
}

std::string MinisignSigner::public_key_file() const {
  std::string blob = "Ed";
  blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  blob.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
  std::string id;
  // The printed id reads the bytes last to first, as a little-endian number: 01 02 ... 08 shows as
  // 0807060504030201, while the blob keeps the stored order.
  for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) id += fmt::format("{:02X}", *it);
  return "untrusted comment: minisign public key " + id + "\n" + b64(blob) + "\n";
}

std::string MinisignSigner::public_key_base64() const { return b64(public_key_file()); }

std::string MinisignSigner::sign(std::span<const std::uint8_t> data, bool prehashed,
                                 std::string_view trusted_comment) const {
  std::array<std::uint8_t, 64> sig{};
  if (prehashed) {
    unsigned char digest[64];
    unsigned int digest_len = 0;
    EVP_Digest(data.data(), data.size(), digest, &digest_len, EVP_blake2b512(), nullptr);
    sig = ed25519_sign(private_key_, {digest, digest_len});
  } else {
    sig = ed25519_sign(private_key_, data);
  }
  std::string blob = prehashed ? "ED" : "Ed";
  blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  blob.append(reinterpret_cast<const char*>(sig.data()), sig.size());
  // The second signature covers the 64 raw signature bytes followed by the trusted comment's text
  // without its label, which ties the two together. The untrusted line is not signed.
  std::string global_message(reinterpret_cast<const char*>(sig.data()), sig.size());
  global_message += trusted_comment;
  const auto global =
      ed25519_sign(private_key_, {reinterpret_cast<const std::uint8_t*>(global_message.data()), global_message.size()});
  return "untrusted comment: signature from minisign secret key\n" + b64(blob) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + b64({global.data(), global.size()}) + "\n";
}

std::string MinisignSigner::sign_base64(std::span<const std::uint8_t> data) const { return b64(sign(data)); }

}  // namespace vexa::fakes
