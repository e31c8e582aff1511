#include "src/personalize/display_confirm.h"

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"

namespace vexa::app::personalize {

asio::awaitable<void> display_change_confirmation_timer(std::shared_ptr<platform::DisplayConfig> displays,
                                                        std::shared_ptr<DisplayChanges> changes,
                                                        runtime::Runtime& tasks, std::uint64_t id,
                                                        DisplayConfirmDurations durations) {
  runtime::TimeSource& clock = durations.clock != nullptr ? *durations.clock : *runtime::steady_clock();
  co_await runtime::wait(clock.deadline(clock.now() + durations.revert_after));
  for (int attempt = 1; attempt <= kRevertAttempts; ++attempt) {
    auto job = tasks.spawn_blocking([displays, changes, id] { return revert_display_change(*displays, *changes, id); });
    auto joined = co_await job.join();
    CustomizeResult reverted = joined ? std::move(*joined)
                                      : CustomizeResult(std::unexpected(CustomizeError(diagnostics::IoError::custom(
                                            diagnostics::IoErrorKind::Other, joined.error().text))));
    if (reverted) co_return;
    log::error(kDisplayConfirmTarget, "Could not revert display change {}: {}", id,
               customize_error_message(reverted.error()));
    if (attempt < kRevertAttempts) co_await clock.sleep(durations.retry);
  }
}

ConfirmationTimerStarter confirmation_timer_starter(std::shared_ptr<platform::DisplayConfig> displays,
                                                    std::shared_ptr<DisplayChanges> changes, runtime::Runtime& tasks,
                                                    DisplayConfirmDurations durations) {
  return [displays = std::move(displays), changes = std::move(changes), tasks = &tasks, durations](std::uint64_t id) {
    (void)tasks->spawn(display_change_confirmation_timer(displays, changes, *tasks, id, durations));
  };
}

}  // namespace vexa::app::personalize
