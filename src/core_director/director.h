#pragma once
// The core director: the desktop program's one owner of live-boost decisions. For every process
// of a detected game it decides the mask and mask kind (the user's custom selection or the
// recommended profile), asks the service to set, replace or clear it for exactly that process
// instance, follows the service's answers, keeps per-game warnings, and publishes each game's
// boost state (`core_director_update`, `get_core_director_state`) and the boost snapshot the
// service's frame monitor reads.
//
// `CoreDirector` holds the director state and every operation on it. Only the actor task
// (`core_director_actor`, actor.h) calls it, one operation at a time, so the state has no lock.
// The operations suspend only while they wait for room in the outgoing service queue; no lock is
// held across such a wait. The shared update payload is locked only while its list is replaced.
//
// Request flow: an operation takes an operation id, stores a `PendingMaskOperation` for the pid
// (replacing an older one) and sends the request. The service's result for that id moves the
// tables on (`on_mask_result`); a request the closed queue refused, or a transient failure of the
// service, leaves the record flagged for the retry pass of the one-second tick.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "common/ipc/client_message.h"
#include "common/ipc/mask_results.h"
#include "libs/codec/encoder.h"
#include "libs/runtime/cancellation.h"
#include "libs/shell/shell.h"
#include "src/contract/core_director_records.h"
#include "src/core_director/config.h"
#include "src/core_director/core_director_context.h"
#include "src/core_director/cpu_facts.h"
#include "src/state/core_director_messages.h"
#include "src/state/shared_state.h"

