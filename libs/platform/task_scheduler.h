#pragma once
// The Task Scheduler (its 2.0 COM interface): connecting to the local service, then reading and
// setting the Enabled flag of a task by its path below the root folder "\" (a path names the folder
// and the task, "Microsoft\Windows\Autochk\Proxy"; letter case is ignored). Errors are HRESULTs:
// 0x80070002 for a task that does not exist, 0x8004130F when the service cannot be used by the
// caller. A connected service is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

namespace task_scheduler {
inline constexpr std::uint32_t kTaskNotFound = 0x80070002;
inline constexpr std::uint32_t kAccountInformationNotSet = 0x8004130F;
}  // namespace task_scheduler

class TaskService {
 public:
  virtual ~TaskService() = default;
  // GetFolder("\") + GetTask(path) + IRegisteredTask::Enabled.
  [[nodiscard]] virtual WinResult<bool> task_enabled(std::string_view path) = 0;
  // The same task, Enabled set.
  [[nodiscard]] virtual WinResult<void> set_task_enabled(std::string_view path, bool enabled) = 0;
  // GetFolder("\") + GetTasks(TASK_ENUM_HIDDEN when `include_hidden`): the names of the tasks
  // directly in the root folder (none of its subfolders), in the folder's order.
  [[nodiscard]] virtual WinResult<std::vector<std::string>> root_task_names(bool include_hidden) = 0;
  // GetFolder("\") + DeleteTask(name, 0) of a task directly in the root folder.
  [[nodiscard]] virtual WinResult<void> delete_root_task(std::string_view name) = 0;
};

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // CoCreateInstance(CLSID_TaskScheduler) + ITaskService::Connect for the local machine.
  [[nodiscard]] virtual WinResult<std::unique_ptr<TaskService>> connect() = 0;
};

}  // namespace vexa::platform
