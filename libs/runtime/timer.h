#pragma once
// Time: the clocks components wait on (`TimeSource`), deadlines as events (`Deadline`, `after`),
// periodic ticks (`Interval`), `sleep`, awaitables as events (`on_complete`) and `with_timeout`.
//
// Every duration is passed in by the caller (components take theirs from their constructor), and
// every component that waits on time takes its clock the same way, so tests never wait on real
// time:
//
//   struct Inputs { std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock(); ... };
//   // in the component:
//   auto ticker = in.clock->interval(kPeriod);                   // first tick now
//   auto due = in.clock->deadline(in.clock->now() + kTimeout);
//   auto got = co_await select(inbox.on_recv(), std::move(due), when(dirty, ticker.on_tick()));
//   // in its test:
//   auto clock = std::make_shared<runtime::ManualClock>();
//   ... start the component with `clock` ...
//   clock->advance(kTimeout);                                     // the deadline fires now
//
// The program's clock is `steady_clock()` (std::chrono::steady_clock and the system wall clock).
// A `ManualClock` stands still until its owner advances it; advancing wakes every wait that fell
// due, from any thread. Deadlines and intervals keep a pointer to their clock, which must outlive
// them. The free functions and constructors without a clock (`after`, `sleep`, `Deadline(when)`,
// `Interval(period)`, `with_timeout`) use the steady clock. Timers run on the waiting coroutine's
// executor; one deadline or interval is used by one task at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "libs/runtime/select.h"
#include "libs/runtime/task.h"

namespace vexa::runtime {

using Clock = std::chrono::steady_clock;
using WallTime = std::chrono::system_clock::time_point;

// The error of `with_timeout`: the deadline passed first.
struct Elapsed {};

class TimeSource;
class Deadline;
class Interval;

// What happens to ticks of an `Interval` that fell due while nobody waited for them.
enum class MissedTicks : std::uint8_t {
  // They are delivered back to back until caught up.
  Burst,
  // One late tick is delivered; when the one after it is already due as well, the rhythm starts
  // again from the late tick's delivery.
  Skip,
};

namespace detail {
class PeriodicTimer;

// The wake-up registration of one waiting event with its clock; armed on poll, dropped on
// `disarm`, when moved from and when destroyed. A wait on a rhythm (an interval's) is armed with
// `arm_every` and only `release`d between waits: its clock may keep the timer it set for the next
// wait, so that a tick that comes as planned sets no timer.
class TimeWait {
 public:
  explicit TimeWait(TimeSource& clock) : clock_(&clock) {}
  TimeWait(TimeWait&& o) noexcept : clock_(o.clock_) { o.disarm(); }
  TimeWait& operator=(TimeWait&& o) noexcept;
  TimeWait(const TimeWait&) = delete;
  TimeWait& operator=(const TimeWait&) = delete;
  ~TimeWait() { disarm(); }

  // Wakes `parker` once the clock reaches `when` (replacing an earlier registration of this wait).
  void arm(const std::shared_ptr<Parker>& parker, Clock::time_point when);
  // The same for `when`, one point of the rhythm `period`: the clock may set its timer for the
  // whole rhythm at once.
  void arm_every(const std::shared_ptr<Parker>& parker, Clock::time_point when, Clock::duration period);
  // The waiter stopped waiting for now and may come back.
  void release();
  void disarm();
  [[nodiscard]] TimeSource& clock() const { return *clock_; }
  // How many times a timer of the clock was set for this wait.
  [[nodiscard]] std::uint64_t timer_sets() const { return timer_sets_; }

 private:
  friend class runtime::TimeSource;
  friend class SteadyTimeSource;

  TimeSource* clock_;
  // The steady clock's timer, kept across polls of the same wait.
  std::unique_ptr<asio::steady_timer> timer_;
  Clock::time_point armed_for_{};
  const Parker* armed_parker_ = nullptr;  // compared only, never dereferenced
  // The steady clock's timer of a rhythm, kept across waits.
  std::shared_ptr<PeriodicTimer> periodic_;
  std::uint64_t timer_sets_ = 0;
};
}  // namespace detail

// A clock to wait on: its monotonic time, its wall time, and deadlines and intervals that wake on
// it. Implementations: the program's `steady_clock()` and the tests' `ManualClock`.
class TimeSource {
 public:
  TimeSource() = default;
  TimeSource(const TimeSource&) = delete;
  TimeSource& operator=(const TimeSource&) = delete;
  virtual ~TimeSource() = default;

  [[nodiscard]] virtual Clock::time_point now() const = 0;
  [[nodiscard]] virtual WallTime wall_now() const = 0;

