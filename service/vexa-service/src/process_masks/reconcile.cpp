#include "service/vexa-service/src/process_masks/reconcile.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/process_masks/background.h"
#include "service/vexa-service/src/process_masks/emission.h"

namespace vexa::service::process_masks {
namespace {

using Status = ipc::MaskOperationStatus;

bool is_background(const ProcessMaskRecord& r) { return std::holds_alternative<owner::BackgroundIsolation>(r.owner); }

std::optional<MaskKind> restore_kind(const ProcessMaskRecord& r) {
  if (r.restore.restore_affinity) return MaskKind::Affinity;
  if (r.restore.restore_cpu_set) return MaskKind::CpuSet;
  return std::nullopt;
}

std::uint32_t next_attempts(std::uint32_t attempts) { return std::min(attempts + 1, kAttemptLimit); }

// The pid's record in `map` when it still has the generation the caller started from.
ProcessMaskRecord* same_generation(ProcessMaskRecordMap& map, std::uint32_t pid, std::uint64_t generation) {
  auto it = map.find(pid);
  if (it == map.end() || it->second.generation != generation) return nullptr;
  return &it->second;
}

// Turns a record whose mask was given up into a release, or drops it when nothing is left to undo.
void give_up_mask(bool prepare, ProcessMaskRecordMap& map, ProcessMaskRecord& r, bool reset_attempts) {
  prepare_restore_tokens(r, prepare);
  r.desired.reset();
  if (r.applied) claim_restore(r.restore, *r.applied);
  if (has_restore_flag(r) || r.applied) {
    r.phase = OperationPhase::ReleasePending;
    if (reset_attempts) r.attempts = 0;
  } else {
    map.erase(r.identity.pid);
  }
}

// Part B: answers the desktop operation that waits on the pid, from the outcome of part A.
void answer_pending(CoordinatorState& s, std::uint32_t pid, ReconcileOutcome o) {
  if (std::any_of(s.deferred_results.begin(), s.deferred_results.end(),
                  [&](const DeferredResult& d) { return d.pid == pid; }))
    return;
  auto pending = s.pending_operations.find(pid);
  if (pending == s.pending_operations.end()) return;
  const OperationPayload p = pending->second;
  const auto record = s.records.find(pid);
  const bool retry_later = o == ReconcileOutcome::Deferred || o == ReconcileOutcome::ReleaseUnresolved ||
                           o == ReconcileOutcome::ReleaseFailureConfirmed || o == ReconcileOutcome::Retrying;
  if (const auto* set = std::get_if<payload::Set>(&p)) {
    if (retry_later) {
      emit_operation_result(s, set->operation_id, Status::Pending, std::nullopt);
    } else if (o == ReconcileOutcome::Settled) {
      const bool applied = record != s.records.end() && record->second.phase == OperationPhase::Applied &&
                           !has_restore_flag(record->second);
      complete_operation(s, pid, applied ? Status::Applied : Status::Failed);
    }
    return;
  }
  const auto& clear = std::get<payload::Clear>(p);
  if (record == s.records.end()) {
    complete_operation(s, pid, Status::Cleared);
    return;
  }
  const ProcessMaskRecord& r = record->second;
  if (!has_restore_flag(r)) {
    if (!s.deferring && is_background(r)) {
      const auto before = s.release_failures;
      note_release_outcome(s, pid, o);
      if (s.release_failures != before) emit_isolation_status(s, false);
    }
    complete_operation(s, pid, Status::Cleared);
    return;
  }
  if ((o == ReconcileOutcome::ReleaseUnresolved || o == ReconcileOutcome::ReleaseFailureConfirmed) &&
      is_background(r) && r.attempts >= kAttemptLimit) {
    complete_operation(s, pid, Status::Failed,
                       make_mask_error(pid, r.identity.executable, clear.kind, ipc::CpuMaskErrorReason::ApplyFailed,
                                       std::nullopt, "background isolation cleanup remains scheduled"));
  } else if (retry_later) {
    emit_operation_result(s, clear.operation_id, Status::Pending, std::nullopt);
  } else if (o == ReconcileOutcome::Settled) {
    complete_operation(s, pid, Status::Failed);
  }
}

// Part A: the process. The record is read in place; a copy is taken only where a step may change
// or remove it and what it was is still needed afterwards.
ReconcileOutcome reconcile_record(CoordinatorState& s, std::uint32_t pid) {
  auto found = s.records.find(pid);
  if (found == s.records.end()) return ReconcileOutcome::Settled;
  const ProcessMaskRecord& live = found->second;
  if (is_background(live)) {
    if (auto due = s.release_retry_schedule.find(pid);
        due != s.release_retry_schedule.end() && s.clock->now() < due->second.due)
      return ReconcileOutcome::Deferred;
  } else if (live.attempts >= kAttemptLimit) {
    return ReconcileOutcome::Deferred;
  }
  const auto k = report_kind(live);
  auto identity = s.platform.identity->probe(pid, live.identity.executable);
  if (auto* m = std::get_if<probe::Matches>(&identity);
      m != nullptr && live.identity.creation_time != 0 && m->key.creation_time != live.identity.creation_time) {
    identity = probe::KeyMismatch{m->key.executable};
  }
  if (const auto* mismatch = std::get_if<probe::KeyMismatch>(&identity)) {
    const ProcessMaskRecord r = live;
    if (!remove_record(s, pid)) return ReconcileOutcome::Deferred;
    if (k) report_pid_recycled(s, pid, r, *k, mismatch->found);
    return ReconcileOutcome::Settled;
  }
  if (std::holds_alternative<probe::Gone>(identity)) {
    const ProcessMaskRecord r = live;
    if (!remove_record(s, pid)) return ReconcileOutcome::Deferred;
    if (k && r.desired) report_target_exited(s, pid, r, *k);
    return ReconcileOutcome::Settled;
  }
  if (const auto* e = std::get_if<probe::Unavailable>(&identity))
    return handle_identity_failure(s, pid, ProcessMaskRecord(live), e->text, false, k);
  if (const auto* e = std::get_if<probe::AccessDenied>(&identity))
    return handle_identity_failure(s, pid, ProcessMaskRecord(live), e->text, true, k);
  const auto& match = std::get<probe::Matches>(identity);
  if (found->second.identity.creation_time == 0) {
    if (s.deferring) note_undo(s, pid);
    found->second.identity = ProcessIdentityKey{pid, match.key.executable, match.key.creation_time};
    if (!persist_current_records(s)) return ReconcileOutcome::Deferred;
  }

  for (;;) {
    auto current = s.records.find(pid);
    if (current == s.records.end()) return ReconcileOutcome::Settled;
    const ProcessMaskRecord& r2 = current->second;
    const std::uint64_t generation = r2.generation;
    if (const auto d = restore_kind(r2)) {
      const bool affinity = *d == MaskKind::Affinity;
      auto restored = s.platform.cpu->restore(r2.identity, affinity, expected_token(r2.restore, *d),
                                              alternate_token(r2.restore, *d));
      const ProcessIdentityKey* key = nullptr;
      if (const auto* x = std::get_if<outcome::Restored>(&restored)) key = &x->key;
      if (const auto* x = std::get_if<outcome::Changed>(&restored)) key = &x->key;
      if (key != nullptr) {
        // A change that does not stand leaves the record as it was.
        const bool committed = change_record(s, pid, [&](ProcessMaskRecordMap& map) {
          if (auto* c = same_generation(map, pid, generation)) {
            c->identity = *key;
            clear_restore(c->restore, *d);
            if (c->applied && kind_of(*c->applied) == *d) c->applied.reset();
            c->attempts = 0;
          }
        });
        if (!committed) {
          report_confirmation_persistence_failure(s, ProcessMaskRecord(s.records.at(pid)), *d);
          return ReconcileOutcome::Failed;
        }
        clear_release_failure(s, pid);
        continue;
      }
      const ProcessMaskRecord copy = r2;
      const auto& failed = std::get<outcome::RestoreFailed>(restored);
      if (const auto* other = std::get_if<outcome::Identity>(&failed.detail)) {
        if (remove_record(s, pid)) report_pid_recycled(s, pid, copy, *d, other->key.executable);
        return s.records.contains(pid) ? ReconcileOutcome::Deferred : ReconcileOutcome::Settled;
      }
      return handle_operation_failure(s, pid, copy, std::nullopt, *d, failed.detail);
    }
    if (r2.phase == OperationPhase::Applied) return ReconcileOutcome::Settled;
    if (!r2.desired) return remove_record(s, pid) ? ReconcileOutcome::Settled : ReconcileOutcome::Deferred;
    const DesiredMask wanted = *r2.desired;
    const MaskKind m = kind_of(wanted);
    auto applied = s.platform.cpu->apply(r2.identity, wanted);
    if (const auto* ok = std::get_if<outcome::Applied>(&applied)) {
      const bool committed = change_record(s, pid, [&](ProcessMaskRecordMap& map) {
        if (auto* c = same_generation(map, pid, generation)) {
          c->identity = ok->key;
          c->applied = c->desired;
          c->phase = OperationPhase::Applied;
          c->attempts = 0;
        }
      });
      if (!committed) {
        report_confirmation_persistence_failure(s, ProcessMaskRecord(s.records.at(pid)), m);
        return ReconcileOutcome::Failed;
      }
      clear_release_failure(s, pid);
      return ReconcileOutcome::Settled;
    }
    const ProcessMaskRecord copy = r2;
    const auto& not_applied = std::get<outcome::NotApplied>(applied);
    if (const auto* other = std::get_if<outcome::Identity>(&not_applied.detail)) {
      if (!remove_record(s, pid)) return ReconcileOutcome::Deferred;
      report_pid_recycled(s, pid, copy, m, other->key.executable);
      return ReconcileOutcome::Settled;
    }
    return handle_operation_failure(s, pid, copy, wanted, std::nullopt, not_applied.detail);
  }
}

}  // namespace

std::optional<MaskKind> report_kind(const ProcessMaskRecord& r) {
  if (r.restore.restore_affinity) return MaskKind::Affinity;
  if (r.restore.restore_cpu_set) return MaskKind::CpuSet;
  if (r.desired) return kind_of(*r.desired);
  if (r.applied) return kind_of(*r.applied);
  return std::nullopt;
}

ReconcileOutcome reconcile_process(CoordinatorState& s, std::uint32_t pid) {
  const ReconcileOutcome o = reconcile_record(s, pid);
  answer_pending(s, pid, o);
  return o;
}

asio::awaitable<void> release_processes(CoordinatorState& s, std::vector<std::uint32_t> pids) {
  begin_transaction(s);
  for (int pass = 0; pass < 3; ++pass) {
    for (const auto pid : pids) (void)reconcile_process(s, pid);
    const bool any_left =
        std::any_of(pids.begin(), pids.end(), [&](std::uint32_t pid) { return s.records.contains(pid); });
    if (pids.empty() || s.records.empty() || !any_left) break;
  }
  (void)co_await finish_transaction(s);
}

void apply_planned_process(CoordinatorState& s, std::uint32_t pid, const std::optional<IdentityFailure>& failure,
                           MaskKind kind) {
  if (!failure) {
    (void)reconcile_process(s, pid);
    return;
  }
  auto it = s.records.find(pid);
  if (it == s.records.end()) return;
  const ProcessMaskRecord copy = it->second;
  (void)handle_identity_failure(s, pid, copy, failure->text, failure->access_denied, kind);
}

asio::awaitable<void> reconcile_pass(CoordinatorState& s) {
  if (!s.ledger_store) attach_persistence(s);
  {
    auto [candidate, pids] = release_departed_connection_masks(s);
    if (candidate != s.records && !commit_records(s, std::move(candidate))) co_return;
  }
  {
    auto [candidate, pids] = plan_background_isolation(s);
    if (candidate != s.records && !commit_records(s, std::move(candidate))) {
      s.isolation_status_changed = true;
      mark_unresolved_release_failures(s, pids);
      emit_isolation_status(s, false);
      co_return;
    }
  }
  std::vector<std::uint32_t> pids;
  pids.reserve(s.records.size());
  for (const auto& [pid, record] : s.records) pids.push_back(pid);
  const auto before = s.release_failures;
  std::vector<std::pair<std::uint32_t, ReconcileOutcome>> background;
  begin_transaction(s);
  for (const auto pid : pids) {
    auto it = s.records.find(pid);
    const bool owned_by_isolation = it != s.records.end() && is_background(it->second);
    const auto o = reconcile_process(s, pid);
    if (owned_by_isolation) background.emplace_back(pid, o);
  }
  const bool saved = co_await finish_transaction(s);
  if (saved) {
    for (const auto& [pid, o] : background) {
      if (o == ReconcileOutcome::Failed) {
        (void)mark_release_failure(s, pid, false);
      } else if (o == ReconcileOutcome::Settled) {
        clear_release_failure(s, pid);
      }
    }
    prune_release_bookkeeping(s);
    const bool changed = std::exchange(s.isolation_status_changed, false);
    const bool any_background =
        std::any_of(s.records.begin(), s.records.end(), [](const auto& e) { return is_background(e.second); });
    if (s.release_failures.empty() && s.isolation_restore_pending && !any_background) {
      s.isolation_restore_pending = false;
      emit_isolation_status(s, true);
    } else if (changed || s.release_failures != before) {
      emit_isolation_status(s, false);
    }
    co_return;
  }
  for (const auto& [pid, o] : background) (void)mark_release_failure(s, pid, false);
  if (s.isolation_status_changed || s.release_failures != before) emit_isolation_status(s, false);
}

// Failures ------------------------------------------------------------------------------------------

IdentityProbe probe_identity_with_creation_time(CoordinatorState& s, std::uint32_t pid, const std::string& executable,
                                                std::uint64_t expected_creation_time) {
  auto found = s.platform.identity->probe(pid, executable);
  if (const auto* m = std::get_if<probe::Matches>(&found);
      m != nullptr && expected_creation_time != 0 && m->key.creation_time != expected_creation_time)
    return probe::KeyMismatch{m->key.executable};
  return found;
}

ReconcileOutcome handle_operation_failure(CoordinatorState& s, std::uint32_t pid, const ProcessMaskRecord& copy,
                                          const std::optional<DesiredMask>& wanted,
                                          std::optional<MaskKind> restored_kind, const outcome::Detail& detail) {
  if (std::holds_alternative<outcome::Identity>(detail)) return ReconcileOutcome::Deferred;
  const std::string text = detail_text(detail);
  if (is_background(copy)) {
    const bool confirmed = std::holds_alternative<outcome::ResetError>(detail) && !wanted;
    return record_release_failure(s, pid, copy, text, confirmed);
  }
  const std::uint32_t next = next_attempts(copy.attempts);
  const bool limit_now = copy.attempts == kAttemptLimit - 1;
  MaskKind kind = wanted ? kind_of(*wanted) : restored_kind.value_or(MaskKind::CpuSet);
  if (limit_now && !wanted && copy.phase == OperationPhase::ApplyPending && copy.desired) kind = kind_of(*copy.desired);

  if (same_generation(s.records, pid, copy.generation) == nullptr) return ReconcileOutcome::Deferred;
  const bool prepare = s.platform.cpu->prepares_restore_tokens();
  const bool committed = change_record(s, pid, [&](ProcessMaskRecordMap& map) {
    ProcessMaskRecord* r = same_generation(map, pid, copy.generation);
    r->attempts = next;
    if (limit_now && wanted) {
      give_up_mask(prepare, map, *r, true);
    } else if (limit_now && restored_kind && r->phase == OperationPhase::ApplyPending) {
      const MaskKind k = *restored_kind;
      const auto e = expected_token(r->restore, k);
      const auto a = alternate_token(r->restore, k);
      r->desired.reset();
      if (!e && !a) {
        clear_restore(r->restore, k);
        if (r->applied) claim_restore(r->restore, *r->applied);
      } else {
        r->restore = RestoreTokens{};
        if (k == MaskKind::Affinity)
          r->restore.restore_affinity = true;
        else
          r->restore.restore_cpu_set = true;
        if (e) claim_restore(r->restore, *e);
        if (a) set_alternate_token(r->restore, *a);
      }
      if (has_restore_flag(*r) || r->applied) {
        r->phase = OperationPhase::ReleasePending;
        r->attempts = 0;
      } else {
        map.erase(pid);
      }
    }
  });
  if (!committed) return ReconcileOutcome::Deferred;
  if (limit_now) {
    auto error =
        make_mask_error(pid, copy.identity.executable, kind, ipc::CpuMaskErrorReason::ApplyFailed, std::nullopt, text);
    if (s.pending_operations.contains(pid)) {
      complete_operation(s, pid, Status::Failed, std::move(error));
    } else {
      report_mask_error(s, pid, copy.identity.executable, kind, text);
    }
  } else if (next == 1 || next == 2) {
    log::warn(kReconcileLogTarget, "process-mask coordinator operation failed pid={}; retry {}/{}: {}", pid, next,
              kAttemptLimit, text);
  }
  return ReconcileOutcome::Retrying;
}

ReconcileOutcome handle_identity_failure(CoordinatorState& s, std::uint32_t pid, const ProcessMaskRecord& copy,
                                         const std::string& text, bool access_denied, std::optional<MaskKind> kind) {
  if (is_background(copy)) return record_release_failure(s, pid, copy, text, false);
  const std::uint32_t old = copy.attempts;
  const std::uint32_t next = next_attempts(old);
  if (old >= kAttemptLimit) return ReconcileOutcome::Deferred;
  if (same_generation(s.records, pid, copy.generation) != nullptr &&
      !change_record(s, pid, [&](ProcessMaskRecordMap& map) { map.at(pid).attempts = next; }))
    return ReconcileOutcome::Deferred;
  const std::string_view state_word = access_denied ? "access denied" : "unavailable";
  if (old == kAttemptLimit - 1) {
    bool send = !copy.desired;
    if (copy.desired) {
      const bool prepare = s.platform.cpu->prepares_restore_tokens();
      send = change_record(s, pid, [&](ProcessMaskRecordMap& map) {
        ProcessMaskRecord* r = same_generation(map, pid, copy.generation);
        if (r == nullptr) return;
        prepare_restore_tokens(*r, prepare);
        r->desired.reset();
        if (r->applied) claim_restore(r->restore, *r->applied);
        if (has_restore_flag(*r) || r->applied) {
          r->phase = OperationPhase::ReleasePending;
          if (prepare) r->attempts = 0;
        } else {
          map.erase(pid);
        }
      });
    }
    if (send && kind) {
      auto message = fmt::format("identity {} after {} retries: {}", state_word, kAttemptLimit, text);
      if (s.pending_operations.contains(pid)) {
        complete_operation(s, pid, Status::Failed,
                           make_mask_error(pid, copy.identity.executable, *kind, ipc::CpuMaskErrorReason::ApplyFailed,
                                           std::nullopt, std::move(message)));
      } else {
        report_mask_error(s, pid, copy.identity.executable, *kind, std::move(message));
      }
    }
  } else {
    log::warn(kReconcileLogTarget, "process-mask coordinator identity {} pid={}; retry {}/{}: {}", state_word, pid,
              next, kAttemptLimit, text);
  }
  return ReconcileOutcome::Deferred;
}

void report_target_exited(CoordinatorState& s, std::uint32_t pid, const ProcessMaskRecord& record, MaskKind kind) {
  auto message = fmt::format("target_exited: expected {}, process is gone", record.identity.executable);
  if (s.pending_operations.contains(pid)) {
    complete_operation(s, pid, Status::Failed,
                       make_mask_error(pid, record.identity.executable, kind, ipc::CpuMaskErrorReason::TargetExited,
                                       std::nullopt, std::move(message)));
  } else if (!is_background(record)) {
    send_mask_error_now(s, pid, record.identity.executable, kind, ipc::CpuMaskErrorReason::TargetExited, std::nullopt,
                        std::move(message));
  }
}

void report_pid_recycled(CoordinatorState& s, std::uint32_t pid, const ProcessMaskRecord& record, MaskKind kind,
                         const std::string& found) {
  auto message = fmt::format("pid_recycled: expected {}, found {}", record.identity.executable, found);
  if (s.pending_operations.contains(pid)) {
    complete_operation(s, pid, Status::Failed,
                       make_mask_error(pid, record.identity.executable, kind, ipc::CpuMaskErrorReason::PidRecycled,
                                       found, std::move(message)));
  } else if (!is_background(record)) {
    send_mask_error_now(s, pid, record.identity.executable, kind, ipc::CpuMaskErrorReason::PidRecycled, found,
                        std::move(message));
  } else {
    log::info(kEmissionLogTarget,
              "process-mask coordinator dropped background isolation pid={} without restoring its CPU set: expected "
              "{}, found {}",
              pid, record.identity.executable, found);
  }
}

void report_confirmation_persistence_failure(CoordinatorState& s, const ProcessMaskRecord& record, MaskKind kind) {
  if (is_background(record)) return;
  const auto pid = record.identity.pid;
  constexpr std::string_view kMessage = "process-mask confirmation persistence failed";
  auto pending = s.pending_operations.find(pid);
  if (pending == s.pending_operations.end()) {
    send_mask_error_now(s, pid, record.identity.executable, kind, ipc::CpuMaskErrorReason::ApplyFailed, std::nullopt,
                        std::string(kMessage));
    return;
  }
  const auto operation_id = operation_id_of(pending->second);
  s.pending_operations.erase(pending);
  answer_operation(s, operation_id, Status::PersistenceFailed, pid, record.identity.executable, kind,
                   std::string(kMessage));
}

}  // namespace vexa::service::process_masks
