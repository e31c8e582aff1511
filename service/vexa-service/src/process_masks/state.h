#pragma once
// The process-mask coordinator's state: everything it knows, owned by the coordinator task alone
// (no lock; every function here takes the state by reference from that task, one at a time).
//
// Its heart is `records`, one ProcessMaskRecord per process whose CPU sets or affinity the
// coordinator wants to change, has changed or still has to undo. That map is the ledger: a change
// stands only once the ledger store took it (`commit_records`, `change_record`), or, inside a
// transaction, once the transaction's one deferred save wrote it. So a service that stops at any
// point finds its intents and its restore duties in the ledger at the next start.
//
// A transaction changes `records` in place and notes each record's state before its first change
// (`records_undo`); a rollback puts those back. No step copies the whole map per record.
//
// This header holds the state, the restore-token operations on a record, and persistence with
// its transactions (state.cpp). The answers to the desktop are emission.h, the correlation of
// desktop operations correlated.h, the reconcile reconcile.h, background isolation background.h,
// the task and the request handlers coordinator.h.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "common/ipc/live_boost.h"
#include "common/ipc/live_boost_state.h"
#include "common/ipc/mask_results.h"
#include "libs/codec/encode_buffer.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/process_masks/ledger.h"
#include "service/vexa-service/src/process_masks/ledger_store.h"
#include "service/vexa-service/src/process_masks/platform.h"

namespace vexa::service::process_masks {

inline constexpr std::string_view kEmissionLogTarget = "vexa_service::process_masks::emission";
inline constexpr std::string_view kBackgroundLogTarget = "vexa_service::process_masks::background";
inline constexpr std::string_view kReconcileLogTarget = "vexa_service::process_masks::reconcile";
inline constexpr std::string_view kCorrelatedLogTarget = "vexa_service::process_masks::correlated";

// Failed attempts counted per record before a mask is given up.
inline constexpr std::uint32_t kAttemptLimit = 3;
// Answers remembered for replays.
inline constexpr std::size_t kCompletedOperationsLimit = 256;
inline constexpr std::size_t kEncodeBufferBytes = 16 * 1024;

struct CoordinatorDurations {
  std::chrono::nanoseconds tick = std::chrono::seconds(1);
  // Delays of a failing background release by step (0 to 4).
  std::array<std::chrono::nanoseconds, 5> release_retry = {std::chrono::seconds(30), std::chrono::seconds(60),
                                                           std::chrono::seconds(120), std::chrono::seconds(240),
                                                           std::chrono::seconds(300)};
};

// The operation data of one accepted desktop request; compared as a whole.
namespace payload {
struct Set {
  std::uint64_t operation_id = 0;
  std::uint64_t connection_epoch = 0;
  ProcessIdentityKey target;  // creation time: the request's expected one (0: none)
  DesiredMask desired;
  std::optional<MaskKind> conflict_kind;  // ResolveExternalMaskConflict only
  friend bool operator==(const Set&, const Set&) = default;
};
struct Clear {
  std::uint64_t operation_id = 0;
  std::uint64_t connection_epoch = 0;
  ProcessIdentityKey target;
  MaskKind kind = MaskKind::CpuSet;
  friend bool operator==(const Clear&, const Clear&) = default;
};
}  // namespace payload
using OperationPayload = std::variant<payload::Set, payload::Clear>;
[[nodiscard]] std::uint64_t operation_id_of(const OperationPayload& p);
[[nodiscard]] std::uint64_t connection_epoch_of(const OperationPayload& p);

// What an operation was answered with.
struct OperationAnswer {
  ipc::MaskOperationStatus status = ipc::MaskOperationStatus::Pending;
  std::optional<ipc::CpuMaskError> error;
};

// Memory of answered desktop operations, for replays and overtaken requests.
struct CompletedOperations {
  std::map<std::uint64_t, std::uint64_t> highest_completed;  // epoch -> highest operation id
  // payload -> answer, oldest first (at most kCompletedOperationsLimit); order of first remembering.
  std::deque<std::pair<OperationPayload, OperationAnswer>> results;
};

struct PlannedIsolation {
  ProcessIdentityKey identity;
  DesiredMask desired;
  friend bool operator==(const PlannedIsolation&, const PlannedIsolation&) = default;
};

struct ReleaseRetry {
  std::uint8_t step = 0;  // 0 to 4, selects the delay
  runtime::Clock::time_point due;
  friend bool operator==(const ReleaseRetry&, const ReleaseRetry&) = default;
};

// A record as it was before a change: put back by a rollback (none: the pid had no record).
struct RecordUndo {
  std::uint32_t pid = 0;
  std::optional<ProcessMaskRecord> before;
};

// A completion held back inside a transaction.
struct DeferredResult {
  OperationPayload operation;
  ipc::MaskOperationStatus status = ipc::MaskOperationStatus::Pending;
  std::optional<ipc::CpuMaskError> error;
  std::uint32_t pid = 0;
};

// Runs the transaction's save away from the coordinator task and waits for it: the save's own
// result, or the text of a failed run (the blocking task panicked or was cancelled).
using SaveRunner = std::function<asio::awaitable<std::expected<std::expected<void, std::string>, std::string>>(
    std::function<std::expected<void, std::string>()> save)>;

struct CoordinatorPlatform {
  std::shared_ptr<LedgerStoreOpener> ledger;
  std::shared_ptr<ProcessIdentitySource> identity;
  std::shared_ptr<CpuMaskPlatform> cpu;
};

struct CoordinatorState {
  CoordinatorState(runtime::Sender<std::vector<std::uint8_t>> loopback, CoordinatorPlatform platform,
                   std::shared_ptr<runtime::TimeSource> clock, SaveRunner save_runner,
                   CoordinatorDurations durations = {});

