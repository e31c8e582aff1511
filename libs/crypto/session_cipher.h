#pragma once
// The session cipher of the enciphered pipes (the service pipe and the overlay pipe).
//
// After the X25519 exchange (x25519.h) both ends derive, from the 32-byte shared secret:
//   PRK      = HKDF-Extract(salt = kHkdfSalt, IKM = shared secret)              (RFC 5869, SHA-256)
//   key(dir) = HKDF-Expand(PRK, info = "ss-key" | "sr-key", 32 bytes)
//   iv(dir)  = HKDF-Expand(PRK, info = "ss-iv"  | "sr-iv",  16 bytes)
// "ss" is the client-to-server direction, "sr" the server-to-client direction. Each direction is
// AES-256-CTR: keystream block i is AES-256(key, (iv + i) mod 2^128), the counter being the IV
// read as one big-endian 128-bit number. A direction's keystream runs on across frames for the
// life of the connection (a frame may end in the middle of a block); there is no rekeying. Only
// frame payloads are enciphered, never the length prefix.
//
// Roles: the server end sends with "sr" and receives with "ss"; the client end the reverse.
//   service pipe: vexa_service is the server, the desktop program the client;
//   overlay pipe: the desktop program is the server, vexa_overlay the client.
//
// Ownership: a SessionCipher belongs to one connection. Its `send` direction moves to the task that
// writes frames and its `receive` direction stays with the task that reads them; each is used by
// that one task only, in frame order, without locking. Key material is wiped when it goes away.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "libs/crypto/crypto_error.h"
#include "libs/crypto/secret_bytes.h"
#include "libs/crypto/x25519.h"

struct evp_cipher_ctx_st;

namespace vexa::crypto {

inline constexpr std::size_t kSessionKeySize = 32;
inline constexpr std::size_t kSessionIvSize = 16;
inline constexpr std::size_t kPseudoRandomKeySize = 32;

// The HKDF salt shared by every program that speaks the protocol: SHA-256 of the ASCII text
// kHkdfSaltSource, so that a peer can be written from this description alone.
inline constexpr std::string_view kHkdfSaltSource = "vexa-ipc-salt-v1";
inline constexpr std::array<std::uint8_t, 32> kHkdfSalt = {
    0xd0, 0xf0, 0x40, 0xab, 0xfc, 0xe4, 0x5e, 0xb3, 0x63, 0x81, 0x2c, 0x63, 0xdb, 0x28, 0xfe, 0x6e,
    0xcb, 0x70, 0x6a, 0x48, 0xfc, 0x7c, 0xef, 0x5c, 0xb0, 0x7c, 0x67, 0x6d, 0x3f, 0x9b, 0x24, 0x25,
};

using PseudoRandomKey = SecretBytes<kPseudoRandomKeySize>;

// The HKDF info labels of one direction (ASCII, no terminator).
struct DirectionLabels {
  std::string_view key;
  std::string_view iv;
};
inline constexpr DirectionLabels kClientToServerLabels{"ss-key", "ss-iv"};
inline constexpr DirectionLabels kServerToClientLabels{"sr-key", "sr-iv"};

// Which end of the pipe this program is (see the role table above).
enum class Role : std::uint8_t { Server, Client };

// One direction's AES-256-CTR stream state. Move-only; a moved-from cipher must not be applied.
class DirectionCipher {
 public:
  // A direction from an explicit key and initial counter block (fixtures, test peers).
  [[nodiscard]] static std::expected<DirectionCipher, CryptoError> from_key_and_iv(
      std::span<const std::uint8_t, kSessionKeySize> key, std::span<const std::uint8_t, kSessionIvSize> iv);

  DirectionCipher(DirectionCipher&&) noexcept = default;
  DirectionCipher& operator=(DirectionCipher&&) noexcept = default;
  ~DirectionCipher() = default;

  // XORs `bytes` in place with the next bytes.size() keystream bytes and advances the stream;
  // the same call enciphers and deciphers. Call it once per frame payload, in frame order.
  // Allocates nothing; an empty span leaves the state unchanged.
  void apply(std::span<std::uint8_t> bytes) noexcept;

 private:
  struct ContextDeleter {
    void operator()(evp_cipher_ctx_st* ctx) const noexcept;
  };
  explicit DirectionCipher(std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> ctx) noexcept : ctx_(std::move(ctx)) {}

  std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> ctx_;
};

// Both directions of one connection, already assigned by role.
struct SessionCipher {
  DirectionCipher send;
  DirectionCipher receive;
};

// HKDF-Extract with kHkdfSalt over the X25519 shared secret.
[[nodiscard]] std::expected<PseudoRandomKey, CryptoError> hkdf_extract_fixed_salt(const SharedSecret& shared_secret);

// HKDF-Expand (RFC 5869, HMAC-SHA-256) of `prk` with `info` into `out` (at most 8160 bytes).
[[nodiscard]] std::expected<void, CryptoError> hkdf_expand(std::span<const std::uint8_t, kPseudoRandomKeySize> prk,
                                                           std::span<const std::uint8_t> info,
                                                           std::span<std::uint8_t> out);

// One direction: key and IV expanded from `prk` under `labels`, counter at the IV, no keystream
// buffered. The one derivation used by both ends of every enciphered pipe.
[[nodiscard]] std::expected<DirectionCipher, CryptoError> derive_split_cipher(const PseudoRandomKey& prk,
                                                                              DirectionLabels labels);

// The whole derivation for one end: extract, then both directions assigned by `role`.
[[nodiscard]] std::expected<SessionCipher, CryptoError> derive_session_cipher(const SharedSecret& shared_secret,
                                                                              Role role);

}  // namespace vexa::crypto
