#include "src/auth/auth_error.h"

#include <array>

#include <fmt/core.h>

#include "libs/json/writer.h"

namespace vexa::app::auth {
namespace {

constexpr std::array<std::string_view, 27> kNames = {
    "Http",
    "OAuthToken",
    "Jwt",
    "Wmi",
    "Encode",
    "Decode",
    "Json",
    "VerifierBuilder",
    "Io",
    "InvalidLength",
    "VerifyFailed",
    "MissingHWID",
    "KeyIdNotFound",
    "PayloadTooShort",
    "PayloadTooLarge",
    "TrailingBytes",
    "RefreshUnavailable",
    "RefreshIdentityMismatch",
    "KeyRefreshRequired",
    "TimeSyncRequired",
    "AuthRefreshPending",
    "Auth",
    "Forbidden",
    "EmailVerificationRequired",
    "EmailVerificationRateLimited",
    "EmailVerificationUnavailable",
    "SessionClosed",
};

bool wraps(AuthErrorKind kind) {
  switch (kind) {
    case AuthErrorKind::Http:
    case AuthErrorKind::Jwt:
    case AuthErrorKind::Wmi:
    case AuthErrorKind::Encode:
    case AuthErrorKind::Decode:
    case AuthErrorKind::Json:
    case AuthErrorKind::VerifierBuilder:
    case AuthErrorKind::Io:
    case AuthErrorKind::InvalidLength:
    case AuthErrorKind::VerifyFailed: return true;
    default: return false;
  }
}

}  // namespace

std::string_view auth_error_kind_name(AuthErrorKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::string AuthError::debug_text() const {
  const std::string_view name = auth_error_kind_name(kind);
  if (kind == AuthErrorKind::OAuthToken) {
    std::string code_text = "None";
    if (code) {
      code_text = "Some(";
      json::append_quoted(code_text, *code);
      code_text += ")";
    }
    return fmt::format("{} {{ status: {}, code: {} }}", name, status, code_text);
  }
  if (kind == AuthErrorKind::EmailVerificationRateLimited)
    return fmt::format("{} {{ retry_after_seconds: {} }}", name, retry_after_seconds);
  if (wraps(kind)) return fmt::format("{}({})", name, wrapped);
  return std::string(name);
}

bool AuthError::is_terminal_refusal() const {
  return kind == AuthErrorKind::OAuthToken && (status == 400 || status == 403) && code == "invalid_grant";
}

}  // namespace vexa::app::auth
