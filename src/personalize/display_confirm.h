#pragma once
// The confirmation timer of a display change (display.h): a change not kept within its wait is
// undone, with up to three attempts a second apart. A change kept, reverted or replaced meanwhile
// counts as undone. Runs as a detached task on the shared runtime, which it reaches by reference
// (a task never outlives its runtime); the revert itself runs on the blocking pool.

#include <chrono>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "libs/platform/display_config.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"
#include "src/personalize/display.h"

namespace vexa::app::personalize {

struct DisplayConfirmDurations {
  runtime::Clock::duration revert_after = std::chrono::milliseconds(kRevertAfterMs);
  runtime::Clock::duration retry = std::chrono::seconds(1);
  runtime::TimeSource* clock = nullptr;  // null: the steady clock
};

inline constexpr int kRevertAttempts = 3;

// Waits from its start for `revert_after`, then reverts change `id`, logging each failed attempt
// at ERROR under VEXA::personalize::display_confirm.
[[nodiscard]] asio::awaitable<void> display_change_confirmation_timer(std::shared_ptr<platform::DisplayConfig> displays,
                                                                      std::shared_ptr<DisplayChanges> changes,
                                                                      runtime::Runtime& tasks, std::uint64_t id,
                                                                      DisplayConfirmDurations durations);

// A starter that spawns the timer for each change it is given.
[[nodiscard]] ConfirmationTimerStarter confirmation_timer_starter(std::shared_ptr<platform::DisplayConfig> displays,
                                                                  std::shared_ptr<DisplayChanges> changes,
                                                                  runtime::Runtime& tasks,
                                                                  DisplayConfirmDurations durations);

}  // namespace vexa::app::personalize
