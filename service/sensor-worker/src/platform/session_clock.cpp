/*
 * Supplies the deadlines behind `ClockDeadline`: one kind hands polling to the runtime's timer,
 * the other compares against a time that moves only through `advance`. Manual deadlines register
 * their waiter with the clock, and `advance` wakes them to poll again. All manual state is guarded
 * by the clock's one mutex.
 */
#include "service/sensor-worker/src/platform/session_clock.h"

namespace vexa::sensor_worker {
namespace {

class SystemDeadline final : public ClockDeadline::Impl {
 public:
  explicit SystemDeadline(SteadyTime when) : deadline_(when) {}
  std::optional<std::monostate> poll(const std::shared_ptr<runtime::detail::Parker>& parker) override {
    return deadline_.poll(parker);
  }
  void forget(runtime::detail::Parker& parker) override { deadline_.forget(parker); }

 private:
  runtime::Deadline deadline_;
};

}  // namespace

ClockDeadline SystemSessionClock::at(SteadyTime when) { return ClockDeadline(std::make_unique<SystemDeadline>(when)); }

// Holds a reference to its clock, which therefore has to outlive it.
class ManualSessionClock::Deadline final : public ClockDeadline::Impl {
 public:
  Deadline(ManualSessionClock& clock, SteadyTime when) : clock_(clock), when_(when) {}
  std::optional<std::monostate> poll(const std::shared_ptr<runtime::detail::Parker>& parker) override {
    // Checking the time and registering happen under one lock; otherwise an `advance` between them
    // would find no waiter and the task would sleep on.
    std::lock_guard lock(clock_.mu_);
    if (clock_.now_ >= when_) return std::monostate{};
    clock_.waiters_.add(parker);
    return std::nullopt;
  }
  void forget(runtime::detail::Parker& parker) override {
    std::lock_guard lock(clock_.mu_);
    clock_.waiters_.remove(parker);
  }

 private:
  ManualSessionClock& clock_;
  SteadyTime when_;
};

ManualSessionClock::ManualSessionClock(WallTime wall) : now_(runtime::Clock::now()), wall_(wall) {}

SteadyTime ManualSessionClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

WallTime ManualSessionClock::wall_now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

ClockDeadline ManualSessionClock::at(SteadyTime when) { return ClockDeadline(std::make_unique<Deadline>(*this, when)); }

void ManualSessionClock::advance(std::chrono::nanoseconds by) {
  std::vector<std::shared_ptr<runtime::detail::Parker>> woken;
  {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<runtime::Clock::duration>(by);
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
    // Takes every waiter, due or not. One whose time has not come registers again on its next
    // poll.
    woken = waiters_.take();
  }
  // Done after the lock is released, because a woken deadline's poll takes the same mutex.
  runtime::detail::Waiters::wake(woken);
}

void ManualSessionClock::set_wall(WallTime wall) {
  std::lock_guard lock(mu_);
  wall_ = wall;
}

}  // namespace vexa::sensor_worker
