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
  if (worker_count_ == 1) detail::mark_one_thread(*ctx_);
  keep_running_.emplace(ctx_->get_executor());
  workers_.reserve(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    workers_.emplace_back(options_.name + "-" + std::to_string(i + 1), [ctx = &*ctx_] { ctx->run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return ctx_->get_executor(); }

void Runtime::shutdown() {
  if (!ctx_) return;
  keep_running_.reset();
  ctx_->stop();
  workers_.clear();  // joins
  blocking_.shutdown(options_.blocking.shutdown_wait);
  // Destroying the context drops the tasks that have not ended; it must outlive the blocking jobs'
  // bounded wait above because those may still wake tasks of it.
  ctx_.reset();
}

}  // namespace vexa::runtime
