#include "common/optimizer/progress.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "libs/runtime/local_set.h"
#include "libs/runtime/select.h"

namespace vexa::optimizer {

asio::awaitable<ProgressPhase> begin_progress_phase(const runtime::Sender<ActionProgressEvent>& sender,
                                                    ipc::ActionStage stage, float span) {
  (void)co_await sender.send(ActionProgressEvent::stage_entered(stage));
  co_return ProgressPhase{sender, span, 0};
}

asio::awaitable<bool> advance_progress_to(ProgressPhase& phase, float target) {
  if (std::isnan(target)) co_return !phase.sender.is_closed();
  const float old = phase.current;
  const float next = std::min(100.0F, std::max(old, target));
  const float increment = (next - old) * phase.span / 100.0F;
  phase.current = next;
  if (increment > 0) {
    auto sent = co_await phase.sender.send(ActionProgressEvent::progress(increment));
    co_return sent.has_value();
  }
  co_return !phase.sender.is_closed();
}

RandomBits thread_random_bits() {
  return [] {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint32_t>(generator());
  };
}

ProgressPlan build_progress_plan(const RandomBits& random) {
  std::array<float, kProgressPlanSteps + 1> checkpoints{};
  for (std::size_t i = 0; i + 2 < checkpoints.size(); ++i) {
    // 23 random mantissa bits give a float in [0, 1).
    const float unit = static_cast<float>(random() >> 9) / static_cast<float>(1U << 23);
    checkpoints[i] = unit * kProgressPlanTotal;
  }
  checkpoints[kProgressPlanSteps - 1] = 0.0F;
  checkpoints[kProgressPlanSteps] = kProgressPlanTotal;
  std::sort(checkpoints.begin(), checkpoints.end());
  ProgressPlan plan{};
  for (std::size_t i = 0; i < plan.size(); ++i) plan[i] = checkpoints[i + 1] - checkpoints[i];
  return plan;
}

void pause_with_cancellation(const runtime::CancellationToken& cancel, runtime::TimeSource& clock,
                             const PauseDurations& durations, const RandomBits& random) {
  const auto range = static_cast<std::uint32_t>((durations.longest_exclusive - durations.shortest).count());
  auto remaining = durations.shortest + std::chrono::milliseconds(range == 0 ? 0 : random() % range);
  runtime::LocalSet waiter;
  while (remaining > std::chrono::milliseconds::zero()) {
    if (cancel.is_cancelled()) return;
    const auto slice = std::min(remaining, durations.slice);
    (void)waiter.block_on([&]() -> asio::awaitable<void> {
      (void)co_await runtime::select(clock.after(slice), cancel.on_cancelled());
    }());
    remaining -= slice;
  }
}

namespace {
// The calling worker thread's waiter for a full channel, made once per thread: a run that outpaces
// its forwarder waits on almost every send, and a fresh waiter each time would cost more than the
// send itself.
runtime::LocalSet& thread_waiter() {
  thread_local runtime::LocalSet waiter;
  return waiter;
}
}  // namespace

// Most sends find room at once; a closed channel drops the value.
void send_increment_blocking(const runtime::Sender<float>& sender, float increment) {
  auto tried = sender.try_send(increment);
  if (tried || tried.error() == runtime::TrySendError::Closed) return;
  (void)thread_waiter().block_on(sender.send(increment));
}

void send_detail_blocking(const runtime::Sender<std::string>& sender, std::string detail) {
  auto tried = sender.try_send(std::move(detail));
  if (tried || tried.error() == runtime::TrySendError::Closed) return;
  (void)thread_waiter().block_on(sender.send(std::move(detail)));
}

}  // namespace vexa::optimizer
