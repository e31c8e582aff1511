/*
 * Defines the records, enums and unions that carry optimizer progress, failures and verification
 * findings. A record lists its members once in a fields template, and a visitor passed to it
 * handles them in that order; a union derives from std::variant, so the position of an alternative
 * is its index. Small records nest into larger ones: a check and what was found form a diagnostic,
 * diagnostics form an observation, and a list of observations travels either in a completed run or
 * in a verification reply. Default-constructed unions hold their first alternative, often a
 * success, so a producer has to assign the real outcome before sending.
 */
#pragma once
// What the optimizer host reports to the desktop: action-run events (`ServerMessage` 3), failures
// (9, and inside 3 and 25), verified-run reports (10), verification replies (24) and administrative
// replies (25), with the verification observations they carry. Wire order of every record and every
// enum index is fixed (append only).
//
// A result (success or failure) is a two-variant union: index 0 then the success value (nothing
// when there is none), index 1 then the error.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/ipc/verification_contract.h"
#include "libs/codec/record.h"

namespace vexa::ipc {

// Failures ------------------------------------------------------------------------------------------

enum class OptimizerErrorSeverity : std::uint8_t { Transient, Critical };
// Strings pair with enumerators by position, and the count in EnumDescription has to grow together
// with both lists.
constexpr auto codec_enum(OptimizerErrorSeverity) {
  return codec::EnumDescription<2>{"OptimizerErrorSeverity", {"Transient", "Critical"}};
}

// Shared description of a failure, used both by a failed action event and by a failed
// administrative reply, so a change to its fields alters both messages.
struct OptimizerFailureContext {
  static constexpr std::string_view kTypeName = "OptimizerFailureContext";
  std::string operation;  // the request that failed: "run_optimizer", "disk_cleanup", ...
  OptimizerErrorSeverity severity = OptimizerErrorSeverity::Transient;
  std::string message_id;  // an error code such as "ERROR_OPERATION_CANCELLED"
  std::string technical_details;

  // Self is deduced, so one member list can serve const and mutable records alike. The order of
  // the calls is the wire order: a new member goes at the end, and swapping two calls changes the
  // format even if the struct itself stays as it is.
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("operation", r.operation);
    v("severity", r.severity);
    v("message_id", r.message_id);
    v("technical_details", r.technical_details);
  }
  // Compares member by member, technical_details included, so two failures with the same
  // message_id but different details are unequal.
  friend bool operator==(const OptimizerFailureContext&, const OptimizerFailureContext&) = default;
};

// Action-run events ---------------------------------------------------------------------------------

enum class ActionStage : std::uint8_t {
  SystemFileScan,
  ComponentStoreAnalysis,
  ComponentStoreCleanup,
  ComponentStoreHealthCheck,
  ComponentStoreScan,
  ComponentStoreRepair,
  SystemFileRescan,
  CleanupHandlers,
  RedistributableDownload,
  RedistributableInstall,
};
// A stage is named in two places: these strings and the PascalCase table behind debug_text. Both
// are indexed by the enum value, so index 7 gives "cleanup_handlers" here and CleanupHandlers
// there; a new stage must be appended to the enum and both tables.
constexpr auto codec_enum(ActionStage) {
  return codec::EnumDescription<10>{
      "ActionStage",
      {"system_file_scan", "component_store_analysis", "component_store_cleanup", "component_store_health_check",
       "component_store_scan", "component_store_repair", "system_file_rescan", "cleanup_handlers",
       "redistributable_download", "redistributable_install"}};
}

namespace file_verifier {
// An outcome declared this way has no data to report, so which alternative FileVerifierResult
// holds is the whole message.
VEXA_EMPTY_RECORD(Verified, "verified")
VEXA_EMPTY_RECORD(Repaired, "repaired")
VEXA_EMPTY_RECORD(RestartRequired, "restart_required")
VEXA_EMPTY_RECORD(FilesNotRepaired, "files_not_repaired")
struct RepairSourceUnavailable {
  static constexpr std::string_view kTypeName = "repair_source_unavailable";
  std::uint32_t code = 0;  // set by the optimizer runner, carried unchanged
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("code", r.code);
  }
  friend bool operator==(const RepairSourceUnavailable&, const RepairSourceUnavailable&) = default;
};
// Differs from RepairSourceUnavailable in that the code may be missing; a reader has to test for
// it before use.
struct RepairFailed {
  static constexpr std::string_view kTypeName = "repair_failed";
  // Absent means no code was available, which is not the same as a present code of 0.
  std::optional<std::uint32_t> code;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("code", r.code);
  }
  friend bool operator==(const RepairFailed&, const RepairFailed&) = default;
};
VEXA_EMPTY_RECORD(RepairTimedOut, "repair_timed_out")
// The repair ran, but the rescan could not tell whether damaged files remain (its log gave no
// verdict): not a finding of damage.
VEXA_EMPTY_RECORD(FilesUnconfirmed, "files_unconfirmed")
}  // namespace file_verifier

