#pragma once
// Minisign signatures (Ed25519), as update packages are signed:
//   public-key file:  "untrusted comment: ...\n" + base64("Ed" + key id (8) + public key (32))
//   signature file:   "untrusted comment: ...\n" + base64(alg (2) + key id (8) + signature (64)) + "\n"
//                     "trusted comment: <text>\n" + base64(global signature (64)) + "\n"
// alg "Ed" signs the data itself, "ED" its BLAKE2b-512 digest; the global signature signs the
// signature bytes followed by the trusted comment's text. Both files may be given as they are
// or base64-encoded once more (as update settings and manifests carry them).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vexa::shell {

// Ok when `signature` is a valid signature of `data` by `public_key`; else why not.
[[nodiscard]] std::expected<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                               std::span<const std::uint8_t> data);

[[nodiscard]] std::expected<std::string, std::string> base64_decode(std::string_view text);
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace vexa::shell
