#pragma once
// Watch<T>: one observed value with a version (the client-connected flag, the sleeping flag, the
// games snapshot).
//
// A writer replaces the value; every publication bumps the version and wakes every receiver, also
// when the new value equals the old one (a second "suspend" is still news). Receivers read the
// latest value at any time and wait for a version they have not seen; intermediate values may be
// skipped. A receiver starts with the current version marked as seen.
//
// Handles: `make_watch(initial)` returns a WatchSender<T> and a WatchReceiver<T>; further
// receivers come from `subscribe()`. When the last WatchSender goes away the watch is closed and
// receivers learn it from `changed()` (after any version they have not yet seen). A writer may
// publish while no receiver exists; `send` stores the value and reports that nobody listens. A
// plain Watch<T> handle shares the value without counting as a sender.
//
// Threads: writers and readers may be on any thread. `borrow()` holds a shared lock on the value:
// keep it short, never across a co_await, and never publish from the thread that holds it. One
// WatchReceiver object belongs to one task at a time (its seen version is its own state); copy it
// for another task.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <asio.hpp>

#include "libs/runtime/select.h"

namespace vexa::runtime {

// For receivers: the last writer is gone. For `WatchSender::send`: no receiver exists.
struct WatchClosed {};

template <typename T>
class WatchSender;
template <typename T>
class WatchReceiver;

namespace detail {

template <typename T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  // Bumps the version and wakes every receiver; called after the value changed.
  void published() {
    std::vector<std::shared_ptr<Parker>> woken;
    {
      std::lock_guard lock(mu);
      woken = waiters.take();
    }
    Waiters::wake(woken);
  }

  std::shared_mutex value_mu;
  T value;                                // guarded by value_mu
  std::atomic<std::uint64_t> version{0};  // bumped with value_mu held exclusively
  std::mutex mu;
  Waiters waiters;            // guarded by mu
  std::size_t senders = 0;    // live WatchSender handles, guarded by mu
  std::size_t receivers = 0;  // live WatchReceiver handles, guarded by mu
  bool closed = false;        // the last WatchSender is gone, guarded by mu
};

}  // namespace detail

// Read access to the current value under a shared lock.
template <typename T>
class WatchRef {
 public:
  WatchRef(std::shared_mutex& mu, const T& value) : lock_(mu), value_(&value) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const T* value_;
};

template <typename T>
class Watch {
 public:
  explicit Watch(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}

  // Replaces the value; always counts as a change.
  void set(T value) const {
    modify([&](T& v) { v = std::move(value); });
  }
  // Edits the value in place under the lock; always counts as a change.
  template <typename F>
  void modify(F&& edit) const {
    send_if_modified([&](T& v) {
      edit(v);
      return true;
    });
  }
  // Edits the value in place; publishes (bumps the version, wakes receivers) only when `edit`
  // returns true. Returns that result.
  template <typename F>
  bool send_if_modified(F&& edit) const {
    {
      std::unique_lock lock(state_->value_mu);
      if (!edit(state_->value)) return false;
      state_->version.fetch_add(1, std::memory_order_acq_rel);
    }
    state_->published();
    return true;
  }

  [[nodiscard]] T get() const {
    std::shared_lock lock(state_->value_mu);
    return state_->value;
  }
  [[nodiscard]] WatchRef<T> borrow() const { return WatchRef<T>(state_->value_mu, state_->value); }
  [[nodiscard]] std::uint64_t version() const { return state_->version.load(std::memory_order_acquire); }
  [[nodiscard]] std::size_t receiver_count() const {
    std::lock_guard lock(state_->mu);
    return state_->receivers;
  }

  [[nodiscard]] WatchReceiver<T> subscribe() const { return WatchReceiver<T>(*this); }
  [[nodiscard]] WatchSender<T> sender() const { return WatchSender<T>(*this); }

 private:
  template <typename>
  friend class WatchSender;
  template <typename>
  friend class WatchReceiver;

  std::shared_ptr<detail::WatchState<T>> state_;
};

// The writing end. Copyable; the watch closes when the last WatchSender is destroyed. A moved-from
// WatchSender must not be used.
template <typename T>
class WatchSender {
 public:
  WatchSender(const WatchSender& o) : watch_(o.watch_) { attach(); }
  WatchSender(WatchSender&& o) noexcept : watch_(std::exchange(o.watch_, std::nullopt)) {}
  WatchSender& operator=(WatchSender o) noexcept {
    std::swap(watch_, o.watch_);
    return *this;
  }
  ~WatchSender() { detach(); }

