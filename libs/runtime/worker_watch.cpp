#include "libs/runtime/worker_watch.h"

#include <algorithm>

namespace vexa::runtime::detail {

constinit thread_local WorkerSlot* current_worker_slot = nullptr;

WorkerWatch::WorkerWatch(asio::io_context& context, std::size_t workers, std::chrono::milliseconds watch)
    : context_(context), watch_(watch), slots_(std::make_unique<WorkerSlot[]>(workers)), count_(workers) {
  for (std::size_t i = 0; i < count_; ++i) slots_[i].watch = this;
}

WorkerWatch::~WorkerWatch() { join(); }

void WorkerWatch::start(const std::string& name) {
  threads_.reserve(count_ + 1);
  threads_.emplace_back(name + "-1", [this] { run_first(0); });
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

void WorkerWatch::run_first(std::size_t index) {
  current_worker_slot = &slots_[index];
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

std::size_t WorkerWatch::held_up() {
  std::size_t held = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    WorkerSlot& slot = slots_[i];
    const auto begun = slot.begun.load(std::memory_order_relaxed);
    const bool in_job = begun != slot.ended.load(std::memory_order_relaxed);
    if (slot.blocked.load(std::memory_order_relaxed) > 0 || (in_job && begun == slot.seen)) ++held;
    slot.seen = begun;
  }
  return held;
}

void WorkerWatch::watch_loop() {
  std::unique_lock lock(mu_);
  while (!ending_) {
    look_.wait_for(lock, watch_, [&] { return ending_ || look_now_; });
    if (ending_) return;
    look_now_ = false;
    const std::size_t wanted = std::min(held_up(), count_ - 1);
    if (wanted == let_in_.load(std::memory_order_relaxed)) continue;
    const bool more = wanted > let_in_.load(std::memory_order_relaxed);
    let_in_.store(wanted, std::memory_order_release);
    if (more) standing_by_.notify_all();
  }
}

}  // namespace vexa::runtime::detail
