#include "libs/runtime/cancellation.h"

namespace vexa::runtime {
namespace detail {

struct CancelState {
  CancelState() : wake_waiters(source.get_token(), WakeWaiters{this}) {}
  CancelState(const CancelState&) = delete;
  CancelState& operator=(const CancelState&) = delete;

  struct WakeWaiters {
    CancelState* state;
    void operator()() const {
      std::vector<std::shared_ptr<Parker>> woken;
      {
        std::lock_guard lock(state->mu);
        woken = state->waiters.take();
      }
      Waiters::wake(woken);
    }
  };
  struct CancelChild {
    std::stop_source* child;
    void operator()() const { child->request_stop(); }
  };

  std::stop_source source;
  std::mutex mu;
  Waiters waiters;  // guarded by mu
  // Declared after `source`, `mu` and `waiters` so that it is unregistered before they go.
  std::stop_callback<WakeWaiters> wake_waiters;
  // The link from the parent: registered on the parent's token, cancels this one. It keeps the
  // parent's stop state alive, never the parent's CancelState.
  std::optional<std::stop_callback<CancelChild>> parent_link;
};

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancelState>()) {}

CancellationToken CancellationToken::child() const {
  auto child = std::make_shared<detail::CancelState>();
  child->parent_link.emplace(state_->source.get_token(), detail::CancelState::CancelChild{&child->source});
  return CancellationToken(std::move(child));
}

void CancellationToken::cancel() const { state_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return state_->source.stop_requested(); }

std::stop_token CancellationToken::stop_token() const { return state_->source.get_token(); }

asio::awaitable<void> CancellationToken::cancelled() const { return detail::discard_result(wait(on_cancelled())); }

std::optional<std::monostate> CancellationToken::CancelledEvent::poll(const std::shared_ptr<detail::Parker>& parker) {
  std::lock_guard lock(state_->mu);
  if (state_->source.stop_requested()) return std::monostate{};
  state_->waiters.add(parker);
  return std::nullopt;
}

void CancellationToken::CancelledEvent::forget(detail::Parker& parker) {
  std::lock_guard lock(state_->mu);
  state_->waiters.remove(parker);
}

}  // namespace vexa::runtime
