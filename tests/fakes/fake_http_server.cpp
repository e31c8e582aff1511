/*
 * Accepts loopback connections on one background thread, reads a single request from each, records
 * it and writes back what the installed handler returns. An accept coroutine starts a detached
 * coroutine per connection; with a certificate a TLS handshake runs first, and the same templated
 * code then serves the encrypted stream. Requests that pass the takeover test are handed over as a
 * raw byte connection instead. The handlers and the record list are shared between that thread and
 * the test's threads under one mutex, which is released before a handler runs, so a handler may
 * call the server's setters.
 */
#include "tests/fakes/fake_http_server.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/core.h>
#include <asio.hpp>
#include <asio/ssl.hpp>

namespace vexa::http::testing {
namespace {

using asio::ip::tcp;

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Parses the request head (request line and header lines, without the blank line).
RecordedRequest parse_head(std::string_view head) {
  RecordedRequest request;
  // With no header lines this is npos: the request line is then the whole head and the loop below
  // never runs.
  std::size_t pos = head.find("\r\n");
  const std::string_view request_line = head.substr(0, pos);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  request.method = std::string(request_line.substr(0, sp1));
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters from
  // position 4: "/a".
  request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view line = head.substr(start, pos == std::string_view::npos ? head.npos : pos - start);
    const auto colon = line.find(':');
    // pos has already moved to the next line end, so skipping a line without a colon still makes
    // progress.
    if (colon == std::string_view::npos) continue;
    request.headers.push_back(
        Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return request;
}

template <typename Stream>
class StreamConnection final : public Connection {
 public:
  StreamConnection(Stream stream, std::string pending) : stream_(std::move(stream)), pending_(std::move(pending)) {}
  asio::awaitable<std::string> read_some() override {
    // Bytes that arrived together with the request head come first, and exactly once: the exchange
    // leaves pending_ empty.
    if (!pending_.empty()) co_return std::exchange(pending_, {});
    std::string buffer(4096, '\0');
    const std::size_t n = co_await stream_.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    buffer.resize(n);
    co_return buffer;
  }
  asio::awaitable<void> write(std::string bytes) override {
    // bytes is a by-value parameter, so it lives in the coroutine frame until the whole write has
    // finished.
    co_await asio::async_write(stream_, asio::buffer(bytes), asio::use_awaitable);
  }
  void close() override {
    // The error code is ignored on purpose of the overload: closing a socket whose peer has
    // already gone must not throw.
    asio::error_code ec;
    lowest(stream_).shutdown(tcp::socket::shutdown_both, ec);
    lowest(stream_).close(ec);
  }
  asio::any_io_executor executor() override { return stream_.get_executor(); }

 private:
  static tcp::socket& lowest(tcp::socket& s) { return s; }
  static tcp::socket& lowest(asio::ssl::stream<tcp::socket>& s) { return s.next_layer(); }
  Stream stream_;
  std::string pending_;
};

}  // namespace

std::optional<std::string_view> RecordedRequest::header(std::string_view name) const {
  // The first match wins. The returned view points into this record, so it is valid only while the
  // record and its headers stay unchanged.
  for (const auto& h : headers)
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

struct FakeHttpServer::Impl {
  // Declared before the I/O context: pending connections are destroyed with the context.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  Handler handler = [](const RecordedRequest&) { return FakeResponse{}; };
  TakeoverTest takeover_test;
  TakeoverHandler takeover_handler;
  std::vector<RecordedRequest> recorded;

  template <typename Stream>
  asio::awaitable<void> serve(Stream stream) {
    try {
      std::string buffer;
      auto dyn = asio::dynamic_buffer(buffer);
      // The read may run past the blank line. head_size counts up to and including the delimiter,
      // and what follows it in buffer is the start of the body.
      const std::size_t head_size = co_await asio::async_read_until(stream, dyn, "\r\n\r\n", asio::use_awaitable);
      RecordedRequest request = parse_head(std::string_view(buffer).substr(0, head_size - 4));
      TakeoverTest test;
      TakeoverHandler take;
      {
        // Both are copied under one lock, so they come from the same set_takeover call, and both
        // run after it is released.
        std::lock_guard lock(mutex);
        test = takeover_test;
        take = takeover_handler;
      }
      if (test && test(request)) {
        {
          std::lock_guard lock(mutex);
          recorded.push_back(request);
        }
        auto connection = std::make_shared<StreamConnection<Stream>>(std::move(stream), buffer.substr(head_size));
        co_await take(std::move(request), std::move(connection));
        co_return;
      }
      std::size_t body_size = 0;
      if (auto length = request.header("Content-Length"))
        body_size = std::strtoul(std::string(*length).c_str(), nullptr, 10);
      // If the buffer holds 104 bytes, 100 of them head, and Content-Length is 10, then have is 4
      // and 6 more bytes are read.
      const std::size_t have = buffer.size() - head_size;
      if (have < body_size)
        co_await asio::async_read(stream, dyn, asio::transfer_exactly(body_size - have), asio::use_awaitable);
      request.body = buffer.substr(head_size, body_size);

      Handler current;
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler and its delay, so a request counts even when its client
        // gives up waiting.
        recorded.push_back(request);
        current = handler;
      }
      const FakeResponse response = current(request);
      if (response.delay.count() > 0) {
        // The timer suspends this coroutine only; the thread goes on serving other connections.
        asio::steady_timer timer(co_await asio::this_coro::executor, response.delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
      bool has_length = false;
      for (const auto& h : response.headers) {
        out += fmt::format("{}: {}\r\n", h.name, h.value);
        // A chunked answer (written by the test) carries no length.
        has_length =
            has_length || ascii_iequals(h.name, "Content-Length") || ascii_iequals(h.name, "Transfer-Encoding");
      }
      // HTTP allows no Content-Length on 204 and 1xx answers.
      if (!has_length && response.status != 204 && response.status >= 200)
        out += fmt::format("Content-Length: {}\r\n", response.body.size());
      out += "Connection: close\r\n\r\n";
      out += response.body;
      co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
    } catch (const std::exception&) {
      // A client that went away early (time-out tests) ends its connection; nothing to record.
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      asio::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      if (tls) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        asio::co_spawn(io, serve_tls(std::move(stream)), asio::detached);
      } else {
        asio::co_spawn(io, serve(std::move(socket)), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_tls(asio::ssl::stream<tcp::socket> stream) {
    asio::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // a client that refused our certificate
    co_await serve(std::move(stream));
  }
};

FakeHttpServer::FakeHttpServer(std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->certificate_pem.string());
    impl_->tls->use_private_key_file(tls->private_key_pem.string(), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port; port() reads the choice back from the bound acceptor.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the thread starts: without pending work io.run() would return at once and
  // nothing would be accepted.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeHttpServer::~FakeHttpServer() {
  // The accept loop keeps io.run() busy, so join() would wait forever without this stop. Suspended
  // coroutines are destroyed later, with the context.
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short FakeHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeHttpServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->tls ? "https" : "http", port());
}

void FakeHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void FakeHttpServer::set_takeover(TakeoverTest test, TakeoverHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->takeover_test = std::move(test);
  impl_->takeover_handler = std::move(handler);
}

void FakeHttpServer::respond(FakeResponse response) {
  // The lambda keeps the response and returns a copy, so the same answer serves any number of
  // requests.
  set_handler([response = std::move(response)](const RecordedRequest&) { return response; });
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

TlsFiles make_self_signed_certificate(const std::filesystem::path& folder) {
  TlsFiles files{folder / "server-cert.pem", folder / "server-key.pem"};
  // -nodes leaves the key unencrypted, so no passphrase is asked for. The subjectAltName entry is
  // needed because clients check an IP address against that list.
  const std::string command = fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}' 2>/dev/null",
      files.private_key_pem.string(), files.certificate_pem.string());
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
  return files;
}

}  // namespace vexa::http::testing
