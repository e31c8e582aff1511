#pragma once
// Three public-IP echo services on loopback HTTPS, in the program's order: the first answers at
// its root, the other two at "/ip". Each answers every request with its current answer (default:
// 200, "203.0.113.<n>\n" for service n = 1, 2, 3) and records it. `urls()` is the value for
// VEXA_IP_ECHO_URLS. Thread-safe; answers on the servers' own threads.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace vexa::fakes {

class IpEchoServices {
 public:
  static constexpr std::size_t kCount = 3;

  explicit IpEchoServices(const http::testing::TlsFiles& tls);

  // "https://127.0.0.1:<p1>/,https://127.0.0.1:<p2>/ip,https://127.0.0.1:<p3>/ip".
  [[nodiscard]] std::string urls() const;
  [[nodiscard]] std::string url(std::size_t index) const;
  void set_answer(std::size_t index, http::testing::FakeResponse answer);
  // Every service answers each request with what `answer` gives then (made on the request's
  // thread, without the fake's lock held), in place of its set answer; empty: the set answers.
  void set_answerer(std::function<http::testing::FakeResponse()> answer);
  [[nodiscard]] static http::testing::FakeResponse text(std::string body, int status = 200);
  [[nodiscard]] std::size_t request_count(std::size_t index) const;

 private:
  struct State {
    std::mutex mu;
    std::array<http::testing::FakeResponse, kCount> answers;
    std::function<http::testing::FakeResponse()> answerer;
  };
  std::shared_ptr<State> state_;
  std::array<std::unique_ptr<http::testing::FakeHttpServer>, kCount> servers_;
};

}  // namespace vexa::fakes
