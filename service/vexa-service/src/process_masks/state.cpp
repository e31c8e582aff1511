#include "service/vexa-service/src/process_masks/state.h"

#include <utility>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/process_masks/emission.h"

namespace vexa::service::process_masks {

CoordinatorState::CoordinatorState(runtime::Sender<std::vector<std::uint8_t>> loopback_tx, CoordinatorPlatform p,
                                   std::shared_ptr<runtime::TimeSource> time, SaveRunner runner, CoordinatorDurations d)
    : loopback(std::move(loopback_tx)),
      platform(std::move(p)),
      clock(std::move(time)),
      save_runner(std::move(runner)),
      durations(d) {}

std::uint64_t operation_id_of(const OperationPayload& p) {
  return std::visit([](const auto& v) { return v.operation_id; }, p);
}
std::uint64_t connection_epoch_of(const OperationPayload& p) {
  return std::visit([](const auto& v) { return v.connection_epoch; }, p);
}

MaskKind kind_of(const DesiredMask& mask) {
  if (const auto* m = std::get_if<system::Mask>(&mask); m != nullptr && m->kind == MaskKind::Affinity)
    return MaskKind::Affinity;
  return MaskKind::CpuSet;
}

// Restore tokens ----------------------------------------------------------------------------------

void claim_restore(RestoreTokens& t, const DesiredMask& mask) {
  if (kind_of(mask) == MaskKind::Affinity) {
    t.restore_affinity = true;
    t.expected_affinity_mask = std::get<system::Mask>(mask).mask;
    return;
  }
  t.restore_cpu_set = true;
  if (const auto* ids = std::get_if<system::CpuSetIds>(&mask)) {
    t.expected_cpu_set_ids = ids->ids;
    t.expected_cpu_set_mask.reset();
  } else {
    t.expected_cpu_set_mask = std::get<system::Mask>(mask).mask;
    t.expected_cpu_set_ids.reset();
  }
}

void set_alternate_token(RestoreTokens& t, const DesiredMask& mask) {
  if (kind_of(mask) == MaskKind::Affinity) {
    t.alternate_affinity_mask = std::get<system::Mask>(mask).mask;
    return;
  }
  if (const auto* ids = std::get_if<system::CpuSetIds>(&mask)) {
    t.alternate_cpu_set_ids = ids->ids;
    t.alternate_cpu_set_mask.reset();
  } else {
    t.alternate_cpu_set_mask = std::get<system::Mask>(mask).mask;
    t.alternate_cpu_set_ids.reset();
  }
}

void clear_restore(RestoreTokens& t, MaskKind kind) {
  if (kind == MaskKind::Affinity) {
    t.restore_affinity = false;
    t.expected_affinity_mask.reset();
    t.alternate_affinity_mask.reset();
    return;
  }
  t.restore_cpu_set = false;
  t.expected_cpu_set_mask.reset();
  t.alternate_cpu_set_mask.reset();
  t.expected_cpu_set_ids.reset();
  t.alternate_cpu_set_ids.reset();
}

namespace {

std::optional<DesiredMask> token_of(MaskKind kind, const std::optional<std::uint64_t>& affinity,
                                    const std::optional<std::vector<std::uint32_t>>& ids,
                                    const std::optional<std::uint64_t>& cpu_mask) {
  if (kind == MaskKind::Affinity) {
    if (!affinity) return std::nullopt;
    return DesiredMask(system::Mask{MaskKind::Affinity, *affinity});
  }
  if (ids) return DesiredMask(system::CpuSetIds{*ids});
  if (cpu_mask) return DesiredMask(system::Mask{MaskKind::CpuSet, *cpu_mask});
  return std::nullopt;
}

}  // namespace

std::optional<DesiredMask> expected_token(const RestoreTokens& t, MaskKind kind) {
  return token_of(kind, t.expected_affinity_mask, t.expected_cpu_set_ids, t.expected_cpu_set_mask);
}

std::optional<DesiredMask> alternate_token(const RestoreTokens& t, MaskKind kind) {
  return token_of(kind, t.alternate_affinity_mask, t.alternate_cpu_set_ids, t.alternate_cpu_set_mask);
}

void claim_restore_for_release(ProcessMaskRecord& record) {
  if (record.desired) claim_restore(record.restore, *record.desired);
  if (record.applied) claim_restore(record.restore, *record.applied);
}

void prepare_restore_tokens(ProcessMaskRecord&, bool) {
  // A platform that answers yes would have the tokens prepared here; this system's never does.
}

// Persistence -------------------------------------------------------------------------------------

bool persist_records(CoordinatorState& s, const ProcessMaskRecordMap& map) {
  if (!s.ledger_store) return false;
  if (s.deferring) {
    s.save_pending = true;
    return true;
  }
  if (auto saved = s.ledger_store->save_and_flush(map); !saved) {
    log::error(kStateLogTarget, "process-mask coordinator persistence unavailable: {}", saved.error());
    s.ledger_store.reset();
    return false;
  }
  return true;
}

bool commit_records(CoordinatorState& s, ProcessMaskRecordMap candidate) {
  if (s.deferring) {
    if (!s.ledger_store) return false;
    for (const auto& [pid, record] : s.records) s.records_undo.push_back(RecordUndo{pid, record});
    for (const auto& [pid, record] : candidate)
      if (!s.records.contains(pid)) s.records_undo.push_back(RecordUndo{pid, std::nullopt});
    s.records = std::move(candidate);
    s.save_pending = true;
    return true;
  }
  if (!persist_records(s, candidate)) return false;
  s.records = std::move(candidate);
  return true;
}

bool persist_current_records(CoordinatorState& s) { return persist_records(s, s.records); }

RecordUndo undo_of(const ProcessMaskRecordMap& records, std::uint32_t pid) {
  auto it = records.find(pid);
  if (it == records.end()) return RecordUndo{pid, std::nullopt};
  return RecordUndo{pid, it->second};
}

void put_back(ProcessMaskRecordMap& records, RecordUndo undo) {
  if (undo.before)
    records.insert_or_assign(undo.pid, std::move(*undo.before));
  else
    records.erase(undo.pid);
}

void note_undo(CoordinatorState& s, std::uint32_t pid) {
  // A pid noted already keeps its older entry, which a rollback puts back last.
  if (!s.records_undo.empty() && s.records_undo.back().pid == pid) return;
  s.records_undo.push_back(undo_of(s.records, pid));
}

bool remove_record(CoordinatorState& s, std::uint32_t pid) {
  if (s.deferring) {
    if (!s.ledger_store) return false;
    // The removed record moves into the log, unless the pid's state is noted already.
    const bool noted = !s.records_undo.empty() && s.records_undo.back().pid == pid;
    auto node = s.records.extract(pid);
    if (!noted) {
      std::optional<ProcessMaskRecord> before;
      if (node) before = std::move(node.mapped());
      s.records_undo.push_back(RecordUndo{pid, std::move(before)});
    }
    s.save_pending = true;
    return true;
  }
  if (!change_record(s, pid, [pid](ProcessMaskRecordMap& map) { map.erase(pid); })) return false;
  clear_release_failure(s, pid);
  return true;
}

namespace {

// A loaded record at the first attach after a start: every change the previous run made is due
// for release; what it may still show are its tokens.
void reconcile_loaded_record(ProcessMaskRecord& r) {
  std::optional<DesiredMask> desired = std::exchange(r.desired, std::nullopt);
  const auto& applied = r.applied;
  if (applied && desired) {
    claim_restore(r.restore, *applied);
    if (kind_of(*applied) == kind_of(*desired) && !(*desired == *applied)) set_alternate_token(r.restore, *desired);
  } else if (applied) {
    claim_restore(r.restore, *applied);
  } else if (desired) {
    claim_restore(r.restore, *desired);
  }
  r.phase = OperationPhase::ReleasePending;
  r.attempts = 0;
}

}  // namespace

void attach_persistence(CoordinatorState& s) {
  if (s.ledger_store) return;
  auto opened = s.platform.ledger->open();
  if (!opened) {
    log::warn(kStateLogTarget, "process-mask coordinator persistence unavailable: {}", opened.error());
    return;
  }
  std::shared_ptr<LedgerStore> store = std::move(*opened);
  auto loaded = store->load();
  if (!loaded) {
    log::warn(kStateLogTarget, "process-mask coordinator ledger unreadable: {}", loaded.error());
    return;
  }
  if (s.startup_pending) {
    const bool prepare = s.platform.cpu->prepares_restore_tokens();
    for (auto& [pid, record] : *loaded) {
      prepare_restore_tokens(record, prepare);
      reconcile_loaded_record(record);
    }
    if (auto saved = store->save_and_flush(*loaded); !saved) {
      log::warn(kStateLogTarget, "process-mask coordinator startup reconciliation could not persist: {}",
                saved.error());
      return;
    }
    s.records = std::move(*loaded);
    s.startup_pending = false;
    s.ledger_store = std::move(store);
    return;
  }
  for (const auto& [pid, record] : s.records) loaded->insert_or_assign(pid, record);
  if (auto saved = store->save_and_flush(*loaded); !saved) {
    log::warn(kStateLogTarget, "process-mask coordinator live recovery could not persist: {}", saved.error());
    return;
  }
  s.records = std::move(*loaded);
  s.ledger_store = std::move(store);
}

// Transactions ------------------------------------------------------------------------------------

void begin_transaction(CoordinatorState& s) {
  s.deferring = true;
  s.save_pending = false;
  s.records_undo.clear();
  s.records_undo.reserve(s.records.size());  // one entry per record in one pass
  s.release_failures_snapshot = s.release_failures;
  s.release_retry_snapshot = s.release_retry_schedule;
  s.deferred_results.clear();
  s.deferred_errors.clear();
}

void commit_transaction(CoordinatorState& s) {
  s.records_undo.clear();
  s.records_undo.reserve(s.records.size());  // one entry per record in one pass
  s.release_failures_snapshot.reset();
  s.release_retry_snapshot.reset();
}

void rollback_transaction(CoordinatorState& s) {
  s.save_pending = false;
  for (auto undo = s.records_undo.rbegin(); undo != s.records_undo.rend(); ++undo)
    put_back(s.records, std::move(*undo));
  s.records_undo.clear();
  if (s.release_failures_snapshot) s.release_failures = *std::exchange(s.release_failures_snapshot, std::nullopt);
  if (s.release_retry_snapshot) s.release_retry_schedule = *std::exchange(s.release_retry_snapshot, std::nullopt);
  // Background releases that the failed transaction would have retried wait for their next turn.
  const auto now = s.clock->now();
  for (const auto& [pid, record] : s.records) {
    if (!std::holds_alternative<owner::BackgroundIsolation>(record.owner) || !has_restore_flag(record)) continue;
    auto it = s.release_retry_schedule.find(pid);
    if (it == s.release_retry_schedule.end()) {
      s.release_retry_schedule.emplace(pid, ReleaseRetry{0, now + s.durations.release_retry[0]});
    } else if (it->second.due <= now) {
      it->second.due = now + s.durations.release_retry[std::min<std::size_t>(it->second.step, 4)];
    }
  }
  s.deferred_results.clear();
  s.deferred_errors.clear();
}

namespace {

void send_held_back_answers(CoordinatorState& s) {
  prune_release_bookkeeping(s);
  flush_deferred_results(s);
  auto errors = std::exchange(s.deferred_errors, {});
  for (auto& error : errors) emit_cpu_mask_error(s, std::move(error));
}

}  // namespace

asio::awaitable<bool> finish_transaction(CoordinatorState& s) {
  s.deferring = false;
  if (!s.save_pending) {
    commit_transaction(s);
    if (!s.ledger_store) {
      s.deferred_results.clear();
      s.deferred_errors.clear();
      co_return false;
    }
    send_held_back_answers(s);
    co_return true;
  }
  if (!s.ledger_store) {
    rollback_transaction(s);
    co_return false;
  }
  // A named function moved in: g++ 12 destroys a prvalue argument of a coroutine call twice.
  std::function<std::expected<void, std::string>()> save = [store = s.ledger_store, copy = s.records] {
    return store->save_and_flush(copy);
  };
  auto ran = co_await s.save_runner(std::move(save));
  if (!ran) {
    log::error(kStateLogTarget, "process-mask coordinator deferred save join failed: {}", ran.error());
    rollback_transaction(s);
    co_return false;
  }
  if (!*ran) {
    log::error(kStateLogTarget, "process-mask coordinator deferred save failed: {}", ran->error());
    s.ledger_store.reset();
    rollback_transaction(s);
    co_return false;
  }
  s.save_pending = false;
  commit_transaction(s);
  send_held_back_answers(s);
  co_return true;
}

}  // namespace vexa::service::process_masks
