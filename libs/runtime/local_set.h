#pragma once
// LocalSet: tasks that must all run on one thread (the service main's own tasks: the pipe server
// and the process monitor), on an io_context that exactly one thread runs.
//
// Either the calling thread drives the set (`block_on`, `run`) or the set owns a named thread
// (`start`, then `join`). Tasks may be spawned from any thread; they all run on the set's thread.
// `join` waits until every task of the set has ended; destroying the set stops its thread and
// drops the tasks still in it (they count as cancelled).

#include <optional>
#include <string>
#include <thread>

#include <asio.hpp>

#include "libs/runtime/named_thread.h"
#include "libs/runtime/task.h"

namespace vexa::runtime {

class LocalSet {
 public:
  LocalSet();
  LocalSet(const LocalSet&) = delete;
  LocalSet& operator=(const LocalSet&) = delete;
  ~LocalSet();

  [[nodiscard]] asio::any_io_executor executor() { return ctx_.get_executor(); }

  template <typename T>
  [[nodiscard]] TaskHandle<T> spawn(asio::awaitable<T> body,
                                    std::source_location where = std::source_location::current()) {
    return runtime::spawn(executor(), std::move(body), where);
  }

  // Runs the set on the calling thread until `main` has ended and returns its result. Other tasks
  // of the set stay in it. Not while the set runs on its own thread.
  template <typename T>
  [[nodiscard]] TaskResult<T> block_on(asio::awaitable<T> main) {
    auto handle = spawn(std::move(main));
    if (ctx_.stopped()) ctx_.restart();
    while (!handle.is_finished()) {
      if (ctx_.run_one() == 0) break;
    }
    if (auto result = handle.try_join()) return std::move(*result);
    return std::unexpected(cancelled_task_failure());
  }

  // Runs the set on the calling thread until every task has ended.
  void run();

  // Runs the set on a new thread named `thread_name` until `join`.
  void start(std::string thread_name);
  // Lets the set's thread end once every task has ended, and waits for that.
  void join();

 private:
  asio::io_context ctx_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  NamedThread thread_;
};

}  // namespace vexa::runtime
