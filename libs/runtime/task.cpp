/*
 * Turns the way a task ended into a TaskFailure and picks the executor a task runs on.
 * TaskReporter passes an escaped exception to task_failure_from, and debug_text later takes the
 * prefix added there off again. task_executor relies on mark_one_thread having run on the context
 * before the spawn.
 */
#include "libs/runtime/task.h"

#include <typeinfo>

#include "libs/runtime/debug_text.h"
#include "libs/runtime/panic.h"

namespace vexa::runtime {

namespace {
constexpr std::string_view kPanickedPrefix = "task panicked: ";
}  // namespace

void debug_text(debug::DebugWriter& w, const TaskFailure& failure) {
  if (failure.is_cancelled()) {
    w.raw("Cancelled");
    return;
  }
  std::string_view message = failure.text;
  // "task panicked: boom" prints as Panicked("boom"); a text without the prefix, such as "task
  // result already taken", is printed whole.
  if (message.starts_with(kPanickedPrefix)) message.remove_prefix(kPanickedPrefix.size());
  w.tuple("Panicked").field(message).finish();
}

const asio::strand<asio::any_io_executor>* strand_of(const asio::any_io_executor& executor) {
  if (!executor || executor.target_type() != typeid(asio::strand<asio::any_io_executor>)) return nullptr;
  return executor.target<asio::strand<asio::any_io_executor>>();
}

namespace detail {

void mark_one_thread(asio::execution_context& context) {
  // asio's make_service throws when the service already exists, so the check lets a context be
  // marked twice.
  if (!asio::has_service<OneThreadContext>(context)) asio::make_service<OneThreadContext>(context);
}

asio::any_io_executor task_executor(const asio::any_io_executor& executor) {
  if (!asio::has_service<OneThreadContext>(asio::query(executor, asio::execution::context)))
    return asio::make_strand(executor);
  if (const auto* strand = strand_of(executor)) return strand->get_inner_executor();
  return executor;
}

}  // namespace detail

TaskFailure cancelled_task_failure() {
  return TaskFailure{TaskFailure::Kind::Cancelled, "task was cancelled", nullptr};
}

TaskFailure task_failure_from(std::exception_ptr thrown, bool abort_requested, std::source_location spawned_at) {
  // Both conditions are needed: an aborted operation that nobody requested through abort counts as
  // a panic.
  if (abort_requested && vexa::detail::is_cancellation(thrown)) return cancelled_task_failure();
  // Reports the exception as a panic of this task, unless it is a Panic (reported when raised).
  const PanicInfo panic = vexa::detail::absorb_exception(thrown, spawned_at);
  return TaskFailure{TaskFailure::Kind::Panicked, std::string(kPanickedPrefix) + panic.message, std::move(thrown)};
}

}  // namespace vexa::runtime
