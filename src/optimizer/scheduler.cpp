#include "src/optimizer/scheduler.h"

#include <limits>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "src/contract/optimizer_identifiers.h"
#include "src/state/service_requests.h"

namespace vexa::app::optimizer {
namespace {

using Error = ipc::OptimizerVerificationTransportError;
using Clock = runtime::Clock;

constexpr std::string_view kClosedLine = "Optimizer scanner scheduler runner exiting; all senders closed.";

// When the next check is due on the monotonic clock, or nothing.
struct Deadline {
  std::optional<Clock::time_point> at;
};

std::expected<Deadline, std::string> compute_scheduler_deadline(const SchedulerContext& c) {
  std::lock_guard lock(*c.store_lock);
  FrontendStores& stores = *c.stores;
  auto loaded = load_optimizer_scheduler_state(stores);
  if (!loaded) return std::unexpected(loaded.error().display());
  if (!*loaded || !(*loaded)->enabled || (*loaded)->cycle_hours == 0) return Deadline{};
  OptimizerSchedulerState state = **loaded;
  auto baseline = load_scheduler_baseline(stores);
  if (!baseline) return std::unexpected(baseline.error());
  if (baseline->empty()) {
    state.enabled = false;
    state.metadata.next_due_at.reset();
    state.metadata.pending_drift = false;
    c.revision->fetch_add(1);
    if (auto saved = save_optimizer_scheduler_state(stores, state); !saved)
      return std::unexpected(saved.error().display());
    return Deadline{};
  }
  const auto now = c.clock->wall_now();
  const auto mono = c.clock->now();
  constexpr auto kRange = "optimizer scheduler deadline exceeds the representable range";
  const auto max_hours = std::chrono::duration_cast<std::chrono::hours>(std::chrono::years(1000)).count();
  if (static_cast<std::int64_t>(state.cycle_hours) > max_hours) return std::unexpected(std::string(kRange));
  const auto cycle = c.durations.hour * static_cast<std::int64_t>(state.cycle_hours);
  if (!state.metadata.next_due_at) {
    state.metadata.next_due_at = format_stored_time(now + cycle);
    if (auto saved = save_optimizer_scheduler_state(stores, state); !saved)
      return std::unexpected(saved.error().display());
    return Deadline{mono + cycle};
  }
  auto due = parse_stored_time(*state.metadata.next_due_at);
  if (!due) {
    log::warn(kSchedulerTarget, "optimizer scheduler deadline is malformed; scanning now: {}",
              *state.metadata.next_due_at);
    due = now;
  }
  if (*due <= now) return Deadline{mono};
  return Deadline{mono + std::chrono::duration_cast<Clock::duration>(*due - now)};
}

bool same_baseline(const std::vector<ipc::VerificationExpectation>& a,
                   const std::vector<ipc::VerificationExpectation>& b) {
  return a == b;
}

// The rows of the store a finished exchange may write, checked under the lock: the revision and
// the baseline unchanged, the schedule still enabled. nullopt: record nothing.
std::expected<std::optional<OptimizerSchedulerState>, std::string> recordable_state(
    const SchedulerContext& c, std::uint64_t revision, const std::vector<ipc::VerificationExpectation>& contract) {
  if (c.revision->load() != revision) return std::optional<OptimizerSchedulerState>{};
  auto baseline = load_scheduler_baseline(*c.stores);
  if (!baseline) return std::unexpected(baseline.error());
  if (!same_baseline(*baseline, contract)) return std::optional<OptimizerSchedulerState>{};
  auto loaded = load_optimizer_scheduler_state(*c.stores);
  if (!loaded) return std::unexpected(loaded.error().display());
  if (!*loaded || !(*loaded)->enabled) return std::optional<OptimizerSchedulerState>{};
  return *loaded;
}

enum class ExchangeEnd : std::uint8_t { Result, Stop };

// Sends the contract and waits for its answer (at most `reply_limit`); scheduler commands that
// arrive meanwhile are discarded.
asio::awaitable<std::pair<ExchangeEnd, ipc::VerificationResult>> exchange(
    const SchedulerContext& c, runtime::Receiver<OptimizerSchedulerCommand>& commands,
    const runtime::CancellationToken& token, const std::vector<ipc::VerificationExpectation>& contract) {
  using Result = std::pair<ExchangeEnd, ipc::VerificationResult>;
  auto err = [](Error e) { return Result{ExchangeEnd::Result, ipc::verification_result::Err{e}}; };
  const std::uint64_t id = c.requests->next_verification_request_id();
  auto [reply_tx, reply_rx] = runtime::make_channel<ipc::VerificationResult>(1);
  if (!c.requests->register_verification_request(id, std::move(reply_tx)))
    co_return err(Error::RequestAlreadyInProgress);
  const auto deadline = c.clock->now() + c.durations.reply_limit;
  const ipc::ClientMessage message =
      ipc::client::Optimizer{ipc::OptimizerRequest(ipc::optimizer::ContractVerification{id, {contract}})};
  auto give_up = [&](Error e) {
    c.requests->cancel_verification_request(id);
    return err(e);
  };
  // Cancelled, or the scheduler's command channel closed: the exchange ends without a result.
  auto stop = [&] {
    c.requests->cancel_verification_request(id);
    return Result{ExchangeEnd::Stop, {}};
  };
  bool sent = false;
  if (auto queued = c.queue->try_send(message); queued) {
    sent = true;
  } else if (queued.error() == runtime::TrySendError::Closed) {
    co_return give_up(Error::RequestSendFailed);
  }
  while (!sent) {
    auto got = co_await runtime::select(token.on_cancelled(), commands.on_recv(), c.queue->on_send(message),
                                        c.clock->deadline(deadline));
    switch (got.index()) {
      case 0: co_return stop();
      case 1:
        if (!std::get<1>(got)) co_return stop();
        break;
      case 2:
        if (!std::get<2>(got)) co_return give_up(Error::RequestSendFailed);
        sent = true;
        break;
      default: co_return give_up(Error::TimedOut);
    }
  }
  for (;;) {
    auto got = co_await runtime::select(token.on_cancelled(), commands.on_recv(), reply_rx.on_recv(),
                                        c.clock->deadline(deadline));
    switch (got.index()) {
      case 0: co_return stop();
      case 1:
        if (!std::get<1>(got)) co_return stop();
        continue;
      case 2: {
        auto& reply = std::get<2>(got);
        if (!reply) co_return give_up(Error::PipeDisconnected);
        co_return Result{ExchangeEnd::Result, std::move(*reply)};
      }
      default: co_return give_up(Error::TimedOut);
    }
  }
}

DriftCheckOutcome record_transport_error(const SchedulerContext& c, Error error, std::uint64_t revision,
                                         const std::vector<ipc::VerificationExpectation>& contract) {
  const std::string_view name = contract::name_of(error);
  if (error == Error::ServiceBusy)
    log::debug(kSchedulerTarget, "optimizer scheduler verification transport failed: {}", name);
  else
    log::warn(kSchedulerTarget, "optimizer scheduler verification transport failed: {}", name);
  std::string failure;
  {
    std::lock_guard lock(*c.store_lock);
    auto state = recordable_state(c, revision, contract);
    if (!state) {
      failure = state.error();
    } else if (*state) {
      OptimizerSchedulerState next = **state;
      if (error == Error::InvalidContract || error == Error::Unsupported) {
        next.enabled = false;
        next.metadata.next_due_at.reset();
        next.metadata.pending_drift = false;
        c.revision->fetch_add(1);
        if (auto saved = save_optimizer_scheduler_state(*c.stores, next); !saved)
          failure = saved.error().display();
        else if (auto emitted = c.emit_disabled(error); !emitted)
          failure = emitted.error();
      } else if (auto saved = save_scheduler_retry_due(*c.stores, next, c.clock->wall_now()); !saved) {
        failure = saved.error().display();
      }
    }
  }
  if (failure.empty()) return DriftCheckOutcome::Continue;
  log::warn(kSchedulerTarget, "optimizer scheduler failed to handle verification failure: {}", failure);
  return DriftCheckOutcome::BackOff;
}

DriftCheckOutcome record_scan(const SchedulerContext& c, const ipc::VerificationObservations& observations,
                              std::uint64_t revision, const std::vector<ipc::VerificationExpectation>& contract) {
  std::string failure;
  {
    std::lock_guard lock(*c.store_lock);
    auto state = recordable_state(c, revision, contract);
    if (!state) {
      failure = state.error();
    } else if (*state) {
      OptimizerSchedulerState next = **state;
      next.metadata.next_due_at.reset();
      next.metadata.last_ran_at = format_stored_time(c.clock->wall_now());
      bool uncertain = false;
      bool drift = false;
      for (const auto& observation : observations) {
        if (observation.status == ipc::OptimizerScanStatus::Failed) {
          drift = true;
          break;
        }
        if (observation.status == ipc::OptimizerScanStatus::Uncertain) uncertain = true;
      }
      if (drift) {
        next.metadata.last_result = contract::DriftStatus::DriftDetected;
        next.metadata.pending_drift = true;
      } else if (uncertain) {
        next.metadata.last_result = contract::DriftStatus::Inconclusive;
      } else {
        next.metadata.last_result = contract::DriftStatus::NoDriftDetected;
        next.metadata.pending_drift = false;
      }
      if (auto saved = save_optimizer_scheduler_state(*c.stores, next); !saved)
        failure = saved.error().display();
      else if (drift)
        if (auto emitted = c.emit_mismatch(); !emitted) failure = emitted.error();
    }
  }
  if (failure.empty()) return DriftCheckOutcome::Continue;
  log::warn(kSchedulerTarget, "optimizer scheduler scan completion failed: {}", failure);
  return DriftCheckOutcome::BackOff;
}

}  // namespace

asio::awaitable<DriftCheckOutcome> run_drift_check(const SchedulerContext& c,
                                                   runtime::Receiver<OptimizerSchedulerCommand>& commands,
                                                   const runtime::CancellationToken& token) {
  std::uint64_t revision = 0;
  std::vector<ipc::VerificationExpectation> contract;
  {
    std::lock_guard lock(*c.store_lock);
    auto loaded = load_optimizer_scheduler_state(*c.stores);
    if (!loaded) {
      log::warn(kSchedulerTarget, "optimizer scheduler storage is malformed: {}", loaded.error().display());
      co_return DriftCheckOutcome::Continue;
    }
    if (!*loaded || !(*loaded)->enabled) co_return DriftCheckOutcome::Continue;
    if (c.table->is_action_busy()) co_return DriftCheckOutcome::RetrySoon;
    auto baseline = load_scheduler_baseline(*c.stores);
    if (!baseline) {
      log::warn(kSchedulerTarget, "optimizer scheduler baseline is malformed: {}", baseline.error());
      if (auto saved = save_scheduler_retry_due(*c.stores, **loaded, c.clock->wall_now()); !saved)
        log::warn(kSchedulerTarget, "optimizer scheduler failed to persist its storage retry: {}",
                  saved.error().display());
      co_return DriftCheckOutcome::Continue;
    }
    if (baseline->empty()) co_return DriftCheckOutcome::Continue;
    revision = c.revision->load();
    contract = std::move(*baseline);
  }
  auto [end, result] = co_await exchange(c, commands, token, contract);
  if (end == ExchangeEnd::Stop || token.is_cancelled()) co_return DriftCheckOutcome::Stop;
  if (const auto* failed = std::get_if<ipc::verification_result::Err>(&result))
    co_return record_transport_error(c, failed->error, revision, contract);
  co_return record_scan(c, std::get<ipc::verification_result::Ok>(result).observations, revision, contract);
}

asio::awaitable<void> run_optimizer_scheduler(SchedulerContext c, runtime::Receiver<OptimizerSchedulerCommand> commands,
                                              runtime::CancellationToken token) {
  enum class Next : std::uint8_t { Compute, Check, End };
  Next next = Next::Compute;
  while (next != Next::End) {
    if (next == Next::Compute) {
      auto deadline = compute_scheduler_deadline(c);
      if (!deadline) {
        log::warn(kSchedulerTarget, "optimizer scheduler storage is malformed: {}", deadline.error());
        auto got = co_await runtime::select(token.on_cancelled(), c.clock->after(c.durations.backoff));
        next = got.index() == 0 ? Next::End : Next::Compute;
        continue;
      }
      if (!deadline->at) {
        auto got = co_await runtime::select(token.on_cancelled(), commands.on_recv());
        if (got.index() == 0) {
          next = Next::End;
        } else if (!std::get<1>(got)) {
          log::warn(kSchedulerTarget, "{}", kClosedLine);
          next = Next::End;
        }
        continue;
      }
      if (c.clock->now() >= *deadline->at) {
        next = token.is_cancelled() ? Next::End : Next::Check;
        continue;
      }
      auto got = co_await runtime::select(token.on_cancelled(), commands.on_recv(), c.clock->deadline(*deadline->at),
                                          c.clock->after(c.durations.wake_up));
      if (got.index() == 0) {
        next = Next::End;
      } else if (got.index() == 1) {
        auto& command = std::get<1>(got);
        if (!command) {
          log::warn(kSchedulerTarget, "{}", kClosedLine);
          next = Next::End;
        } else if (*command == OptimizerSchedulerCommand::RunNow) {
          next = Next::Check;
        }
      }
      continue;
    }
    // Checking, and the waits its outcome asks for.
    switch (co_await run_drift_check(c, commands, token)) {
      case DriftCheckOutcome::Continue: next = Next::Compute; break;
      case DriftCheckOutcome::Stop: next = Next::End; break;
      case DriftCheckOutcome::BackOff: {
        auto got = co_await runtime::select(token.on_cancelled(), c.clock->after(c.durations.backoff));
        next = got.index() == 0 ? Next::End : Next::Check;
        break;
      }
      case DriftCheckOutcome::RetrySoon: {
        auto got =
            co_await runtime::select(token.on_cancelled(), commands.on_recv(), c.clock->after(c.durations.retry));
        if (got.index() == 0) {
          next = Next::End;
        } else if (got.index() == 1) {
          auto& command = std::get<1>(got);
          next = !command ? Next::End : (*command == OptimizerSchedulerCommand::RunNow ? Next::Check : Next::Compute);
        } else {
          next = Next::Check;
        }
        break;
      }
    }
  }
}

}  // namespace vexa::app::optimizer
