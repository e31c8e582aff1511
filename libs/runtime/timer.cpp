#include "libs/runtime/timer.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_map>

namespace vexa::runtime {
namespace {
// A manual clock's time is written under its mutex but read without it (`now` is called on every
// change a component reacts to): every access goes through one atomic view of it.
static_assert(std::atomic_ref<Clock::time_point>::is_always_lock_free);
std::atomic_ref<Clock::time_point> time_of(Clock::time_point& now) { return std::atomic_ref<Clock::time_point>(now); }
}  // namespace

namespace detail {

TimeWait& TimeWait::operator=(TimeWait&& o) noexcept {
  if (this != &o) {
    disarm();
    clock_ = o.clock_;
    o.disarm();
  }
  return *this;
}

void TimeWait::arm(const std::shared_ptr<Parker>& parker, Clock::time_point when) { clock_->arm(*this, parker, when); }

void TimeWait::arm_every(const std::shared_ptr<Parker>& parker, Clock::time_point when, Clock::duration period) {
  clock_->arm_every(*this, parker, when, period);
}

void TimeWait::release() { clock_->release(*this); }

void TimeWait::disarm() { clock_->disarm(*this); }

namespace {

timespec timespec_of(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

class PeriodicTimerService;

// A kernel timer (timerfd on CLOCK_MONOTONIC, the steady clock's) set for a whole rhythm, watched
// by the reactor of one execution context. It stays set between waits, and so does the reactor's
// watch on it; when it expires while nobody waits for it, it is stopped and not watched again, so
// an interval nobody waits on costs one wake-up at most. The watch is ordinary work of its
// context, counted by asio like any other pending operation: a set whose tasks have ended runs
// until an interval left behind by them next expires (at most one period), and the context's
// tear-down closes every timer still open on it (PeriodicTimerService), so none outlives it.
class PeriodicTimer : public std::enable_shared_from_this<PeriodicTimer> {
 public:
  // Nothing when the system has no timer to give.
  static std::shared_ptr<PeriodicTimer> make(const asio::any_io_executor& executor);

  PeriodicTimer(asio::posix::stream_descriptor descriptor, asio::execution_context* context)
      : descriptor_(std::move(descriptor)), context_(context) {}

  [[nodiscard]] bool on(const asio::execution_context* context) {
    std::lock_guard lock(mu_);
    return descriptor_.has_value() && context_ == context;
  }
  // Wakes `parker` at `when`, a point of the rhythm `period`; true when the timer had to be set.
  bool arm(const std::shared_ptr<Parker>& parker, Clock::time_point when, Clock::duration period);
  void release() {
    std::lock_guard lock(mu_);
    wanted_ = false;
    target_.reset();
  }
  // Closes the timer; its pending wait ends.
  void close();

 private:
  friend class PeriodicTimerService;

  void watch_locked();
  void stop_locked();
  void expired(std::uint64_t watch, std::error_code ec);

  std::mutex mu_;
  std::optional<asio::posix::stream_descriptor> descriptor_;  // guarded by mu_; gone once closed
  asio::execution_context* context_;                          // compared only
  std::uint64_t watch_ = 0;                                   // guarded by mu_: the latest watch
  PeriodicTimerService* service_ = nullptr;                   // guarded by mu_; gone once closed
  std::weak_ptr<Parker> target_;                              // guarded by mu_
  bool wanted_ = false;                                       // guarded by mu_: a wait is registered
  bool watching_ = false;                                     // guarded by mu_: a reactor wait is pending
  bool set_ = false;                                          // guarded by mu_: the kernel timer runs
  Clock::time_point origin_{};                                // guarded by mu_: a point of the rhythm
  Clock::duration period_{};                                  // guarded by mu_
  // The expiry count read by a watch; room for two, so that a read that takes the one count there
  // is tells the reactor the timer has nothing more to give.
  std::array<std::uint64_t, 2> expirations_{};
};

// Closes the timers of one execution context when it is torn down: their descriptors must not
// outlive its reactor (an interval may outlive the context it waited on).
class PeriodicTimerService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit PeriodicTimerService(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(const std::shared_ptr<PeriodicTimer>& timer) {
    std::lock_guard lock(mu_);
    timers_.emplace(timer.get(), timer);
  }
  void remove(PeriodicTimer* timer) {
    std::lock_guard lock(mu_);
    timers_.erase(timer);
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<PeriodicTimer>> timers;
    {
      std::lock_guard lock(mu_);
      for (auto& [raw, weak] : timers_)
        if (auto t = weak.lock()) timers.push_back(std::move(t));
      timers_.clear();
    }
    for (auto& t : timers) {
      std::lock_guard lock(t->mu_);
      t->service_ = nullptr;
      t->descriptor_.reset();
    }
  }

  std::mutex mu_;
  std::unordered_map<PeriodicTimer*, std::weak_ptr<PeriodicTimer>> timers_;
};

asio::execution_context::id PeriodicTimerService::id;

std::shared_ptr<PeriodicTimer> PeriodicTimer::make(const asio::any_io_executor& executor) {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return nullptr;
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  std::error_code ec;
  // On the waiting task's own executor, so that an expiry resumes the task right in its completion.
  asio::posix::stream_descriptor descriptor(executor);
  descriptor.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return nullptr;
  }
  auto timer = std::make_shared<PeriodicTimer>(std::move(descriptor), &context);
  auto& service = asio::use_service<PeriodicTimerService>(context);
  service.add(timer);
  timer->service_ = &service;
  return timer;
}

bool PeriodicTimer::arm(const std::shared_ptr<Parker>& parker, Clock::time_point when, Clock::duration period) {
  std::lock_guard lock(mu_);
  if (!descriptor_) return false;
  target_ = parker;
  wanted_ = true;
  const bool on_rhythm =
      set_ && period == period_ && when >= origin_ && (when - origin_) % period_ == Clock::duration::zero();
  if (!on_rhythm) {
    const itimerspec every{timespec_of(period), timespec_of(when.time_since_epoch())};
    ::timerfd_settime(descriptor_->native_handle(), TFD_TIMER_ABSTIME, &every, nullptr);
    origin_ = when;
    period_ = period;
    set_ = true;
  }
  if (!watching_) watch_locked();
  return !on_rhythm;
}

void PeriodicTimer::close() {
  PeriodicTimerService* service = nullptr;
  {
    std::lock_guard lock(mu_);
    target_.reset();
    wanted_ = false;
    descriptor_.reset();  // the pending wait ends with operation_aborted
    service = std::exchange(service_, nullptr);
  }
  if (service != nullptr) service->remove(this);
}

void PeriodicTimer::watch_locked() {
  watching_ = true;
  // A read rather than a readiness wait: the reactor takes the expiry count itself when it sees the
  // timer expire, and a watch started again after that costs no system call (a readiness wait
  // re-registers the descriptor every time).
  descriptor_->async_read_some(
      asio::buffer(expirations_),
      [self = shared_from_this(), watch = ++watch_](std::error_code ec, std::size_t) { self->expired(watch, ec); });
}

void PeriodicTimer::stop_locked() {
  const itimerspec stopped{};
  ::timerfd_settime(descriptor_->native_handle(), 0, &stopped, nullptr);
  set_ = false;
}

void PeriodicTimer::expired(std::uint64_t watch, std::error_code ec) {
  std::shared_ptr<Parker> woken;
  {
    std::lock_guard lock(mu_);
    if (watch != watch_) return;
    watching_ = false;
    if (ec || !descriptor_) return;
    if (!wanted_) {
      stop_locked();
      return;
    }
    watch_locked();
    woken = target_.lock();
  }
  if (woken) woken->wake_in_handler();
}

// std::chrono::steady_clock: one-shot waits on one asio timer each, rhythms on a PeriodicTimer.
class SteadyTimeSource final : public TimeSource {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }

