#pragma once
// Tasks: `spawn` starts a coroutine on an executor and returns its TaskHandle.
//
// Waiting on a handle (`join`, or `on_done` inside a `select`) yields the task's result, or a
// TaskFailure with a display text when the task threw (a panic) or was cancelled. An exception
// that escapes a task is reported as a panic of that task (libs/runtime/panic.h) where it ends the
// task, located at the task's spawn site; a `vexa::Panic` was reported where it was raised. Releasing a
// handle does not stop its task: it runs on until it ends or its execution context is torn down.
// `abort` asks for cancellation at the task's next suspension point (every wait of this library
// and every asio operation is one) and does not wait; a task that catches the cancellation and
// returns normally keeps its result. A task whose context is destroyed before it ends counts as
// cancelled.
//
// Each spawned task runs on its own strand of the given executor, so a task never runs on two
// threads at once and abort requests are delivered in order with the task's own steps. On a
// context that exactly one thread runs (a LocalSet, a runtime of one worker) that thread already
// runs every step one at a time and in order, so its tasks run on the context itself: no strand,
// whose extra hop would cost every wake-up of the task. Handles are move-only and may be used from
// any thread; one handle is joined by one waiter.

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio.hpp>

#include "libs/runtime/select.h"

namespace vexa::debug {
class DebugWriter;
}

namespace vexa::runtime {

struct TaskFailure {
  enum class Kind : std::uint8_t { Panicked, Cancelled };
  Kind kind;
  // Display text: "task panicked: <message>" or "task was cancelled".
  std::string text;
  // What the task threw, for Panicked.
  std::exception_ptr exception;

  [[nodiscard]] bool is_cancelled() const { return kind == Kind::Cancelled; }
  [[nodiscard]] bool is_panic() const { return kind == Kind::Panicked; }
};

// The diagnostic form of a failed join: `Cancelled`, or `Panicked("<the panic's message>")`.
void debug_text(debug::DebugWriter& w, const TaskFailure& failure);

[[nodiscard]] TaskFailure cancelled_task_failure();
// Classifies what a task threw: asio's operation_aborted after an abort request is a
// cancellation, everything else a panic with the exception's message (a vexa::Panic's own
// message), reported through the panic facility with `spawned_at` standing in for the throw site.
[[nodiscard]] TaskFailure task_failure_from(std::exception_ptr thrown, bool abort_requested,
                                            std::source_location spawned_at = std::source_location::current());

template <typename T>
using TaskResult = std::expected<T, TaskFailure>;

// The strand `executor` holds, or null when it holds another executor. asio's `target<T>()` casts
// to T whatever the executor holds (it checks no type), so a type is asked this way only.
[[nodiscard]] const asio::strand<asio::any_io_executor>* strand_of(const asio::any_io_executor& executor);

namespace detail {

// The mark of an execution context that exactly one thread runs; set by its owner before any task
// is spawned on it (`mark_one_thread`).
class OneThreadContext final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit OneThreadContext(asio::execution_context& context) : asio::execution_context::service(context) {}

 private:
  void shutdown() override {}
};

void mark_one_thread(asio::execution_context& context);

// What a task spawned on `executor` runs on: a new strand of it, or on a context marked as run by
// one thread, the context's own executor (also when `executor` is a strand of it).
[[nodiscard]] asio::any_io_executor task_executor(const asio::any_io_executor& executor);

template <typename T>
struct TaskState {
  // Stores the result once and wakes the joiner; later calls are ignored.
  void finish(TaskResult<T> r) {
    std::vector<std::shared_ptr<Parker>> woken;
    {
      std::lock_guard lock(mu);
      if (finished) return;
      result.emplace(std::move(r));
      finished = true;
      // The executor must not outlive the task's execution context; a finished task needs none.
      executor.reset();
      done.store(true, std::memory_order_release);
      woken = waiters.take();
    }
    Waiters::wake(woken);
  }

