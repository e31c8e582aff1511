#include "libs/http/http_client.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/core.h>
#include <openssl/ssl.h>

#include "libs/http/trust_roots.h"

namespace vexa::http {
namespace {

constexpr long kMaxRedirects = 10;

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using UniqueEasy = std::unique_ptr<CURL, EasyDeleter>;
using UniqueSlist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks fill while the transfer runs.
struct Transfer {
  Response response;
  std::size_t max_body = 0;
  bool body_too_large = false;
  bool discard_body = false;
  bool stopped_at_body = false;
  std::optional<Request::BodyLimit> limit;
  long status = 0;  // of the response whose headers are arriving
  bool over_limit = false;
  const std::function<bool(const Response&, std::string_view)>* chunk_sink = nullptr;
  bool stopped_by_caller = false;

  [[nodiscard]] bool limit_applies() const {
    return limit && !(limit->only_unsuccessful && status >= 200 && status <= 299);
  }
};

long status_of(std::string_view status_line) {
  // "HTTP/1.1 404 Not Found"
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  long code = 0;
  for (std::size_t i = space + 1; i < status_line.size() && status_line[i] >= '0' && status_line[i] <= '9'; ++i)
    code = code * 10 + (status_line[i] - '0');
  return code;
}

std::optional<std::uint64_t> announced_length(const Response& response) {
  auto value = response.header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (transfer.discard_body) {
    // Redirect bodies never reach this callback, so this is the final response's body.
    transfer.stopped_at_body = true;
    return 0;  // ends the transfer (CURLE_WRITE_ERROR), which send() then takes as success
  }
  if (transfer.chunk_sink != nullptr) {
    transfer.response.status = transfer.status;
    if ((*transfer.chunk_sink)(transfer.response, std::string_view(data, n))) return n;
    transfer.stopped_by_caller = true;
    return 0;
  }
  if (transfer.limit_applies() && transfer.response.body.size() + n > transfer.limit->max_bytes) {
    transfer.over_limit = true;
    return 0;
  }
  if (transfer.response.body.size() + n > transfer.max_body) {
    transfer.body_too_large = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  transfer.response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  // Every response of the exchange (a redirect, a 100 Continue) starts with its status line;
  // only the last response's headers are kept.
  if (line.starts_with("HTTP/")) {
    transfer.response.headers.clear();
    transfer.status = status_of(line);
    return n;
  }
  // The blank line ends a response's headers: a final answer announcing more than the limit is
  // refused before any of its body is read.
  if (line == "\r\n" || line == "\n") {
    if (transfer.status >= 200 && transfer.limit_applies()) {
      auto length = announced_length(transfer.response);
      if (length && *length > transfer.limit->max_bytes) {
        transfer.over_limit = true;
        return 0;
      }
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  transfer.response.headers.push_back(Header{std::string(trim_http_space(line.substr(0, colon))),
                                             std::string(trim_http_space(line.substr(colon + 1)))});
  return n;
}

ErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return ErrorKind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ErrorKind::Resolve;
    case CURLE_COULDNT_CONNECT: return ErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED: return ErrorKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS: return ErrorKind::TooManyRedirects;
    default: return ErrorKind::Transport;
  }
}

Error invalid(std::string text) { return Error{ErrorKind::InvalidRequest, std::move(text)}; }

}  // namespace

std::string_view method_text(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

std::string_view error_kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidRequest: return "invalid request";
    case ErrorKind::Resolve: return "name resolution failed";
    case ErrorKind::Connect: return "connection failed";
    case ErrorKind::Tls: return "TLS failure";
    case ErrorKind::Timeout: return "timed out";
    case ErrorKind::TooManyRedirects: return "too many redirects";
    case ErrorKind::ResponseTooLarge: return "response too large";
    case ErrorKind::Transport: return "transport failure";
  }
  return "transport failure";
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

bool is_sensitive_header(std::string_view name) {
  for (std::string_view s : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"})
    if (ascii_iequals(name, s)) return true;
  return false;
}

std::string describe_headers(const std::vector<Header>& headers) {
  std::string out;
  for (const auto& h : headers) {
    if (!out.empty()) out += '\n';
    out += h.name;
    out += ": ";
    out += is_sensitive_header(h.name) ? std::string_view("<redacted>") : std::string_view(h.value);
  }
  return out;
}

bool is_header_safe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string escape_path_segment(std::string_view text) {
  if (text == "." || text == "..") {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) out += "%2E";
    return out;
  }
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                            u == '.' || u == '_' || u == '~';
    if (unreserved) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::expected<Response, Error> Client::send(const Request& request) const {
  if (request.url.empty()) return std::unexpected(invalid("empty URL"));
  if (!is_header_safe(request.url) || request.url.find_first_of(" \t") != std::string::npos)
    return std::unexpected(invalid("URL holds white space or control characters"));
  if (!is_header_safe(request.user_agent)) return std::unexpected(invalid("user agent holds CR, LF or NUL"));

  UniqueSlist headers;
  const auto append = [&headers](const std::string& line) {
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return false;
    (void)headers.release();
    headers.reset(appended);
    return true;
  };
  for (const auto& h : request.headers) {
    if (h.name.empty() || !is_header_safe(h.name) || h.name.find_first_of(": \t") != std::string::npos)
      return std::unexpected(invalid(fmt::format("invalid header name \"{}\"", h.name)));
    if (!is_header_safe(h.value)) return std::unexpected(invalid(fmt::format("header {} holds CR, LF or NUL", h.name)));
    // "Name;" is libcurl's way of sending a header with an empty value.
    if (!append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
      return std::unexpected(Error{ErrorKind::Transport, "out of memory"});
  }

  // libcurl gives a POST body the form type of its own; a body whose caller declares no type
  // goes out without the header ("Name:" removes one of libcurl's headers).
  const bool has_body = request.method != Method::Get && request.method != Method::Head &&
                        (request.method != Method::Delete || !request.body.empty());
  const bool declares_type = std::any_of(request.headers.begin(), request.headers.end(),
                                         [](const Header& h) { return ascii_iequals(h.name, "Content-Type"); });
  if (has_body && !declares_type && !append("Content-Type:"))
    return std::unexpected(Error{ErrorKind::Transport, "out of memory"});

  global_init();
  UniqueEasy easy(curl_easy_init());
  if (!easy) return std::unexpected(Error{ErrorKind::Transport, "failed to create a transfer"});
  CURL* e = easy.get();

  Transfer transfer;
  transfer.max_body = request.max_response_bytes;
  transfer.discard_body = request.discard_body;
  transfer.limit = request.body_limit;
  if (request.on_body_chunk) transfer.chunk_sink = &request.on_body_chunk;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  const auto total = options_.overall_timeout.value_or(request.total_timeout);
  const auto connect = options_.overall_timeout.value_or(request.connect_timeout);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  std::shared_ptr<const TrustRoots> roots = options_.trust_roots;
  if (!roots && options_.deferred_trust_roots) roots = options_.deferred_trust_roots->get();
  if (roots) {
    // Only the client's roots: libcurl's default bundle and path are switched off and the roots
    // are put into each connection's TLS context.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(
        e, CURLOPT_SSL_CTX_FUNCTION, +[](CURL*, void* ssl_ctx, void* roots) -> CURLcode {
          static_cast<const TrustRoots*>(roots)->add_to(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
          return CURLE_OK;
        });
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<TrustRoots*>(roots.get()));
  } else if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(e, CURLOPT_CAINFO, ca);
  }
  if (options_.http1_only) {
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_SSL_ENABLE_ALPN, 0L);
  }
  if (!request.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    const bool secure = request.url.size() >= 8 && ascii_iequals(request.url.substr(0, 8), "https://");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  }
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);

