#include "service/vexa-service/src/process_masks/background.h"

#include <algorithm>
#include <utility>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/process_masks/emission.h"
#include "service/vexa-service/src/text/process_key.h"

namespace vexa::service::process_masks {
namespace {

bool is_background(const ProcessMaskRecord& r) { return std::holds_alternative<owner::BackgroundIsolation>(r.owner); }

ProcessMaskRecord planned_record(const PlannedIsolation& plan, std::uint64_t generation) {
  ProcessMaskRecord r;
  r.identity = plan.identity;
  r.owner = owner::BackgroundIsolation{};
  r.desired = plan.desired;
  r.phase = OperationPhase::ApplyPending;
  r.generation = generation;
  return r;
}

DesiredMask normalised_mask(const DesiredMask& mask) {
  if (const auto* ids = std::get_if<system::CpuSetIds>(&mask)) {
    auto sorted = sort_dedup_ids(ids->ids);
    return DesiredMask(system::CpuSetIds{sorted.value_or(std::vector<std::uint32_t>{})});
  }
  return mask;
}

bool is_empty(const DesiredMask& mask) {
  const auto* ids = std::get_if<system::CpuSetIds>(&mask);
  return ids != nullptr && ids->ids.empty();
}

}  // namespace

std::optional<std::vector<std::uint32_t>> sort_dedup_ids(std::vector<std::uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return std::nullopt;
  return ids;
}

void clear_release_failure(CoordinatorState& s, std::uint32_t pid) {
  s.release_failures.erase(pid);
  s.release_retry_schedule.erase(pid);
}

bool mark_release_failure(CoordinatorState& s, std::uint32_t pid, bool confirmed) {
  auto [it, inserted] = s.release_failures.try_emplace(pid, confirmed);
  if (inserted) return true;
  if (!it->second && confirmed) {
    it->second = true;
    return true;
  }
  return false;
}

void mark_unresolved_release_failures(CoordinatorState& s, const std::set<std::uint32_t>& pids) {
  for (const auto pid : pids) (void)mark_release_failure(s, pid, false);
}

void note_release_outcome(CoordinatorState& s, std::uint32_t pid, ReconcileOutcome outcome) {
  if (outcome == ReconcileOutcome::Settled) {
    clear_release_failure(s, pid);
  } else if (outcome == ReconcileOutcome::Failed) {
    (void)mark_release_failure(s, pid, false);
  }
}

void prune_release_bookkeeping(CoordinatorState& s) {
  auto background_record = [&](std::uint32_t pid) {
    auto it = s.records.find(pid);
    return it != s.records.end() && is_background(it->second);
  };
  std::erase_if(s.release_failures,
                [&](const auto& e) { return !s.isolation_plan.contains(e.first) && !background_record(e.first); });
  if (s.records.empty()) {
    s.release_retry_schedule.clear();
  } else {
    std::erase_if(s.release_retry_schedule, [&](const auto& e) { return !background_record(e.first); });
  }
}

ReconcileOutcome record_release_failure(CoordinatorState& s, std::uint32_t pid, const ProcessMaskRecord& copy,
                                        const std::string& text, bool confirmed) {
  const std::uint32_t next = std::min(copy.attempts + 1, kAttemptLimit);
  if (next != copy.attempts) {
    auto it = s.records.find(pid);
    if (it == s.records.end() || it->second.generation != copy.generation) return ReconcileOutcome::Deferred;
    if (!change_record(s, pid, [&](ProcessMaskRecordMap& map) { map.at(pid).attempts = next; }))
      return ReconcileOutcome::Deferred;
  }
  if (copy.attempts + 1 > kAttemptLimit - 1) {
    const bool changed = mark_release_failure(s, pid, confirmed);
    auto it = s.release_retry_schedule.find(pid);
    const std::uint8_t step = it == s.release_retry_schedule.end() ? 0 : std::min<std::uint8_t>(it->second.step + 1, 4);
    s.release_retry_schedule.insert_or_assign(pid,
                                              ReleaseRetry{step, s.clock->now() + s.durations.release_retry[step]});
    if (changed) {
      log::warn(kBackgroundLogTarget, "background isolation release {} pid={} for {}: {}",
                confirmed ? "confirmed reset failure" : "unresolved", pid, copy.identity.executable, text);
    }
  }
  return confirmed ? ReconcileOutcome::ReleaseFailureConfirmed : ReconcileOutcome::ReleaseUnresolved;
}

std::pair<ProcessMaskRecordMap, std::set<std::uint32_t>> plan_background_isolation(CoordinatorState& s) {
  std::set<std::uint32_t> considered;
  for (const auto& [pid, r] : s.records)
    if (is_background(r)) considered.insert(pid);
  for (const auto& [pid, plan] : s.isolation_plan) considered.insert(pid);
  ProcessMaskRecordMap candidate = s.records;
  for (const auto pid : considered) {
    auto r = candidate.find(pid);
    auto p = s.isolation_plan.find(pid);
    if (r == candidate.end()) {
      candidate.emplace(pid, planned_record(p->second, 1));
      continue;
    }
    ProcessMaskRecord& record = r->second;
    if (!is_background(record)) continue;  // a game mask is never taken over by a plan
    if (p == s.isolation_plan.end()) {
      if (!record.desired && record.phase == OperationPhase::ReleasePending) continue;
      prepare_restore_tokens(record, s.platform.cpu->prepares_restore_tokens());
      if (record.applied) claim_restore(record.restore, *record.applied);
      record.desired.reset();
      record.phase = OperationPhase::ReleasePending;
      record.attempts = 0;
      continue;
    }
    if (!(record.identity == p->second.identity)) {
      record = planned_record(p->second, record.generation + 1);
      continue;
    }
    if (record.desired && *record.desired == p->second.desired) continue;
    prepare_restore_tokens(record, s.platform.cpu->prepares_restore_tokens());
    if (record.applied) claim_restore(record.restore, *record.applied);
    record.desired = p->second.desired;
    record.phase = OperationPhase::ApplyPending;
    record.generation += 1;
    record.attempts = 0;
  }
  return {std::move(candidate), std::move(considered)};
}

std::pair<ProcessMaskRecordMap, std::vector<std::uint32_t>> release_departed_connection_masks(CoordinatorState& s) {
  ProcessMaskRecordMap candidate = s.records;
  std::vector<std::uint32_t> pids;
  for (auto& [pid, r] : candidate) {
    const auto* desktop = std::get_if<owner::Desktop>(&r.owner);
    if (desktop == nullptr || (s.connection_epoch && desktop->connection_epoch == *s.connection_epoch)) continue;
    pids.push_back(pid);
    if (!r.desired && r.phase == OperationPhase::ReleasePending) continue;
    prepare_restore_tokens(r, s.platform.cpu->prepares_restore_tokens());
    claim_restore_for_release(r);
    auto plan = s.isolation_plan.find(pid);
    if (plan != s.isolation_plan.end() && plan->second.identity == r.identity) {
      r.owner = owner::BackgroundIsolation{};
      r.desired = plan->second.desired;
      r.phase = OperationPhase::ApplyPending;
      r.attempts = 0;
    } else if (plan != s.isolation_plan.end()) {
      r.owner = owner::BackgroundIsolation{};
      r.restore = RestoreTokens{};
      r.identity = plan->second.identity;
      r.desired = plan->second.desired;
      r.applied.reset();
      r.generation += 1;
      r.attempts = 0;
      r.phase = OperationPhase::ApplyPending;
    } else {
      r.desired.reset();
      r.phase = OperationPhase::ReleasePending;
      r.attempts = 0;
    }
  }
  return {std::move(candidate), std::move(pids)};
}

asio::awaitable<void> handle_apply_background_isolation(CoordinatorState& s, request::ApplyBackgroundIsolation req) {
  const bool switched_off = s.isolation_active && !req.active;
  const bool same_constraint = s.layout_constraint == req.layout_constraint;
  const bool preset_changed = s.isolation_preset != req.preset || s.isolation_active != req.active;
  s.isolation_preset = req.preset;
  s.isolation_active = req.active;
  const DesiredMask mask = normalised_mask(req.isolation_mask);
  const bool holds_ids = !is_empty(mask) && std::holds_alternative<system::CpuSetIds>(mask);
  s.service_host_identities =
      req.active && holds_ids ? std::move(req.service_host_identities) : std::vector<ProcessIdentityKey>{};
  s.layout_constraint = req.active ? req.layout_constraint : std::nullopt;
  if (req.active) s.isolation_restore_pending = false;
  if (switched_off) s.isolation_restore_pending = true;
  std::map<std::uint32_t, PlannedIsolation> plan;
  if (req.active && !is_empty(mask)) {
    for (auto& target : req.targets) plan.insert_or_assign(target.pid, PlannedIsolation{target, mask});
  }
  const bool plan_changed = plan != s.isolation_plan;
  s.isolation_plan = std::move(plan);
  if (plan_changed || preset_changed || !same_constraint) s.isolation_status_changed = true;

  auto [candidate, reconcile_set] = plan_background_isolation(s);
  if (!s.isolation_status_changed && candidate == s.records) {
    const bool confirmed_failure =
        std::any_of(s.release_failures.begin(), s.release_failures.end(), [](const auto& e) { return e.second; });
    emit_isolation_status(s, switched_off && !confirmed_failure);
    co_return;
  }
  if (candidate != s.records && !commit_records(s, std::move(candidate))) {
    s.isolation_status_changed = true;
    mark_unresolved_release_failures(s, reconcile_set);
    if (!reconcile_set.empty()) emit_isolation_status(s, false);
    co_return;
  }
  for (const auto pid : reconcile_set) clear_release_failure(s, pid);
  begin_transaction(s);
  std::vector<std::pair<std::uint32_t, ReconcileOutcome>> outcomes;
  for (const auto pid : reconcile_set) outcomes.emplace_back(pid, reconcile_process(s, pid));
  if (co_await finish_transaction(s)) {
    for (const auto& [pid, o] : outcomes) {
      if (o == ReconcileOutcome::Failed)
        (void)mark_release_failure(s, pid, false);
      else if (o == ReconcileOutcome::Settled)
        clear_release_failure(s, pid);
    }
    s.isolation_status_changed = false;
    const bool any_background =
        std::any_of(s.records.begin(), s.records.end(), [](const auto& e) { return is_background(e.second); });
    const bool cleared = s.isolation_restore_pending && s.release_failures.empty() && !any_background;
    if (cleared) s.isolation_restore_pending = false;
    emit_isolation_status(s, cleared);
    co_return;
  }
  s.isolation_status_changed = true;
  mark_unresolved_release_failures(s, reconcile_set);
  if (!reconcile_set.empty()) emit_isolation_status(s, false);
}

asio::awaitable<void> handle_clear_process_isolation(CoordinatorState& s, request::ClearProcessIsolation req) {
  const std::string key = text::normalize_path_string(req.process_name);
  auto plan = s.isolation_plan;
  std::erase_if(plan, [&](const auto& e) { return text::normalize_path_string(e.second.identity.executable) == key; });
  ProcessMaskRecordMap candidate = s.records;
  std::vector<std::uint32_t> releases;
  for (auto& [pid, r] : candidate) {
    if (!is_background(r) || text::normalize_path_string(r.identity.executable) != key) continue;
    releases.push_back(pid);
    prepare_restore_tokens(r, s.platform.cpu->prepares_restore_tokens());
    if (r.applied) claim_restore(r.restore, *r.applied);
    r.desired.reset();
    r.phase = OperationPhase::ReleasePending;
    r.attempts = 0;
  }
  if (!persist_records(s, candidate)) {
    emit_clear_result(s, req.request_id, ipc::BackgroundIsolationClearStatus::PersistenceFailed, releases.size());
    co_return;
  }
  s.records = std::move(candidate);
  s.isolation_plan = std::move(plan);
  std::erase_if(s.service_host_identities,
                [&](const ProcessIdentityKey& k) { return text::normalize_path_string(k.executable) == key; });
  for (const auto pid : releases) clear_release_failure(s, pid);
  if (!releases.empty()) co_await release_processes(s, releases);
  const auto remaining = static_cast<std::uint64_t>(
      std::count_if(releases.begin(), releases.end(), [&](std::uint32_t pid) { return s.records.contains(pid); }));
  emit_isolation_status(s, remaining == 0);
  emit_clear_result(s, req.request_id,
                    remaining == 0 ? ipc::BackgroundIsolationClearStatus::Completed
                                   : ipc::BackgroundIsolationClearStatus::ResetFailed,
                    remaining);
}

}  // namespace vexa::service::process_masks
