#pragma once
// AuthError: the one error type of the account area (sign-in, session, refresh, account API). Its
// debug text is what auth log lines print and what some commands answer as their failure text:
//   a kind without data           Auth
//   a kind wrapping another error Http(connection failed: ...), Jwt(InvalidSignature)
//   a kind with named fields      OAuthToken { status: 400, code: Some("invalid_grant") }
// No token, code, verifier or secret ever enters an AuthError: the wrapped texts are the
// transport's and the validator's own descriptions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::app::auth {

// Declared order; the names are the debug texts.
enum class AuthErrorKind : std::uint8_t {
  Http,
  OAuthToken,
  Jwt,
  Wmi,
  Encode,
  Decode,
  Json,
  VerifierBuilder,
  Io,
  InvalidLength,
  VerifyFailed,
  MissingHWID,
  KeyIdNotFound,
  PayloadTooShort,
  PayloadTooLarge,
  TrailingBytes,
  RefreshUnavailable,
  RefreshIdentityMismatch,
  KeyRefreshRequired,
  TimeSyncRequired,
  AuthRefreshPending,
  Auth,
  Forbidden,
  EmailVerificationRequired,
  EmailVerificationRateLimited,
  EmailVerificationUnavailable,
  SessionClosed,
};

[[nodiscard]] std::string_view auth_error_kind_name(AuthErrorKind kind);

struct AuthError {
  AuthErrorKind kind = AuthErrorKind::Auth;
  // The wrapped error's debug text, for the kinds that wrap one.
  std::string wrapped;
  // OAuthToken: the answer's status and its "error" member when it is a string.
  std::uint16_t status = 0;
  std::optional<std::string> code;
  // EmailVerificationRateLimited.
  std::uint32_t retry_after_seconds = 0;

  [[nodiscard]] static AuthError of(AuthErrorKind kind) { return AuthError{kind, {}, 0, std::nullopt, 0}; }
  [[nodiscard]] static AuthError wrapping(AuthErrorKind kind, std::string text) {
    return AuthError{kind, std::move(text), 0, std::nullopt, 0};
  }
  [[nodiscard]] static AuthError oauth_token(std::uint16_t status, std::optional<std::string> code) {
    return AuthError{AuthErrorKind::OAuthToken, {}, status, std::move(code), 0};
  }

  [[nodiscard]] std::string debug_text() const;
  // The identity provider no longer accepts the refresh token: 400 or 403 with "invalid_grant".
  [[nodiscard]] bool is_terminal_refusal() const;
};

}  // namespace vexa::app::auth
