#pragma once
// Runtime: the multi-threaded async runtime of a program: an io_context run by N named worker
// threads, and a BlockingPool for work that blocks.
//
// Tasks spawned here run on the workers, each task on its own strand (with one worker, on the
// worker itself: see task.h). `shutdown` (also run by the destructor) stops the workers, joins
// them, stops the blocking pool with its bounded wait and then drops every task that has not ended
// (their handles report cancelled). Ordered, bounded shutdown of the program's own tasks is the
// business of their owner, before this. Any thread may spawn; `shutdown` must not be called from a
// worker thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/named_thread.h"
#include "libs/runtime/task.h"

namespace vexa::runtime {

// The workers of a program whose tasks mostly wait (on pipes, timers, channels) and hand what
// blocks or computes long to the blocking pool: two threads keep one long turn from holding up the
// rest. More cost at rest: each timer that fires or message that arrives passes from the thread
// that waited in the reactor to an idle one, and with one worker per hardware thread every event
// woke several of them in turn. A program whose tasks block on their workers keeps one per
// hardware thread.
inline constexpr std::size_t kProgramWorkerThreads = 2;

struct RuntimeOptions {
  // Worker threads are named "<name>-<n>".
  std::string name = "vexa-worker";
  // 0 means one per hardware thread (at least 2).
  std::size_t worker_threads = 0;
  BlockingPoolOptions blocking;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  [[nodiscard]] asio::any_io_executor executor();
  [[nodiscard]] BlockingPool& blocking_pool() { return blocking_; }
  [[nodiscard]] std::size_t worker_count() const { return worker_count_; }

  template <typename T>
  [[nodiscard]] TaskHandle<T> spawn(asio::awaitable<T> body,
                                    std::source_location where = std::source_location::current()) {
    return runtime::spawn(executor(), std::move(body), where);
  }
  template <typename F>
  [[nodiscard]] auto spawn_blocking(F fn, std::source_location where = std::source_location::current()) {
    return blocking_.spawn(std::move(fn), where);
  }

  // Idempotent.
  void shutdown();

 private:
  RuntimeOptions options_;
  std::size_t worker_count_;
  BlockingPool blocking_;
  std::optional<asio::io_context> ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  std::vector<NamedThread> workers_;
};

}  // namespace vexa::runtime
