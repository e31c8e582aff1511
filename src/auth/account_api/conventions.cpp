#include "src/auth/account_api/conventions.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include <fmt/core.h>

#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "libs/shell/plugins/minisign.h"
#include "src/auth/auth_context.h"
#include "src/auth/session.h"
#include "src/auth/sign_in.h"

namespace vexa::app::auth {
namespace {

constexpr std::size_t kRequestIdRandomBytes = 29;
constexpr std::string_view kErrorResponseRecord = "ErrorResponse";
constexpr std::array<std::string_view, 3> kErrorResponseFields = {"error", "message", "retry_after"};

bool is_header_value(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

bool has_header(const http::Request& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(h.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return true;
  }
  return false;
}

}  // namespace

std::string make_request_id(std::string_view name) {
  std::array<std::uint8_t, kRequestIdRandomBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) throw std::runtime_error("no random bytes");
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return fmt::format("{}:{}:{}", name, seconds, shell::base64_encode(random));
}

std::expected<void, AuthError> skip_request_if_token_unusable(const AuthContext& auth) {
  using Kind = AuthRefreshSignal::Kind;
  const auto kind = auth.refresh_signal->sender.get().kind;
  if (kind == Kind::Refreshing || kind == Kind::Ready) return {};
  log::error(kAuthTarget, "User's access token is confirmed expired or refresh is unavailable. Skipping request.");
  return std::unexpected(AuthError::of(AuthErrorKind::Auth));
}

AccountRequest insert_capabilities_header(AccountRequest request) {
  if (request.builder_error) return request;
  request.request.headers.push_back({std::string(kCapabilitiesHeader), std::string(kCapabilities)});
  return request;
}

AccountRequest insert_idempotency_key_header(AccountRequest request, std::string key) {
  if (request.builder_error) return request;
  if (!is_header_value(key)) {
    request.builder_error = "invalid header value for Idempotency-Key";
    return request;
  }
  request.request.headers.push_back({std::string(kIdempotencyKeyHeader), std::move(key)});
  return request;
}

AccountRequest attach_json_body(AccountRequest request, const json::Value& body) {
  if (request.builder_error) return request;
  json::Writer w;
  w.value(body, json::KeyOrder::Sorted);
  request.request.body = std::move(w).take();
  if (!has_header(request.request, "content-type"))
    request.request.headers.push_back({"content-type", "application/json"});
  return request;
}

AccountRequest insert_bearer(AccountRequest request, std::string_view access_token) {
  if (request.builder_error) return request;
  if (!is_header_value(access_token)) {
    request.builder_error = "invalid header value for Authorization";
    return request;
  }
  request.request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  return request;
}

std::expected<ErrorResponse, json::JsonError> parse_error_response(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value) return std::unexpected(value.error());
  auto reader = json::RecordReader::open(*value, kErrorResponseRecord, kErrorResponseFields);
  if (!reader) return std::unexpected(reader.error());
  if (value->is_array() && value->size() < kErrorResponseFields.size())
    return std::unexpected(
        json::JsonError{fmt::format("invalid length {}, expected struct {} with {} elements", value->size(),
                                    kErrorResponseRecord, kErrorResponseFields.size())});
  ErrorResponse out;
  auto error = reader->required<std::string>("error");
  if (!error) return std::unexpected(error.error());
  out.error = std::move(*error);
  auto message = reader->required<std::string>("message");
  if (!message) return std::unexpected(message.error());
  out.message = std::move(*message);
  auto retry_after = reader->optional<std::uint32_t>("retry_after");
  if (!retry_after) return std::unexpected(retry_after.error());
  out.retry_after = *retry_after;
  return out;
}

AuthError transport_error(const http::Error& error) {
  return AuthError::wrapping(AuthErrorKind::Http, fmt::format("{}: {}", http::error_kind_text(error.kind), error.text));
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

AuthError http_status_error(long status, std::string_view url) {
  const std::string_view side = status < 500 ? "client" : "server";
  const std::string_view phrase = reason_phrase(status);
  const std::string code = phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
  return AuthError::wrapping(AuthErrorKind::Http,
                             fmt::format("HTTP status {} error ({}) for url ({})", side, code, url));
}

asio::awaitable<std::expected<http::Response, AuthError>> send_account_api_request(const AuthContext& auth,
                                                                                   AccountRequest request) {
  if (request.builder_error)
    co_return std::unexpected(AuthError::wrapping(AuthErrorKind::Http, "builder error: " + *request.builder_error));
  auto response = co_await send_account_request(auth, std::move(request.request));
  if (!response) co_return std::unexpected(transport_error(response.error()));
  co_return std::move(*response);
}

}  // namespace vexa::app::auth
