#pragma once
// What every request to the account API shares (the e-mail verification and account commands
// here, the VPN and support areas elsewhere):
//   - nothing is sent while the access token is known to be unusable
//     (`skip_request_if_token_unusable`: the refresh signal must say Refreshing or Ready);
//   - "X-VEXA-Capabilities: email-verification-required" on the methods that understand it;
//   - "Idempotency-Key: <make_request_id(name)>" on state-changing methods, a new key per request;
//   - JSON bodies compact with object members in ascending byte order;
//   - the error body `ErrorResponse` {error, message, retry_after?}.
// A request under construction carries the first builder error it met; every later builder
// passes it through unchanged and `send_account_api_request` fails with it (Http) before
// anything reaches the network.
//
// Order of the builders in a method: check the session snapshot, skip_request_if_token_unusable,
// the URL, the body, the idempotency key, the capabilities, send.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "libs/http/http_client.h"
#include "libs/json/reader.h"
#include "src/auth/auth_error.h"

namespace vexa::app::auth {

struct AuthContext;

inline constexpr std::string_view kCapabilitiesHeader = "X-VEXA-Capabilities";
inline constexpr std::string_view kCapabilities = "email-verification-required";
inline constexpr std::string_view kIdempotencyKeyHeader = "Idempotency-Key";

struct AccountRequest {
  http::Request request;
  std::optional<std::string> builder_error;  // the first builder refusal
};

// "<name>:<Unix seconds>:<Base64 of 29 random bytes>" (40 characters, one "=" at the end).
[[nodiscard]] std::string make_request_id(std::string_view name);

// Proceeds (no value) while the refresh signal is Refreshing or Ready; otherwise the ERROR line
// "User's access token is confirmed expired or refresh is unavailable. Skipping request." and Auth.
[[nodiscard]] std::expected<void, AuthError> skip_request_if_token_unusable(const AuthContext& auth);

[[nodiscard]] AccountRequest insert_capabilities_header(AccountRequest request);
// The key must be a valid header value (visible ASCII and tab); otherwise the request takes the
// builder error.
[[nodiscard]] AccountRequest insert_idempotency_key_header(AccountRequest request, std::string key);
// The body as compact JSON with sorted object members; "content-type: application/json" unless
// the request has a content type already.
[[nodiscard]] AccountRequest attach_json_body(AccountRequest request, const json::Value& body);
// "Authorization: Bearer <token>" (a sensitive header: never described in a log or an error).
[[nodiscard]] AccountRequest insert_bearer(AccountRequest request, std::string_view access_token);

struct ErrorResponse {
  std::string error;
  std::string message;
  std::optional<std::uint32_t> retry_after;
};
// An object (members in any order, unknown ones skipped, `error` and `message` required) or an
// array [error, message, retry_after]; only white space may follow the value.
[[nodiscard]] std::expected<ErrorResponse, json::JsonError> parse_error_response(std::string_view bytes);

// Sends on the blocking pool through the account client; the builder error, a transport failure
// or a time-out is Http.
[[nodiscard]] asio::awaitable<std::expected<http::Response, AuthError>> send_account_api_request(
    const AuthContext& auth, AccountRequest request);

// The Http error of a transport failure: "<kind>: <details>".
[[nodiscard]] AuthError transport_error(const http::Error& error);
// The Http error of an answer status from 400 to 599, as the HTTP client reports one:
// "HTTP status client error (404 Not Found) for url (<url>)".
[[nodiscard]] AuthError http_status_error(long status, std::string_view url);
// "Not Found" for 404; "" for a status without a standard phrase.
[[nodiscard]] std::string_view reason_phrase(long status);

}  // namespace vexa::app::auth
