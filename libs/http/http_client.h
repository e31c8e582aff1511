#pragma once
// The system's one HTTPS client (libcurl underneath): one request in, status, headers and body
// out. Callers build a `Request`, hand it to `Client::send` and get a `Response` or an `Error`
// whose text is fit for a log line.
//
// Outside input never changes what a request does: header names and values holding CR, LF or
// NUL are refused before anything is sent, and path segments taken from outside go through
// `escape_path_segment`. TLS peers are always verified; when SSL_CERT_FILE is set, that file is
// the trust store (libcurl does not read the variable by itself).
//
// A client built with `ClientOptions` can carry its own trust roots (trust_roots.h: the platform's
// roots plus the built-in list), speak HTTP/1.1 only without ALPN, and bound every exchange by one
// overall time-out. Header values named sensitive (`is_sensitive_header`) are never put into an
// error text or a description.
//
// Threads: a `Client` holds only its configuration; `send` blocks the calling thread for the
// request's whole life and may be called from several threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::http {

enum class Method : std::uint8_t { Get, Head, Post, Put, Patch, Delete };

[[nodiscard]] std::string_view method_text(Method method);

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kDefaultTotalTimeout{60'000};
inline constexpr std::size_t kDefaultMaxResponseBytes = 64u * 1024u * 1024u;

struct Response;

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Name resolution, TCP connect and TLS handshake together.
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  // The whole exchange, connect included.
  std::chrono::milliseconds total_timeout = kDefaultTotalTimeout;
  // Empty sends no User-Agent header.
  std::string user_agent;
  // Up to 10 redirects are followed; a redirect from https to plain http never is.
  bool follow_redirects = false;
  // A larger body ends the request with ErrorKind::ResponseTooLarge.
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
  // When set, a body longer than `max_bytes` is not kept: the exchange stops (unread, when the
  // answer announces a larger Content-Length) and the response comes back with its status and
  // headers, an empty body and `body_over_limit`. With `only_unsuccessful` the limit holds only
  // for answers outside 200-299.
  struct BodyLimit {
    std::size_t max_bytes = 0;
    bool only_unsuccessful = false;
  };
  std::optional<BodyLimit> body_limit;
  // When only the status and headers matter: the exchange ends as soon as the final response's
  // body begins, and `Response::body` stays empty whatever its size.
  bool discard_body = false;
  // When set, the final response's body is not kept: each chunk goes to `on_body_chunk` as it
  // arrives (no size limit applies), with the response's status and headers so far. Returning
  // false ends the exchange; `send` then answers with that response, an empty body and
  // `stopped_by_caller`. A response without a body never calls it.
  std::function<bool(const Response& response, std::string_view chunk)> on_body_chunk;
};

struct Response {
  long status = 0;
  // Of the final response, in the order received; names as the server spelled them.
  std::vector<Header> headers;
  std::string body;
  // The body passed `Request::body_limit` and was dropped.
  bool body_over_limit = false;
  // `Request::on_body_chunk` ended the exchange.
  bool stopped_by_caller = false;

  // The first header of that name (ASCII case-insensitive).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

enum class ErrorKind : std::uint8_t {
  InvalidRequest,  // bad URL, unsupported scheme, a header with CR/LF/NUL
  Resolve,         // the host name did not resolve
  Connect,         // no TCP connection
  Tls,             // handshake or certificate failure
  Timeout,         // connect or total time-out
  TooManyRedirects,
  ResponseTooLarge,
  Transport,  // anything else on the wire (reset, malformed answer, ...)
};

[[nodiscard]] std::string_view error_kind_text(ErrorKind kind);

struct Error {
  ErrorKind kind;
  std::string text;
};

class TrustRoots;
class DeferredTrustRoots;

struct ClientOptions {
  // Null: libcurl's own store, or SSL_CERT_FILE when it is set.
  std::shared_ptr<const TrustRoots> trust_roots;
  // Used when `trust_roots` is null: the roots are gathered at the first request.
  std::shared_ptr<const DeferredTrustRoots> deferred_trust_roots;
  // HTTP/1.1 only, and the TLS handshake offers no ALPN protocol names.
  bool http1_only = false;
  // The whole exchange, connect included, for every request of this client (no separate connect
  // time-out); replaces the request's own time-outs.
  std::optional<std::chrono::milliseconds> overall_timeout;
};

class Client {
 public:
  Client() = default;
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  [[nodiscard]] std::expected<Response, Error> send(const Request& request) const;
  [[nodiscard]] const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// Percent-encodes everything but RFC 3986's unreserved characters (letters, digits, "-", ".",
// "_", "~"), so the text stays one path segment whatever it holds ("/", "?", "#", CR, ...); the
// whole segments "." and ".." are encoded too ("%2E", "%2E%2E"), so they never climb a level.
[[nodiscard]] std::string escape_path_segment(std::string_view text);

// Authorization, Proxy-Authorization, Cookie, Set-Cookie (ASCII case-insensitive): headers whose
// values are credentials.
[[nodiscard]] bool is_sensitive_header(std::string_view name);
// "Name: value" lines joined by "\n", sensitive values written "<redacted>".
[[nodiscard]] std::string describe_headers(const std::vector<Header>& headers);

// True when `text` may stand in a header name or value as it is (no CR, LF or NUL).
[[nodiscard]] bool is_header_safe(std::string_view text);

}  // namespace vexa::http
