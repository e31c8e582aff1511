#pragma once
// A fake identity provider on loopback HTTPS with an RSA key made for the run:
//   GET  /authorize               302 to the redirect address with a fresh code and the state;
//                                 keeps the nonce and the PKCE challenge with the code
//   POST /oauth/token             form bodies only (JSON is refused 400); authorization_code (checks client id,
//   redirect address and the
//                                 verifier against the challenge) or refresh_token grants;
//                                 answers access, ID and refresh tokens
//   GET  /.well-known/jwks.json   the key set with the signing key under its key id (and an EC
//                                 key the program is to pass over)
//   POST /dbconnections/change_password  the password-reset mail (status as set, 200 by default)
// Scripted faults turn the next token answers into refusals or bad ID tokens; `rotate_key`
// replaces the signing key (same key id). Every request is recorded.
//
// Thread-safe; answers on the server's own thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/value.h"
#include "tests/fakes/fake_http_server.h"

namespace vexa::fakes {

// An RSA key pair that signs JSON Web Tokens.
class JwtSigner {
 public:
  JwtSigner();  // a fresh 2048-bit key
  ~JwtSigner();
  JwtSigner(JwtSigner&&) noexcept;
  JwtSigner& operator=(JwtSigner&&) noexcept;

  // "<b64url(header)>.<b64url(payload)>.<b64url(signature)>"; alg picks the signature
  // ("RS256", "RS512", or "HS256" keyed with the public modulus text, the classic confusion).
  [[nodiscard]] std::string sign(const json::Value& header, const json::Value& payload) const;
  [[nodiscard]] std::string modulus() const;   // base64url, big-endian
  [[nodiscard]] std::string exponent() const;  // base64url

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

[[nodiscard]] std::string base64url(std::string_view bytes);
// The fields of a form body ("a=b&c=d", percent-decoded).
[[nodiscard]] std::map<std::string, std::string> form_fields(std::string_view body);
// Their names in the order sent.
[[nodiscard]] std::vector<std::string> form_field_names(std::string_view body);

enum class TokenFault : std::uint8_t {
  None,
  Refuse,  // `refusal_status` with `refusal_body`
  Hs256,
  Rs512,
  Expired,  // exp = now - expired_by_seconds
  NoAudience,
  WrongAudience,
  NoNonce,
  WrongNonce,
  WrongIssuer,
  NoResetFlag,
  NoRefreshToken,
  OtherSubject,
};

struct ProviderAccount {
  std::string sub = "user|42";
  std::optional<std::string> name = "Ada Player";
  std::optional<std::string> email = "ada@example.invalid";
  std::optional<std::string> picture = "https://pictures.example.invalid/ada.png";
  bool reset_available = true;
};

struct ProviderConfig {
  std::string client_id;
  std::string audience;
  std::string redirect_uri = "vexa://auth/callback";
  std::string key_id;
  std::uint64_t expires_in = 3600;
};

class IdentityProvider {
 public:
  IdentityProvider(http::testing::TlsFiles tls, ProviderConfig config);
  ~IdentityProvider();

  [[nodiscard]] std::string base_url() const;
  // The Location of the provider's answer to GET `authorize_url` (what the browser would follow).
  [[nodiscard]] std::string follow_authorize(const std::string& authorize_url) const;

  void set_account(ProviderAccount account);
  // Faults apply to the token answers from now on until set again.
  void set_fault(TokenFault fault, int refusal_status = 400, std::string refusal_body = "",
                 std::int64_t expired_by_seconds = 61);
  // The wall clock the tokens' "iat" and "exp" are read from (the system clock unless set): a test
  // that judges expiry by its own clock issues the tokens by it too.
  void set_wall_clock(std::function<std::chrono::system_clock::time_point()> now);
  void set_change_password_status(int status);
  // Refresh grants are answered only after `delay` (a refresh in flight).
  void set_refresh_delay(std::chrono::milliseconds delay);
  void rotate_key();
  // Every refresh token issued so far stops working (400 invalid_grant).
  void revoke_refresh_tokens();

  [[nodiscard]] std::vector<http::testing::RecordedRequest> requests() const;
  // Tokens, codes and verifiers this provider handed out or received: none may appear in a log.
  [[nodiscard]] std::vector<std::string> secrets() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  http::testing::TlsFiles tls_;
  http::testing::FakeHttpServer server_;
};

}  // namespace vexa::fakes