namespace vexa::app::core_director {

inline constexpr std::string_view kDirectorTarget = "VEXA::core_director";
inline constexpr std::string_view kHelpersTarget = "VEXA::core_director::helpers";
inline constexpr std::string_view kUpdateEvent = "core_director_update";
// The boost snapshot never holds more entries than this.
inline constexpr std::size_t kBoostSnapshotLimit = 64;

using u128 = codec::u128;
using contract::BoostProfileSource;
using contract::BoostWarningKind;
using contract::BoostWarningSeverity;
using contract::MaskKind;

enum class OperationKind : std::uint8_t { Set, Clear, ResolveConflict };

// The one request in flight for a pid.
struct PendingMaskOperation {
  std::uint64_t operation_id = 0;
  OperationKind kind = OperationKind::Set;
  // Set: the mask and its kind. ResolveConflict: the new mask and the target kind. Clear: the
  // kind to clear (mask 0).
  ipc::RequestedMask mask;
  MaskKind conflicting_kind = MaskKind::CpuSet;  // ResolveConflict only
  // Clear of a kind change only: the mask to set once the service reports the clear done.
  std::optional<ipc::RequestedMask> follow_up;
  std::uint64_t identity = 0;
  std::string process_name;
  std::string game_key;
  bool retry = false;
  friend bool operator==(const PendingMaskOperation&, const PendingMaskOperation&) = default;
};

struct AppliedBoost {
  std::string game_key;
  std::uint64_t identity = 0;
  friend bool operator==(const AppliedBoost&, const AppliedBoost&) = default;
};

// The profile last decided for a game.
struct AppliedProfile {
  u128 mask = 0;
  std::string profile_id;
  BoostProfileSource source = BoostProfileSource::VexaRecommended;
  MaskKind kind = MaskKind::CpuSet;
  friend bool operator==(const AppliedProfile&, const AppliedProfile&) = default;
};

struct FailedBoost {
  u128 mask = 0;
  MaskKind kind = MaskKind::CpuSet;
  std::uint64_t identity = 0;
  std::uint64_t config_generation = 0;
  std::string game_key;
  bool retry = false;
  friend bool operator==(const FailedBoost&, const FailedBoost&) = default;
};

using InterpolationValues = std::vector<std::pair<std::string, std::string>>;

struct GameBoostWarning {
  std::string game_key;
  std::string text;
  std::optional<std::string> message_id;
  std::optional<InterpolationValues> values;
  std::optional<BoostWarningSeverity> severity;
  std::optional<BoostWarningKind> kind;
  friend bool operator==(const GameBoostWarning&, const GameBoostWarning&) = default;
};

// pid -> the masks the service last read back from the process.
using ProcessReadbacks = std::unordered_map<std::uint32_t, ipc::ProcessMaskSnapshot>;

struct LastBoostSnapshot {
  std::vector<ipc::BoostSnapshotEntry> entries;
  std::uint64_t epoch = 0;
};

struct CoreDirectorState {
  std::optional<LastBoostSnapshot> last_boost_snapshot;
  std::uint64_t service_epoch = 0;
  bool connected = false;
  std::unordered_map<std::string, ProcessReadbacks> processes_by_game;         // game key -> pid -> readback
  std::unordered_map<std::uint32_t, FailedBoost> failed_boosts;                // pid -> failure
  std::unordered_map<std::uint32_t, AppliedBoost> applied_boosts;              // pid -> confirmed boost
  std::unordered_map<std::string, AppliedProfile> applied_profiles;            // game key -> profile
  std::unordered_map<std::string, GameBoostWarning> failure_warnings;          // game key -> warning
  std::unordered_map<std::string, GameBoostWarning> conflict_warnings;         // game key -> warning
  std::unordered_map<std::string, std::string> game_display_names;             // game key -> name
  std::unordered_map<std::uint32_t, PendingMaskOperation> pending_operations;  // pid -> request
  std::unordered_map<std::uint32_t, std::uint64_t> process_identities;         // pid -> identity
  std::unordered_map<std::uint32_t, std::string> process_names;                // pid -> name sent
  std::unordered_map<std::uint32_t, std::string> game_processes;               // pid -> game it is listed under
  std::uint64_t next_operation_id = 1;
  std::uint64_t config_generation = 0;
};

// A CPU-mask error as `handle_cpu_mask_error` takes it.
struct MaskFailure {
  std::string game_key;
  std::uint32_t pid = 0;
  std::string expected_process;
  std::string text;
  u128 failed_mask = 0;
  MaskKind kind = MaskKind::CpuSet;  // the kind of the error (and of the failed mask)
  ipc::CpuMaskErrorReason reason = ipc::CpuMaskErrorReason::ApplyFailed;
  std::optional<std::string> current_process;
};

// The decision for one game: the custom selection, or the recommended profile outside mode
// "manual"; nothing while live boost is off or the mode is "disabled".
[[nodiscard]] ProfileChoice resolve_game_profile(RecommendedProfileStore& store, std::string_view game_key,
                                                 const CoreDirectorConfig& config, const GameMasks& masks,
                                                 const CpuFacts& facts);

// The readback shows a mask of `kind` equal to `mask` (an affinity only without bits above 63).
[[nodiscard]] bool readback_shows(const ipc::ProcessMaskSnapshot& readback, u128 mask, MaskKind kind);

class CoreDirector {
 public:
  // `token` ends a wait for room in the outgoing queue at shutdown.
  CoreDirector(std::shared_ptr<const CoreDirectorContext> context, std::shared_ptr<CoreDirectorUpdatePayload> payload,
               runtime::CancellationToken token);

  [[nodiscard]] CoreDirectorState& state() { return state_; }
  [[nodiscard]] const CoreDirectorState& state() const { return state_; }

  // Intake of the three messages.
  asio::awaitable<void> on_game_mask(const GameMaskObservation& observation);
  asio::awaitable<void> on_cpu_mask_error(const ipc::CpuMaskError& error);
  asio::awaitable<void> on_mask_result(const ipc::MaskOperationResult& result);
  // Every known game decided again under a fresh configuration; one update at the end.
  asio::awaitable<void> refresh_configuration();
  // The tick: re-sends flagged pending operations while connected.
  asio::awaitable<void> retry_pending_operations();
  void on_service_connection_changed(std::uint64_t epoch, bool connected);