  switch (request.method) {
    case Method::Get: curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
    case Method::Head: curl_easy_setopt(e, CURLOPT_NOBODY, 1L); break;
    case Method::Post:
    case Method::Put:
    case Method::Patch:
    case Method::Delete:
      if (request.method != Method::Post)
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_text(request.method).data());
      if (request.method != Method::Delete || !request.body.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
      }
      break;
  }

  const CURLcode code = curl_easy_perform(e);
  if (transfer.over_limit) {
    transfer.response.status = transfer.status;
    transfer.response.body.clear();
    transfer.response.body_over_limit = true;
    return std::move(transfer.response);
  }
  if (transfer.stopped_by_caller) {
    transfer.response.status = transfer.status;
    transfer.response.stopped_by_caller = true;
    return std::move(transfer.response);
  }
  if (transfer.body_too_large)
    return std::unexpected(Error{ErrorKind::ResponseTooLarge,
                                 fmt::format("response body larger than {} bytes", request.max_response_bytes)});
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped_at_body)) {
    const std::string_view detail(error_buffer);
    std::string text = detail.empty() ? std::string(curl_easy_strerror(code))
                                      : fmt::format("{}: {}", curl_easy_strerror(code), detail);
    return std::unexpected(Error{classify(code), std::move(text)});
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

}  // namespace vexa::http