  // Connection.
  std::optional<std::uint64_t> connection_epoch;
  std::uint64_t highest_epoch_seen = 0;
  // Desktop operations.
  std::map<std::uint32_t, OperationPayload> pending_operations;  // pid -> last accepted, unanswered
  CompletedOperations completed_operations;
  // The ledger.
  ProcessMaskRecordMap records;
  // Background isolation.
  bool isolation_active = false;
  ipc::BackgroundIsolationPreset isolation_preset = ipc::BackgroundIsolationPreset::Disabled;
  std::optional<ipc::BackgroundIsolationLayoutConstraint> layout_constraint;
  std::map<std::uint32_t, PlannedIsolation> isolation_plan;  // pid -> target and mask
  std::vector<ProcessIdentityKey> service_host_identities;
  std::map<std::uint32_t, bool> release_failures;                // pid -> confirmed
  std::map<std::uint32_t, ReleaseRetry> release_retry_schedule;  // pid -> next try
  bool isolation_status_changed = false;
  bool isolation_restore_pending = false;
  // Persistence and transactions.
  std::shared_ptr<LedgerStore> ledger_store;  // none: persistence unavailable
  bool startup_pending = true;
  bool deferring = false;
  bool save_pending = false;
  // The open transaction's undo log, oldest first; a pid's oldest entry is its state at the start.
  // Cleared (its room kept) when the transaction ends.
  std::vector<RecordUndo> records_undo;
  std::optional<std::map<std::uint32_t, bool>> release_failures_snapshot;
  std::optional<std::map<std::uint32_t, ReleaseRetry>> release_retry_snapshot;
  std::vector<DeferredResult> deferred_results;  // at most one per pid
  std::vector<ipc::CpuMaskError> deferred_errors;
  // Outbound.
  std::deque<std::vector<std::uint8_t>> outbound_frames;
  codec::ServerEncodeBuffer encode_buffer{kEncodeBufferBytes};
  runtime::Sender<std::vector<std::uint8_t>> loopback;
  // Reaches.
  CoordinatorPlatform platform;
  std::shared_ptr<runtime::TimeSource> clock;
  SaveRunner save_runner;
  CoordinatorDurations durations;
};

// Mask kinds ------------------------------------------------------------------------------------

// `affinity` only for a Mask of kind affinity; every other mask is of the CPU-set kind.
[[nodiscard]] MaskKind kind_of(const DesiredMask& mask);

// Restore tokens of one record --------------------------------------------------------------------

void claim_restore(RestoreTokens& tokens, const DesiredMask& mask);
void set_alternate_token(RestoreTokens& tokens, const DesiredMask& mask);
void clear_restore(RestoreTokens& tokens, MaskKind kind);
[[nodiscard]] std::optional<DesiredMask> expected_token(const RestoreTokens& tokens, MaskKind kind);
[[nodiscard]] std::optional<DesiredMask> alternate_token(const RestoreTokens& tokens, MaskKind kind);
// Before a record becomes a release: the duty to undo its desired and its applied mask.
void claim_restore_for_release(ProcessMaskRecord& record);
// The restore-token preparation that a yes from the platform's query asks for (this system's
// platform answers no: nothing changes).
void prepare_restore_tokens(ProcessMaskRecord& record, bool prepare);
[[nodiscard]] inline bool has_restore_flag(const ProcessMaskRecord& r) {
  return r.restore.restore_cpu_set || r.restore.restore_affinity;
}
[[nodiscard]] inline bool same_identity(const ProcessIdentityKey& a, const ProcessIdentityKey& b) { return a == b; }

// Persistence ---------------------------------------------------------------------------------------

// Replaces `records` by the candidate only when it is saved (or, in a transaction with a store,
// will be saved at its end). The candidate is consumed either way.
bool commit_records(CoordinatorState& s, ProcessMaskRecordMap candidate);
// Saves now, or marks the transaction's save as due; detaches the store when a save fails.
bool persist_records(CoordinatorState& s, const ProcessMaskRecordMap& map);
// Inside a transaction: notes the pid's record as it is now, before a change made in place.
void note_undo(CoordinatorState& s, std::uint32_t pid);
// The pid's record as it is now.
[[nodiscard]] RecordUndo undo_of(const ProcessMaskRecordMap& records, std::uint32_t pid);
// Puts one noted record back.
void put_back(ProcessMaskRecordMap& records, RecordUndo undo);
// Changes the pid's record (or its absence) in `records` in place, as `commit_records` of that
// change would: outside a transaction it stands only when saved (otherwise the record is put back),
// inside one it is noted for a rollback and saved at the transaction's end. `change` touches no
// other pid.
template <typename Change>
bool change_record(CoordinatorState& s, std::uint32_t pid, Change&& change) {
  if (s.deferring) {
    if (!s.ledger_store) return false;
    note_undo(s, pid);
    change(s.records);
    s.save_pending = true;
    return true;
  }
  if (!s.ledger_store) return false;
  RecordUndo undo = undo_of(s.records, pid);
  change(s.records);
  if (persist_records(s, s.records)) return true;
  put_back(s.records, std::move(undo));
  return false;
}
bool persist_current_records(CoordinatorState& s);
bool remove_record(CoordinatorState& s, std::uint32_t pid);
// Attaches a store when none is: the start-up reconciliation of the loaded ledger the first time,
// a live recovery (live records merged over the loaded ones) later.
void attach_persistence(CoordinatorState& s);

// Transactions ------------------------------------------------------------------------------------

void begin_transaction(CoordinatorState& s);
void commit_transaction(CoordinatorState& s);
void rollback_transaction(CoordinatorState& s);
// Ends the open transaction: one save of `records` away from the task when it changed them. True
// when the transaction's work stands.
[[nodiscard]] asio::awaitable<bool> finish_transaction(CoordinatorState& s);

// Background release bookkeeping used by persistence (background.cpp).
void clear_release_failure(CoordinatorState& s, std::uint32_t pid);
void prune_release_bookkeeping(CoordinatorState& s);

}  // namespace vexa::service::process_masks