  // An event ready once this clock has reached `at`.
  [[nodiscard]] Deadline deadline(Clock::time_point at);
  // A deadline `duration` from this clock's now.
  [[nodiscard]] Deadline after(Clock::duration duration);
  // Ticks every `period`, the first one now.
  [[nodiscard]] Interval interval(Clock::duration period, MissedTicks missed = MissedTicks::Burst);
  // Suspends the calling coroutine until this clock has moved on by `duration`; cancellable.
  [[nodiscard]] asio::awaitable<void> sleep(Clock::duration duration);

 private:
  friend class detail::TimeWait;
  // Makes `wait` wake `parker` once the clock reaches `when`; thread-safe against time moving.
  virtual void arm(detail::TimeWait& wait, const std::shared_ptr<detail::Parker>& parker, Clock::time_point when) = 0;
  // A rhythm's point; by default a single wake-up like `arm`.
  virtual void arm_every(detail::TimeWait& wait, const std::shared_ptr<detail::Parker>& parker, Clock::time_point when,
                         Clock::duration period) {
    (void)period;
    arm(wait, parker, when);
  }
  // By default the registration goes.
  virtual void release(detail::TimeWait& wait) { disarm(wait); }
  virtual void disarm(detail::TimeWait& wait) = 0;
};

// The program's clock: std::chrono::steady_clock and the system wall clock, waited on with asio
// timers. One instance, never destroyed.
[[nodiscard]] std::shared_ptr<TimeSource> steady_clock();

// A clock for tests: it stands still until `advance` moves it. It starts at the real steady time
// of its creation and at the given wall time (by default an instant in 2024).
class ManualClock final : public TimeSource {
 public:
  explicit ManualClock(WallTime wall = WallTime(std::chrono::hours(24 * 365 * 54)));

  [[nodiscard]] Clock::time_point now() const override;
  [[nodiscard]] WallTime wall_now() const override;

  // Moves both times forward and wakes every wait that fell due. Any thread.
  void advance(Clock::duration by);
  // Sets the wall time alone (it may go back); wakes nothing.
  void set_wall(WallTime wall);
  // How many waits are registered now, and the earliest time one of them waits for: tests use them
  // to advance only once the code under test has started waiting.
  [[nodiscard]] std::size_t waiting() const;
  [[nodiscard]] std::optional<Clock::time_point> next_wake() const;

  // An event ready once at least `count` waits are registered: a test waits for it before it
  // advances, so the time it adds is not spent before the code under test started waiting.
  class WaitingEvent {
   public:
    using result_type = std::monostate;
    WaitingEvent(ManualClock& clock, std::size_t count) : clock_(&clock), count_(count) {}
    std::optional<std::monostate> poll(const std::shared_ptr<detail::Parker>& parker);
    void forget(detail::Parker& parker);

   private:
    ManualClock* clock_;
    std::size_t count_;
  };
  [[nodiscard]] WaitingEvent on_waiting(std::size_t count = 1) { return WaitingEvent(*this, count); }
  [[nodiscard]] asio::awaitable<void> until_waiting(std::size_t count = 1) {
    return detail::discard_result(wait(on_waiting(count)));
  }

 private:
  struct Entry {
    detail::TimeWait* wait;
    std::shared_ptr<detail::Parker> parker;
    Clock::time_point when;
  };
  void arm(detail::TimeWait& wait, const std::shared_ptr<detail::Parker>& parker, Clock::time_point when) override;
  void disarm(detail::TimeWait& wait) override;

  mutable std::mutex mu_;
  Clock::time_point now_;       // guarded by mu_
  WallTime wall_;               // guarded by mu_
  std::vector<Entry> entries_;  // guarded by mu_; one per armed wait
  detail::Waiters watchers_;    // guarded by mu_; parkers of WaitingEvents
};

// Suspends the calling coroutine for `duration` of steady time; cancellable (abort).
[[nodiscard]] asio::awaitable<void> sleep(Clock::duration duration);

// An event that becomes ready once its clock has reached a point in time, and stays ready.
class Deadline {
 public:
  using result_type = std::monostate;
  // On the steady clock.
  explicit Deadline(Clock::time_point when);
  Deadline(Clock::time_point when, TimeSource& clock) : when_(when), wait_(clock) {}
  Deadline(Deadline&&) noexcept = default;
  Deadline& operator=(Deadline&&) noexcept = default;

  std::optional<std::monostate> poll(const std::shared_ptr<detail::Parker>& parker);
  void forget(detail::Parker&) { wait_.disarm(); }
  [[nodiscard]] Clock::time_point when() const { return when_; }

