#pragma once
// A minisign signing key made for one test: its public-key file, and signature files for data,
// in the formats update packages use (see libs/shell/plugins/minisign.h).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexa::fakes {

class MinisignSigner {
 public:
  MinisignSigner();  // a fresh random key
  // The key of `secret` (an Ed25519 seed) under `key_id`, for a signer kept between runs.
  MinisignSigner(const std::array<std::uint8_t, 32>& secret, const std::array<std::uint8_t, 8>& key_id);
  // The seed and key id, in the order the constructor above takes them (40 bytes).
  [[nodiscard]] std::array<std::uint8_t, 40> secret_bytes() const;
  // "untrusted comment: minisign public key <ID>\n<base64>\n".
  [[nodiscard]] std::string public_key_file() const;
  // The same, base64-encoded once more (as update settings carry it).
  [[nodiscard]] std::string public_key_base64() const;
  // A signature file of `data` ("ED": over its BLAKE2b-512 digest, or "Ed": over the data).
  [[nodiscard]] std::string sign(std::span<const std::uint8_t> data, bool prehashed = true,
                                 std::string_view trusted_comment = "timestamp:0\tfile:package") const;
  [[nodiscard]] std::string sign_base64(std::span<const std::uint8_t> data) const;

 private:
  std::array<std::uint8_t, 32> private_key_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace vexa::fakes
