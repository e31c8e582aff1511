#include "src/auth/account_api/gate.h"

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "src/auth/account_api/conventions.h"
#include "src/auth/session.h"
#include "src/auth/sign_in.h"

namespace vexa::app::auth {

bool json_error_is(std::string_view body, std::string_view code) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return false;
  auto it = value->find("error");
  return it != value->end() && it->is_string() && it->get_ref<const std::string&>() == code;
}

asio::awaitable<AuthError> handle_unauthorized_response(const AuthContext& auth, const http::Response& response,
                                                        std::uint64_t generation) {
  auto body = read_body_limited(response);
  if (!body) co_return AuthError::of(AuthErrorKind::Auth);
  if (json_error_is(*body, "ExpiredSignature")) {
    co_await request_auth_refresh(auth, generation);
    co_return AuthError::of(AuthErrorKind::AuthRefreshPending);
  }
  co_return AuthError::of(AuthErrorKind::Auth);
}

asio::awaitable<std::expected<http::Response, AuthError>> enforce_email_verification_gate(const AuthContext& auth,
                                                                                          http::Response response,
                                                                                          GateOptions options) {
  if (response.status == 401) {
    AuthError error = co_await handle_unauthorized_response(auth, response, options.generation);
    if (error.kind == AuthErrorKind::AuthRefreshPending) error = AuthError::of(AuthErrorKind::Auth);
    log::warn(kAuthTarget, "{} rejected: {}", options.label, error.debug_text());
    co_return std::unexpected(std::move(error));
  }
  if (response.status == 403) {
    AuthError status_error = http_status_error(response.status, options.url);
    auto body = read_body_limited(response);
    if (body && json_error_is(*body, "email_verification_required")) {
      log::warn(kAuthTarget, "{} rejected: email verification required", options.label);
      co_return std::unexpected(AuthError::of(AuthErrorKind::EmailVerificationRequired));
    }
    log::warn(kAuthTarget, "{} rejected: forbidden", options.label);
    co_return std::unexpected(options.forbidden_as_status_error ? std::move(status_error)
                                                                : AuthError::of(AuthErrorKind::Auth));
  }
  co_return std::move(response);
}

}  // namespace vexa::app::auth