  // Publishes `value` (stored even when nobody listens); WatchClosed when no receiver exists.
  [[nodiscard]] std::expected<void, WatchClosed> send(T value) const {
    watch_->set(std::move(value));
    if (watch_->receiver_count() == 0) return std::unexpected(WatchClosed{});
    return {};
  }
  void set(T value) const { watch_->set(std::move(value)); }
  template <typename F>
  void modify(F&& edit) const {
    watch_->modify(std::forward<F>(edit));
  }
  template <typename F>
  bool send_if_modified(F&& edit) const {
    return watch_->send_if_modified(std::forward<F>(edit));
  }
  [[nodiscard]] T get() const { return watch_->get(); }
  [[nodiscard]] WatchRef<T> borrow() const { return watch_->borrow(); }
  [[nodiscard]] std::size_t receiver_count() const { return watch_->receiver_count(); }
  [[nodiscard]] WatchReceiver<T> subscribe() const { return watch_->subscribe(); }

 private:
  friend class Watch<T>;
  explicit WatchSender(Watch<T> watch) : watch_(std::move(watch)) { attach(); }
  // A copy of a moved-from WatchSender is empty too: it attaches to no watch.
  void attach() {
    if (!watch_) return;
    std::lock_guard lock(watch_->state_->mu);
    ++watch_->state_->senders;
  }
  void detach() {
    if (!watch_) return;
    auto& state = *watch_->state_;
    std::vector<std::shared_ptr<detail::Parker>> woken;
    {
      std::lock_guard lock(state.mu);
      if (--state.senders == 0) {
        state.closed = true;
        woken = state.waiters.take();
      }
    }
    detail::Waiters::wake(woken);
  }

  std::optional<Watch<T>> watch_;
};

// The reading end, with its own seen version. Copies start with the same seen version.
template <typename T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& o) : watch_(o.watch_), seen_(std::make_shared<std::uint64_t>(*o.seen_)) {
    attach();
  }
  WatchReceiver(WatchReceiver&& o) noexcept
      : watch_(std::exchange(o.watch_, std::nullopt)), seen_(std::move(o.seen_)) {}
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    std::swap(watch_, o.watch_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~WatchReceiver() { detach(); }

  [[nodiscard]] T get() const { return watch_->get(); }
  [[nodiscard]] WatchRef<T> borrow() const { return watch_->borrow(); }
  // Reads the value and marks its version as seen.
  [[nodiscard]] T get_and_mark_seen() {
    std::shared_lock lock(watch_->state_->value_mu);
    *seen_ = watch_->state_->version.load(std::memory_order_acquire);
    return watch_->state_->value;
  }
  [[nodiscard]] bool has_changed() const { return watch_->version() > *seen_; }
  void mark_seen() { *seen_ = watch_->version(); }

  class ChangedEvent {
   public:
    using result_type = std::expected<void, WatchClosed>;
    ChangedEvent(std::shared_ptr<detail::WatchState<T>> state, std::shared_ptr<std::uint64_t> seen)
        : state_(std::move(state)), seen_(std::move(seen)) {}
    std::optional<result_type> poll(const std::shared_ptr<detail::Parker>& parker) {
      std::lock_guard lock(state_->mu);
      const auto version = state_->version.load(std::memory_order_acquire);
      if (version > *seen_) {
        *seen_ = version;
        return result_type{};
      }
      if (state_->closed) return result_type(std::unexpected(WatchClosed{}));
      state_->waiters.add(parker);
      return std::nullopt;
    }
    void forget(detail::Parker& parker) {
      std::lock_guard lock(state_->mu);
      state_->waiters.remove(parker);
    }

   private:
    std::shared_ptr<detail::WatchState<T>> state_;
    std::shared_ptr<std::uint64_t> seen_;
  };

  // Waits for a version not yet seen and marks it seen; WatchClosed when the last writer is gone
  // and nothing new remains.
  [[nodiscard]] asio::awaitable<std::expected<void, WatchClosed>> changed() { return wait(on_changed()); }
  [[nodiscard]] ChangedEvent on_changed() { return ChangedEvent(watch_->state_, seen_); }

 private:
  friend class Watch<T>;
  explicit WatchReceiver(Watch<T> watch) : watch_(std::move(watch)), seen_(std::make_shared<std::uint64_t>(0)) {
    attach();
    *seen_ = watch_->version();
  }
  void attach() {
    std::lock_guard lock(watch_->state_->mu);
    ++watch_->state_->receivers;
  }
  void detach() {
    if (!watch_) return;
    std::lock_guard lock(watch_->state_->mu);
    --watch_->state_->receivers;
  }

  std::optional<Watch<T>> watch_;
  std::shared_ptr<std::uint64_t> seen_;  // shared only with this receiver's pending events
};

template <typename T>
[[nodiscard]] std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  Watch<T> watch(std::move(initial));
  return {watch.sender(), watch.subscribe()};
}

}  // namespace vexa::runtime
