#pragma once
// How a runtime of more than one worker keeps one worker at work while nothing holds it up.
//
// Only one worker runs the io_context while nothing holds it up: every timer that fires and every
// message that comes is taken by the thread that waited for it, and no second thread is woken to
// wait in its place (asio's scheduler hands the wait to an idle thread on every event when several
// threads run it). The other workers stand by. A running worker is held up when it has been in one
// job for a watch period (blocked, or computing long) or waits in a blocking call it marked
// (`BlockedWorker`); then one more worker is let in, and a worker let in goes back to standing by
// once no running worker is held up. Work handed in from another thread (a blocking job's result,
// a message from a thread of the program's own) while every running worker is in a job waits
// behind that job: then a running worker counts as held up once its job has gone on for the
// shorter queued-behind period, so what waits behind a long job (a walk of the system, say) gets a
// worker within that period instead of the watch period. Work a running worker hands in itself
// runs after its job on that worker, and at rest jobs last microseconds, so at rest nothing is
// ever queued behind a job that long and no second worker is woken.
//
// The runtime's watch finds held-up workers: at once when a worker marks a blocking call, or when
// work is handed to the runtime while every running worker is held up; at the end of the
// queued-behind period of the running jobs when work from another thread waits behind them;
// otherwise at its next look, every watch period while a worker was let in or seen in a job, every
// ten periods while the workers were idle at its last look. A job is whatever the runtime's
// executor runs: `WorkerExecutor` marks each on the worker that runs it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "libs/runtime/named_thread.h"

namespace vexa::runtime::detail {

class WorkerWatch;

// Steady time in nanoseconds.
[[nodiscard]] inline std::int64_t steady_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One worker thread's record of the job it runs: `since` (when its outermost job began, 0 between
// jobs) is written by that thread only and read by the watch; `blocked` counts the blocking calls
// it marked.
struct alignas(64) WorkerSlot {
  std::atomic<std::int64_t> since{0};
  std::atomic<std::uint32_t> blocked{0};
  // The thread's own: jobs run inside jobs (a dispatch that runs at once) count as one.
  std::uint32_t depth = 0;
  WorkerWatch* watch = nullptr;
};

// The slot of the calling thread when it is a worker of a runtime of more than one worker.
extern constinit thread_local WorkerSlot* current_worker_slot;

// Marks the calling worker in a job for its lifetime (the outermost job only).
class JobMark {
 public:
  JobMark() noexcept : slot_(current_worker_slot) {
    if (slot_ != nullptr && slot_->depth++ == 0) slot_->since.store(steady_ns(), std::memory_order_relaxed);
  }
  JobMark(const JobMark&) = delete;
  JobMark& operator=(const JobMark&) = delete;
  ~JobMark() {
    if (slot_ != nullptr && --slot_->depth == 0) slot_->since.store(0, std::memory_order_relaxed);
  }

 private:
  WorkerSlot* slot_;
};

// The workers of one runtime: one runs the context from the start; the others stand by until the
// watch lets them in. `start` starts the threads; `join` ends and joins them, after the context was
// stopped.
class WorkerWatch {
 public:
  WorkerWatch(asio::io_context& context, std::size_t workers, std::chrono::milliseconds watch,
              std::chrono::milliseconds queued_behind);
  WorkerWatch(const WorkerWatch&) = delete;
  WorkerWatch& operator=(const WorkerWatch&) = delete;
  ~WorkerWatch();

  // Starts the workers, named "<name>-<n>", and the watch, "<name>-watch".
  void start(const std::string& name);
  void join();

  // The calling worker waits in a blocking call it marked: the watch looks now.
  void blocked();
  // Work is handed to the runtime: the watch looks now if every running worker is held up, or
  // when the running jobs reach their queued-behind period if the work comes from another thread
  // while every running worker is in a job.
  void handed_work() noexcept {
    const std::size_t running = 1 + let_in_.load(std::memory_order_relaxed);
    if (running == count_) return;
    const bool from_elsewhere = !runs_here(current_worker_slot, running);
    const std::int64_t now = steady_ns();
    std::int64_t latest_job = 0;
    bool held = true;
    for (std::size_t i = 0; i < running; ++i) {
      if (held_up(slots_[i], now)) continue;
      held = false;
      const std::int64_t since = slots_[i].since.load(std::memory_order_relaxed);
      if (!from_elsewhere || since == 0) return;
      latest_job = std::max(latest_job, since);
    }
    if (held) {
      blocked();
      return;
    }
    queued_behind(latest_job + queued_behind_ns_);
  }
  // How many workers the watch has let in besides the first.
  [[nodiscard]] std::size_t let_in() const { return let_in_.load(std::memory_order_acquire); }

 private:
  void run_first();
  void stand_by(std::size_t index);
  void watch_loop();
  // Work from another thread waits behind the running jobs: the watch looks at `due_ns`.
  void queued_behind(std::int64_t due_ns) noexcept;
  // Whether `slot` is one of the `running` workers of this runtime.
  [[nodiscard]] bool runs_here(const WorkerSlot* slot, std::size_t running) const noexcept {
    return slot != nullptr && slot >= slots_.get() && slot < slots_.get() + running;
  }
  [[nodiscard]] bool held_up(const WorkerSlot& slot, std::int64_t now, bool queued = false) const noexcept {
    if (slot.blocked.load(std::memory_order_relaxed) > 0) return true;
    const std::int64_t since = slot.since.load(std::memory_order_relaxed);
    return since != 0 && now - since >= (queued ? queued_behind_ns_ : watch_ns_);
  }

  asio::io_context& context_;
  std::chrono::milliseconds watch_;
  std::int64_t watch_ns_;
  std::int64_t queued_behind_ns_;
  std::unique_ptr<WorkerSlot[]> slots_;
  std::size_t count_;
  std::mutex mu_;
  std::condition_variable standing_by_;  // the workers not let in wait here
  std::condition_variable look_;         // the watch waits here
  bool ending_ = false;                  // guarded by mu_
  bool look_now_ = false;                // guarded by mu_
  // When work from another thread waits behind the running jobs: when the watch looks at them
  // (steady ns), 0 otherwise. Guarded by mu_.
  std::int64_t queued_look_ns_ = 0;
  std::atomic<std::size_t> let_in_{0};  // written under mu_
  std::vector<NamedThread> threads_;
};

// The runtime's executor: the io_context's, each job marked on the worker that runs it, and the
// watch told of each job handed in.
template <typename Inner>
class WorkerExecutor {
 public:
  WorkerExecutor(Inner inner, WorkerWatch* watch) noexcept : inner_(std::move(inner)), watch_(watch) {}

  template <typename F>
  void execute(F&& f) const {
    watch_->handed_work();
    asio::execution::execute(inner_, [f = std::forward<F>(f)]() mutable {
      JobMark mark;
      f();
    });
  }

  template <typename Property>
  requires asio::can_query<const Inner&, const Property&>::value decltype(auto) query(
      const Property& p) const noexcept {
    return asio::query(inner_, p);
  }

  template <typename Property>
  requires asio::can_require<const Inner&, const Property&>::value auto require(const Property& p) const noexcept {
    using Required = std::decay_t<decltype(asio::require(inner_, p))>;
    return WorkerExecutor<Required>(asio::require(inner_, p), watch_);
  }

  friend bool operator==(const WorkerExecutor& a, const WorkerExecutor& b) noexcept { return a.inner_ == b.inner_; }
  friend bool operator!=(const WorkerExecutor& a, const WorkerExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
  WorkerWatch* watch_;
};

}  // namespace vexa::runtime::detail
