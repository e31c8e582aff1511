#pragma once
// The session's clocks: the monotonic time that schedules polls, heartbeats and the handshake
// deadlines, and the wall clock of the update timestamps. The program uses the system's clocks;
// tests use `ManualSessionClock`, which moves only when the test advances it, so a session's 5 s
// heartbeats and polls run in no real time.
//
// Deadlines are events for runtime::select. Threads: `ManualSessionClock` may be advanced from any
// thread; a deadline is waited on by one task.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"

namespace vexa::sensor_worker {

using SteadyTime = runtime::Clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// An event ready once its clock has reached its time.
class ClockDeadline {
 public:
  using result_type = std::monostate;
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual std::optional<std::monostate> poll(const std::shared_ptr<runtime::detail::Parker>& parker) = 0;
    virtual void forget(runtime::detail::Parker& parker) = 0;
  };
  explicit ClockDeadline(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::optional<std::monostate> poll(const std::shared_ptr<runtime::detail::Parker>& parker) {
    return impl_->poll(parker);
  }
  void forget(runtime::detail::Parker& parker) { impl_->forget(parker); }

 private:
  std::unique_ptr<Impl> impl_;
};

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  [[nodiscard]] virtual SteadyTime now() const = 0;
  [[nodiscard]] virtual WallTime wall_now() const = 0;
  [[nodiscard]] virtual ClockDeadline at(SteadyTime when) = 0;
};

class SystemSessionClock final : public SessionClock {
 public:
  SteadyTime now() const override { return runtime::Clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  ClockDeadline at(SteadyTime when) override;
};

class ManualSessionClock final : public SessionClock {
 public:
  explicit ManualSessionClock(WallTime wall = WallTime(std::chrono::hours(24 * 365 * 54)));
  SteadyTime now() const override;
  WallTime wall_now() const override;
  ClockDeadline at(SteadyTime when) override;

  // Moves both clocks forward and wakes the deadlines that fell due.
  void advance(std::chrono::nanoseconds by);
  // Sets the wall clock alone (it may go back).
  void set_wall(WallTime wall);

 private:
  class Deadline;
  mutable std::mutex mu_;
  SteadyTime now_;                 // guarded by mu_
  WallTime wall_;                  // guarded by mu_
  runtime::detail::Waiters waiters_;  // guarded by mu_
};

}  // namespace vexa::sensor_worker
