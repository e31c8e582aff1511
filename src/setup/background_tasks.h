#pragma once
// The long-running tasks the setup starts, kept in start order with their names in
// `BackgroundTaskHandles` (handed to the shut-down's context) so that the shut-down can wait for
// them. The list is complete before it is handed on; the shut-down takes it whole, once.

#include <chrono>
#include <string>
#include <vector>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/runtime/task.h"

namespace vexa::app {

struct BackgroundTask {
  std::string name;
  runtime::TaskHandle<void> handle;
};

struct BackgroundTaskHandles {
  explicit BackgroundTaskHandles(std::vector<BackgroundTask> tasks) : tasks(std::move(tasks)) {}
  PoisonMutex<std::vector<BackgroundTask>> tasks;
};

// Waits until every task has ended, at most `limit`; returns the names of those still running.
[[nodiscard]] std::vector<std::string> join_background_tasks(std::vector<BackgroundTask> tasks,
                                                             std::chrono::milliseconds limit);

}  // namespace vexa::app
