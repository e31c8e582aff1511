#pragma once
// The drift-check scheduler: one task of the desktop runtime (`run_optimizer_scheduler`) that
// reads the stored schedule, sleeps until the next check is due while listening for the scheduler
// commands and for shutdown, and runs a drift check: the stored baseline goes to the service as a
// contract verification, the answer is classified (drift, no drift, inconclusive), recorded in the
// schedule and announced (`optimizer_scheduler_mismatch`, `optimizer_scheduler_disabled`).
//
// The store lock is held only while the store is read or rewritten, never across a wait. A result
// obtained against an older schedule (the revision moved) or an older baseline is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>

#include "common/ipc/client_message.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "src/optimizer/action_lifecycle.h"
#include "src/optimizer/scheduler_state.h"
#include "src/state/shared_state.h"

namespace vexa::app::optimizer {

struct SchedulerDurations {
  std::chrono::milliseconds wake_up{300'000};
  std::chrono::milliseconds backoff{60'000};
  std::chrono::milliseconds retry{1'000};
  std::chrono::milliseconds reply_limit{120'000};
  std::chrono::milliseconds hour{3'600'000};  // one hour of `cycleHours`
};

struct SchedulerContext {
  FrontendStores* stores = nullptr;
  std::mutex* store_lock = nullptr;
  // The schedule's change counter, read and bumped under `store_lock`.
  std::atomic<std::uint64_t>* revision = nullptr;
  ActionRunTable* table = nullptr;
  runtime::Sender<ipc::ClientMessage>* queue = nullptr;
  // Where the verification scan waits for its answer: the slot of the program's waiting requests.
  std::shared_ptr<pipe_handler::ServiceRequests> requests;
  runtime::TimeSource* clock = nullptr;
  // The two events; their error text, if any.
  std::function<std::expected<void, std::string>()> emit_mismatch;
  std::function<std::expected<void, std::string>(ipc::OptimizerVerificationTransportError)> emit_disabled;
  SchedulerDurations durations;
};

enum class DriftCheckOutcome : std::uint8_t { Continue, BackOff, RetrySoon, Stop };

[[nodiscard]] asio::awaitable<DriftCheckOutcome> run_drift_check(const SchedulerContext& context,
                                                                 runtime::Receiver<OptimizerSchedulerCommand>& commands,
                                                                 const runtime::CancellationToken& token);

[[nodiscard]] asio::awaitable<void> run_optimizer_scheduler(SchedulerContext context,
                                                            runtime::Receiver<OptimizerSchedulerCommand> commands,
                                                            runtime::CancellationToken token);

}  // namespace vexa::app::optimizer
