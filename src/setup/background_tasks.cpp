#include "src/setup/background_tasks.h"

#include <thread>

namespace vexa::app {

std::vector<std::string> join_background_tasks(std::vector<BackgroundTask> tasks, std::chrono::milliseconds limit) {
  // The tasks end on the runtime's workers once the token is cancelled; the exit path only looks
  // at their end flags until all are set or the limit has passed (it never joins, so a task that
  // ignores the token cannot hold the exit).
  constexpr std::chrono::milliseconds kLook{5};
  const auto until = std::chrono::steady_clock::now() + limit;
  auto running = [&] {
    std::vector<std::string> names;
    for (const auto& task : tasks)
      if (task.handle.valid() && !task.handle.is_finished()) names.push_back(task.name);
    return names;
  };
  for (auto left = running(); !left.empty(); left = running()) {
    if (std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(kLook);
  }
  return {};
}

}  // namespace vexa::app
