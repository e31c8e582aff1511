#pragma once
// How a runtime of more than one worker keeps one worker at work while nothing holds it up.
//
// Only one worker runs the io_context while the runtime's work flows: every timer that fires and
// every message that comes is taken by the thread that waited for it, and no second thread is
// woken to wait in its place (asio's scheduler hands the wait to an idle thread on every event
// when several run it). The other workers stand by. The runtime's watch looks at the running
// workers every `watch` period; a worker that is in the same job as at its last look (blocked, or
// computing long) or that waits in a blocking call (`BlockedWorker`) lets one worker more in, and a
// worker let in goes back to standing by once no running worker is held up. A job is whatever the
// runtime's executor runs: `WorkerExecutor` marks each on the worker that runs it.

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

// One worker thread's record of the jobs it runs. The counters are written by that thread only and
// read by the runtime's watch; `blocked` is raised by the thread while it waits in a blocking call.
struct alignas(64) WorkerSlot {
  std::atomic<std::uint64_t> begun{0};
  std::atomic<std::uint64_t> ended{0};
  std::atomic<std::uint32_t> blocked{0};
  // The thread's own: jobs run inside jobs (a dispatch that runs at once) count as one.
  std::uint32_t depth = 0;
  // The watch's own: `begun` at its last look.
  std::uint64_t seen = 0;
  // The runtime whose worker this is, told when the thread blocks.
  WorkerWatch* watch = nullptr;
};

// The slot of the calling thread when it is a worker of a runtime of more than one worker.
extern constinit thread_local WorkerSlot* current_worker_slot;

// Marks the calling worker busy for its lifetime (outermost job only).
class JobMark {
 public:
  JobMark() noexcept : slot_(current_worker_slot) {
    if (slot_ != nullptr && slot_->depth++ == 0) bump(slot_->begun);
  }
  JobMark(const JobMark&) = delete;
  JobMark& operator=(const JobMark&) = delete;
  ~JobMark() {
    if (slot_ != nullptr && --slot_->depth == 0) bump(slot_->ended);
  }

 private:
  static void bump(std::atomic<std::uint64_t>& counter) noexcept {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  WorkerSlot* slot_;
};

template <typename Inner>
class WorkerExecutor {
 public:
  explicit WorkerExecutor(Inner inner) noexcept : inner_(std::move(inner)) {}

  template <typename F>
  void execute(F&& f) const {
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
    return WorkerExecutor<Required>(asio::require(inner_, p));
  }

  [[nodiscard]] const Inner& inner() const noexcept { return inner_; }

  friend bool operator==(const WorkerExecutor& a, const WorkerExecutor& b) noexcept { return a.inner_ == b.inner_; }
  friend bool operator!=(const WorkerExecutor& a, const WorkerExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
};

// The workers of one runtime: one runs the context from the start; the others stand by until the
// watch lets them in. Threads are started by `start` and joined by `join`, after the context was
// stopped.
class WorkerWatch {
 public:
  WorkerWatch(asio::io_context& context, std::size_t workers, std::chrono::milliseconds watch);
  WorkerWatch(const WorkerWatch&) = delete;
  WorkerWatch& operator=(const WorkerWatch&) = delete;
  ~WorkerWatch();

  // Starts the workers, named "<name>-<n>", and the watch, "<name>-watch".
  void start(const std::string& name);
  // Ends the standing-by workers and the watch, and joins every thread; the context is stopped.
  void join();

  // The calling worker waits in a blocking call: the watch looks now.
  void blocked();
  // How many workers the watch has let in besides the first.
  [[nodiscard]] std::size_t let_in() const { return let_in_.load(std::memory_order_acquire); }

 private:
  void run_first(std::size_t index);
  void stand_by(std::size_t index);
  void watch_loop();
  // The running workers held up in one job or a blocking call since the last look.
  std::size_t held_up();

  asio::io_context& context_;
  std::chrono::milliseconds watch_;
  std::unique_ptr<WorkerSlot[]> slots_;
  std::size_t count_;
  std::mutex mu_;
  std::condition_variable standing_by_;  // the workers not let in wait here
  std::condition_variable look_;         // the watch waits here
  bool ending_ = false;                  // guarded by mu_
  bool look_now_ = false;                // guarded by mu_
  std::atomic<std::size_t> let_in_{0};   // written under mu_
  std::vector<NamedThread> threads_;
};

}  // namespace vexa::runtime::detail