// The diagnostic forms, unlike the wire's and the front-end's snake_case names, are PascalCase:
// `CleanupHandlers`, `RepairSourceUnavailable { code: 2148468767 }`, `RepairFailed { code: None }`.
void debug_text(debug::DebugWriter& w, ActionStage stage);

// The order of the alternatives fixes their indices, from Verified at 0 to FilesUnconfirmed at 7.
// A default-constructed result holds Verified, so leaving it unassigned reports success.
struct FileVerifierResult
    : std::variant<file_verifier::Verified, file_verifier::Repaired, file_verifier::RestartRequired,
                   file_verifier::FilesNotRepaired, file_verifier::RepairSourceUnavailable, file_verifier::RepairFailed,
                   file_verifier::RepairTimedOut, file_verifier::FilesUnconfirmed> {
  static constexpr std::string_view kTypeName = "FileVerifierResult";
  using variant::variant;
};
// Lives in the namespace of its argument type, where argument-dependent lookup finds it from other
// namespaces. It has to tell apart the same alternatives as the variant above.
void debug_text(debug::DebugWriter& w, const FileVerifierResult& result);

namespace action_outcome {
// Wraps the verifier result in a record of its own, which gives the outcome a name and a field
// list like its sibling DiskCleanup.
struct FileVerifier {
  static constexpr std::string_view kTypeName = "file_verifier";
  FileVerifierResult result;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("result", r.result);
  }
  friend bool operator==(const FileVerifier&, const FileVerifier&) = default;
};
struct DiskCleanup {
  static constexpr std::string_view kTypeName = "disk_cleanup";
  // Absent means the amount is unknown, while a present 0 says that nothing was freed; showing
  // both as zero would lose that difference.
  std::optional<std::uint64_t> freed_bytes;  // when known
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("freed_bytes", r.freed_bytes);
  }
  friend bool operator==(const DiskCleanup&, const DiskCleanup&) = default;
};
}  // namespace action_outcome

// Tells which kind of action ended. Built by default it is a FileVerifier holding Verified, so an
// unknown outcome is better left absent in Finished than default-constructed.
struct ActionOutcome : std::variant<action_outcome::FileVerifier, action_outcome::DiskCleanup> {
  static constexpr std::string_view kTypeName = "ActionOutcome";
  using variant::variant;
};

namespace action_event {
// Carries a change, not a position: the receiver must add it to a running total, so an event
// handled twice counts twice.
struct Progress {
  static constexpr std::string_view kTypeName = "Progress";
  std::string progress_event;  // the front-end event reporting it: "optimizer_progress", ...
  // With the total at 95, an increment of 10 gives 105, which the clamp turns into 100. A NaN here
  // would also make the record unequal to itself.
  float increment = 0;         // percentage points to add; the desktop clamps the sum to 0..100
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("progress_event", r.progress_event);
    v("increment", r.increment);
  }
  friend bool operator==(const Progress&, const Progress&) = default;
};
// Ends a run without a failure. Both members are optional and independent, so a reader must handle
// an end that names no front-end event, one without an outcome, and one with neither.
struct Finished {
  static constexpr std::string_view kTypeName = "Finished";
  std::optional<std::string> progress_event;
  std::optional<ActionOutcome> outcome;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("progress_event", r.progress_event);
    v("outcome", r.outcome);
  }
  friend bool operator==(const Finished&, const Finished&) = default;
};
// Carries the failure context alone, with no progress_event, unlike Progress and Finished.
struct Failed {
  static constexpr std::string_view kTypeName = "Failed";
  OptimizerFailureContext context;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("context", r.context);
  }
  friend bool operator==(const Failed&, const Failed&) = default;
};
// Announces a change of stage and holds no percentage; progress is reported separately through
// Progress.
struct Stage {
  static constexpr std::string_view kTypeName = "Stage";
  ActionStage stage = ActionStage::SystemFileScan;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("stage", r.stage);
  }
  friend bool operator==(const Stage&, const Stage&) = default;
};
}  // namespace action_event

