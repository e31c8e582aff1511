#include "libs/runtime/worker_watch.h"

#include <algorithm>

namespace vexa::runtime::detail {

constinit thread_local WorkerSlot* current_worker_slot = nullptr;

namespace {
// How many watch periods the watch sleeps after a look that found every worker idle.
constexpr int kIdleLooks = 10;
}  // namespace

WorkerWatch::WorkerWatch(asio::io_context& context, std::size_t workers, std::chrono::milliseconds watch)
    : context_(context),
      watch_(watch),
      watch_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(watch).count()),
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
  std::unique_lock lock(mu_);
  bool quick = false;
  while (!ending_) {
    look_.wait_for(lock, quick ? watch_ : watch_ * kIdleLooks, [&] { return ending_ || look_now_; });
    if (ending_) return;
    look_now_ = false;
    const std::int64_t now = steady_ns();
    std::size_t held = 0;
    bool in_job = false;
    for (std::size_t i = 0; i < count_; ++i) {
      if (held_up(slots_[i], now)) ++held;
      if (slots_[i].since.load(std::memory_order_relaxed) != 0) in_job = true;
    }
    const std::size_t wanted = std::min(held, count_ - 1);
    quick = in_job || wanted > 0;
    const std::size_t was = let_in_.load(std::memory_order_relaxed);
    if (wanted == was) continue;
    let_in_.store(wanted, std::memory_order_release);
    if (wanted > was) standing_by_.notify_all();
  }
}

}  // namespace vexa::runtime::detail
