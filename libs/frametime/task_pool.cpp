#include "libs/frametime/task_pool.h"

#include <exception>
#include <system_error>

namespace vexa::frametime {

struct TaskPool::Batch {
  std::span<const std::function<void()>> tasks;
  std::atomic<std::size_t> next{0};  // the next task to hand out
  std::atomic<std::size_t> done{0};  // tasks that have ended
  std::mutex mutex;                  // guards error; taken before `finished` is signalled
  std::condition_variable finished;
  std::exception_ptr error;
};

TaskPool::TaskPool(std::size_t workers, std::chrono::nanoseconds linger) : linger_(linger) {
  try {
    workers_.reserve(workers);
    while (workers_.size() < workers) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer workers: the calling threads take what they leave.
  }
}

TaskPool::~TaskPool() {
  stopping_.store(true);
  generation_.fetch_add(1);
  { const std::lock_guard lock(park_mutex_); }
  park_.notify_all();
  workers_.clear();
}

void TaskPool::take_tasks(Batch& batch) {
  const std::size_t count = batch.tasks.size();
  for (std::size_t i; (i = batch.next.fetch_add(1)) < count;) {
    try {
      batch.tasks[i]();
    } catch (...) {
      const std::lock_guard lock(batch.mutex);
      if (!batch.error) batch.error = std::current_exception();
    }
    if (batch.done.fetch_add(1) + 1 == count) {
      // The caller checks `done` under the mutex before it waits: taking it here means the
      // signal cannot fall between its check and its wait.
      { const std::lock_guard lock(batch.mutex); }
      batch.finished.notify_all();
    }
  }
}

void TaskPool::work() {
  // A worker may first run after calls, or the destructor, have advanced the generation: it
  // starts from the generation of the pool's start, so that it joins a call already open, and it
  // checks for the end before it waits.
  std::uint64_t seen = 0;
  while (!stopping_.load()) {
    // Awake for `linger` after the last call, then parked until the next.
    const auto awake_until = std::chrono::steady_clock::now() + linger_;
    while (generation_.load() == seen && !stopping_.load() && std::chrono::steady_clock::now() < awake_until)
      std::this_thread::yield();
    if (generation_.load() == seen) {
      std::unique_lock lock(park_mutex_);
      parked_.fetch_add(1);
      park_.wait(lock, [&] { return generation_.load() != seen || stopping_.load(); });
      parked_.fetch_sub(1);
    }
    seen = generation_.load();
    if (stopping_.load()) return;
    // A caller frees its batch only once no worker counted here can still read it.
    users_.fetch_add(1);
    if (Batch* batch = open_.load()) take_tasks(*batch);
    users_.fetch_sub(1);
  }
}

void TaskPool::run(std::span<const std::function<void()>> tasks) {
  if (tasks.empty()) return;
  Batch batch;
  batch.tasks = tasks;
  bool expected = false;
  const bool shared = tasks.size() > 1 && !workers_.empty() && owned_.compare_exchange_strong(expected, true);
  if (shared) {
    open_.store(&batch);
    generation_.fetch_add(1);
    // A worker counts itself parked before it checks the generation, under the mutex: when none
    // is counted, every worker will see the new generation without a signal.
    if (parked_.load() > 0) {
      { const std::lock_guard lock(park_mutex_); }
      park_.notify_all();
    }
  }
  take_tasks(batch);
  if (shared) {
    {
      std::unique_lock lock(batch.mutex);
      batch.finished.wait(lock, [&] { return batch.done.load() == tasks.size(); });
    }
    open_.store(nullptr);
    while (users_.load() != 0) std::this_thread::yield();
    owned_.store(false);
  }
  if (batch.error) std::rethrow_exception(batch.error);
}

}  // namespace vexa::frametime
