#include "libs/runtime/notify.h"

namespace vexa::runtime {
namespace detail {

struct NotifyState {
  std::mutex mu;
  bool permit = false;  // guarded by mu
  Waiters waiters;      // guarded by mu
};

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

// The permit is stored in every case and all waiters are woken: the first to poll takes it, the
// others register again. A waiter inside a `select` that another event wins never strands it.
void Notify::notify_one() const {
  std::vector<std::shared_ptr<detail::Parker>> woken;
  {
    std::lock_guard lock(state_->mu);
    state_->permit = true;
    woken = state_->waiters.take();
  }
  detail::Waiters::wake(woken);
}

asio::awaitable<void> Notify::notified() const { return detail::discard_result(wait(on_notified())); }

std::optional<std::monostate> Notify::NotifiedEvent::poll(const std::shared_ptr<detail::Parker>& parker) {
  std::lock_guard lock(state_->mu);
  if (state_->permit) {
    state_->permit = false;
    return std::monostate{};
  }
  state_->waiters.add(parker);
  return std::nullopt;
}

void Notify::NotifiedEvent::forget(detail::Parker& parker) {
  std::lock_guard lock(state_->mu);
  state_->waiters.remove(parker);
}

}  // namespace vexa::runtime
