#pragma once
// The sealed envelope of the account API's binary bodies (the VPN connection request and its
// answer, the server list answer): one zstd frame of the binary-codec record, followed by the
// 32-byte HMAC-SHA-256 tag of the compressed bytes under the message key the program shares with
// the account API (account_api_config.h). Nothing in a body says it is sealed: the caller knows
// it per method.
//
//   offset 0       n - 32 bytes   zstd frame (compression level 22)
//   offset n - 32  32 bytes       HMAC-SHA-256(key, bytes 0 .. n - 33)
//
// Opening checks the tag (in constant time) before any byte is decompressed, then decompresses
// in 8192-byte steps into at most 8,388,608 bytes. Errors:
//   body under 32 bytes   PayloadTooShort
//   tag mismatch          VerifyFailed
//   output over the cap   PayloadTooLarge
//   unfinished frame      Io("zstd stream did not finish"); other zstd errors Io(<zstd's text>)
// Pure functions over memory; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "src/auth/account_api/account_api_config.h"
#include "src/auth/auth_error.h"

namespace vexa::app::auth {

inline constexpr std::size_t kEnvelopeTagBytes = 32;
inline constexpr std::size_t kEnvelopeMaxPayloadBytes = 8 * 1024 * 1024;
inline constexpr int kEnvelopeCompressionLevel = 22;

[[nodiscard]] std::expected<std::string, AuthError> encode_api_request(std::string_view payload,
                                                                       const AccountApiMessageKey& key);
[[nodiscard]] std::expected<std::string, AuthError> decode_api_response(std::string_view body,
                                                                        const AccountApiMessageKey& key);

}  // namespace vexa::app::auth
