/*
 * Converts the optimizer's records in two ways: the write_ functions stream members to a
 * json::Writer in call order, while the add_ and _value functions build generic values that are
 * rendered later. Variants and enumerations become text through name tables indexed by their
 * position. The result entries can be built with their keys already sorted, and render_sorted
 * sorts whatever is left when the text is made. The scheduler readers stop at the first error and
 * pair with the _value functions, which write the same keys.
 */
#include "src/contract/optimizer_records.h"

#include <array>
#include <cmath>
#include <span>

#include <fmt/core.h>

#include "src/contract/record_form.h"

namespace vexa::app::contract {
namespace {

// Indexed by ActionOutcome's index(), so the order must follow the variant's alternatives.
constexpr std::array<std::string_view, 2> kOutcomeNames = {"file_verifier", "disk_cleanup"};
// Indexed by the diagnostic target's index(), so this too must follow its variant's order.
constexpr std::array<std::string_view, 3> kDiagnosticTargetNames = {"Tweak", "Service", "Operation"};
// The order matters for the array form, where members are found by place; the size is also the
// longest array accepted.
constexpr std::array<std::string_view, 4> kMetadataFields = {"lastRanAt", "nextDueAt", "lastResult", "pendingDrift"};
constexpr std::array<std::string_view, 3> kStateFields = {"enabled", "cycleHours", "metadata"};

// Writes no braces, so that a caller can add further members to the same object, as
// optimizer_failed_payload does with run_id.
void write_failure_members(json::Writer& w, const ipc::OptimizerFailureContext& failure) {
  w.key("operation").string(failure.operation);
  w.key("severity").string(name_of(failure.severity));
  w.key("message_id").string(failure.message_id);
  w.key("technical_details").string(failure.technical_details);
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// A missing field and a null both give an empty optional, not an error. Text is taken as it
// stands, without checking that it is a date.
std::expected<std::optional<std::string>, json::JsonError> read_date(const json::RecordReader& r,
                                                                     std::string_view field) {
  const json::Value* v = r.find(field);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(json::invalid_type(*v, "a string"));
  return v->get<std::string>();
}

}  // namespace

void write_optimizer_failure_context(json::Writer& w, const ipc::OptimizerFailureContext& failure) {
  w.begin_object();
  write_failure_members(w, failure);
  w.end_object();
}

std::string optimizer_failed_payload(const ipc::OptimizerFailureContext& failure,
                                     const std::optional<std::string>& run_id) {
  json::Writer w;
  w.begin_object();
  write_failure_members(w, failure);
  // Without a run id the key is left out altogether, unlike in write_action_run, where it stays.
  if (run_id) w.key("run_id").string(*run_id);
  w.end_object();
  return std::move(w).take();
}

void write_file_verifier_result(json::Writer& w, const ipc::FileVerifierResult& result) {
  w.begin_object();
  w.key("status").string(kFileVerifierResultNames[result.index()]);
  // Only the two repair failures carry a "code" key. RepairSourceUnavailable has a number in every
  // case, while RepairFailed may have none and then writes null; other results write the status
  // alone.
  if (const auto* unavailable = std::get_if<ipc::file_verifier::RepairSourceUnavailable>(&result)) {
    w.key("code").u64(unavailable->code);
  } else if (const auto* failed = std::get_if<ipc::file_verifier::RepairFailed>(&result)) {
    w.key("code");
    if (failed->code)
      w.u64(*failed->code);
    else
      w.null();
  }
  w.end_object();
}

void write_action_outcome(json::Writer& w, const ipc::ActionOutcome& outcome) {
  w.begin_object();
  w.key("kind").string(kOutcomeNames[outcome.index()]);
  if (const auto* verifier = std::get_if<ipc::action_outcome::FileVerifier>(&outcome)) {
    w.key("result");
    write_file_verifier_result(w, verifier->result);
  } else {
    // std::get throws on any other alternative, so a third kind of outcome would need its own
    // branch here and a name in kOutcomeNames.
    const auto& cleanup = std::get<ipc::action_outcome::DiskCleanup>(outcome);
    write_optional_u64(w, "freed_bytes", cleanup.freed_bytes);
  }
  w.end_object();
}

void write_action_run(json::Writer& w, const std::optional<ActionRun>& run) {
  if (!run) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("operation").string(run->operation);
  write_optional_text(w, "run_id", run->run_id);
  w.key("status").string(kActionRunStatusNames[static_cast<std::size_t>(run->status)]);
  w.key("progress").f32(run->progress);
  // Stage, outcome and failure each write null when absent, because a key written without a value
  // would leave the object malformed.
  w.key("stage");
  if (run->stage)
    w.string(name_of(*run->stage));
  else
    w.null();
  w.key("outcome");
  if (run->outcome)
    write_action_outcome(w, *run->outcome);
  else
    w.null();
  w.key("failure");
  if (run->failure)
    write_optimizer_failure_context(w, *run->failure);
  else
    w.null();
  w.end_object();
}

// Writes the run as text and parses it back, so that write_action_run stays the one place that
// defines the form. An absent run gives nullopt here, not a JSON null.
std::optional<json::Value> action_run_value(const std::optional<ActionRun>& run) {
  if (!run) return std::nullopt;
  json::Writer w;
  write_action_run(w, run);
  return json::parse(w.text()).value();
}

// ---- report members

void add_debloat_results(json::Value& report, const std::vector<std::string>& results) {
  // Starting from an explicit array makes an empty result list come out as [] and not null.
  json::Value list = json::Value::array();
  for (const auto& result : results) list.push_back(result);
  report["debloatResults"] = std::move(list);
}

void add_target_kind(json::Value& target, std::string_view kind) { target["kind"] = std::string(kind); }

void add_application_diagnostics(json::Value& report,
                                 const std::vector<ipc::OptimizerApplicationDiagnostic>& diagnostics) {
  json::Value list = json::Value::array();
  list.get_ref<json::Value::array_t&>().reserve(diagnostics.size());
  for (const auto& diagnostic : diagnostics) {
    json::Value target = json::Value::object();
    // The kind decides what "value" holds: a Service target gives {"kind":"Service","value":<its
    // name>}, while Tweak and Operation targets give the name of their enumeration value.
    add_target_kind(target, kDiagnosticTargetNames[diagnostic.target.index()]);
    if (const auto* tweak = std::get_if<ipc::diagnostic_target::Tweak>(&diagnostic.target))
      target["value"] = std::string(name_of(tweak->tweak));
    else if (const auto* service = std::get_if<ipc::diagnostic_target::Service>(&diagnostic.target))
      target["value"] = service->name;
    else
      target["value"] = std::string(name_of(std::get<ipc::diagnostic_target::Operation>(diagnostic.target).operation));
    json::Value entry = json::Value::object();
    entry["target"] = std::move(target);
    entry["message"] = diagnostic.message;
    list.push_back(std::move(entry));
  }
  report["applicationDiagnostics"] = std::move(list);
}

void add_runtime_metadata(json::Value& report, const ReportRuntimeMetadata& metadata) {
  json::Value value = json::Value::object();
  value["reportID"] = metadata.report_id;
  value["timestamp"] = metadata.timestamp;
  // JSON has no form for NaN or infinity, so such a runtime is stored as null.
  value["runtime"] = std::isfinite(metadata.runtime) ? json::Value(metadata.runtime) : json::Value(nullptr);
  report["runtimeMetadata"] = std::move(value);
}

void add_scan_status(json::Value& entry, ipc::OptimizerScanStatus status) {
  entry["status"] = std::string(name_of(status));
}

namespace {

// An entry of `count` members, taken in the order of `ranks` (each member's place in the output).
json::Value entry_in_order(std::span<std::pair<std::string_view, json::Value>> members,
                           std::span<const std::uint8_t> ranks) {
  json::Value entry = json::Value::object();
  auto& out = entry.get_ref<json::Value::object_t&>();
  out.reserve(members.size());
  for (const std::uint8_t rank : ranks)
    out.emplace_back(std::string(members[rank].first), std::move(members[rank].second));
  return entry;
}

// The members as listed; tweak entries have two members and take just the first two ranks.
constexpr std::uint8_t kMemberOrder[] = {0, 1, 2, 3};

}  // namespace

json::Value tweak_result_value(ipc::OptimizerTweak tweak, ipc::OptimizerScanStatus status, json::KeyOrder order) {
  std::pair<std::string_view, json::Value> members[] = {{"tweak", std::string(name_of(tweak))},
                                                        {"status", std::string(name_of(status))}};
  // "status" sorts before "tweak".
  static constexpr std::uint8_t kSorted[] = {1, 0};
  return entry_in_order(members, order == json::KeyOrder::Sorted ? std::span<const std::uint8_t>(kSorted)
                                                                 : std::span<const std::uint8_t>(kMemberOrder, 2));
}

json::Value service_result_value(std::string_view name, ipc::OptimizerServiceStartupType expected,
                                 std::optional<ipc::OptimizerServiceStartupType> actual,
                                 ipc::OptimizerScanStatus status, json::KeyOrder order) {
  std::pair<std::string_view, json::Value> members[] = {
      {"name", std::string(name)},
      {"expectedStartupType", startup_type_to_string(expected)},
      {"actualStartupType", actual ? startup_type_to_string(*actual) : json::Value(nullptr)},
      {"status", std::string(name_of(status))}};
  // Gives actualStartupType, expectedStartupType, name, status. The ranks are worked out by hand,
  // so adding or renaming a member means working them out again.
  static constexpr std::uint8_t kSorted[] = {2, 1, 0, 3};
  return entry_in_order(members, order == json::KeyOrder::Sorted ? std::span<const std::uint8_t>(kSorted)
                                                                 : std::span<const std::uint8_t>(kMemberOrder));
}

json::Value task_result_value(std::string_view name, bool expected, std::optional<bool> actual,
                              ipc::OptimizerScanStatus status, json::KeyOrder order) {
  std::pair<std::string_view, json::Value> members[] = {
      {"name", std::string(name)},
      {"expectedEnabled", expected},
      {"actualEnabled", actual ? json::Value(*actual) : json::Value(nullptr)},
      {"status", std::string(name_of(status))}};
  // Gives actualEnabled, expectedEnabled, name, status.
  static constexpr std::uint8_t kSorted[] = {2, 1, 0, 3};
  return entry_in_order(members, order == json::KeyOrder::Sorted ? std::span<const std::uint8_t>(kSorted)
                                                                 : std::span<const std::uint8_t>(kMemberOrder));
}

std::string render_sorted(const json::Value& value) {
  return json::render(value, json::Style::Compact, json::KeyOrder::Sorted);
}

// ---- scheduler

std::expected<OptimizerSchedulerMetadata, json::JsonError> read_optimizer_scheduler_metadata(const json::Value& v) {
  // Lets an array of three through, which has no pendingDrift and leaves it false; two or five
  // elements end in this error. Objects skip the check, as each of their keys may be missing.
  if (v.is_array() && (v.size() < 3 || v.size() > kMetadataFields.size()))
    return std::unexpected(json::JsonError{
        fmt::format("invalid length {}, expected struct OptimizerSchedulerMetadata with 4 elements", v.size())});
  VEXA_CONTRACT_TRY(r, json::RecordReader::open(v, "OptimizerSchedulerMetadata", kMetadataFields));
  OptimizerSchedulerMetadata metadata;
  VEXA_CONTRACT_TRY(last_ran, read_date(*r, "lastRanAt"));
  metadata.last_ran_at = std::move(*last_ran);
  VEXA_CONTRACT_TRY(next_due, read_date(*r, "nextDueAt"));
  metadata.next_due_at = std::move(*next_due);
  // A null counts as no result, which is how optimizer_scheduler_metadata_value writes an absent
  // one.
  if (const json::Value* result = r->find("lastResult"); result != nullptr && !result->is_null()) {
    VEXA_CONTRACT_TRY(status, read_drift_status(*result));
    metadata.last_result = *status;
  }
  // Only a missing pendingDrift keeps the default false; a null is not skipped as it is for the
  // other fields but goes to the bool reader.
  if (const json::Value* pending = r->find("pendingDrift"); pending != nullptr) {
    VEXA_CONTRACT_TRY(flag, json::read<bool>(*pending));
    metadata.pending_drift = *flag;
  }
  return metadata;
}

// All three members are required here, although the metadata object itself may be empty.
std::expected<OptimizerSchedulerState, json::JsonError> read_optimizer_scheduler_state(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_record(v, "OptimizerSchedulerState", kStateFields, kStateFields.size()));
  VEXA_CONTRACT_TRY(enabled, r->required<bool>("enabled"));
  VEXA_CONTRACT_TRY(cycle_hours, r->required<std::uint64_t>("cycleHours"));
  VEXA_CONTRACT_TRY(metadata,
                    required_with<OptimizerSchedulerMetadata>(*r, "metadata", read_optimizer_scheduler_metadata));
  return OptimizerSchedulerState{*enabled, *cycle_hours, std::move(*metadata)};
}

// Absent fields are written as null, which the reader turns back into empty optionals, so a state
// survives being stored and read.
json::Value optimizer_scheduler_metadata_value(const OptimizerSchedulerMetadata& metadata) {
  json::Value value = json::Value::object();
  value["lastRanAt"] = optional_text(metadata.last_ran_at);
  value["nextDueAt"] = optional_text(metadata.next_due_at);
  value["lastResult"] =
      metadata.last_result ? json::Value(std::string(name_of(*metadata.last_result))) : json::Value(nullptr);
  value["pendingDrift"] = metadata.pending_drift;
  return value;
}

// The insertion order here is not the stored one; the sorted keys come from rendering with
// render_sorted.
json::Value optimizer_scheduler_state_value(const OptimizerSchedulerState& state) {
  json::Value value = json::Value::object();
  value["enabled"] = state.enabled;
  value["cycleHours"] = state.cycle_hours;
  value["metadata"] = optimizer_scheduler_metadata_value(state.metadata);
  return value;
}

}  // namespace vexa::app::contract
