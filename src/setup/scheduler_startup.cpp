#include "src/setup/scheduler_startup.h"

#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/setup/background_tasks.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

constexpr std::string_view kSchedulerTarget = "VEXA::optimizer::scheduler";
constexpr std::string_view kStateKey = "scheduler";
constexpr std::string_view kContractKey = "verificationContract";

bool is_not_found(const std::string& error) { return error.starts_with("key not found: "); }

std::expected<void, std::string> initialise_state(FrontendStores& stores) {
  auto state = stores.get(kOptimizerReportsStore, kStateKey);
  if (state) return {};
  if (!is_not_found(state.error())) return std::unexpected(state.error());
  return stores.set(kOptimizerReportsStore, kStateKey, default_optimizer_scheduler_state());
}

std::expected<void, std::string> prune_baseline(FrontendStores& stores) {
  auto contract = stores.get(kOptimizerReportsStore, kContractKey);
  if (!contract) {
    if (is_not_found(contract.error())) return {};
    return std::unexpected(contract.error());
  }
  const json::Value expectations =
      contract->is_object() && contract->contains("expectations") ? (*contract)["expectations"] : *contract;
  const json::Value pruned = prune_retired_checks(expectations);
  if (pruned == expectations) return {};
  json::Value stored = *contract;
  if (stored.is_object() && stored.contains("expectations"))
    stored["expectations"] = pruned;
  else
    stored = pruned;
  if (auto set = stores.set(kOptimizerReportsStore, kContractKey, stored); !set) return set;
  auto state = stores.get(kOptimizerReportsStore, kStateKey);
  if (!state) return is_not_found(state.error()) ? std::expected<void, std::string>{} : std::unexpected(state.error());
  json::Value next = *state;
  if (pruned.empty()) {
    next["enabled"] = false;
    next["metadata"]["nextDueAt"] = nullptr;
    next["metadata"]["pendingDrift"] = false;
  }
  return stores.set(kOptimizerReportsStore, kStateKey, next);
}

}  // namespace

json::Value default_optimizer_scheduler_state() {
  json::Value metadata = json::Value::object();
  metadata["lastRanAt"] = nullptr;
  metadata["lastResult"] = nullptr;
  metadata["nextDueAt"] = nullptr;
  metadata["pendingDrift"] = false;
  json::Value state = json::Value::object();
  state["cycleHours"] = 24;
  state["enabled"] = false;
  state["metadata"] = std::move(metadata);
  return state;
}

json::Value prune_retired_checks(const json::Value& expectations) { return expectations; }

std::optional<runtime::TaskHandle<void>> start_optimizer_scheduler(shell::Shell& shell, FrontendStores& stores) {
  if (auto initialised = initialise_state(stores); !initialised)
    log::warn(kSchedulerTarget, "optimizer scheduler failed to initialize: {}", initialised.error());
  if (auto pruned = prune_baseline(stores); !pruned)
    log::warn(kSchedulerTarget, "optimizer scheduler could not prune retired checks from its baseline: {}",
              pruned.error());
  auto slot = shell.state<OptimizerSchedulerReceiver>();
  std::optional<runtime::Receiver<OptimizerSchedulerRequest>> receiver;
  {
    std::lock_guard lock(slot->mu);
    receiver = std::exchange(slot->receiver, std::nullopt);
  }
  if (!receiver) {
    log::warn(kSchedulerTarget, "optimizer scheduler was started more than once");
    return std::nullopt;
  }
  auto token = shell.state<AppCancellationToken>()->token;
  return services(shell).runtime->spawn([](runtime::Receiver<OptimizerSchedulerRequest> inbox,
                                           runtime::CancellationToken token) -> asio::awaitable<void> {
    co_await placeholder_task("run_optimizer_scheduler", token);
  }(std::move(*receiver), token));
}

}  // namespace vexa::app
