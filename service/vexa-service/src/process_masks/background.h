#pragma once
// Background isolation in the coordinator: its two requests (the whole isolation intent, and the
// desktop's clear of one process name), the planning of its records from the intent, the counting
// and retry schedule of releases that keep failing, and the hand-over of a departed desktop
// connection's game masks to isolation or to release. Coordinator task only.

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "service/vexa-service/src/process_masks/reconcile.h"
#include "service/vexa-service/src/process_masks/requests.h"
#include "service/vexa-service/src/process_masks/state.h"

namespace vexa::service::process_masks {

[[nodiscard]] asio::awaitable<void> handle_apply_background_isolation(CoordinatorState& s,
                                                                      request::ApplyBackgroundIsolation request);
[[nodiscard]] asio::awaitable<void> handle_clear_process_isolation(CoordinatorState& s,
                                                                   request::ClearProcessIsolation request);

// The records the plan asks for, and every pid considered.
[[nodiscard]] std::pair<ProcessMaskRecordMap, std::set<std::uint32_t>> plan_background_isolation(CoordinatorState& s);
// Counts one failed background release; Deferred, ReleaseUnresolved or ReleaseFailureConfirmed.
ReconcileOutcome record_release_failure(CoordinatorState& s, std::uint32_t pid, const ProcessMaskRecord& copy,
                                        const std::string& text, bool confirmed);
// True when the mark changed; a confirmed failure is never downgraded.
bool mark_release_failure(CoordinatorState& s, std::uint32_t pid, bool confirmed);
void mark_unresolved_release_failures(CoordinatorState& s, const std::set<std::uint32_t>& pids);
void note_release_outcome(CoordinatorState& s, std::uint32_t pid, ReconcileOutcome outcome);
// Game masks of every connection but the live one, turned into isolation or release.
[[nodiscard]] std::pair<ProcessMaskRecordMap, std::vector<std::uint32_t>> release_departed_connection_masks(
    CoordinatorState& s);
[[nodiscard]] std::optional<std::vector<std::uint32_t>> sort_dedup_ids(std::vector<std::uint32_t> ids);

}  // namespace vexa::service::process_masks
