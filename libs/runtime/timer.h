#pragma once
// Time: `sleep`, deadlines as events (`after`), periodic ticks (`Interval`), awaitables as events
// (`on_complete`) and `with_timeout`.
//
// Every duration is passed in by the caller (components take theirs from their constructor), so
// tests run with milliseconds. All times are on the monotonic std::chrono::steady_clock. Timers
// run on the waiting coroutine's executor; everything here is used by one task at a time.

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio.hpp>

#include "libs/runtime/select.h"
#include "libs/runtime/task.h"

namespace vexa::runtime {

using Clock = std::chrono::steady_clock;

// The error of `with_timeout`: the deadline passed first.
struct Elapsed {};

// Suspends the calling coroutine for `duration`; cancellable (abort).
[[nodiscard]] asio::awaitable<void> sleep(Clock::duration duration);

namespace detail {
// A timer that wakes a parker at a point in time; armed on first use, cancelled on `disarm`.
class WakeTimer {
 public:
  void arm(const std::shared_ptr<Parker>& parker, Clock::time_point when);
  void disarm();

 private:
  std::unique_ptr<asio::steady_timer> timer_;
  Clock::time_point armed_for_{};
  const Parker* armed_parker_ = nullptr;  // compared only, never dereferenced
};
}  // namespace detail

// An event that becomes ready at a point in time and stays ready.
class Deadline {
 public:
  using result_type = std::monostate;
  explicit Deadline(Clock::time_point when) : when_(when) {}
  Deadline(Deadline&&) noexcept = default;
  Deadline& operator=(Deadline&&) noexcept = default;

  std::optional<std::monostate> poll(const std::shared_ptr<detail::Parker>& parker);
  void forget(detail::Parker&) { timer_.disarm(); }
  [[nodiscard]] Clock::time_point when() const { return when_; }

 private:
  Clock::time_point when_;
  detail::WakeTimer timer_;
};

// A deadline `duration` from now.
[[nodiscard]] inline Deadline after(Clock::duration duration) { return Deadline(Clock::now() + duration); }

// A ticker: the first tick is due at `first` (now by default), then one every `period`. Ticks that
// fell due while nobody waited are not skipped: they are delivered back to back until caught up.
class Interval {
 public:
  explicit Interval(Clock::duration period, Clock::time_point first = Clock::now())
      : period_(period), next_(first) {}

  class TickEvent {
   public:
    using result_type = std::monostate;
    explicit TickEvent(Interval& interval) : interval_(&interval) {}
    TickEvent(TickEvent&&) noexcept = default;
    TickEvent& operator=(TickEvent&&) noexcept = default;
    std::optional<std::monostate> poll(const std::shared_ptr<detail::Parker>& parker);
    void forget(detail::Parker&) { timer_.disarm(); }

   private:
    Interval* interval_;
    detail::WakeTimer timer_;
  };

  // The next tick; the Interval must outlive the wait.
  [[nodiscard]] asio::awaitable<void> tick() { return detail::discard_result(wait(on_tick())); }
  [[nodiscard]] TickEvent on_tick() { return TickEvent(*this); }
  [[nodiscard]] Clock::time_point next() const { return next_; }
  [[nodiscard]] Clock::duration period() const { return period_; }

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

// An awaitable as an event: it starts running (as a task on the waiting coroutine's executor) when
// first polled. When it loses a `select` it is cancelled and `select` waits until it has ended; its
// result is then dropped. When it wins by throwing, `select` rethrows.
template <typename T>
class CompletionEvent {
 public:
  using result_type = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit CompletionEvent(asio::awaitable<T> work) : work_(std::move(work)) {}
  CompletionEvent(CompletionEvent&& o) noexcept
      : work_(std::move(o.work_)), task_(std::move(o.task_)), aborted_(o.aborted_) {}
  CompletionEvent& operator=(CompletionEvent&&) = delete;
  // Dropped while still running (the waiting coroutine itself was cancelled): the work is
  // cancelled but not waited for.
  ~CompletionEvent() {
    if (task_.valid() && !task_.is_finished()) task_.abort();
  }

  std::optional<result_type> poll(const std::shared_ptr<detail::Parker>& parker) {
    if (!task_.valid()) task_ = spawn(parker->executor(), std::move(*work_));
    auto done = task_.on_done().poll(parker);
    if (!done) return std::nullopt;
    if (!done->has_value()) {
      if (done->error().exception) std::rethrow_exception(done->error().exception);
      throw std::system_error(asio::error::operation_aborted, done->error().text);
    }
    if constexpr (std::is_void_v<T>) {
      return std::monostate{};
    } else {
      return std::move(**done);
    }
  }
  void forget(detail::Parker& parker) {
    if (task_.valid()) task_.on_done().forget(parker);
  }
  bool settle(const std::shared_ptr<detail::Parker>& parker) {
    if (!task_.valid() || task_.is_finished()) return true;
    if (!aborted_) {
      task_.abort();
      aborted_ = true;
    }
    if (task_.is_finished()) return true;
    (void)task_.on_done().poll(parker);
    return task_.is_finished();
  }

 private:
  std::optional<asio::awaitable<T>> work_;
  TaskHandle<T> task_;
  bool aborted_ = false;
};

template <typename T>
[[nodiscard]] CompletionEvent<T> on_complete(asio::awaitable<T> work) {
  return CompletionEvent<T>(std::move(work));
}

namespace detail {
template <typename R, Event E>
asio::awaitable<std::expected<R, Elapsed>> timeout_event(Clock::duration duration, E event) {
  auto got = co_await select(std::move(event), after(duration));
  if (got.index() == 1) co_return std::unexpected(Elapsed{});
  if constexpr (std::is_void_v<R>) {
    co_return std::expected<R, Elapsed>{};
  } else {
    co_return std::expected<R, Elapsed>(std::in_place, std::move(std::get<0>(got)));
  }
}
}  // namespace detail

// Waits for `event` for at most `duration`.
template <Event E>
[[nodiscard]] asio::awaitable<std::expected<typename E::result_type, Elapsed>> with_timeout(
    Clock::duration duration, E event) {
  return detail::timeout_event<typename E::result_type>(duration, std::move(event));
}

// Runs `work` for at most `duration`; on time-out the work is cancelled (and has ended when this
// returns). An exception of the work is rethrown.
template <typename T>
[[nodiscard]] asio::awaitable<std::expected<T, Elapsed>> with_timeout(Clock::duration duration,
                                                                    asio::awaitable<T> work) {
  return detail::timeout_event<T>(duration, on_complete(std::move(work)));
}

}  // namespace vexa::runtime
