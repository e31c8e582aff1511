#pragma once
// Progress of the optimizer runner's long actions. Every value sent is an increment in percentage
// points of the whole action, never a position: the desktop program adds them up.
//
// - The optimizer pass sends plain f32 increments: the 14 entries of its `ProgressPlan` (uneven
//   steps summing to 95) at fixed points of its work, then 5.0. Between steps it pauses for a random
//   1 to 5 seconds (`pause_with_cancellation`), so the bar moves in irregular steps; a pause ends
//   early when the run is cancelled. Both are blocking and called from the pass's worker thread.
// - The health actions send `ActionProgressEvent` values through `ProgressPhase` handles: a phase
//   covers `span` points of the whole action and turns its own 0..100 completion into increments.
//   `begin_progress_phase` and `advance_progress_to` are coroutines that wait for channel room.
//
// Durations and the random source are passed in, so tests run a pause on a ManualClock.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <asio.hpp>

#include "common/ipc/optimizer_events.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"

namespace vexa::optimizer {

// An element of a health action's progress channel: an increment, or the start of a stage.
struct ActionProgressEvent {
  enum class Kind : std::uint8_t { Progress, Stage };
  Kind kind = Kind::Progress;
  float increment = 0;                                        // Progress
  ipc::ActionStage stage = ipc::ActionStage::SystemFileScan;  // Stage

  [[nodiscard]] static ActionProgressEvent progress(float increment) { return {Kind::Progress, increment}; }
  [[nodiscard]] static ActionProgressEvent stage_entered(ipc::ActionStage stage) { return {Kind::Stage, 0, stage}; }
  friend bool operator==(const ActionProgressEvent&, const ActionProgressEvent&) = default;
};

// One stage of a health action: its own sender clone, the share of the whole action it covers and
// its own completion (0..100, never backwards).
struct ProgressPhase {
  runtime::Sender<ActionProgressEvent> sender;
  float span = 0;
  float current = 0;
};

// Sends the stage and returns a phase at 0; a closed channel still yields a phase.
[[nodiscard]] asio::awaitable<ProgressPhase> begin_progress_phase(const runtime::Sender<ActionProgressEvent>& sender,
                                                                  ipc::ActionStage stage, float span);
// Moves the phase to min(100, max(current, target)) and sends the matching share of its span.
// True when the increment was delivered (or nothing was due and the channel is open); false once
// the receiver is gone. A target that is not a number sends nothing and changes nothing.
[[nodiscard]] asio::awaitable<bool> advance_progress_to(ProgressPhase& phase, float target);

// A uniform random 32-bit source (the pass's thread generator; tests pass a seeded one).
using RandomBits = std::function<std::uint32_t()>;
[[nodiscard]] RandomBits thread_random_bits();

inline constexpr std::size_t kProgressPlanSteps = 14;
inline constexpr float kProgressPlanTotal = 95.0F;
inline constexpr float kFinalPassIncrement = 5.0F;
using ProgressPlan = std::array<float, kProgressPlanSteps>;
// 13 uniform checkpoints in [0, 95) plus 0 and 95, sorted; the plan is their 14 differences
// (each >= 0, together 95).
[[nodiscard]] ProgressPlan build_progress_plan(const RandomBits& random);

struct PauseDurations {
  std::chrono::milliseconds shortest{1000};
  std::chrono::milliseconds longest_exclusive{5000};
  std::chrono::milliseconds slice{200};  // a cancellation is noticed within one slice
};

// Blocks the calling thread for a random time in [shortest, longest_exclusive), in slices, ending
// early when `cancel` is cancelled. Not from a coroutine.
void pause_with_cancellation(const runtime::CancellationToken& cancel, runtime::TimeSource& clock,
                             const PauseDurations& durations, const RandomBits& random);

// A blocking send of one increment from a worker thread; a closed channel is ignored.
void send_increment_blocking(const runtime::Sender<float>& sender, float increment);
// The same for a detail text.
void send_detail_blocking(const runtime::Sender<std::string>& sender, std::string detail);

}  // namespace vexa::optimizer
