#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (port 0) for tests of code that talks to outside
// services: it records every request and answers each with what the test configured, one
// request per connection. With a certificate it speaks TLS, so HTTPS paths can be tested too.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "libs/http/http_client.h"

namespace vexa::http::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent on the request line: "/windows/x86_64/1.2.3"
  std::vector<Header> headers;
  std::string body;

  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

struct FakeResponse {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // Held back this long before the answer is written (time-out tests).
  std::chrono::milliseconds delay{0};
};

struct TlsFiles {
  std::filesystem::path certificate_pem;
  std::filesystem::path private_key_pem;
};

// A connection taken over after its request head (a WebSocket upgrade): raw bytes both ways.
// Its coroutines run on the server's one thread; `post` runs work there from any thread.
class Connection {
 public:
  virtual ~Connection() = default;
  // At least one byte; throws when the peer closed.
  virtual asio::awaitable<std::string> read_some() = 0;
  virtual asio::awaitable<void> write(std::string bytes) = 0;
  virtual void close() = 0;
  [[nodiscard]] virtual asio::any_io_executor executor() = 0;
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;
  // Whether a request's connection is handed to the takeover handler instead of being answered.
  using TakeoverTest = std::function<bool(const RecordedRequest&)>;
  using TakeoverHandler = std::function<asio::awaitable<void>(RecordedRequest, std::shared_ptr<Connection>)>;

  explicit FakeHttpServer(std::optional<TlsFiles> tls = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  [[nodiscard]] unsigned short port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  [[nodiscard]] std::string base_url() const;

  // Every later request is answered by `handler` (default: 200 with an empty body).
  void set_handler(Handler handler);
  void respond(FakeResponse response);
  // Requests that pass `test` (recorded like the others) go to `handler` with their connection.
  void set_takeover(TakeoverTest test, TakeoverHandler handler);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes a self-signed certificate for 127.0.0.1 and its key into `folder` (openssl's command
// line tool), for HTTPS tests that point SSL_CERT_FILE at the certificate.
[[nodiscard]] TlsFiles make_self_signed_certificate(const std::filesystem::path& folder);

}  // namespace vexa::http::testing
