#pragma once
// The optimizer's records for the front-end and its stored values:
//   OptimizerFailureContext  {"operation","severity","message_id","technical_details"}; the event
//                            `optimizer_failed` adds "run_id" last for a run the front-end started
//   ActionRun                {"operation","run_id","status","progress","stage","outcome","failure"},
//                            every key always present; an absent run is null
//   report members           added to a report built as a generic value (render it with
//                            `render_sorted`: every object's keys sorted byte-wise)
//   OptimizerSchedulerState  {"cycleHours","enabled","metadata"} stored sorted; its metadata reads
//                            from an object (no key required) or an array of three or four

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/ipc/optimizer_events.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "src/contract/optimizer_identifiers.h"

namespace vexa::app::contract {

void write_optimizer_failure_context(json::Writer& w, const ipc::OptimizerFailureContext& failure);
// The payload of `optimizer_failed`: the failure's four members, then "run_id" when given.
[[nodiscard]] std::string optimizer_failed_payload(const ipc::OptimizerFailureContext& failure,
                                                   const std::optional<std::string>& run_id);

enum class ActionRunStatus : std::uint8_t { Running, Succeeded, Failed };
inline constexpr std::array<std::string_view, 3> kActionRunStatusNames = {"running", "succeeded", "failed"};

// One optimizer or health action as the front-end sees it.
struct ActionRun {
  std::string operation;
  std::optional<std::string> run_id;
  ActionRunStatus status = ActionRunStatus::Running;
  float progress = 0;  // percent
  std::optional<ipc::ActionStage> stage;
  std::optional<ipc::ActionOutcome> outcome;
  std::optional<ipc::OptimizerFailureContext> failure;
};

void write_action_run(json::Writer& w, const std::optional<ActionRun>& run);
void write_action_outcome(json::Writer& w, const ipc::ActionOutcome& outcome);
void write_file_verifier_result(json::Writer& w, const ipc::FileVerifierResult& result);
// An action run in its JSON form, for the action-runs snapshot.
[[nodiscard]] std::optional<json::Value> action_run_value(const std::optional<ActionRun>& run);

// ---- report members (each adds one member to a generic value under construction)

struct ReportRuntimeMetadata {
  std::string report_id;
  std::string timestamp;
  double runtime = 0;  // null when not finite
};

void add_debloat_results(json::Value& report, const std::vector<std::string>& results);
void add_application_diagnostics(json::Value& report,
                                 const std::vector<ipc::OptimizerApplicationDiagnostic>& diagnostics);
void add_runtime_metadata(json::Value& report, const ReportRuntimeMetadata& metadata);
void add_scan_status(json::Value& entry, ipc::OptimizerScanStatus status);
void add_target_kind(json::Value& target, std::string_view kind);
// Result entries of a report: {tweak, status}, {name, expectedStartupType, actualStartupType,
// status}, {name, expectedEnabled, actualEnabled, status}; with KeyOrder::Sorted the same members
// in key order (the stored form), so that nothing has to be re-ordered afterwards.
[[nodiscard]] json::Value tweak_result_value(ipc::OptimizerTweak tweak, ipc::OptimizerScanStatus status,
                                             json::KeyOrder order = json::KeyOrder::Member);
[[nodiscard]] json::Value service_result_value(std::string_view name, ipc::OptimizerServiceStartupType expected,
                                               std::optional<ipc::OptimizerServiceStartupType> actual,
                                               ipc::OptimizerScanStatus status,
                                               json::KeyOrder order = json::KeyOrder::Member);
[[nodiscard]] json::Value task_result_value(std::string_view name, bool expected, std::optional<bool> actual,
                                            ipc::OptimizerScanStatus status,
                                            json::KeyOrder order = json::KeyOrder::Member);
// A generic value as stored: compact, every object's members sorted by key.
[[nodiscard]] std::string render_sorted(const json::Value& value);

// ---- scheduler

struct OptimizerSchedulerMetadata {
  std::optional<std::string> last_ran_at;  // date-time texts the scheduler writes and parses
  std::optional<std::string> next_due_at;
  std::optional<DriftStatus> last_result;
  bool pending_drift = false;
  friend bool operator==(const OptimizerSchedulerMetadata&, const OptimizerSchedulerMetadata&) = default;
};

struct OptimizerSchedulerState {
  bool enabled = false;
  std::uint64_t cycle_hours = 0;
  OptimizerSchedulerMetadata metadata;
  friend bool operator==(const OptimizerSchedulerState&, const OptimizerSchedulerState&) = default;
};

[[nodiscard]] std::expected<OptimizerSchedulerMetadata, json::JsonError> read_optimizer_scheduler_metadata(
    const json::Value& v);
[[nodiscard]] std::expected<OptimizerSchedulerState, json::JsonError> read_optimizer_scheduler_state(
    const json::Value& v);
[[nodiscard]] json::Value optimizer_scheduler_metadata_value(const OptimizerSchedulerMetadata& metadata);
[[nodiscard]] json::Value optimizer_scheduler_state_value(const OptimizerSchedulerState& state);

}  // namespace vexa::app::contract
