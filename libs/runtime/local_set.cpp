/*
 * Runs one context's work either on the calling thread or on a named thread that stays alive while
 * idle until joined.
 */
#include "libs/runtime/local_set.h"

namespace vexa::runtime {

LocalSet::LocalSet() { detail::mark_one_thread(ctx_); }

LocalSet::~LocalSet() {
  keep_running_.reset();
  ctx_.stop();
  if (thread_.joinable()) thread_.join();
}

void LocalSet::run() {
  if (ctx_.stopped()) ctx_.restart();
  ctx_.run();
}

void LocalSet::start(std::string thread_name) {
  keep_running_.emplace(ctx_.get_executor());
  thread_ = NamedThread(std::move(thread_name), [this] { ctx_.run(); });
}

void LocalSet::join() {
  // Dropping the guard lets run() return once pending work is done; the destructor stops it
  // instead.
  keep_running_.reset();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vexa::runtime
