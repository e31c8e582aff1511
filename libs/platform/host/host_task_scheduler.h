#pragma once
// The Task Scheduler on this machine: tasks are rows of "<root>/tasks.db" (path, enabled, hidden),
// paths compared without regard to ASCII letter case. `seed_scheduled_tasks` adds the tasks it is
// given and a root-folder OneDrive updater task, enabled, where missing.
// Faults (faults.h): "tasks.connect" (the connection fails with that HRESULT), "tasks.list" (the
// root folder's tasks), "tasks.get.<path>", "tasks.set.<path>" and "tasks.delete.<name>" (the path
// in ASCII lower case).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/task_scheduler.h"

namespace vexa::platform::host {

[[nodiscard]] std::unique_ptr<TaskScheduler> make_task_scheduler(const std::filesystem::path& root);

struct StoredTask {
  std::string path;
  bool enabled = true;
  bool hidden = false;
  friend bool operator==(const StoredTask&, const StoredTask&) = default;
};

// Test handles.
[[nodiscard]] WinResult<void> put_scheduled_task(const std::filesystem::path& root, const StoredTask& task);
[[nodiscard]] WinResult<void> remove_scheduled_task(const std::filesystem::path& root, std::string_view path);
[[nodiscard]] WinResult<std::vector<StoredTask>> list_scheduled_tasks(const std::filesystem::path& root);
// The given tasks and "OneDrive Standalone Update Task-<user SID>", where missing.
[[nodiscard]] WinResult<void> seed_scheduled_tasks(const std::filesystem::path& root,
                                                   const std::vector<std::string>& paths);

}  // namespace vexa::platform::host
