#include "libs/runtime/timer.h"

namespace vexa::runtime {

asio::awaitable<void> sleep(Clock::duration duration) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

void WakeTimer::arm(const std::shared_ptr<Parker>& parker, Clock::time_point when) {
  if (timer_ && armed_for_ == when && armed_parker_ == parker.get()) return;
  if (!timer_) timer_ = std::make_unique<asio::steady_timer>(parker->executor());
  armed_for_ = when;
  armed_parker_ = parker.get();
  timer_->expires_at(when);  // cancels a wait armed for another time
  timer_->async_wait([weak = std::weak_ptr<Parker>(parker)](std::error_code ec) {
    if (ec) return;
    if (auto p = weak.lock()) p->wake();
  });
}

void WakeTimer::disarm() {
  timer_.reset();
  armed_parker_ = nullptr;
}

}  // namespace detail

std::optional<std::monostate> Deadline::poll(const std::shared_ptr<detail::Parker>& parker) {
  if (Clock::now() >= when_) return std::monostate{};
  timer_.arm(parker, when_);
  return std::nullopt;
}

std::optional<std::monostate> Interval::TickEvent::poll(const std::shared_ptr<detail::Parker>& parker) {
  if (Clock::now() >= interval_->next_) {
    interval_->next_ += interval_->period_;
    return std::monostate{};
  }
  timer_.arm(parker, interval_->next_);
  return std::nullopt;
}

}  // namespace vexa::runtime