  // Requests and pending operations.
  asio::awaitable<void> enqueue_set_game_mask(std::uint32_t pid, const std::string& game_key, u128 mask, MaskKind kind);
  asio::awaitable<void> enqueue_clear_game_mask(const std::string& game_key,
                                                const std::optional<AppliedProfile>& profile);
  asio::awaitable<void> replace_game_boost(const std::string& game_key, u128 mask, MaskKind kind,
                                           const std::optional<AppliedProfile>& previous);
  asio::awaitable<void> apply_game_boost(const std::string& game_key, u128 mask, MaskKind kind);
  [[nodiscard]] std::map<std::uint32_t, AppliedBoost> collect_clear_targets(const std::string& game_key) const;
  [[nodiscard]] std::string process_name_for(std::uint32_t pid, std::string_view fallback) const;
  [[nodiscard]] bool game_has_boosted_process(const std::string& game_key) const;
  [[nodiscard]] bool game_has_other_process(const std::string& game_key, std::uint32_t pid) const;
  [[nodiscard]] bool is_mask_applied(const std::string& game_key, std::uint32_t pid, u128 mask, MaskKind kind) const;

  // Failures, conflicts and warnings.
  asio::awaitable<void> handle_cpu_mask_error(const MaskFailure& failure);
  asio::awaitable<std::optional<GameBoostWarning>> handle_external_mask_conflict(
      const std::string& game_key, std::uint32_t pid, u128 mask, MaskKind kind,
      const ipc::ProcessMaskSnapshot& readback, std::optional<MaskKind> previous_kind);
  void conflict_resolved_warning(const std::string& game_key, const GameBoostWarning& warning);

  // Observation and decision.
  asio::awaitable<void> reconcile_live_boost(const GameMaskObservation& observation);
  void record_applied_profile(const std::string& game_key, const ProfileChoice& choice, u128 mask, MaskKind kind);
  void record_game_display_name(const std::string& game_key, const std::string& display_name);

  // Publication.
  void emit_core_director_update(const std::vector<GameBoostWarning>& extra_warnings = {});
  [[nodiscard]] contract::GameBoostStatus build_game_entry(const std::string& game_key,
                                                           const std::vector<GameBoostWarning>& extra_warnings) const;
  // Every known game's entry, in byte order of the game key.
  [[nodiscard]] std::vector<contract::GameBoostStatus> build_game_entries(
      const std::vector<GameBoostWarning>& extra_warnings) const;
  // The boost snapshot of these entries: boosted games first (at most 64), then their processes
  // whose mask is in place, each name once, 64 entries in all.
  [[nodiscard]] std::vector<ipc::BoostSnapshotEntry> boost_snapshot_of(
      const std::vector<contract::GameBoostStatus>& games) const;

 private:
  [[nodiscard]] std::uint64_t take_operation_id();
  // Waits for room in the outgoing service queue; the error text when it is closed.
  asio::awaitable<std::optional<std::string>> send(ipc::ClientMessage message);
  asio::awaitable<std::optional<std::string>> send_request(std::uint32_t pid, const PendingMaskOperation& op);
  // Stores `op` as the pid's pending operation and sends it.
  asio::awaitable<void> store_and_send(std::uint32_t pid, PendingMaskOperation op);
  // A failed send: the WARN line and the retry flag of the pid's record.
  void send_failed(std::string_view request, const std::string& game_key, std::uint32_t pid, const std::string& error);
  void clean_up_untracked(const GameMaskObservation& observation);
  void remove_pid_from_games(std::uint32_t pid, std::vector<std::string>* affected);
  void forget_previous_instance(std::uint32_t pid, const std::string& game_key);
  [[nodiscard]] bool game_key_in_use(const std::string& game_key) const;
  // Queues the snapshot unless the same one was queued within this service epoch.
  void send_boost_snapshot(std::vector<ipc::BoostSnapshotEntry> entries);
  // The entry of a game whose readbacks and profile (each null when it has none) and listed
  // processes are known.
  [[nodiscard]] contract::GameBoostStatus build_game_entry(const std::string& game_key,
                                                           const ProcessReadbacks* processes,
                                                           const AppliedProfile* profile,
                                                           const std::vector<GameBoostWarning>& extra_warnings,
                                                           const std::vector<std::uint32_t>& children) const;

  std::shared_ptr<const CoreDirectorContext> context_;
  std::shared_ptr<CoreDirectorUpdatePayload> payload_;
  runtime::CancellationToken token_;
  CoreDirectorState state_;
};

}  // namespace vexa::app::core_director
