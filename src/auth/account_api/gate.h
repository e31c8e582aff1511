#pragma once
// The response gate every account-API answer of the signed-in session passes before its body is
// used (e-mail verification, the account commands, the VPN and support areas):
//   401  the body's "error" is "ExpiredSignature": a refresh of the request's session is asked
//        for; either way WARN "<label> rejected: Auth" and Auth
//   403  the body's "error" is "email_verification_required": WARN "<label> rejected: email
//        verification required" and EmailVerificationRequired; otherwise WARN "<label> rejected:
//        forbidden" and Auth (Http with the status error when the caller asks for it)
//   else the response, unchanged
// Bodies are read only up to 64 KiB (a longer one counts as unreadable). The gate never touches
// the session itself: a caller that gets EmailVerificationRequired marks its session with
// `note_email_verification_required` (session_mutation.h), since only it holds the snapshot.

#include <cstdint>
#include <expected>
#include <string_view>

#include <asio.hpp>

#include "libs/http/http_client.h"
#include "src/auth/auth_error.h"

namespace vexa::app::auth {

struct AuthContext;

// True when `body` is a JSON object whose member "error" is exactly the string `code`.
[[nodiscard]] bool json_error_is(std::string_view body, std::string_view code);

// For a 401: AuthRefreshPending after asking for a refresh of `generation`, else Auth.
[[nodiscard]] asio::awaitable<AuthError> handle_unauthorized_response(const AuthContext& auth,
                                                                      const http::Response& response,
                                                                      std::uint64_t generation);

struct GateOptions {
  std::string_view label;  // the method, for the log lines
  std::uint64_t generation = 0;
  std::string_view url;  // for the status error of a plain 403
  bool forbidden_as_status_error = false;
};

[[nodiscard]] asio::awaitable<std::expected<http::Response, AuthError>> enforce_email_verification_gate(
    const AuthContext& auth, http::Response response, GateOptions options);

}  // namespace vexa::app::auth
