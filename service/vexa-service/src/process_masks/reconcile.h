#pragma once
// Where the coordinator touches processes. The handlers only plan (a record saved to the ledger);
// `reconcile_process` checks that the pid still runs the record's process, undoes what the record
// says must be undone (affinity before CPU sets), applies the wanted mask, saves the confirmation,
// removes finished records and answers the desktop operation waiting on the pid. Failures are
// counted per record (three attempts), reported and, for background records, handed to the
// release bookkeeping (background.h). Coordinator task only; only the transactions' saves wait.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "service/vexa-service/src/process_masks/state.h"

namespace vexa::service::process_masks {

enum class ReconcileOutcome : std::uint8_t {
  Settled = 0,                  // nothing left to do for the pid now
  Deferred = 1,                 // looked at again by a later pass
  ReleaseUnresolved = 2,        // a background release failed, counted unresolved
  ReleaseFailureConfirmed = 3,  // a background release failed, confirmed
  Retrying = 4,                 // a game mask's apply or restore failed and will be tried again
  Failed = 5,                   // changed, but the confirmation was not saved
};

// What the handler's identity check gave when it got no identity.
struct IdentityFailure {
  std::string text;
  bool access_denied = false;
};

ReconcileOutcome reconcile_process(CoordinatorState& s, std::uint32_t pid);
// Reconciles the pids in one transaction, up to three passes while any still has a record.
[[nodiscard]] asio::awaitable<void> release_processes(CoordinatorState& s, std::vector<std::uint32_t> pids);
void apply_planned_process(CoordinatorState& s, std::uint32_t pid, const std::optional<IdentityFailure>& failure,
                           MaskKind kind);
// The pass over every record: at start-up and on every tick.
[[nodiscard]] asio::awaitable<void> reconcile_pass(CoordinatorState& s);

// Failures --------------------------------------------------------------------------------------

// The kind reported for an identity problem of a record; none when it holds no mask.
[[nodiscard]] std::optional<MaskKind> report_kind(const ProcessMaskRecord& r);
// The identity at the pid, with a creation time that differs from a non-zero expected one read as
// another process.
[[nodiscard]] IdentityProbe probe_identity_with_creation_time(CoordinatorState& s, std::uint32_t pid,
                                                              const std::string& executable,
                                                              std::uint64_t expected_creation_time);
ReconcileOutcome handle_operation_failure(CoordinatorState& s, std::uint32_t pid, const ProcessMaskRecord& copy,
                                          const std::optional<DesiredMask>& wanted,
                                          std::optional<MaskKind> restored_kind, const outcome::Detail& detail);
// `kind` none: the record had no mask, and no error is sent.
ReconcileOutcome handle_identity_failure(CoordinatorState& s, std::uint32_t pid, const ProcessMaskRecord& copy,
                                         const std::string& text, bool access_denied, std::optional<MaskKind> kind);
void report_target_exited(CoordinatorState& s, std::uint32_t pid, const ProcessMaskRecord& record, MaskKind kind);
void report_pid_recycled(CoordinatorState& s, std::uint32_t pid, const ProcessMaskRecord& record, MaskKind kind,
                         const std::string& found);
void report_confirmation_persistence_failure(CoordinatorState& s, const ProcessMaskRecord& record, MaskKind kind);

}  // namespace vexa::service::process_masks