 private:
  Clock::time_point when_;
  detail::TimeWait wait_;
};

// A steady deadline `duration` from now.
[[nodiscard]] Deadline after(Clock::duration duration);

// A ticker: the first tick is due at `first` (now by default), then one every `period`; ticks
// missed while nobody waited follow `missed`. On the steady clock the ticker keeps one timer set
// for its whole rhythm from one wait to the next: a tick that comes as planned sets no timer, and
// the timer is set again only when the rhythm changes (a reset, a skipped tick). A ticker left
// set while nobody waits is work of its execution context until it next expires, when it stops
// (an interval that outlives the task waiting on it holds that task's set for one period at
// most). A copy starts with no timer of its own.
class Interval {
 public:
  // On the steady clock, missed ticks delivered back to back.
  explicit Interval(Clock::duration period, Clock::time_point first = Clock::now());
  Interval(TimeSource& clock, Clock::duration period, Clock::time_point first, MissedTicks missed = MissedTicks::Burst)
      : clock_(&clock), period_(period), next_(first), missed_(missed), wait_(clock) {}
  Interval(const Interval& o)
      : clock_(o.clock_), period_(o.period_), next_(o.next_), missed_(o.missed_), wait_(*o.clock_) {}
  Interval& operator=(const Interval& o) {
    if (this != &o) {
      clock_ = o.clock_;
      period_ = o.period_;
      next_ = o.next_;
      missed_ = o.missed_;
      wait_ = detail::TimeWait(*o.clock_);
    }
    return *this;
  }
  Interval(Interval&&) noexcept = default;
  Interval& operator=(Interval&&) noexcept = default;

  class TickEvent {
   public:
    using result_type = std::monostate;
    explicit TickEvent(Interval& interval) : interval_(&interval) {}
    std::optional<std::monostate> poll(const std::shared_ptr<detail::Parker>& parker);
    void forget(detail::Parker&) { interval_->wait_.release(); }

   private:
    Interval* interval_;
  };

  // The next tick; the Interval must outlive the wait.
  [[nodiscard]] asio::awaitable<void> tick() { return detail::discard_result(wait(on_tick())); }
  [[nodiscard]] TickEvent on_tick() { return TickEvent(*this); }
  // Makes the next tick due now (the rhythm starts again from here).
  void reset();
  // Makes the next tick due `delay` from now (the rhythm starts again from there): a ticker that
  // fires only once its source has been quiet for a while is pushed back on each change.
  void reset_after(Clock::duration delay);
  [[nodiscard]] Clock::time_point next() const { return next_; }
  [[nodiscard]] Clock::duration period() const { return period_; }
  // How many times this ticker set its clock's timer.
  [[nodiscard]] std::uint64_t timer_sets() const { return wait_.timer_sets(); }

 private:
  TimeSource* clock_;
  Clock::duration period_;
  Clock::time_point next_;
  MissedTicks missed_;
  detail::TimeWait wait_;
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
  // Dropped while still running (the waiting coroutine's frames were destroyed with its execution
  // context; a cancelled `select` or `wait` settles it first): the work is cancelled but not
  // waited for.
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
asio::awaitable<std::expected<R, Elapsed>> timeout_event(TimeSource& clock, Clock::duration duration, E event) {
  auto deadline = clock.after(duration);
  auto got = co_await select(std::move(event), std::move(deadline));
  if (got.index() == 1) co_return std::unexpected(Elapsed{});
  if constexpr (std::is_void_v<R>) {
    co_return std::expected<R, Elapsed>{};
  } else {
    co_return std::expected<R, Elapsed>(std::in_place, std::move(std::get<0>(got)));
  }
}
}  // namespace detail

// Waits for `event` for at most `duration` (of steady time, or of `clock`).
template <Event E>
[[nodiscard]] asio::awaitable<std::expected<typename E::result_type, Elapsed>> with_timeout(Clock::duration duration,
                                                                                            E event) {
  return detail::timeout_event<typename E::result_type>(*steady_clock(), duration, std::move(event));
}
template <Event E>
[[nodiscard]] asio::awaitable<std::expected<typename E::result_type, Elapsed>> with_timeout(TimeSource& clock,
                                                                                            Clock::duration duration,
                                                                                            E event) {
  return detail::timeout_event<typename E::result_type>(clock, duration, std::move(event));
}

// Runs `work` for at most `duration` (of steady time, or of `clock`); on time-out the work is
// cancelled (and has ended when this returns). An exception of the work is rethrown.
template <typename T>
[[nodiscard]] asio::awaitable<std::expected<T, Elapsed>> with_timeout(Clock::duration duration,
                                                                      asio::awaitable<T> work) {
  return detail::timeout_event<T>(*steady_clock(), duration, on_complete(std::move(work)));
}
template <typename T>
[[nodiscard]] asio::awaitable<std::expected<T, Elapsed>> with_timeout(TimeSource& clock, Clock::duration duration,
                                                                      asio::awaitable<T> work) {
  return detail::timeout_event<T>(clock, duration, on_complete(std::move(work)));
}

}  // namespace vexa::runtime
