#include "libs/runtime/parallel_pool.h"

#include <atomic>
#include <exception>

namespace vexa::runtime {

struct ParallelPool::Job {
  const std::function<void(std::size_t)>* fn = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // guarded by mutex
  std::exception_ptr error;
};

ParallelPool::ParallelPool(std::size_t threads) {
  const std::size_t workers = threads > 1 ? threads - 1 : 0;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ParallelPool::~ParallelPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  workers_.clear();
}

void ParallelPool::run_items(Job& job) {
  std::size_t ran = 0;
  std::exception_ptr error;
  for (std::size_t i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1)) {
    try {
      (*job.fn)(i);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    ++ran;
  }
  if (ran == 0) return;
  std::lock_guard lock(job.mutex);
  if (error && !job.error) job.error = error;
  job.done += ran;
  if (job.done == job.count) job.finished.notify_all();
}

void ParallelPool::work() {
  while (true) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = jobs_.front();
      // Every item of the front job is handed out once `next` passes the count.
      if (job->next.load() >= job->count) {
        jobs_.pop_front();
        continue;
      }
    }
    run_items(*job);
  }
}

void ParallelPool::for_each_index(std::size_t count, const std::function<void(std::size_t)>& fn) {
  if (count == 0) return;
  auto job = std::make_shared<Job>();
  job->fn = &fn;
  job->count = count;
  if (count > 1 && !workers_.empty()) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(job);
    }
    wake_.notify_all();
  }
  run_items(*job);
  {
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done == job->count; });
  }
  {
    std::lock_guard lock(mutex_);
    std::erase(jobs_, job);
  }
  if (job->error) std::rethrow_exception(job->error);
}

ParallelPool& parallel_pool() {
  static ParallelPool pool(std::max(1u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace vexa::runtime