  std::mutex mu;
  std::optional<TaskResult<T>> result;  // guarded by mu; moved out by the joiner
  bool finished = false;                // guarded by mu
  Waiters waiters;                      // guarded by mu
  std::atomic<bool> done{false};
  std::atomic<bool> abort_requested{false};
  // Where the task was spawned: the location of a panic report for an exception it lets escape.
  std::source_location spawned_at;
  // Runtime tasks only, until they finish: what the task runs on, its strand or its one-thread
  // context (guarded by mu), and the signal bound to its cancellation slot (emitted there only).
  std::optional<asio::any_io_executor> executor;
  asio::cancellation_signal signal;
};

// The completion handler of a spawned coroutine. Reports a throw; when destroyed without being
// called (the execution context dropped the task), reports a cancellation.
template <typename T>
class TaskReporter {
 public:
  explicit TaskReporter(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}
  TaskReporter(TaskReporter&& o) noexcept = default;
  TaskReporter& operator=(TaskReporter&&) = delete;
  ~TaskReporter() {
    if (state_) state_->finish(std::unexpected(cancelled_task_failure()));
  }
  void operator()(std::exception_ptr thrown) {
    auto state = std::move(state_);
    if (thrown) {
      state->finish(std::unexpected(
          task_failure_from(thrown, state->abort_requested.load(std::memory_order_acquire), state->spawned_at)));
    } else {
      state->finish(std::unexpected(cancelled_task_failure()));  // ignored: run_task finished it
    }
  }

 private:
  std::shared_ptr<TaskState<T>> state_;
};

template <typename T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> body) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(body);
    state->finish(TaskResult<T>{});
  } else {
    T value = co_await std::move(body);
    state->finish(TaskResult<T>(std::in_place, std::move(value)));
  }
}

}  // namespace detail

template <typename T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;

  [[nodiscard]] bool valid() const { return state_ != nullptr; }
  [[nodiscard]] bool is_finished() const { return state_->done.load(std::memory_order_acquire); }

  // Asks the task to stop at its next suspension point; does not wait. Tasks of the blocking pool
  // cannot be interrupted: for them this does nothing.
  void abort() const {
    std::optional<asio::any_io_executor> executor;
    {
      std::lock_guard lock(state_->mu);
      executor = state_->executor;
    }
    if (!executor) return;
    state_->abort_requested.store(true, std::memory_order_release);
    // Emitted where the task runs, between its steps, and only while it runs: a task that has
    // finished meanwhile has nothing left to cancel, and its last operation (with the object it
    // used) may be gone.
    asio::post(*executor, [state = state_] {
      {
        std::lock_guard lock(state->mu);
        if (state->finished) return;
      }
      state->signal.emit(asio::cancellation_type::terminal);
    });
  }

  class DoneEvent {
   public:
    using result_type = TaskResult<T>;
    explicit DoneEvent(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    std::optional<result_type> poll(const std::shared_ptr<detail::Parker>& parker) {
      std::lock_guard lock(state_->mu);
      if (state_->finished) {
        if (!state_->result) {
          return result_type(
              std::unexpected(TaskFailure{TaskFailure::Kind::Panicked, "task result already taken", nullptr}));
        }
        std::optional<result_type> out(std::move(*state_->result));
        state_->result.reset();
        return out;
      }
      state_->waiters.add(parker);
      return std::nullopt;
    }
    void forget(detail::Parker& parker) {
      std::lock_guard lock(state_->mu);
      state_->waiters.remove(parker);
    }

   private:
    std::shared_ptr<detail::TaskState<T>> state_;
  };

  // Waits for the end of the task and takes its result (once).
  [[nodiscard]] asio::awaitable<TaskResult<T>> join() const { return wait(on_done()); }
  // The end of the task as an event for `select`; it takes the result when it wins, and the handle
  // stays usable (for `abort`) when it loses.
  [[nodiscard]] DoneEvent on_done() const { return DoneEvent(state_); }
  // The result if the task has ended (taking it), without waiting.
  [[nodiscard]] std::optional<TaskResult<T>> try_join() const {
    if (!is_finished()) return std::nullopt;
    return on_done().poll(nullptr);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `body` on its own strand of `executor` (on a one-thread context, on the context).
template <typename T>
[[nodiscard]] TaskHandle<T> spawn(const asio::any_io_executor& executor, asio::awaitable<T> body,
                                  std::source_location where = std::source_location::current()) {
  auto state = std::make_shared<detail::TaskState<T>>();
  state->spawned_at = where;
  asio::any_io_executor runs_on = detail::task_executor(executor);
  state->executor.emplace(runs_on);
  asio::co_spawn(std::move(runs_on), detail::run_task<T>(state, std::move(body)),
                 asio::bind_cancellation_slot(state->signal.slot(), detail::TaskReporter<T>(state)));
  return TaskHandle<T>(std::move(state));
}

}  // namespace vexa::runtime
