#pragma once
// CancellationToken: the shared "stop now" signal of a program or of one part of it (the service
// shutdown token, a connection's token).
//
// Copies share one state (a copy is a clone). `child()` derives a token that is cancelled whenever
// its parent is, but whose own cancellation leaves the parent untouched. Cancelling is idempotent
// and thread-safe, and any thread may query or wait. Callbacks (`CancelCallback`, a
// std::stop_callback) run on the thread that cancels, or at once on the registering thread when the
// token is already cancelled; they must be short and must not block. A parent holds no strong
// reference to its children: a child that nobody keeps goes away on its own.
//
// Ordering: when `cancel()` returns, the token and all its descendants report cancelled, their
// waiters have been woken and their callbacks have run (apart from callbacks that another thread
// is running at that moment).

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <asio.hpp>

#include "libs/runtime/select.h"

namespace vexa::runtime {

using CancelCallback = std::stop_callback<std::function<void()>>;

namespace detail {
struct CancelState;
}

class CancellationToken {
 public:
  // A new token, not cancelled, with no parent.
  CancellationToken();

  // A token cancelled with this one (and already cancelled if this one is).
  [[nodiscard]] CancellationToken child() const;

  void cancel() const;
  [[nodiscard]] bool is_cancelled() const;

  // For blocking code and callbacks: `CancelCallback cb(token.stop_token(), fn);`.
  [[nodiscard]] std::stop_token stop_token() const;

  // Completes once the token is cancelled.
  [[nodiscard]] asio::awaitable<void> cancelled() const;

  class CancelledEvent {
   public:
    using result_type = std::monostate;
    explicit CancelledEvent(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
    std::optional<std::monostate> poll(const std::shared_ptr<detail::Parker>& parker);
    void forget(detail::Parker& parker);

   private:
    std::shared_ptr<detail::CancelState> state_;
  };
  // The cancellation as an event for `select`.
  [[nodiscard]] CancelledEvent on_cancelled() const { return CancelledEvent(state_); }

 private:
  explicit CancellationToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

}  // namespace vexa::runtime