// One step of a restricted action run: progress, its end, a failure or a stage change.
struct RestrictedActionEvent
    : std::variant<action_event::Progress, action_event::Finished, action_event::Failed, action_event::Stage> {
  // Indices run Progress 0, Finished 1, Failed 2, Stage 3. A default-constructed event is a
  // Progress with an empty event name and an increment of 0.
  static constexpr std::string_view kTypeName = "RestrictedActionEvent";
  using variant::variant;
};

// Verified-run reports ------------------------------------------------------------------------------

enum class OptimizerApplicationOperation : std::uint8_t { Debloat, ScheduledTasks, Services };
// The strings here equal the enumerator names, unlike the snake_case strings of ActionStage, so
// the two styles must not be unified without changing what readers see.
constexpr auto codec_enum(OptimizerApplicationOperation) {
  return codec::EnumDescription<3>{"OptimizerApplicationOperation", {"Debloat", "ScheduledTasks", "Services"}};
}

namespace diagnostic_target {
// With kDebugTuple set, this prints in the form Tweak(value) without the field name tweak. The
// flag appears here only on records with a single field, where the name would add nothing.
struct Tweak {
  static constexpr std::string_view kTypeName = "Tweak";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  OptimizerTweak tweak = OptimizerTweak::PrioritySeparation;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("tweak", r.tweak);
  }
  friend bool operator==(const Tweak&, const Tweak&) = default;
};
struct Service {
  static constexpr std::string_view kTypeName = "Service";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  std::string name;                          // the Windows service name
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
  }
  friend bool operator==(const Service&, const Service&) = default;
};
struct Operation {
  static constexpr std::string_view kTypeName = "Operation";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  OptimizerApplicationOperation operation = OptimizerApplicationOperation::Debloat;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("operation", r.operation);
  }
  friend bool operator==(const Operation&, const Operation&) = default;
};
}  // namespace diagnostic_target

// Says what a diagnostic is about, from a single tweak or Windows service up to a whole operation
// such as Debloat. The receiver must look at the held alternative before reading a name or value.
struct OptimizerApplicationDiagnosticTarget
    : std::variant<diagnostic_target::Tweak, diagnostic_target::Service, diagnostic_target::Operation> {
  static constexpr std::string_view kTypeName = "OptimizerApplicationDiagnosticTarget";
  using variant::variant;
};

// Pairs a readable message with a typed target, so that a receiver can group or look up
// diagnostics without parsing the text.
struct OptimizerApplicationDiagnostic {
  static constexpr std::string_view kTypeName = "OptimizerApplicationDiagnostic";
  OptimizerApplicationDiagnosticTarget target;
  std::string message;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("target", r.target);
    v("message", r.message);
  }
  friend bool operator==(const OptimizerApplicationDiagnostic&, const OptimizerApplicationDiagnostic&) = default;
};

// What a run gathered while applying changes, as opposed to what a later scan found. Both
// Completed and Aborted contain it, so partial results survive a run that stops early.
struct OptimizerRuntimeResults {
  static constexpr std::string_view kTypeName = "OptimizerRuntimeResults";
  std::vector<std::string> debloat_results;
  std::vector<OptimizerApplicationDiagnostic> application_diagnostics;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("debloat_results", r.debloat_results, codec::Reserve{24});
    v("application_diagnostics", r.application_diagnostics, codec::Reserve{48});
  }
  friend bool operator==(const OptimizerRuntimeResults&, const OptimizerRuntimeResults&) = default;
};

// Verification observations --------------------------------------------------------------------------

enum class OptimizerScanStatus : std::uint8_t { Applied, Failed, Uncertain };
// Three states are kept apart because Uncertain is neither success nor failure; code that tests
// only for Applied would count an undecided scan as failed.
constexpr auto codec_enum(OptimizerScanStatus) {
  return codec::EnumDescription<3>{"OptimizerScanStatus", {"Applied", "Failed", "Uncertain"}};
}

