#include "libs/runtime/runtime.h"

#include <thread>

namespace vexa::runtime {
namespace {

std::size_t worker_count_for(std::size_t requested) {
  if (requested > 0) return requested;
  const std::size_t hardware = std::thread::hardware_concurrency();
  return hardware < 2 ? 2 : hardware;
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)),
      worker_count_(worker_count_for(options_.worker_threads)),
      blocking_(options_.blocking) {
  ctx_.emplace(static_cast<int>(worker_count_));
  keep_running_.emplace(ctx_->get_executor());
  if (worker_count_ == 1) {
    detail::mark_one_thread(*ctx_);
    single_.emplace(options_.name + "-1", [ctx = &*ctx_] { ctx->run(); });
    return;
  }
  watch_ = std::make_unique<detail::WorkerWatch>(*ctx_, worker_count_, options_.worker_watch, options_.queued_behind);
  watch_->start(options_.name);
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() {
  if (watch_) return detail::WorkerExecutor(ctx_->get_executor(), watch_.get());
  return ctx_->get_executor();
}

void Runtime::shutdown() {
  if (!ctx_) return;
  keep_running_.reset();
  ctx_->stop();
  if (watch_) watch_->join();
  single_.reset();  // joins
  blocking_.shutdown(options_.blocking.shutdown_wait);
  // Destroying the context drops the tasks that have not ended; it must outlive the blocking jobs'
  // bounded wait above because those may still wake tasks of it.
  ctx_.reset();
}

BlockedWorker::BlockedWorker() noexcept : slot_(detail::current_worker_slot) {
  if (slot_ == nullptr) return;
  slot_->blocked.fetch_add(1, std::memory_order_relaxed);
  slot_->watch->blocked();
}

BlockedWorker::~BlockedWorker() {
  if (slot_ != nullptr) slot_->blocked.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace vexa::runtime
