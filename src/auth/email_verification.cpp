#include "src/auth/email_verification.h"

#include <charconv>

#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/account_api/conventions.h"
#include "src/auth/account_api/gate.h"
#include "src/auth/auth_context.h"
#include "src/auth/session.h"
#include "src/auth/session_mutation.h"
#include "src/auth/sign_in.h"

namespace vexa::app::auth {
namespace {

constexpr std::string_view kCheckLabel = "email_verification_check";
constexpr std::string_view kResendLabel = "email_verification_resend";

AuthError decoding_error(const json::JsonError& e) {
  return AuthError::wrapping(AuthErrorKind::Http, "error decoding response body: " + e.text);
}

using Answer = std::pair<contract::EmailVerificationStatus, json::Value>;

// The status to store and the command's answer in its written form.
std::expected<Answer, AuthError> read_success_body(const http::Response& response, bool resend) {
  auto value = json::parse(response.body);
  if (!value) return std::unexpected(decoding_error(value.error()));
  contract::EmailVerificationStatus status;
  std::string written;
  if (resend) {
    auto got = read_email_verification_resend(*value);
    if (!got) return std::unexpected(decoding_error(got.error()));
    status = got->status;
    written = serialize_email_verification_resend(*got);
  } else {
    auto got = contract::read_email_verification_status(*value);
    if (!got) return std::unexpected(decoding_error(got.error()));
    status = *got;
    written = contract::serialize_email_verification_status(status);
  }
  auto out = json::parse(written);
  if (!out) return std::unexpected(decoding_error(out.error()));
  return Answer{std::move(status), std::move(*out)};
}

// The verification request and its reading: the status and the command's answer.
asio::awaitable<std::expected<Answer, AuthError>> ask(const AuthContext& auth, const EmailVerificationMethod& method,
                                                      const SessionSnapshot& snapshot) {
  const std::string url = auth.account_api.config.url(method.path);
  AccountRequest request{http::Request{.method = http::Method::Post, .url = url}, std::nullopt};
  request.request.body_limit = http::Request::BodyLimit{kErrorBodyLimit, true};
  if (auto same = co_await read_auth_session_checked(auth, snapshot); !same) co_return std::unexpected(same.error());
  if (auto usable = skip_request_if_token_unusable(auth); !usable) co_return std::unexpected(usable.error());
  request = insert_bearer(std::move(request), snapshot.access_token);
  auto response = co_await send_account_api_request(auth, std::move(request));
  if (!response) co_return std::unexpected(response.error());

  const GateOptions gate{method.label, snapshot.generation, url, false};
  auto passed = co_await pass_session_response_gate(auth, std::move(*response), gate, snapshot);
  if (!passed) co_return std::unexpected(passed.error());
  const long status = passed->status;
  if (status == 502 || status == 503 || status == 504) {
    log::warn(kEmailVerificationTarget, "{} unavailable: upstream returned {} {}", method.label, status,
              reason_phrase(status));
    co_return std::unexpected(AuthError::of(AuthErrorKind::EmailVerificationUnavailable));
  }
  if (status == 429) co_return std::unexpected(rate_limited_error(*passed));
  if (status >= 400 && status <= 599) co_return std::unexpected(http_status_error(status, url));

  co_return read_success_body(*passed, method.resend);
}

asio::awaitable<void> answer(std::shared_ptr<const AuthContext> auth, shell::Invocation inv,
                             EmailVerificationMethod method) {
  auto result = co_await run_email_verification_request(*auth, std::move(method));
  if (result)
    inv.resolve(*result);
  else
    inv.reject_value(result.error());
}

void spawn_command(shell::Invocation inv, bool resend) {
  auto auth = shell::state_arg<AuthContext>(inv, "auth");
  if (!auth) return inv.reject(auth.error());
  const auto& config = (*auth)->account_api.config;
  EmailVerificationMethod method{resend ? kResendLabel : kCheckLabel,
                                 resend ? config.email_verification_resend_path : config.email_verification_check_path,
                                 resend};
  auto runtime = (*auth)->services->runtime;
  (void)runtime->spawn(answer(std::move(*auth), std::move(inv), std::move(method)));
}

}  // namespace

std::expected<EmailVerificationResend, json::JsonError> read_email_verification_resend(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct EmailVerificationResend"));
  auto sent = v.find("sent");
  if (sent == v.end()) return std::unexpected(json::missing_field("sent"));
  auto sent_value = json::read<bool>(*sent);
  if (!sent_value) return std::unexpected(sent_value.error());
  auto status = contract::read_email_verification_status_members(v);
  if (!status) return std::unexpected(status.error());
  return EmailVerificationResend{std::move(*status), *sent_value};
}

std::string serialize_email_verification_resend(const EmailVerificationResend& resend) {
  std::string status = contract::serialize_email_verification_status(resend.status);
  status.pop_back();  // the status object's "}"
  return status + (resend.sent ? ",\"sent\":true}" : ",\"sent\":false}");
}

json::Value EmailVerificationErrorCode::to_json() const {
  json::Value out = json::Value::object();
  out["code"] = code;
  if (retry_after) out["retry_after"] = *retry_after;
  return out;
}

EmailVerificationErrorCode email_verification_error(AuthError error) {
  switch (error.kind) {
    case AuthErrorKind::Auth: return {"ERROR_AUTH", std::nullopt};
    case AuthErrorKind::EmailVerificationRateLimited:
      return {"email_verification_rate_limited", error.retry_after_seconds};
    case AuthErrorKind::EmailVerificationUnavailable: return {"email_verification_unavailable", std::nullopt};
    default:
      log::error(kEmailVerificationTarget, "email verification request failed: {}", error.debug_text());
      return {"remote_failure", std::nullopt};
  }
}

std::optional<std::uint32_t> retry_after_seconds(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

AuthError rate_limited_error(const http::Response& response) {
  std::optional<std::uint32_t> header;
  if (auto value = response.header("Retry-After")) header = retry_after_seconds(*value);
  std::optional<std::uint32_t> from_body;
  if (auto body = read_body_limited(response))
    if (auto parsed = parse_error_response(*body)) from_body = parsed->retry_after;
  AuthError error = AuthError::of(AuthErrorKind::EmailVerificationRateLimited);
  error.retry_after_seconds = from_body.value_or(header.value_or(kDefaultRetryAfterSeconds));
  return error;
}

asio::awaitable<std::expected<json::Value, json::Value>> run_email_verification_request(
    const AuthContext& auth, EmailVerificationMethod method) {
  auto snapshot = co_await require_session_snapshot(auth);
  if (!snapshot) co_return std::unexpected(json::Value(snapshot.error()));
  auto asked = co_await ask(auth, method, *snapshot);
  if (!asked) co_return std::unexpected(email_verification_error(std::move(asked.error())).to_json());
  co_await apply_session_mutation(auth, *snapshot, std::move(asked->first));
  co_return std::move(asked->second);
}

void check_email_verification_command(shell::Invocation inv) { spawn_command(std::move(inv), false); }

void resend_verification_email_command(shell::Invocation inv) { spawn_command(std::move(inv), true); }

}  // namespace vexa::app::auth
