#include "libs/runtime/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "libs/runtime/named_thread.h"

namespace vexa::runtime {
namespace detail {

// Shared by the pool and its threads, which are detached so that a job that never ends cannot
// hold up shutdown; the last of them releases this.
struct BlockingShared {
  std::mutex mu;
  std::condition_variable work_cv;                    // a job was queued, or stopping
  std::condition_variable exit_cv;                    // a thread ended
  std::deque<std::move_only_function<void()>> queue;  // guarded by mu
  std::size_t threads = 0;                            // guarded by mu
  std::size_t idle = 0;                               // threads waiting for work, guarded by mu
  std::size_t started = 0;                            // for thread names, guarded by mu
  bool stopping = false;                              // guarded by mu
};

namespace {

void run_worker(const std::shared_ptr<BlockingShared>& shared, std::chrono::milliseconds idle_timeout) {
  std::unique_lock lock(shared->mu);
  for (;;) {
    if (shared->queue.empty()) {
      if (shared->stopping) break;
      ++shared->idle;
      const bool woken =
          shared->work_cv.wait_for(lock, idle_timeout, [&] { return !shared->queue.empty() || shared->stopping; });
      --shared->idle;
      if (!woken) break;
      continue;
    }
    auto job = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  --shared->threads;
  shared->exit_cv.notify_all();
}

}  // namespace
}  // namespace detail

BlockingPool::BlockingPool(BlockingPoolOptions options)
    : options_(std::move(options)), shared_(std::make_shared<detail::BlockingShared>()) {
  if (options_.max_threads == 0) options_.max_threads = 1;
}

BlockingPool::~BlockingPool() { shutdown(options_.shutdown_wait); }

void BlockingPool::submit(std::move_only_function<void()> job) {
  auto& s = *shared_;
  std::unique_lock lock(s.mu);
  if (s.stopping) {
    lock.unlock();
    job = nullptr;  // reports the task as cancelled
    return;
  }
  s.queue.push_back(std::move(job));
  if (s.idle > 0) s.work_cv.notify_one();
  if (s.queue.size() > s.idle && s.threads < options_.max_threads) {
    std::string name = options_.name + "-" + std::to_string(++s.started);
    std::thread([shared = shared_, name = std::move(name), timeout = options_.idle_timeout]() mutable {
      set_current_thread_name(std::move(name));
      detail::run_worker(shared, timeout);
    }).detach();
    ++s.threads;
  }
}

void BlockingPool::shutdown(std::chrono::milliseconds wait) {
  auto& s = *shared_;
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
    dropped.swap(s.queue);
  }
  s.work_cv.notify_all();
  dropped.clear();  // reports each dropped task as cancelled
  std::unique_lock lock(s.mu);
  s.exit_cv.wait_for(lock, wait, [&] { return s.threads == 0; });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(shared_->mu);
  return shared_->threads;
}

}  // namespace vexa::runtime