// What a scan found where a check expected something else; the variants mirror VerificationCheck.
namespace actual {
// An absent value is itself a finding: the check may expect some data where the registry has none.
// It differs from a present value that happens to be empty or zero.
struct Registry {
  static constexpr std::string_view kTypeName = "Registry";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  std::optional<RegistryValue> value;        // absent: the value does not exist
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("value", r.value);
  }
  friend bool operator==(const Registry&, const Registry&) = default;
};
// Has two fields and no kDebugTuple, so its diagnostic form keeps the field names. Both defaults,
// Auto and Running, are ordinary states and do not mark the record as unfilled.
struct Service {
  static constexpr std::string_view kTypeName = "Service";
  OptimizerServiceStartupType startup_type = OptimizerServiceStartupType::Auto;
  OptimizerServiceState state = OptimizerServiceState::Running;  // always present, unlike the check's
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("startup_type", r.startup_type);
    v("state", r.state);
  }
  friend bool operator==(const Service&, const Service&) = default;
};
struct Task {
  static constexpr std::string_view kTypeName = "Task";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  bool enabled = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("enabled", r.enabled);
  }
  friend bool operator==(const Task&, const Task&) = default;
};
struct PowerPlan {
  static constexpr std::string_view kTypeName = "PowerPlan";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  std::string scheme_guid;                   // the active power scheme found
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("scheme_guid", r.scheme_guid);
  }
  friend bool operator==(const PowerPlan&, const PowerPlan&) = default;
};
}  // namespace actual

// The held alternative should be of the same kind as the check it is reported with: a service
// check goes with actual::Service. The types do not enforce this, so the code that builds the pair
// has to.
struct VerificationActual : std::variant<actual::Registry, actual::Service, actual::Task, actual::PowerPlan> {
  static constexpr std::string_view kTypeName = "VerificationActual";
  using variant::variant;
};

namespace diagnostic {
// The item was read, but its state differs from the expected one. Both sides are kept, so a
// receiver can show expected against found without scanning again.
struct Mismatch {
  static constexpr std::string_view kTypeName = "Mismatch";
  VerificationCheck check;
  VerificationActual actual;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("check", r.check);
    v("actual", r.actual);
  }
  friend bool operator==(const Mismatch&, const Mismatch&) = default;
};
// Has no actual value because there was nothing to read; only the check remains to identify the
// item.
struct Missing {
  static constexpr std::string_view kTypeName = "Missing";
  VerificationCheck check;  // the item the check names was not found
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("check", r.check);
  }
  friend bool operator==(const Missing&, const Missing&) = default;
};
// The item's state is unknown here, so this must not be taken as proof of a wrong value or of a
// missing item. The message takes the place that the actual value has in Mismatch.
struct ReadError {
  static constexpr std::string_view kTypeName = "ReadError";
  VerificationCheck check;
  std::string message;  // why reading the item failed
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("check", r.check);
    v("message", r.message);
  }
  friend bool operator==(const ReadError&, const ReadError&) = default;
};
}  // namespace diagnostic

// A default-constructed diagnostic is a Mismatch built from default check and actual values, which
// looks like a real finding; construct the intended alternative directly.
struct VerificationDiagnostic : std::variant<diagnostic::Mismatch, diagnostic::Missing, diagnostic::ReadError> {
  static constexpr std::string_view kTypeName = "VerificationDiagnostic";
  using variant::variant;
};

// Repeats the full expectation, so a receiver can interpret the entry without looking up the
// contract by position. Status and diagnostics are separate fields and neither is computed from
// the other: whoever fills the record must keep them consistent, since a default one says Applied
// with no diagnostics.
struct VerificationObservation {
  static constexpr std::string_view kTypeName = "VerificationObservation";
  VerificationExpectation expectation;  // as the contract stated it
  OptimizerScanStatus status = OptimizerScanStatus::Applied;
  std::vector<VerificationDiagnostic> diagnostics;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("expectation", r.expectation);
    v("status", r.status);
    v("diagnostics", r.diagnostics);
  }
  friend bool operator==(const VerificationObservation&, const VerificationObservation&) = default;
};

// One observation per examined expectation, in the contract's order; written as the list alone.
using VerificationObservations = std::vector<VerificationObservation>;

