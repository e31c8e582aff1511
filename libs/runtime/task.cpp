#include "libs/runtime/task.h"

namespace vexa::runtime {

TaskFailure cancelled_task_failure() {
  return TaskFailure{TaskFailure::Kind::Cancelled, "task was cancelled", nullptr};
}

TaskFailure task_failure_from(std::exception_ptr thrown, bool abort_requested) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::system_error& e) {
    if (abort_requested && e.code() == asio::error::operation_aborted) return cancelled_task_failure();
    return TaskFailure{TaskFailure::Kind::Panicked, std::string("task panicked: ") + e.what(), thrown};
  } catch (const std::exception& e) {
    return TaskFailure{TaskFailure::Kind::Panicked, std::string("task panicked: ") + e.what(), thrown};
  } catch (...) {
    return TaskFailure{TaskFailure::Kind::Panicked, "task panicked: unknown exception", thrown};
  }
}

}  // namespace vexa::runtime
