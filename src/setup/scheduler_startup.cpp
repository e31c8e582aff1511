#include "src/setup/scheduler_startup.h"

#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/contract/optimizer_scheduler_events.h"
#include "src/optimizer/report.h"
#include "src/optimizer/scheduler_state.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

using namespace optimizer;

std::expected<void, std::string> initialise_state(FrontendStores& stores) {
  auto state = load_optimizer_scheduler_state(stores);
  if (!state) return std::unexpected(state.error().display());
  if (*state) return {};
  if (auto saved = save_optimizer_scheduler_state(stores, default_scheduler_state()); !saved)
    return std::unexpected(saved.error().display());
  return {};
}

// True when a filtered contract was stored.
std::expected<bool, std::string> prune_baseline(FrontendStores& stores) {
  auto contract = load_verification_contract(stores);
  if (!contract) {
    if (contract.error().kind == StoreError::Kind::NotFound) return false;
    return std::unexpected(contract.error().text);
  }
  auto pruned = prune_retired_checks(contract->expectations);
  if (pruned == contract->expectations) return false;
  if (auto stored = store_verification_contract(stores, pruned); !stored) return std::unexpected(stored.error().text);
  return true;
}

std::expected<void, std::string> follow_pruned_baseline(FrontendStores& stores,
                                                        std::chrono::system_clock::time_point now) {
  auto state = load_optimizer_scheduler_state(stores);
  if (!state) return std::unexpected(state.error().display());
  if (!*state) return {};
  OptimizerSchedulerState next = **state;
  next.metadata.pending_drift = false;
  next.metadata.last_result.reset();
  auto baseline = load_scheduler_baseline(stores);
  if (!baseline) return std::unexpected(baseline.error());
  if (baseline->empty()) {
    next.enabled = false;
    next.metadata.next_due_at.reset();
    scheduler_state_revision().fetch_add(1);
  } else if (next.enabled) {
    next.metadata.next_due_at = format_stored_time(now);
  }
  if (auto saved = save_optimizer_scheduler_state(stores, next); !saved)
    return std::unexpected(saved.error().display());
  return {};
}

}  // namespace

std::optional<runtime::TaskHandle<void>> start_optimizer_scheduler(shell::Shell& shell, FrontendStores& stores,
                                                                   SchedulerDurations durations) {
  auto lock = shell.state<OptimizerReportStoreLock>();
  {
    std::lock_guard guard(lock->mu);
    if (auto initialised = initialise_state(stores); !initialised)
      log::warn(kSchedulerTarget, "optimizer scheduler failed to initialize: {}", initialised.error());
    auto pruned = prune_baseline(stores);
    if (pruned && *pruned)
      if (auto followed = follow_pruned_baseline(stores, std::chrono::system_clock::now()); !followed)
        pruned = std::unexpected(followed.error());
    if (!pruned)
      log::warn(kSchedulerTarget, "optimizer scheduler could not prune retired checks from its baseline: {}",
                pruned.error());
  }
  auto slot = shell.state<OptimizerSchedulerReceiver>();
  std::optional<runtime::Receiver<OptimizerSchedulerCommand>> receiver;
  {
    std::lock_guard guard(slot->mu);
    receiver = std::exchange(slot->receiver, std::nullopt);
  }
  if (!receiver) {
    log::warn(kSchedulerTarget, "optimizer scheduler was started more than once");
    return std::nullopt;
  }
  // The runner holds the queue's sender for the program's life, like every other client of it.
  auto queue = std::make_shared<runtime::Sender<ipc::ClientMessage>>(shell.state<ServiceRequestSender>()->sender);
  SchedulerContext context{
      &stores,
      &lock->mu,
      shell.state<ActionRunTable>().get(),
      queue.get(),
      runtime::steady_clock().get(),
      [&shell]() -> std::expected<void, std::string> {
        auto sent = contract::emit_optimizer_scheduler_mismatch(shell);
        if (!sent) return std::unexpected(sent.error().text);
        return {};
      },
      [&shell](ipc::OptimizerVerificationTransportError error) -> std::expected<void, std::string> {
        auto sent = contract::emit_optimizer_scheduler_disabled(shell, error);
        if (!sent) return std::unexpected(sent.error().text);
        return {};
      },
      durations};
  auto token = shell.state<AppCancellationToken>()->token;
  return services(shell).runtime->spawn(
      [](SchedulerContext c, std::shared_ptr<runtime::Sender<ipc::ClientMessage>> keep,
         runtime::Receiver<OptimizerSchedulerCommand> inbox, runtime::CancellationToken stop) -> asio::awaitable<void> {
        co_await run_optimizer_scheduler(std::move(c), std::move(inbox), std::move(stop));
      }(std::move(context), std::move(queue), std::move(*receiver), token));
}

}  // namespace vexa::app
