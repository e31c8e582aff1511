/*
 * Runs the echo servers over one shared state: each server's handler looks up its reply there at
 * request time, so a setter called between requests changes the next reply without restarting a
 * server. An answerer, while set, wins over the stored answers, which stay and apply again once it
 * is cleared.
 */
#include "tests/fakes/ip_echo.h"

#include <fmt/core.h>

namespace vexa::fakes {

using http::testing::FakeResponse;

IpEchoServices::IpEchoServices(const http::testing::TlsFiles& tls) : state_(std::make_shared<State>()) {
  for (std::size_t i = 0; i < kCount; ++i) {
    state_->answers[i] = text(fmt::format("203.0.113.{}\n", i + 1));
    servers_[i] = std::make_unique<http::testing::FakeHttpServer>(tls);
    servers_[i]->set_handler([state = state_, i](const http::testing::RecordedRequest&) {
      std::unique_lock lock(state->mu);
      // The copy lets the lock go before the call, so an answerer may block or call the setters
      // without stalling the other services.
      if (auto answer = state->answerer) {
        lock.unlock();
        return answer();
      }
      return state->answers[i];
    });
  }
}

std::string IpEchoServices::url(std::size_t index) const {
  return servers_[index]->base_url() + (index == 0 ? "/" : "/ip");
}

std::string IpEchoServices::urls() const {
  std::string out;
  for (std::size_t i = 0; i < kCount; ++i) out.append(i == 0 ? "" : ",").append(url(i));
  return out;
}

void IpEchoServices::set_answer(std::size_t index, FakeResponse answer) {
  std::lock_guard lock(state_->mu);
  state_->answers[index] = std::move(answer);
}

void IpEchoServices::set_answerer(std::function<FakeResponse()> answer) {
  std::lock_guard lock(state_->mu);
  state_->answerer = std::move(answer);
}

FakeResponse IpEchoServices::text(std::string body, int status) {
  return FakeResponse{.status = status, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(body)};
}

std::size_t IpEchoServices::request_count(std::size_t index) const { return servers_[index]->requests().size(); }

}  // namespace vexa::fakes
