#pragma once
// Notify: a one-slot notification ("wake the system monitor", "event logs were cleared").
//
// `notify_one` wakes one waiter; when nobody waits it stores a single permit, so the next wait
// completes at once. Permits do not add up: ten notifications with nobody waiting leave one.
// Copies share one state; any thread may notify or wait.

#include <memory>
#include <optional>

#include <asio.hpp>

#include "libs/runtime/select.h"

namespace vexa::runtime {

namespace detail {
struct NotifyState;
}

class Notify {
 public:
  Notify();

  void notify_one() const;

  // Completes once a notification is taken (a stored permit or a later `notify_one`).
  [[nodiscard]] asio::awaitable<void> notified() const;

  class NotifiedEvent {
   public:
    using result_type = std::monostate;
    explicit NotifiedEvent(std::shared_ptr<detail::NotifyState> state) : state_(std::move(state)) {}
    std::optional<std::monostate> poll(const std::shared_ptr<detail::Parker>& parker);
    void forget(detail::Parker& parker);

   private:
    std::shared_ptr<detail::NotifyState> state_;
  };
  [[nodiscard]] NotifiedEvent on_notified() const { return NotifiedEvent(state_); }

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace vexa::runtime