 private:
  void arm(TimeWait& wait, const std::shared_ptr<Parker>& parker, Clock::time_point when) override {
    if (wait.timer_ && wait.armed_for_ == when && wait.armed_parker_ == parker.get()) return;
    if (!wait.timer_) wait.timer_ = std::make_unique<asio::steady_timer>(parker->executor());
    wait.armed_for_ = when;
    wait.armed_parker_ = parker.get();
    ++wait.timer_sets_;
    wait.timer_->expires_at(when);  // cancels a wait armed for another time
    wait.timer_->async_wait([weak = std::weak_ptr<Parker>(parker)](std::error_code ec) {
      if (ec) return;
      if (auto p = weak.lock()) p->wake();
    });
  }
  void arm_every(TimeWait& wait, const std::shared_ptr<Parker>& parker, Clock::time_point when,
                 Clock::duration period) override {
    if (period <= Clock::duration::zero()) {
      arm(wait, parker, when);
      return;
    }
    const auto* context = &asio::query(parker->executor(), asio::execution::context);
    if (!wait.periodic_ || !wait.periodic_->on(context)) {
      if (wait.periodic_) std::exchange(wait.periodic_, nullptr)->close();
      wait.periodic_ = PeriodicTimer::make(parker->executor());
      if (!wait.periodic_) {
        arm(wait, parker, when);
        return;
      }
    }
    if (wait.periodic_->arm(parker, when, period)) ++wait.timer_sets_;
  }
  void release(TimeWait& wait) override {
    if (wait.periodic_) {
      wait.periodic_->release();
    } else {
      disarm(wait);
    }
  }
  void disarm(TimeWait& wait) override {
    wait.timer_.reset();
    wait.armed_parker_ = nullptr;
    if (wait.periodic_) std::exchange(wait.periodic_, nullptr)->close();
  }
};

}  // namespace detail

std::shared_ptr<TimeSource> steady_clock() {
  // Never destroyed: deadlines and intervals of tasks that outlive main's locals may still use it.
  static auto* const clock = new std::shared_ptr<TimeSource>(std::make_shared<detail::SteadyTimeSource>());
  return *clock;
}

namespace {
TimeSource& steady() {
  static TimeSource* const clock = steady_clock().get();
  return *clock;
}
}  // namespace

Deadline TimeSource::deadline(Clock::time_point at) { return Deadline(at, *this); }

Deadline TimeSource::after(Clock::duration duration) { return Deadline(now() + duration, *this); }

Interval TimeSource::interval(Clock::duration period, MissedTicks missed) {
  return Interval(*this, period, now(), missed);
}

asio::awaitable<void> TimeSource::sleep(Clock::duration duration) { co_await wait(after(duration)); }

ManualClock::ManualClock(WallTime wall) : now_(Clock::now()), wall_(wall) {}

Clock::time_point ManualClock::now() const {
  return time_of(const_cast<Clock::time_point&>(now_)).load(std::memory_order_acquire);
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

void ManualClock::advance(Clock::duration by) {
  std::vector<std::shared_ptr<detail::Parker>> woken;
  {
    std::lock_guard lock(mu_);
    const Clock::time_point now = time_of(now_).load(std::memory_order_relaxed) + by;
    time_of(now_).store(now, std::memory_order_release);
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
    // Level triggered: a woken wait polls again and re-arms when it is not done. Its entry goes,
    // so `waiting` counts only the waits still to fall due.
    std::erase_if(entries_, [&](Entry& e) {
      if (e.when > now) return false;
      woken.push_back(std::move(e.parker));
      return true;
    });
  }
  for (const auto& p : woken) p->wake();
}

void ManualClock::set_wall(WallTime wall) {
  std::lock_guard lock(mu_);
  wall_ = wall;
}

std::size_t ManualClock::waiting() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::optional<Clock::time_point> ManualClock::next_wake() const {
  std::lock_guard lock(mu_);
  if (entries_.empty()) return std::nullopt;
  return std::min_element(entries_.begin(), entries_.end(),
                          [](const Entry& a, const Entry& b) { return a.when < b.when; })
      ->when;
}

std::optional<std::monostate> ManualClock::WaitingEvent::poll(const std::shared_ptr<detail::Parker>& parker) {
  std::lock_guard lock(clock_->mu_);
  if (clock_->entries_.size() >= count_) return std::monostate{};
  clock_->watchers_.add(parker);
  return std::nullopt;
}

void ManualClock::WaitingEvent::forget(detail::Parker& parker) {
  std::lock_guard lock(clock_->mu_);
  clock_->watchers_.remove(parker);
}

void ManualClock::arm(detail::TimeWait& wait, const std::shared_ptr<detail::Parker>& parker, Clock::time_point when) {
  bool due = false;
  std::vector<std::shared_ptr<detail::Parker>> watchers;
  {
    std::lock_guard lock(mu_);
    if (when <= time_of(now_).load(std::memory_order_relaxed)) {
      due = true;  // time moved between the poll's look at now() and here
    } else {
      const auto found =
          std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.wait == &wait; });
      if (found != entries_.end()) {
        found->parker = parker;
        found->when = when;
      } else {
        entries_.push_back(Entry{&wait, parker, when});
        watchers = watchers_.take();
      }
    }
  }
  if (due) parker->wake();
  detail::Waiters::wake(watchers);
}

