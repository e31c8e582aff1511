#include "libs/runtime/worker_watch.h"

#include <algorithm>
#include <utility>

namespace vexa::runtime::detail {

constinit thread_local WorkerSlot* current_worker_slot = nullptr;

namespace {
// How many watch periods the watch sleeps after a look that found every worker idle.
constexpr int kIdleLooks = 10;
}  // namespace

WorkerWatch::WorkerWatch(asio::io_context& context, std::size_t workers, std::chrono::milliseconds watch,
                         std::chrono::milliseconds queued_behind)
    : context_(context),
      watch_(watch),
      watch_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(watch).count()),
      queued_behind_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(queued_behind).count()),
      slots_(std::make_unique<WorkerSlot[]>(workers)),
      count_(workers) {
  for (std::size_t i = 0; i < count_; ++i) slots_[i].watch = this;
}

WorkerWatch::~WorkerWatch() { join(); }

void WorkerWatch::start(const std::string& name) {
  threads_.reserve(count_ + 1);
  threads_.emplace_back(name + "-1", [this] { run_first(); });
  for (std::size_t i = 1; i < count_; ++i)
    threads_.emplace_back(name + "-" + std::to_string(i + 1), [this, i] { stand_by(i); });
  threads_.emplace_back(name + "-watch", [this] { watch_loop(); });
}

void WorkerWatch::join() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  standing_by_.notify_all();
  look_.notify_all();
  threads_.clear();  // joins
}

void WorkerWatch::blocked() {
  {
    std::lock_guard lock(mu_);
    look_now_ = true;
  }
  look_.notify_one();
}

void WorkerWatch::queued_behind(std::int64_t due_ns) noexcept {
  {
    std::lock_guard lock(mu_);
    // A look already due by then sees these jobs too.
    if (queued_look_ns_ != 0 && queued_look_ns_ <= due_ns) return;
    queued_look_ns_ = due_ns;
  }
  look_.notify_one();
}

void WorkerWatch::run_first() {
  current_worker_slot = &slots_[0];
  context_.run();
}

// Worker `index` (1 and up) runs while at least `index` workers are let in besides the first, so
// the first let in is the last to go back.
void WorkerWatch::stand_by(std::size_t index) {
  current_worker_slot = &slots_[index];
  std::unique_lock lock(mu_);
  for (;;) {
    standing_by_.wait(lock, [&] { return ending_ || let_in_.load(std::memory_order_relaxed) >= index; });
    if (ending_) return;
    lock.unlock();
    // Each turn ends after one job or one watch period, so a worker no longer needed leaves soon.
    while (let_in_.load(std::memory_order_acquire) >= index && !context_.stopped()) context_.run_one_for(watch_);
    lock.lock();
    if (context_.stopped()) {
      standing_by_.wait(lock, [&] { return ending_; });
      return;
    }
  }
}

void WorkerWatch::watch_loop() {
  using Time = std::chrono::steady_clock::time_point;
  std::unique_lock lock(mu_);
  bool quick = false;
  Time next_look = std::chrono::steady_clock::now() + watch_ * kIdleLooks;
  for (;;) {
    // Until a look is asked for now, the next look of the rhythm or the queued-behind look.
    for (;;) {
      if (ending_) return;
      if (look_now_) break;
      const Time now = std::chrono::steady_clock::now();
      if (now >= next_look) break;
      const Time queued_look{std::chrono::nanoseconds(queued_look_ns_)};
      if (queued_look_ns_ != 0 && now >= queued_look) break;
      look_.wait_until(lock, queued_look_ns_ != 0 ? std::min(next_look, queued_look) : next_look);
    }
    look_now_ = false;
    // A queued-behind look counts the workers in a job for the queued-behind period as held up.
    const bool queued = std::exchange(queued_look_ns_, 0) != 0;
    const std::int64_t now = steady_ns();
    std::size_t held = 0;
    bool in_job = false;
    for (std::size_t i = 0; i < count_; ++i) {
      if (held_up(slots_[i], now, queued)) ++held;
      if (slots_[i].since.load(std::memory_order_relaxed) != 0) in_job = true;
    }
    const std::size_t wanted = std::min(held, count_ - 1);
    quick = in_job || wanted > 0;
    next_look = std::chrono::steady_clock::now() + (quick ? watch_ : watch_ * kIdleLooks);
    const std::size_t was = let_in_.load(std::memory_order_relaxed);
    if (wanted == was) continue;
    let_in_.store(wanted, std::memory_order_release);
    if (wanted > was) standing_by_.notify_all();
  }
}

}  // namespace vexa::runtime::detail
