#include "src/setup/scheduler_startup.h"

#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/contract/optimizer_scheduler_events.h"
#include "src/frame_monitor/obsolete_tweaks.h"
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
  auto pruned = frame_monitor::filter_obsolete_optimizer_tweaks(contract->expectations);
  if (pruned == contract->expectations) return false;
  if (auto stored = store_verification_contract(stores, pruned); !stored) return std::unexpected(stored.error().text);
  return true;
}

std::expected<void, std::string> follow_pruned_baseline(FrontendStores& stores, std::atomic<std::uint64_t>& revision,
                                                        std::chrono::system_clock::time_point now) {
  auto state = load_optimizer_scheduler_state(stores);
  if (!state) return std::unexpected(state.error().display());
  if (!*state) return {};
  OptimizerSchedulerState next = **state;
  auto baseline = load_scheduler_baseline(stores);
  if (!baseline) return std::unexpected(baseline.error());
  // The user's drift notice and the last result stand while current checks remain; with none
  // left nothing can drift any more (the last result is still what the last check found).
  if (baseline->empty()) {
    next.metadata.pending_drift = false;
    next.enabled = false;
    next.metadata.next_due_at.reset();
    revision.fetch_add(1);
  } else if (next.enabled) {
    next.metadata.next_due_at = format_stored_time(now);
  }
  if (auto saved = save_optimizer_scheduler_state(stores, next); !saved)
    return std::unexpected(saved.error().display());
  return {};
}

}  // namespace

std::expected<void, std::string> prune_stored_baseline(FrontendStores& stores, std::atomic<std::uint64_t>& revision,
                                                       std::chrono::system_clock::time_point now) {
  auto pruned = prune_baseline(stores);
  if (!pruned) return std::unexpected(pruned.error());
  if (*pruned) return follow_pruned_baseline(stores, revision, now);
  return {};
}

std::optional<runtime::TaskHandle<void>> start_optimizer_scheduler(shell::Shell& shell, StartupObjects& made,
                                                                   FrontendStores& stores,
                                                                   SchedulerDurations durations) {
  const auto& lock = made.desktop.report_lock;
  {
    std::lock_guard guard(lock->mu);
    if (auto initialised = initialise_state(stores); !initialised)
      log::warn(kSchedulerTarget, "optimizer scheduler failed to initialize: {}", initialised.error());
    if (auto pruned = prune_stored_baseline(stores, lock->schedule_revision, std::chrono::system_clock::now()); !pruned)
      log::warn(kSchedulerTarget, "optimizer scheduler could not prune retired checks from its baseline: {}",
                pruned.error());
  }
  auto receiver = std::exchange(made.desktop.scheduler_commands, std::nullopt);
  if (!receiver) {
    log::warn(kSchedulerTarget, "optimizer scheduler was started more than once");
    return std::nullopt;
  }
  const auto& service_requests = made.router.service_requests;
  // The runner holds the queue's sender for the program's life, like every other client of it.
  auto queue = std::make_shared<runtime::Sender<ipc::ClientMessage>>(service_requests->sender);
  SchedulerContext context{
      &stores,
      &lock->mu,
      &lock->schedule_revision,
      made.desktop.action_runs.get(),
      queue.get(),
      service_requests->requests,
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
  return made.program.app->runtime->spawn(
      [](SchedulerContext c, [[maybe_unused]] std::shared_ptr<runtime::Sender<ipc::ClientMessage>> keep,
         runtime::Receiver<OptimizerSchedulerCommand> inbox, runtime::CancellationToken stop) -> asio::awaitable<void> {
        co_await run_optimizer_scheduler(std::move(c), std::move(inbox), std::move(stop));
      }(std::move(context), std::move(queue), std::move(*receiver), made.router.token->token));
}

}  // namespace vexa::app