namespace run_outcome {
// The run got as far as verification, so it has observations besides its results. They may still
// report failures: completed describes the run, not whether the expectations were met.
struct Completed {
  static constexpr std::string_view kTypeName = "Completed";
  OptimizerRuntimeResults runtime_results;
  VerificationObservations observations;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("runtime_results", r.runtime_results);
    v("observations", r.observations);
  }
  friend bool operator==(const Completed&, const Completed&) = default;
};
// The diagnostic form names the observation list: `observations: VerificationObservations([..])`.
void debug_text(debug::DebugWriter& w, const Completed& c);
// Has no observations member at all, so a receiver cannot confuse a run that was not verified with
// one whose verification returned an empty list.
struct Aborted {
  static constexpr std::string_view kTypeName = "Aborted";
  OptimizerRuntimeResults runtime_results;  // gathered before the run stopped
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("runtime_results", r.runtime_results);
  }
  friend bool operator==(const Aborted&, const Aborted&) = default;
};
}  // namespace run_outcome

// Index 0 is Completed and index 1 Aborted. A default-constructed outcome is a Completed with
// empty lists, which reads as a finished run with nothing to report.
struct OptimizerVerifiedRunOutcome : std::variant<run_outcome::Completed, run_outcome::Aborted> {
  static constexpr std::string_view kTypeName = "OptimizerVerifiedRunOutcome";
  using variant::variant;
};

// Replies to requests ----------------------------------------------------------------------------------

// Why a verification request failed. The service sends ServiceBusy and InvalidContract; the desktop
// uses the others for failures on its own side of the exchange.
enum class OptimizerVerificationTransportError : std::uint8_t {
  ServiceBusy,
  InvalidContract,
  Unsupported,
  RequestAlreadyInProgress,
  RequestSendFailed,
  PipeDisconnected,
  TimedOut,
};
// Covers the errors raised on either side of the exchange in one list, so the indices of
// ServiceBusy and InvalidContract stay 0 and 1 only while new errors are appended at the end.
constexpr auto codec_enum(OptimizerVerificationTransportError) {
  return codec::EnumDescription<7>{"OptimizerVerificationTransportError",
                                   {"ServiceBusy", "InvalidContract", "Unsupported", "RequestAlreadyInProgress",
                                    "RequestSendFailed", "PipeDisconnected", "TimedOut"}};
}

namespace verification_result {
// Success means that the scan was carried out and answered. Failed expectations arrive here as
// observations with their own status, not through Err.
struct Ok {
  static constexpr std::string_view kTypeName = "Ok";
  VerificationObservations observations;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("observations", r.observations);
  }
  friend bool operator==(const Ok&, const Ok&) = default;
};
// Holds a bare error code without text, in contrast to the administrative Err, which brings a
// whole failure context.
struct Err {
  static constexpr std::string_view kTypeName = "Err";
  OptimizerVerificationTransportError error = OptimizerVerificationTransportError::ServiceBusy;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("error", r.error);
  }
  friend bool operator==(const Err&, const Err&) = default;
};
}  // namespace verification_result

// The kTypeName spells out the success and error types, since the struct name alone does not show
// them. Test the alternative first: std::get with the wrong one throws std::bad_variant_access.
struct VerificationResult : std::variant<verification_result::Ok, verification_result::Err> {
  static constexpr std::string_view kTypeName = "Result<VerificationObservations, OptimizerVerificationTransportError>";
  using variant::variant;
};

namespace admin_result {
// Success has no value to return. The namespaces keep this Ok and Err apart from the pair in
// verification_result, whose contents differ.
VEXA_EMPTY_RECORD(Ok, "Ok")
struct Err {
  static constexpr std::string_view kTypeName = "Err";
  OptimizerFailureContext context;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("context", r.context);
  }
  friend bool operator==(const Err&, const Err&) = default;
};
}  // namespace admin_result

// Default construction gives Ok, so a handler that fails has to store an Err explicitly, or its
// caller is told that the operation succeeded.
struct AdminOperationResult : std::variant<admin_result::Ok, admin_result::Err> {
  static constexpr std::string_view kTypeName = "Result<(), OptimizerFailureContext>";
  using variant::variant;
};

}  // namespace vexa::ipc
