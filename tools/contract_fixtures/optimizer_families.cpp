// The optimizer's families: identifiers, the verification contract, action runs, failures, report
// members, the scheduler's stored state and its two events.

#include <cmath>
#include <limits>

#include "src/contract/optimizer_identifiers.h"
#include "src/contract/optimizer_records.h"
#include "src/contract/verification_contract.h"
#include "tools/contract_fixtures/sample_forms.h"

namespace vexa::tools::contract_fixtures {
namespace {

namespace c = app::contract;

// Feeds the expected_registry_value family only; checks() builds its own expectations inline.
std::vector<ipc::ExpectedRegistryValue> expected_values() {
  using namespace ipc::expected_value;
  using namespace ipc::registry_value;
  // Present{Binary{}} and Absent{} sit side by side on purpose: a value that exists with no bytes
  // must stay distinct from a value that does not exist, through the writer and back through the
  // reader. 4294967295 is the largest 32-bit unsigned number, and the bytes 0 and 255 are the two
  // ends of a byte's range.
  return {Present{Dword{4294967295U}}, Present{String{""}},     Present{Binary{{0, 255}}}, Present{Binary{}}, Absent{},
          StringContains{"Explorer"},  StringDoesNotContain{""}};
}

// Covers the registry, service, task and power plan checks. The list is also nested in the first
// entry of expectations(), so a change here alters the samples of verification_check,
// verification_expectation, verification_contract and optimizer_report together.
std::vector<ipc::VerificationCheck> checks() {
  std::vector<ipc::VerificationCheck> out;
  // The registry check appears twice so that both a Present and an Absent expectation are written
  // inside a check, not only on their own as in expected_values().
  out.push_back(ipc::check::Registry{{ipc::RegistryHive::LocalMachine,
                                      "SYSTEM\\CurrentControlSet\\Control\\PriorityControl", "Win32PrioritySeparation"},
                                     ipc::expected_value::Present{ipc::registry_value::Dword{38}}});
  out.push_back(
      ipc::check::Registry{{ipc::RegistryHive::Users, "S-1-5-21\\Software\\Policies", "TurnOffWindowsCopilot"},
                           ipc::expected_value::Absent{}});
  // The optional service state is left out here and set in the next check, so the writer and the
  // reader meet both forms.
  out.push_back(ipc::check::Service{"SysMain", ipc::OptimizerServiceStartupType::Disabled, std::nullopt});
  out.push_back(ipc::check::Service{"DiagTrack", ipc::OptimizerServiceStartupType::AutoDelayed,
                                    ipc::OptimizerServiceState::Other});
  out.push_back(ipc::check::Task{"\\Microsoft\\Windows\\Application Experience\\ProgramDataUpdater", false});
  out.push_back(ipc::check::PowerPlan{"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"});
  return out;
}

// One tweak carries the full list from checks() and the next an empty one, which shows how a tweak
// without checks is written. The service and task entries stand beside them as expectations in
// their own right, not as checks inside a tweak.
std::vector<ipc::VerificationExpectation> expectations() {
  return {ipc::expectation::Tweak{ipc::OptimizerTweak::CustomPowerPlan, checks()},
          ipc::expectation::Tweak{ipc::OptimizerTweak::PrioritySeparation, {}},
          ipc::expectation::Service{"SysMain", ipc::OptimizerServiceStartupType::Manual},
          ipc::expectation::Task{"\\Microsoft\\Windows\\Maps\\MapsUpdateTask", true}};
}

// Shared by three families: optimizer_failure_context, both optimizer_failed payloads, and the
// failed run at the end of action_runs(). Editing it changes the samples of all three.
const ipc::OptimizerFailureContext kFailure{"disk_cleanup", ipc::OptimizerErrorSeverity::Critical,
                                            "ERROR_OPERATION_CANCELLED", "cleanmgr exited with 1"};

// Each element is optional because the family also covers the case of no run at all. The list
// holds fourteen entries: the missing run, two running ones, eight file verifier results, two disk
// cleanups and one failure.
std::vector<std::optional<c::ActionRun>> action_runs() {
  using namespace ipc::file_verifier;
  std::vector<std::optional<c::ActionRun>> out;
  out.push_back(std::nullopt);
  // The barest run that still exists: progress is zero and every optional member is absent. The
  // next one adds a run id, a stage and a progress value.
  out.push_back(c::ActionRun{"file_verifier", std::nullopt, c::ActionRunStatus::Running, 0.0f, std::nullopt,
                             std::nullopt, std::nullopt});
  // 33.3 has no exact binary form, so this sample pins how the writer turns a rounded float into
  // digits, which 0 and 100 cannot show.
  out.push_back(c::ActionRun{"file_verifier", "run-1", c::ActionRunStatus::Running, 33.3f,
                             ipc::ActionStage::ComponentStoreScan, std::nullopt, std::nullopt});
  // RepairFailed appears without a code and with code 5, so its optional number is seen both ways.
  // RepairSourceUnavailable carries the largest 32-bit unsigned value.
  const std::vector<ipc::FileVerifierResult> results = {
      Verified{},     Repaired{},      RestartRequired{}, FilesNotRepaired{}, RepairSourceUnavailable{4294967295U},
      RepairFailed{}, RepairFailed{5}, RepairTimedOut{}};
  // Wraps every result in an otherwise identical succeeded run, so the texts of these eight
  // samples differ only in the outcome.
  for (const auto& result : results)
    out.push_back(c::ActionRun{"file_verifier", "run-2", c::ActionRunStatus::Succeeded, 100.0f,
                               ipc::ActionStage::SystemFileRescan, ipc::action_outcome::FileVerifier{result},
                               std::nullopt});
  // The two cleanups differ in more than the outcome's number: this one has a stage and no run id,
  // the next a run id and no stage. A finished run may therefore lack either.
  out.push_back(c::ActionRun{"disk_cleanup", std::nullopt, c::ActionRunStatus::Succeeded, 100.0f,
                             ipc::ActionStage::CleanupHandlers, ipc::action_outcome::DiskCleanup{}, std::nullopt});
  out.push_back(c::ActionRun{"disk_cleanup", "run-3", c::ActionRunStatus::Succeeded, 100.0f, std::nullopt,
                             ipc::action_outcome::DiskCleanup{kLargestExact}, std::nullopt});
  // JSON has no notation for NaN, so this sample fixes what the writer puts in place of a
  // non-finite progress. It is also the one run in the list that carries a failure, and it has no
  // outcome.
  out.push_back(c::ActionRun{"disk_cleanup", "run-4", c::ActionRunStatus::Failed,
                             std::numeric_limits<float>::quiet_NaN(), ipc::ActionStage::RedistributableInstall,
                             std::nullopt, kFailure});
  return out;
}

// Builds the report as a loose JSON object, since this family has no single record writer. Some
// members are assigned here by name; the c::add_ helpers take the object and put theirs into it,
// so r must already be an object when they are called.
json::Value report() {
  json::Value r = json::Value::object();
  r["status"] = "Completed";
  // The arrays are made of values from the contract's own result functions, so the shape of an
  // entry is decided there and not in this file.
  r["tweakResults"] = json::Value::array(
      {c::tweak_result_value(ipc::OptimizerTweak::Hags, ipc::OptimizerScanStatus::Applied),
       c::tweak_result_value(ipc::OptimizerTweak::MemoryIntegrity, ipc::OptimizerScanStatus::Uncertain)});
  // The first service has both startup types, the second lacks the last one and is marked Failed.
  // The task results below do the same with their optional flag, where absent and false must not
  // be confused.
  r["serviceResults"] = json::Value::array(
      {c::service_result_value("SysMain", ipc::OptimizerServiceStartupType::Disabled,
                               ipc::OptimizerServiceStartupType::Disabled, ipc::OptimizerScanStatus::Applied),
       c::service_result_value("DiagTrack", ipc::OptimizerServiceStartupType::Manual, std::nullopt,
                               ipc::OptimizerScanStatus::Failed)});
  r["taskResults"] = json::Value::array({c::task_result_value("\\Microsoft\\Windows\\Maps\\MapsUpdateTask", false,
                                                              std::nullopt, ipc::OptimizerScanStatus::Uncertain),
                                         c::task_result_value("\\Microsoft\\Windows\\Maps\\MapsToastTask", false, false,
                                                              ipc::OptimizerScanStatus::Applied)});
  r["sid"] = "S-1-5-21-1000";
  c::add_debloat_results(r, {"Removed Clipchamp"});
  // Uses one diagnostic for each of three kinds of target, a tweak, a service and a whole
  // operation, because each kind is identified by different data.
  c::add_application_diagnostics(
      r, {{ipc::diagnostic_target::Tweak{ipc::OptimizerTweak::Hibernation}, "powercfg refused"},
          {ipc::diagnostic_target::Service{"WSearch"}, "access denied"},
          {ipc::diagnostic_target::Operation{ipc::OptimizerApplicationOperation::ScheduledTasks}, "timed out"}});
  // 12.5 is exact in binary, so its text does not depend on rounding; the non-finite case is left
  // to empty_report().
  c::add_runtime_metadata(r, {"report-1", "2026-12-18T10:00:00Z", 12.5});
  // The inner braces build a contract around the expectations() list, the same content as the
  // second verification_contract sample.
  r["verificationContract"] = c::verification_contract_value({expectations()});
  return r;
}

// The counterpart of report(): it sets the same members and calls the same add_ helpers, but with
// empty lists. A member added to one should be added to the other, or the two samples no longer
// show the same shape.
json::Value empty_report() {
  json::Value r = json::Value::object();
  r["status"] = "Aborted";
  r["tweakResults"] = json::Value::array();
  r["serviceResults"] = json::Value::array();
  r["taskResults"] = json::Value::array();
  r["sid"] = "";
  c::add_debloat_results(r, {});
  c::add_application_diagnostics(r, {});
  // The NaN shows how a non-finite double is handled in the metadata, as the failed action run
  // does for a float.
  c::add_runtime_metadata(r, {"", "", std::numeric_limits<double>::quiet_NaN()});
  return r;
}

// The first state is all defaults. The other three step through the optional times (both present,
// only the first, neither) and pair each with a different drift status. The metadata family takes
// its samples from these same four states.
std::vector<c::OptimizerSchedulerState> scheduler_states() {
  return {{},
          {true, 24, {"2026-12-18T10:00:00Z", "2026-12-19T10:00:00Z", c::DriftStatus::DriftDetected, true}},
          {true, 168, {"2026-12-18T10:00:00Z", std::nullopt, c::DriftStatus::NoDriftDetected, false}},
          {false, 1, {std::nullopt, std::nullopt, c::DriftStatus::Inconclusive, false}}};
}

// Gives the scheduler state the (writer, record) form that written() and read_then_write() are
// called with. The contract offers a function that builds a JSON value, so the value is rendered
// to text first and that finished text is passed on through raw(); string() would quote it as a
// JSON string.
void write_scheduler_state(json::Writer& w, const c::OptimizerSchedulerState& state) {
  w.raw(c::render_sorted(c::optimizer_scheduler_state_value(state)));
}

// Does the same for the metadata alone, which is a member of the state above but also a family of
// its own.
void write_scheduler_metadata(json::Writer& w, const c::OptimizerSchedulerMetadata& metadata) {
  w.raw(c::render_sorted(c::optimizer_scheduler_metadata_value(metadata)));
}

// Makes every enumerator from the size of its name table; the array's contents are not read, so
// the parameter has no name. E cannot be deduced and must be given by the caller. It holds only
// for enumerations numbered from 0 without gaps: a table of three names gives the values 0, 1 and
// 2.
template <class E, std::size_t N>
std::vector<E> every(const std::array<std::string_view, N>&) {
  std::vector<E> out;
  for (std::size_t i = 0; i < N; ++i) out.push_back(static_cast<E>(i));
  return out;
}

// Copies the views and not the characters, so the name table's text must outlive the returned
// list.
template <std::size_t N>
std::vector<std::string_view> names(const std::array<std::string_view, N>& list) {
  // The braces pick the constructor that takes a pair of iterators, because an iterator does not
  // convert to a string_view and so cannot be a list element.
  return {list.begin(), list.end()};
}

}  // namespace

// Appends to f and leaves what is already in it. Each entry pairs a name with a function that
// builds its samples when called, so nothing is sampled during registration. Where a reader
// exists, the writer passed to read_then_write is the one that wrote the samples; with two
// different writers, a sample and its read-back text could differ without any fault in the reader.
void add_optimizer_families(std::vector<Family>& f) {
  f.push_back({"registry_location",
               [] {
                 return written(std::vector<ipc::RegistryLocation>{{ipc::RegistryHive::LocalMachine, "SOFTWARE", "A"},
                                                                   {ipc::RegistryHive::Users, "", ""}},
                                c::write_registry_location);
               },
               read_then_write<ipc::RegistryLocation>(c::read_registry_location, c::write_registry_location)});
  f.push_back({"registry_value",
               [] {
                 using namespace ipc::registry_value;
                 return written(std::vector<ipc::RegistryValue>{Dword{0}, Dword{4294967295U}, String{"x"}, Binary{},
                                                                Binary{{0, 1, 255}}},
                                c::write_registry_value);
               },
               read_then_write<ipc::RegistryValue>(c::read_registry_value, c::write_registry_value)});
  f.push_back(
      {"expected_registry_value", [] { return written(expected_values(), c::write_expected_registry_value); },
       read_then_write<ipc::ExpectedRegistryValue>(c::read_expected_registry_value, c::write_expected_registry_value)});
  f.push_back({"verification_check", [] { return written(checks(), c::write_verification_check); },
               read_then_write<ipc::VerificationCheck>(c::read_verification_check, c::write_verification_check)});
  f.push_back({"verification_expectation", [] { return written(expectations(), c::write_verification_expectation); },
               read_then_write<ipc::VerificationExpectation>(c::read_verification_expectation,
                                                             c::write_verification_expectation)});
  f.push_back(
      {"verification_contract",
       [] {
         // Two contracts: one with no expectations, and one holding the four from expectations().
         return written(std::vector<ipc::VerificationContract>{{}, {expectations()}}, c::write_verification_contract);
       },
       read_then_write<ipc::VerificationContract>(c::read_verification_contract, c::write_verification_contract)});
  f.push_back({"optimizer_failure_context",
               [] {
                 return written(
                     std::vector<ipc::OptimizerFailureContext>{
                         kFailure, {"run_optimizer", ipc::OptimizerErrorSeverity::Transient, "", ""}},
                     c::write_optimizer_failure_context);
               },
               {}});
  f.push_back({"optimizer_failed",
               [] {
                 // The payload function already returns text, so no writer is involved. Both
                 // payloads use the same failure and differ only in the run id, absent and then
                 // present.
                 return Texts{c::optimizer_failed_payload(kFailure, std::nullopt),
                              c::optimizer_failed_payload(kFailure, "run-9")};
               },
               {}});
  f.push_back({"action_run", [] { return written(action_runs(), c::write_action_run); }, {}});
  f.push_back({"optimizer_report",
               [] {
                 return Texts{c::render_sorted(empty_report()), c::render_sorted(report())};
               },
               {}});
  f.push_back({"optimizer_scheduler_state", [] { return written(scheduler_states(), write_scheduler_state); },
               read_then_write<c::OptimizerSchedulerState>(c::read_optimizer_scheduler_state, write_scheduler_state)});
  f.push_back(
      {"optimizer_scheduler_metadata",
       [] {
         // Pulls the metadata out of each state instead of listing it again, so four states give
         // four metadata samples and a new state adds one here by itself.
         std::vector<c::OptimizerSchedulerMetadata> out;
         for (const auto& state : scheduler_states()) out.push_back(state.metadata);
         return written(out, write_scheduler_metadata);
       },
       read_then_write<c::OptimizerSchedulerMetadata>(c::read_optimizer_scheduler_metadata, write_scheduler_metadata)});
  f.push_back({"optimizer_scheduler_disabled",
               [] {
                 Texts out;
                 // One sample per name in the table, each rendered as a JSON string, so a name
                 // added to the table gets its sample without a change here.
                 for (auto name : c::kVerificationTransportErrorNames) out.push_back(json::render(json::Value(name)));
                 return out;
               },
               {}});
  // The sample is the JSON literal null and not a quoted string, so it is given as finished text.
  f.push_back({"optimizer_scheduler_mismatch", [] { return Texts{"null"}; }, {}});
  f.push_back({"network_tool",
               [] {
                 // Relies on every(), so the enumerators must match the name table in count and
                 // start at 0. The small writer is spelled out twice, for the samples and for the
                 // read-back, and the two must stay alike.
                 return written(every<c::NetworkTool>(c::kNetworkToolNames),
                                [](json::Writer& w, c::NetworkTool t) { w.string(c::name_of(t)); });
               },
               read_then_write<c::NetworkTool>(c::read_network_tool,
                                               [](json::Writer& w, c::NetworkTool t) { w.string(c::name_of(t)); })});
}

// The labels are literals, so renaming a C++ type does not change them; the name lists come from
// the contract's tables in table order. FileVerifierResult is listed too, although action_runs()
// builds it from separate structs such as Repaired and RepairFailed: its names tell those
// alternatives apart.
std::vector<std::pair<std::string_view, std::vector<std::string_view>>> optimizer_enumerations() {
  return {
      {"OptimizerTweak", names(c::kOptimizerTweakNames)},
      {"OptimizerServiceStartupType", names(c::kStartupTypeNames)},
      {"OptimizerServiceState", names(c::kServiceStateNames)},
      {"RegistryHive", names(c::kRegistryHiveNames)},
      {"OptimizerErrorSeverity", names(c::kErrorSeverityNames)},
      {"OptimizerScanStatus", names(c::kScanStatusNames)},
      {"OptimizerApplicationOperation", names(c::kApplicationOperationNames)},
      {"OptimizerVerificationTransportError", names(c::kVerificationTransportErrorNames)},
      {"ActionStage", names(c::kActionStageNames)},
      {"ActionRunStatus", names(c::kActionRunStatusNames)},
      {"NetworkTool", names(c::kNetworkToolNames)},
      {"DriftStatus", names(c::kDriftStatusNames)},
      {"FileVerifierResult", names(c::kFileVerifierResultNames)},
  };
}

}  // namespace vexa::tools::contract_fixtures
