#pragma once
// ID-token validation: the provider's RSA signing key from its published modulus and exponent,
// and the checks that make an ID token's claims trustworthy enough to become the session:
//   - exactly three base64url parts; the header's "alg" is RS256 and nothing else;
//   - the RS256 signature over "<header>.<payload>" verifies with the key (OpenSSL);
//   - "exp" is present and not more than 60 s past; "nbf" is not checked;
//   - "aud" is present and is, or (as an array) holds, the program's client id;
//   - "iss" is the provider's base address with a trailing "/";
//   - for a code login, "nonce" equals the one sent with that sign-in;
//   - the payload reads as a `User` (sub text; name, email, picture text or null;
//     vexa_reset_available a boolean; access_token text or absent; no member twice).
// Every failure is Jwt(<reason>): InvalidToken, InvalidAlgorithm, InvalidSignature,
// ExpiredSignature, InvalidAudience, InvalidIssuer, InvalidNonce, MissingRequiredClaim(<claim>),
// Base64, Json(<reader's text>), InvalidRsaKey. Pure functions; any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/auth/auth_error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace vexa::app::auth {

// The account as the ID token asserts it.
struct User {
  std::string sub;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> picture;
  bool vexa_reset_available = false;
  std::string access_token;
  std::uint64_t generation = 0;
};

class VerificationKey {
 public:
  // Modulus and exponent as published: base64url without padding, big-endian.
  [[nodiscard]] static std::expected<VerificationKey, AuthError> from_components(std::string_view n,
                                                                                 std::string_view e);
  [[nodiscard]] EVP_PKEY* get() const { return key_.get(); }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const;
  };
  std::shared_ptr<EVP_PKEY> key_;
};

struct IdTokenExpectations {
  std::string client_id;
  std::string issuer;
  std::optional<std::string> nonce;  // set for a code login
  std::chrono::system_clock::time_point now;
};

inline constexpr std::chrono::seconds kIdTokenLeeway{60};

[[nodiscard]] std::expected<User, AuthError> decode_id_token(std::string_view token, const VerificationKey& key,
                                                             const IdTokenExpectations& expect);

// One key of the provider's key set.
struct Jwk {
  std::string kid;
  std::string n;
  std::string e;
};
// The key set document: an object with "keys" (each key needs text "kid", "n" and "e").
[[nodiscard]] std::expected<std::vector<Jwk>, std::string> read_jwks(std::string_view body);

[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);
[[nodiscard]] std::string base64url_encode(std::span<const std::uint8_t> bytes);

}  // namespace vexa::app::auth
