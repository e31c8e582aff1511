#include "service/vexa-service/src/process_masks/coordinator.h"

#include <utility>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/process_masks/background.h"
#include "service/vexa-service/src/process_masks/correlated.h"
#include "service/vexa-service/src/process_masks/emission.h"
#include "service/vexa-service/src/process_masks/reconcile.h"

namespace vexa::service::process_masks {
namespace {

using Status = ipc::MaskOperationStatus;

constexpr std::string_view kStaleEpoch = "stale process-mask connection epoch";
constexpr std::string_view kNoPersistence = "process-mask coordinator persistence unavailable";
constexpr std::string_view kPlanningFailed = "process-mask planning persistence failed";
constexpr std::string_view kForeignAccount = "target process belongs to another account";

bool owned_by_connection(const ProcessMaskRecord& r, std::uint64_t epoch) {
  const auto* desktop = std::get_if<owner::Desktop>(&r.owner);
  return desktop != nullptr && desktop->connection_epoch == epoch;
}

// A set or resolve request that passed the checks shared by both (epoch, persistence, mask,
// correlation and the process's identity).
struct PlannedSet {
  DesiredMask desired;
  ProcessIdentityKey identity;  // the one found, or the request's own when none could be read
  std::optional<IdentityFailure> failure;
};

// The account check: a non-administrator may change only processes of its own account; an owner
// that cannot be read counts as another account.
bool may_change(CoordinatorState& s, const request::SetGameMask& r, const ProcessIdentityKey& identity) {
  if (r.requester.is_admin) return true;
  auto owner = s.platform.identity->owner(r.pid, identity.creation_time);
  return owner && !r.requester.sid.empty() && owner->sid == r.requester.sid;
}

std::optional<PlannedSet> check_set(CoordinatorState& s, const request::SetGameMask& r,
                                    std::optional<MaskKind> conflict_kind) {
  auto answer = [&](Status status, std::string text, std::optional<std::string> found = std::nullopt,
                    ipc::CpuMaskErrorReason reason = ipc::CpuMaskErrorReason::ApplyFailed) {
    answer_operation(s, r.operation_id, status, r.pid, r.executable, r.kind, std::move(text), std::move(found), reason);
  };
  if (!s.connection_epoch || *s.connection_epoch != r.connection_epoch) {
    answer(Status::StaleEpoch, std::string(kStaleEpoch));
    return std::nullopt;
  }
  attach_persistence(s);
  if (!s.ledger_store) {
    answer(Status::PersistenceFailed, std::string(kNoPersistence));
    return std::nullopt;
  }
  auto resolved = s.platform.cpu->resolve(r.requested_mask(), r.kind);
  if (!resolved) {
    answer(Status::Failed,
           fmt::format("mask request could not be resolved: mask operation unavailable: {}", resolved.error()));
    return std::nullopt;
  }
  const ProcessIdentityKey target{r.pid, r.executable, r.expected_creation_time};
  const OperationPayload operation = payload::Set{r.operation_id, r.connection_epoch, target, *resolved, conflict_kind};
  if (check_correlation(s, operation, r.pid)) return std::nullopt;
  s.pending_operations.insert_or_assign(r.pid, operation);

  auto refuse = [&](std::string text, std::optional<std::string> found, ipc::CpuMaskErrorReason reason) {
    answer(Status::Failed, std::move(text), std::move(found), reason);
    s.pending_operations.erase(r.pid);
  };
  PlannedSet planned{*resolved, target, std::nullopt};
  auto probe = probe_identity_with_creation_time(s, r.pid, r.executable, r.expected_creation_time);
  if (const auto* mismatch = std::get_if<probe::KeyMismatch>(&probe)) {
    refuse(fmt::format("pid_recycled: expected {}, found {}", r.executable, mismatch->found), mismatch->found,
           ipc::CpuMaskErrorReason::PidRecycled);
    return std::nullopt;
  }
  if (std::holds_alternative<probe::Gone>(probe)) {
    refuse(fmt::format("target_exited: expected {}, process is gone", r.executable), std::nullopt,
           ipc::CpuMaskErrorReason::TargetExited);
    return std::nullopt;
  }
  if (const auto* m = std::get_if<probe::Matches>(&probe)) {
    planned.identity = ProcessIdentityKey{r.pid, m->key.executable, m->key.creation_time};
  } else if (const auto* e = std::get_if<probe::Unavailable>(&probe)) {
    planned.failure = IdentityFailure{e->text, false};
  } else if (const auto* e = std::get_if<probe::AccessDenied>(&probe)) {
    planned.failure = IdentityFailure{e->text, true};
  }
  if (!may_change(s, r, planned.identity)) {
    refuse(std::string(kForeignAccount), std::nullopt, ipc::CpuMaskErrorReason::ApplyFailed);
    return std::nullopt;
  }
  return planned;
}

// Commits the candidate and applies the pid now; answers a failed commit.
void commit_and_apply(CoordinatorState& s, const request::SetGameMask& r, ProcessMaskRecordMap candidate,
                      const PlannedSet& planned) {
  if (!commit_records(s, std::move(candidate))) {
    answer_operation(s, r.operation_id, Status::PersistenceFailed, r.pid, r.executable, r.kind,
                     std::string(kPlanningFailed));
    s.pending_operations.erase(r.pid);
    return;
  }
  apply_planned_process(s, r.pid, planned.failure, r.kind);
}

ProcessMaskRecord new_desktop_record(const request::SetGameMask& r, const PlannedSet& planned,
                                     std::uint64_t generation) {
  ProcessMaskRecord record;
  record.identity = planned.identity;
  record.owner = owner::Desktop{r.connection_epoch};
  record.desired = planned.desired;
  record.phase = OperationPhase::ApplyPending;
  record.generation = generation;
  return record;
}

}  // namespace

asio::awaitable<void> handle_set_game_mask(CoordinatorState& s, const request::SetGameMask& r) {
  auto planned = check_set(s, r, std::nullopt);
  if (!planned) co_return;
  auto existing = s.records.find(r.pid);
  const bool same_process = existing != s.records.end() && existing->second.identity == planned->identity;
  if (same_process && owned_by_connection(existing->second, r.connection_epoch)) {
    const ProcessMaskRecord& old = existing->second;
    if (old.desired && *old.desired == planned->desired && !has_restore_flag(old) &&
        old.phase == OperationPhase::Applied) {
      complete_operation(s, r.pid, Status::Applied);
      co_return;
    }
    ProcessMaskRecordMap candidate = s.records;
    ProcessMaskRecord& record = candidate.at(r.pid);
    prepare_restore_tokens(record, s.platform.cpu->prepares_restore_tokens());
    if (record.applied &&
        (kind_of(*record.applied) == MaskKind::Affinity) != (kind_of(planned->desired) == MaskKind::Affinity))
      claim_restore(record.restore, *record.applied);
    record.desired = planned->desired;
    record.phase = OperationPhase::ApplyPending;
    record.attempts = 0;
    record.generation += 1;
    commit_and_apply(s, r, std::move(candidate), *planned);
    co_return;
  }
  ProcessMaskRecord record =
      new_desktop_record(r, *planned, existing != s.records.end() ? existing->second.generation + 1 : 1);
  if (same_process) {
    const ProcessMaskRecord& old = existing->second;
    record.restore = old.restore;
    prepare_restore_tokens(record, s.platform.cpu->prepares_restore_tokens());
    record.applied = old.applied;
    if (std::holds_alternative<owner::BackgroundIsolation>(old.owner) && old.applied)
      claim_restore(record.restore, *old.applied);
  }
  ProcessMaskRecordMap candidate = s.records;
  candidate.insert_or_assign(r.pid, std::move(record));
  commit_and_apply(s, r, std::move(candidate), *planned);
}

asio::awaitable<void> handle_resolve_external_mask_conflict(CoordinatorState& s,
                                                            const request::ResolveExternalMaskConflict& request) {
  const auto& r = request.set;
  auto planned = check_set(s, r, request.conflict_kind);
  if (!planned) co_return;
  auto existing = s.records.find(r.pid);
  ProcessMaskRecord record =
      new_desktop_record(r, *planned, existing != s.records.end() ? existing->second.generation + 1 : 1);
  if (existing != s.records.end() && existing->second.identity == planned->identity) {
    record.restore = existing->second.restore;
    record.applied = existing->second.applied;
  }
  // The foreign mask is undone whether or not the service has a record of the game yet.
  if (request.conflict_kind == MaskKind::Affinity)
    record.restore.restore_affinity = true;
  else
    record.restore.restore_cpu_set = true;
  ProcessMaskRecordMap candidate = s.records;
  candidate.insert_or_assign(r.pid, std::move(record));
  commit_and_apply(s, r, std::move(candidate), *planned);
}

asio::awaitable<void> handle_clear_game_mask(CoordinatorState& s, const request::ClearGameMask& r) {
  auto answer = [&](Status status, std::string_view text) {
    answer_operation(s, r.operation_id, status, r.pid, r.executable, r.kind, std::string(text));
  };
  if (!s.connection_epoch || *s.connection_epoch != r.connection_epoch) {
    answer(Status::StaleEpoch, kStaleEpoch);
    co_return;
  }
  attach_persistence(s);
  if (!s.ledger_store) {
    answer(Status::PersistenceFailed, kNoPersistence);
    co_return;
  }
  const ProcessIdentityKey target{r.pid, r.executable, r.expected_creation_time};
  const OperationPayload operation = payload::Clear{r.operation_id, r.connection_epoch, target, r.kind};
  if (check_correlation(s, operation, r.pid)) co_return;
  s.pending_operations.insert_or_assign(r.pid, operation);
  auto refuse = [&](std::string_view text) {
    answer(Status::Failed, text);
    s.pending_operations.erase(r.pid);
  };
  auto existing = s.records.find(r.pid);
  if (existing == s.records.end()) {
    complete_operation(s, r.pid, Status::Cleared);
    co_return;
  }
  const ProcessMaskRecord& old = existing->second;
  if (!owned_by_connection(old, r.connection_epoch) || old.identity.executable != r.executable ||
      (r.expected_creation_time != 0 && r.expected_creation_time != old.identity.creation_time)) {
    refuse("process-mask ownership mismatch");
    co_return;
  }
  const MaskKind k = s.platform.cpu->clear_kind(r.kind);
  auto expected = old.applied && kind_of(*old.applied) == k ? old.applied : expected_token(old.restore, k);
  auto alternate = old.desired && kind_of(*old.desired) == k ? old.desired : alternate_token(old.restore, k);
  if (!expected && !alternate) {
    refuse("process-mask clear kind not owned by record");
    co_return;
  }
  ProcessMaskRecordMap candidate = s.records;
  ProcessMaskRecord& record = candidate.at(r.pid);
  prepare_restore_tokens(record, s.platform.cpu->prepares_restore_tokens());
  record.desired.reset();
  if (expected) {
    claim_restore(record.restore, *expected);
  } else {
    if (k == MaskKind::Affinity)
      record.restore.restore_affinity = true;
    else
      record.restore.restore_cpu_set = true;
    set_alternate_token(record.restore, *alternate);
  }
  if (auto plan = s.isolation_plan.find(r.pid); plan == s.isolation_plan.end()) {
    record.phase = OperationPhase::ReleasePending;
    record.attempts = 0;
  } else if (!(plan->second.identity == record.identity)) {
    ProcessMaskRecord fresh;
    fresh.identity = plan->second.identity;
    fresh.owner = owner::BackgroundIsolation{};
    fresh.desired = plan->second.desired;
    fresh.generation = record.generation + 1;
    fresh.phase = OperationPhase::ApplyPending;
    record = std::move(fresh);
  } else {
    record.owner = owner::BackgroundIsolation{};
    record.desired = plan->second.desired;
    record.phase = OperationPhase::ApplyPending;
    record.attempts = 0;
  }
  if (!commit_records(s, std::move(candidate))) {
    refuse("process-mask clear planning persistence failed");
    co_return;
  }
  (void)reconcile_process(s, r.pid);
}

asio::awaitable<void> handle_request(CoordinatorState& s, CoordinatorRequest request) {
  if (auto* r = std::get_if<request::ApplyBackgroundIsolation>(&request))
    co_return co_await handle_apply_background_isolation(s, std::move(*r));
  if (auto* r = std::get_if<request::ClearProcessIsolation>(&request))
    co_return co_await handle_clear_process_isolation(s, std::move(*r));
  if (const auto* r = std::get_if<request::SetGameMask>(&request)) co_return co_await handle_set_game_mask(s, *r);
  if (const auto* r = std::get_if<request::ClearGameMask>(&request)) co_return co_await handle_clear_game_mask(s, *r);
  co_await handle_resolve_external_mask_conflict(s, std::get<request::ResolveExternalMaskConflict>(request));
}

asio::awaitable<void> handle_connection_event(CoordinatorState& s, ConnectionEvent event) {
  if (event.kind == ConnectionEvent::Kind::Disconnected) {
    if (s.connection_epoch == event.epoch) s.connection_epoch.reset();
  } else {
    if (event.epoch <= s.highest_epoch_seen) co_return;
    s.highest_epoch_seen = event.epoch;
    s.connection_epoch = event.epoch;
    forget_older_epochs(s, event.epoch);
  }
  if (!s.ledger_store) attach_persistence(s);
  auto [candidate, pids] = release_departed_connection_masks(s);
  if (candidate != s.records && !commit_records(s, std::move(candidate))) co_return;
  if (!s.ledger_store) co_return;
  co_await release_processes(s, std::move(pids));
}

asio::awaitable<void> release_all(CoordinatorState& s) {
  s.isolation_active = false;
  s.isolation_plan.clear();
  s.service_host_identities.clear();
  s.release_failures.clear();
  s.release_retry_schedule.clear();
  // Every record becomes a release in place; the records stay as they were unless that is saved.
  // The transaction's undo log notes them meanwhile (its room is the transaction's next).
  std::vector<std::uint32_t> pids;
  auto& undo = s.records_undo;
  pids.reserve(s.records.size());
  undo.clear();
  undo.reserve(s.records.size());
  const bool prepare = s.platform.cpu->prepares_restore_tokens();
  for (auto& [pid, record] : s.records) {
    undo.push_back(RecordUndo{pid, record});
    prepare_restore_tokens(record, prepare);
    claim_restore_for_release(record);
    record.desired.reset();
    record.phase = OperationPhase::ReleasePending;
    record.attempts = 0;
    pids.push_back(pid);
  }
  if (!s.records.empty() && !persist_records(s, s.records)) {
    for (auto& u : undo) put_back(s.records, std::move(u));
    undo.clear();
    co_return;
  }
  undo.clear();
  co_await release_processes(s, std::move(pids));
}

asio::awaitable<void> process_mask_coordinator(CoordinatorInputs in) {
  CoordinatorState s(std::move(in.loopback), std::move(in.platform), in.clock, std::move(in.save_runner), in.durations);
  attach_persistence(s);
  co_await reconcile_pass(s);
  auto ticker = in.clock->interval(in.durations.tick, runtime::MissedTicks::Skip);
  bool connections_open = true;
  std::optional<CoordinatorRequest> held;  // a request taken while a higher-priority event was due

  auto drain_connections = [&]() -> asio::awaitable<void> {
    while (connections_open) {
      auto event = in.connections.try_recv();
      if (!event) {
        if (event.error() == runtime::TryRecvError::Closed) connections_open = false;
        co_return;
      }
      co_await handle_connection_event(s, *event);
    }
  };
  auto tick_due = [&] { return ticker.next() <= in.clock->now(); };

  for (;;) {
    flush_outbound(s);
    co_await drain_connections();
    if (in.shutdown.is_cancelled()) break;
    if (tick_due()) {
      co_await ticker.tick();
      co_await reconcile_pass(s);
      continue;
    }
    if (!held) {
      auto ready = in.requests.try_recv();
      if (ready) {
        held = std::move(*ready);
      } else if (ready.error() == runtime::TryRecvError::Closed) {
        break;
      }
    }
    if (held) {
      co_await drain_connections();
      auto request = std::move(*held);
      held.reset();
      co_await handle_request(s, std::move(request));
      continue;
    }
    // Nothing is ready: wait for the first event, then take it in priority order above.
    if (connections_open) {
      auto woke = co_await runtime::select(in.shutdown.on_cancelled(), in.connections.on_recv(), ticker.on_tick(),
                                           in.requests.on_recv());
      if (woke.index() == 1) {
        auto& event = std::get<1>(woke);
        if (!event) {
          connections_open = false;
        } else {
          co_await handle_connection_event(s, *event);
        }
      } else if (woke.index() == 2) {
        co_await reconcile_pass(s);
      } else if (woke.index() == 3) {
        auto& item = std::get<3>(woke);
        if (!item) break;
        held = std::move(*item);
      }
    } else {
      auto woke = co_await runtime::select(in.shutdown.on_cancelled(), ticker.on_tick(), in.requests.on_recv());
      if (woke.index() == 1) {
        co_await reconcile_pass(s);
      } else if (woke.index() == 2) {
        auto& item = std::get<2>(woke);
        if (!item) break;
        held = std::move(*item);
      }
    }
  }
  co_await release_all(s);
  flush_outbound(s);
}

}  // namespace vexa::service::process_masks
