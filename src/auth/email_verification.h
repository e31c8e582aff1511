#pragma once
// E-mail verification of the signed-in account: `check_email_verification` asks the account API
// for the current status, `resend_verification_email` asks it to send the verification e-mail
// again. Both follow one procedure (`run_email_verification_request`):
//   1 session snapshot, else the plain text "ERROR_AUTH_NOT_AUTHENTICATED" (nothing sent)
//   2 POST <account API>/<method path> with the bearer token alone
//   3 the snapshot must still be the installed session (Auth), 4 the token must be usable (Auth)
//   5 send (Http on a transport failure)
//   6 the response gate (401, 403; a 403 "email_verification_required" also marks the session)
//   7 502/503/504: WARN "<label> unavailable: upstream returned <status>", EmailVerificationUnavailable
//   8 429: EmailVerificationRateLimited with the wait of `rate_limited_error`
//   9 other 400-599: the Http status error
//  10 the body must read as the method's record (else Http)
//  11 the status goes into the session (session_mutation.h)
//  12 a failure of 3-10 becomes {"code": ...} through `email_verification_error`
// Nothing is retried; no lock is held across the request.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "libs/http/http_client.h"
#include "libs/json/reader.h"
#include "libs/shell/invocation.h"
#include "src/auth/auth_error.h"
#include "src/contract/auth_records.h"

namespace vexa::app::auth {

struct AuthContext;

inline constexpr std::uint32_t kDefaultRetryAfterSeconds = 60;

// The resend answer: the seven status members and `sent` at the top level of one object.
struct EmailVerificationResend {
  contract::EmailVerificationStatus status;
  bool sent = false;
  friend bool operator==(const EmailVerificationResend&, const EmailVerificationResend&) = default;
};
[[nodiscard]] std::expected<EmailVerificationResend, json::JsonError> read_email_verification_resend(
    const json::Value& v);
// The seven status members in order, then `sent`.
[[nodiscard]] std::string serialize_email_verification_resend(const EmailVerificationResend& resend);

// What the front-end gets when a command fails: {"code": ...} with `retry_after` only for
// "email_verification_rate_limited".
struct EmailVerificationErrorCode {
  std::string code;
  std::optional<std::uint32_t> retry_after;
  [[nodiscard]] json::Value to_json() const;
};
// Auth "ERROR_AUTH"; EmailVerificationRateLimited "email_verification_rate_limited" with its
// wait; EmailVerificationUnavailable "email_verification_unavailable"; anything else ERROR
// "email verification request failed: <debug text>" and "remote_failure".
[[nodiscard]] EmailVerificationErrorCode email_verification_error(AuthError error);

// A Retry-After value that counts: visible ASCII or tabs only; trimmed, an optional "+" and
// decimal digits fitting 32 bits.
[[nodiscard]] std::optional<std::uint32_t> retry_after_seconds(std::string_view header_value);
// For a 429: the body's `retry_after` when the body (at most 64 KiB) reads as ErrorResponse and
// holds one, else the header's value when it counts, else 60 s.
[[nodiscard]] AuthError rate_limited_error(const http::Response& response);

struct EmailVerificationMethod {
  std::string_view label;  // "email_verification_check", "email_verification_resend"
  std::string path;
  bool resend = false;
};
// The procedure above; the success value is the JSON the command answers with.
[[nodiscard]] asio::awaitable<std::expected<json::Value, json::Value>> run_email_verification_request(
    const AuthContext& auth, EmailVerificationMethod method);

void check_email_verification_command(shell::Invocation inv);
void resend_verification_email_command(shell::Invocation inv);

}  // namespace vexa::app::auth