void ManualClock::disarm(detail::TimeWait& wait) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const Entry& e) { return e.wait == &wait; });
}

asio::awaitable<void> sleep(Clock::duration duration) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Deadline::Deadline(Clock::time_point when) : when_(when), wait_(steady()) {}

Deadline after(Clock::duration duration) { return Deadline(Clock::now() + duration); }

std::optional<std::monostate> Deadline::poll(const std::shared_ptr<detail::Parker>& parker) {
  if (wait_.clock().now() >= when_) return std::monostate{};
  wait_.arm(parker, when_);
  return std::nullopt;
}

Interval::Interval(Clock::duration period, Clock::time_point first)
    : clock_(&steady()), period_(period), next_(first), missed_(MissedTicks::Burst), wait_(steady()) {}

void Interval::reset() { next_ = clock_->now(); }
void Interval::reset_after(Clock::duration delay) { next_ = clock_->now() + delay; }

std::optional<std::monostate> Interval::TickEvent::poll(const std::shared_ptr<detail::Parker>& parker) {
  Interval& in = *interval_;
  const auto now = in.clock_->now();
  if (now >= in.next_) {
    in.next_ += in.period_;
    if (in.missed_ == MissedTicks::Skip && in.next_ <= now) in.next_ = now + in.period_;
    return std::monostate{};
  }
  in.wait_.arm_every(parker, in.next_, in.period_);
  return std::nullopt;
}

}  // namespace vexa::runtime
