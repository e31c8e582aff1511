#include "libs/runtime/timer.h"

#include <algorithm>
#include <atomic>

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

void TimeWait::disarm() { clock_->disarm(*this); }

// std::chrono::steady_clock, waited on with one asio timer per wait.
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
    wait.timer_->expires_at(when);  // cancels a wait armed for another time
    wait.timer_->async_wait([weak = std::weak_ptr<Parker>(parker)](std::error_code ec) {
      if (ec) return;
      if (auto p = weak.lock()) p->wake();
    });
  }
  void disarm(TimeWait& wait) override {
    wait.timer_.reset();
    wait.armed_parker_ = nullptr;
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
    : clock_(&steady()), period_(period), next_(first), missed_(MissedTicks::Burst) {}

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
  wait_.arm(parker, in.next_);
  return std::nullopt;
}

}  // namespace vexa::runtime
