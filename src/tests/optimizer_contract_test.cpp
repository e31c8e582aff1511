/*
 * Pins the JSON forms of the optimizer contract in both directions: text is parsed, read into a
 * typed value and written again, and the result or the error text is compared with a literal.
 * Small wrappers tie a reader to its writer so that tables of input and outcome can drive them;
 * later tests call readers, writers and value builders directly. Most literals fix member order
 * too, so moving a member in a writer breaks a test as surely as a wrong value. The last test
 * launches a shell, subscribes a connected window to the two scheduler events and emits them
 * before and after a cancellation.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/shell/tests/shell_fixture.h"
#include "src/context/app_context.h"
#include "src/contract/optimizer_identifiers.h"
#include "src/contract/optimizer_records.h"
#include "src/contract/optimizer_scheduler_events.h"
#include "src/contract/verification_contract.h"
#include "src/state/shared_state.h"
#include "src/tests/contract_cases.h"

namespace vexa::app::contract {
namespace {

using testing::Case;
using testing::expect_cases;
using testing::read_and_write;

using namespace std::chrono_literals;

// A case's second string is what the writer makes of the value read, or the reader's message after
// `error: `. Input spelling is therefore lost on the way: different accepted forms of one check
// end in the same text.
std::string check(std::string_view text) {
  return read_and_write<ipc::VerificationCheck>(text, read_verification_check, write_verification_check);
}
// An expectation has its own reader and writer although it shares the `Service` and `Task` kinds
// with a check. The written forms differ: a service expectation has no `state` key, while a
// service check writes one even when it is null.
std::string expectation(std::string_view text) {
  return read_and_write<ipc::VerificationExpectation>(text, read_verification_expectation,
                                                      write_verification_expectation);
}
// The value sits beside its tag under `value`, and for `Present` that value is itself a tagged
// object. An error inside the inner object comes out with no hint of the level it arose on.
std::string expected_value(std::string_view text) {
  return read_and_write<ipc::ExpectedRegistryValue>(text, read_expected_registry_value, write_expected_registry_value);
}
// The written key is `valueName` in camel case, unlike the snake case `startup_type` and
// `scheme_guid` of the checks around it.
std::string location(std::string_view text) {
  return read_and_write<ipc::RegistryLocation>(text, read_registry_location, write_registry_location);
}

// In an object the tag may stand anywhere; in an array it comes first, with the members after it
// in written order. The tag may also be an index, so `[2,"t",false]` reads as a `Task`. Whatever
// came in, the object form with `kind` first goes out.
TEST(VerificationCheck, ReadsTheTagAnywhereAndTheArrayFormAndWritesStateAlways) {
  // A missing `state` and a null one both end as `"state":null`. Enum members take a name, an
  // index or an object with one key whose content is null or empty, so 2 gives `AutoDelayed` and
  // `{"Stopped":{}}` gives `Stopped`. Unknown members such as `note` are dropped without an error.
  expect_cases(check, {
                          {R"({"scheme_guid":"x","kind":"PowerPlan"})", R"({"kind":"PowerPlan","scheme_guid":"x"})"},
                          {R"(["Task","t",true])", R"({"kind":"Task","name":"t","enabled":true})"},
                          {R"([2,"t",false])", R"({"kind":"Task","name":"t","enabled":false})"},
                          {R"({"kind":"Task","name":"t","enabled":true,"note":[1]})",
                           R"({"kind":"Task","name":"t","enabled":true})"},
                          {R"({"kind":"Service","name":"s","startup_type":"Auto"})",
                           R"({"kind":"Service","name":"s","startup_type":"Auto","state":null})"},
                          {R"({"kind":"Service","name":"s","startup_type":2,"state":null})",
                           R"({"kind":"Service","name":"s","startup_type":"AutoDelayed","state":null})"},
                          {R"({"kind":"Service","name":"s","startup_type":{"Manual":{}},"state":{"Stopped":{}}})",
                           R"({"kind":"Service","name":"s","startup_type":"Manual","state":"Stopped"})"},
                          {R"({"kind":"Service","name":"s","startup_type":"Auto","state":{"Stopped":null}})",
                           R"({"kind":"Service","name":"s","startup_type":"Auto","state":"Stopped"})"},
                      });
}

// Errors of the inner readers come through unchanged, without a path. A `kind` of 4 and a
// `startup_type` of 4 thus give the same message, as each has four variants with indexes 0 to 3.
TEST(VerificationCheck, RefusesWhatThePartsRefuse) {
  // Lengths in array errors leave out the tag: `["Task","t"]` counts as 1 of 2 and `["PowerPlan"]`
  // as 0 of 1. An empty array has no tag at all, so it is reported as a missing `kind` rather than
  // as a length.
  expect_cases(check, {
                          {R"({"kind":"Registry","location":{"hive":"Users","path":"p","valueName":"v"}})",
                           "error: missing field `expected`"},
                          {R"({"kind":"Service","name":"s","startup_type":4})",
                           "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
                          {R"({"kind":4})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
                          {R"({"kind":"Service","name":"s","startup_type":"Auto","state":"stopped"})",
                           "error: unknown variant `stopped`"},
                          {R"({"kind":"Service","name":"s","startup_type":"Auto","state":{"Stopped":1}})",
                           "error: invalid type: integer `1`, expected unit variant"},
                          {R"({"name":"t","enabled":true})", "error: missing field `kind`"},
                          {R"(["Task","t"])",
                           "error: invalid length 1, expected struct variant VerificationCheck::Task with 2 elements"},
                          {R"(["PowerPlan"])",
                           "error: invalid length 0, expected struct variant "
                           "VerificationCheck::PowerPlan with 1 element"},
                          {R"("Task")",
                           "error: invalid type: string \"Task\", expected internally tagged enum "
                           "VerificationCheck"},
                          {R"([])", "error: missing field `kind`"},
                      });
}

// Every variant of the contract once: the value form is what its text reads back to, member
// order and number types included (the stored report holds the value, rendered later).
TEST(VerificationContract, ValueFormIsWhatTheWrittenTextReadsBackTo) {
  // The texts must already be in written form, since they are compared byte for byte. The first is
  // the empty contract. In the second the position of each check matters, because the asserts
  // after the loop use it: 0 is the Dword, 2 the Binary with bytes, 7 the service with a null
  // state and 9 the task.
  const std::string_view cases[] = {
      R"({"expectations":[]})",
      R"({"expectations":[{"kind":"Tweak","tweak":"Hags","checks":[)"
      R"({"kind":"Registry","location":{"hive":"LocalMachine","path":"SYSTEM\\G","valueName":"HwSchMode"},)"
      R"("expected":{"kind":"Present","value":{"kind":"Dword","value":4294967295}}},)"
      R"({"kind":"Registry","location":{"hive":"Users","path":"P","valueName":""},)"
      R"("expected":{"kind":"Present","value":{"kind":"String","value":"a\"b\u0001"}}},)"
      R"({"kind":"Registry","location":{"hive":"Users","path":"P","valueName":"b"},)"
      R"("expected":{"kind":"Present","value":{"kind":"Binary","value":[0,255,7]}}},)"
      R"({"kind":"Registry","location":{"hive":"Users","path":"P","valueName":"e"},)"
      R"("expected":{"kind":"Present","value":{"kind":"Binary","value":[]}}},)"
      R"({"kind":"Registry","location":{"hive":"Users","path":"P","valueName":"x"},"expected":{"kind":"Absent"}},)"
      R"({"kind":"Registry","location":{"hive":"Users","path":"P","valueName":"c"},)"
      R"("expected":{"kind":"StringContains","value":"on"}},)"
      R"({"kind":"Registry","location":{"hive":"Users","path":"P","valueName":"d"},)"
      R"("expected":{"kind":"StringDoesNotContain","value":"off"}},)"
      R"({"kind":"Service","name":"s","startup_type":"Auto","state":null},)"
      R"({"kind":"Service","name":"s","startup_type":"Disabled","state":"Stopped"},)"
      R"({"kind":"Task","name":"t","enabled":false},{"kind":"PowerPlan","scheme_guid":"g"}]},)"
      R"({"kind":"Tweak","tweak":"Hibernation","checks":[]},)"
      R"({"kind":"Service","name":"Svc","startup_type":"Manual"},{"kind":"Task","name":"\\T","enabled":true}]})",
  };
  // Each text goes two ways from one typed contract: through the writer to text, and through the
  // value builder to a JSON value. Both must meet at the input again.
  for (const std::string_view text : cases) {
    SCOPED_TRACE(text);
    auto contract = read_verification_contract(json::parse(text).value());
    // Has to be an ASSERT: the lines after it dereference `contract`, which holds nothing but an
    // error when the read was refused.
    ASSERT_TRUE(contract.has_value()) << contract.error().text;
    json::Writer w;
    write_verification_contract(w, *contract);
    ASSERT_EQ(w.text(), text);
    // Built from the typed contract, not from the text just written, so the builder can drift from
    // the writer on its own. This is the place where such a drift shows.
    const json::Value value = verification_contract_value(*contract);
    // Rendering the built value brings its member order into the comparison, which is needed
    // because a stored value is rendered only later. The line after it compares the values
    // themselves with a fresh parse of the text.
    EXPECT_EQ(json::render(value), text);
    EXPECT_EQ(value, json::parse(text).value());
  }
  // Reads the second text again, as the contract of the loop is gone with its scope. The number
  // and null kinds are then asked for one by one.
  auto contract = read_verification_contract(json::parse(cases[1]).value());
  ASSERT_TRUE(contract.has_value());
  const json::Value value = verification_contract_value(*contract);
  const json::Value& checks = value["expectations"][0]["checks"];
  // Rendered text looks the same for a signed and an unsigned number, so the kind is asked of the
  // value itself. 4294967295 is the largest u32 and would not fit a signed 32-bit number.
  EXPECT_TRUE(checks[0]["expected"]["value"]["value"].is_number_unsigned());
  // Element 1 is the 255 of `[0,255,7]`. Bytes must be held as unsigned numbers like the Dword,
  // not as characters or signed values.
  EXPECT_TRUE(checks[2]["expected"]["value"]["value"][1].is_number_unsigned());
  EXPECT_TRUE(checks[7]["state"].is_null());
  EXPECT_TRUE(checks[9]["enabled"].is_boolean());
}

// The tag is stricter here than in a check: `"kind":1` is refused, while a check accepts an index
// there. Members that hold an enum still take one, so a `tweak` of 18 reads as `Hags`; the last
// valid index is 22, and 23 is refused.
TEST(VerificationExpectation, ReadsNamesOnlyAsTagsAndStoredIndexesAsIdentifiers) {
  // Names are matched by exact case, so `hags` and `autodelayed` fail. `PowerPlan` is a kind of
  // check but not of expectation, and is refused at this level though accepted inside `checks`. An
  // empty map does not pass for an empty list, nor 0 for false.
  expect_cases(
      expectation,
      {
          {R"({"kind":"Tweak","tweak":"Vrr","checks":[]})", R"({"kind":"Tweak","tweak":"Vrr","checks":[]})"},
          {R"({"enabled":true,"kind":"Task","name":"t"})", R"({"kind":"Task","name":"t","enabled":true})"},
          {R"({"kind":"Tweak","tweak":{"Hags":null},"checks":[["PowerPlan","g"]]})",
           R"({"kind":"Tweak","tweak":"Hags","checks":[{"kind":"PowerPlan","scheme_guid":"g"}]})"},
          // A stored index names one tweak or start-up type without doubt.
          {R"({"kind":"Tweak","tweak":18,"checks":[]})", R"({"kind":"Tweak","tweak":"Hags","checks":[]})"},
          {R"({"kind":"Service","name":"s","startup_type":2})",
           R"({"kind":"Service","name":"s","startup_type":"AutoDelayed"})"},
          {R"({"kind":"Tweak","tweak":23,"checks":[]})",
           "error: invalid value: integer `23`, expected variant index 0 <= i < 23"},
          {R"({"kind":"Tweak","tweak":"hags","checks":[]})", "error: unknown variant `hags`"},
          {R"({"kind":"Service","name":"s","startup_type":"autodelayed"})", "error: unknown variant `autodelayed`"},
          {R"({"kind":"PowerPlan","scheme_guid":"g"})", "error: unknown variant `PowerPlan`"},
          {R"({"kind":1,"name":"s","startup_type":"Auto"})",
           "error: invalid type: integer `1`, expected variant identifier"},
          {R"({"kind":"Task","name":"t","enabled":0})", "error: invalid type: integer `0`, expected a boolean"},
          {R"({"kind":"Tweak","tweak":"Vrr","checks":{}})", "error: invalid type: map, expected a sequence"},
          {R"({"kind":"Tweak","tweak":"VrrWindowedOptimizations","checks":[]})",
           "error: unknown variant `VrrWindowedOptimizations`"},
      });
}

// Tag and content may come in either order, because the content can be read only once the tag is
// known. The array form holds exactly the two side by side, as in
// `["Present",["Binary",[0,255]]]`.
TEST(ExpectedRegistryValue, ReadsEitherOrderArraysAndIndexesWithinRanges) {
  // The number cases stand on the edges: 4294967295 passes as u32 and 4294967296 fails, 255 passes
  // as a byte and 256 fails. A value out of range is an `invalid value`, while 1.5 is an `invalid
  // type`. `Absent` takes a missing or null `value` but no other content, and its array form is
  // refused at length 1.
  expect_cases(
      expected_value,
      {
          {R"({"kind":"Present","value":{"kind":"Dword","value":4294967295}})",
           R"({"kind":"Present","value":{"kind":"Dword","value":4294967295}})"},
          {R"({"value":{"value":1,"kind":"Dword"},"kind":"Present"})",
           R"({"kind":"Present","value":{"kind":"Dword","value":1}})"},
          {R"(["Present",["Binary",[0,255]]])", R"({"kind":"Present","value":{"kind":"Binary","value":[0,255]}})"},
          {R"({"kind":"Present","value":{"kind":"String","value":""}})",
           R"({"kind":"Present","value":{"kind":"String","value":""}})"},
          {R"({"kind":"Absent"})", R"({"kind":"Absent"})"},
          {R"({"kind":"Absent","value":null})", R"({"kind":"Absent"})"},
          {R"({"kind":2,"value":""})", R"({"kind":"StringContains","value":""})"},
          {R"({"kind":"StringDoesNotContain","value":"x","other":1})",
           R"({"kind":"StringDoesNotContain","value":"x"})"},
          {R"({"kind":"Present","value":{"kind":"Dword","value":4294967296}})",
           "error: invalid value: integer `4294967296`, expected u32"},
          {R"({"kind":"Present","value":{"kind":"Dword","value":-1}})",
           "error: invalid value: integer `-1`, expected u32"},
          {R"({"kind":"Present","value":{"kind":"Dword","value":1.5}})",
           "error: invalid type: floating point `1.5`, expected u32"},
          {R"({"kind":"Present","value":{"kind":"Binary","value":[256]}})",
           "error: invalid value: integer `256`, expected u8"},
          {R"({"kind":"Absent","value":{}})", "error: invalid type: map, expected unit variant"},
          {R"({"kind":"Absent","value":"x"})", "error: invalid type: string \"x\", expected unit variant"},
          {R"({"kind":4,"value":""})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
          {R"({"kind":"Present","value":{"kind":3,"value":1}})",
           "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
          {R"({"kind":{"Absent":null}})", "error: invalid type: map, expected variant identifier"},
          {R"({"kind":"StringContains"})", "error: missing field `value`"},
          {R"({"value":"x"})", "error: missing field `kind`"},
          {R"(["Absent"])", "error: invalid length 1, expected adjacently tagged enum ExpectedRegistryValue"},
          {R"(1)", "error: invalid type: integer `1`, expected adjacently tagged enum ExpectedRegistryValue"},
      });
}

// The hive may be a name or an object with one key, but not an index, unlike the enums of the
// checks. An object may carry extra members; an array has to bring all three values, and two are
// refused.
TEST(RegistryLocation, ReadsHiveByNameOnlyAndExactlyThreeMembers) {
  // The misspelt `value_name` shows how unknown keys behave: it is passed over, and the error
  // names the `valueName` that was not found. An empty object as hive fails for want of its single
  // key, before any name is looked up.
  expect_cases(
      location,
      {
          {R"({"hive":{"Users":{}},"path":"p","valueName":"v","x":{}})",
           R"({"hive":"Users","path":"p","valueName":"v"})"},
          {R"(["LocalMachine","p","v"])", R"({"hive":"LocalMachine","path":"p","valueName":"v"})"},
          {R"({"hive":"users","path":"p","valueName":"v"})", "error: unknown variant `users`"},
          {R"({"hive":1,"path":"p","valueName":"v"})", "error: invalid type: integer `1`, expected string or map"},
          {R"({"hive":{},"path":"p","valueName":"v"})", "error: invalid value: map, expected map with a single key"},
          {R"({"hive":"Users","path":"p","value_name":"v"})", "error: missing field `valueName`"},
          {R"(["Users","p"])",
           "error: invalid length 2, expected struct RegistryLocation with 3 "
           "elements"},
      });
}

// Calls the identifier readers directly, without the tables, so each result is compared with the
// enum value itself and not with its written name.
TEST(OptimizerIdentifiers, ReadNamesCaseSensitivelyAndUnitObjects) {
  EXPECT_EQ(read_optimizer_tweak(json::Value("Vrr")).value(), ipc::OptimizerTweak::Vrr);
  EXPECT_EQ(read_optimizer_tweak(json::Value("WindowedOptimizations")).value(),
            ipc::OptimizerTweak::WindowedOptimizations);
  // 31 is the length of the expected text up to and including the space after the comma. What the
  // message lists after that is left out of the comparison, so adding a tweak does not break this
  // line.
  EXPECT_EQ(read_optimizer_tweak(json::Value("hibernation")).error().text.substr(0, 31),
            "unknown variant `hibernation`, ");
  // An object with one key stands for the variant it names only when the content is null. With 1
  // as content the error is about the content, not about the name, which was known.
  EXPECT_EQ(read_network_tool(json::parse(R"({"FlushDns":null})").value()).value(), NetworkTool::FlushDns);
  EXPECT_EQ(read_network_tool(json::parse(R"({"FlushDns":1})").value()).error().text,
            "invalid type: integer `1`, expected unit variant");
  EXPECT_EQ(read_drift_status(json::Value("Inconclusive")).value(), DriftStatus::Inconclusive);
  EXPECT_EQ(startup_type_to_string(ipc::OptimizerServiceStartupType::AutoDelayed), json::Value("AutoDelayed"));
}

// The array form follows member order: last run, next due time, last result, pending drift. Only
// the last may be left off there, while an object may leave out every member.
TEST(OptimizerSchedulerMetadata, ReadsEveryFormAndRefusesNullPendingDrift) {
  // The texts given to this are all well-formed JSON, so a refusal below comes from the metadata
  // reader and not from the parser.
  const auto read = [](std::string_view text) { return read_optimizer_scheduler_metadata(json::parse(text).value()); };
  EXPECT_EQ(read("{}").value(), OptimizerSchedulerMetadata{});
  // For the three optional members null means the same as a missing key, so this equals the
  // default-made metadata.
  EXPECT_EQ(read(R"({"lastResult":null})").value(), OptimizerSchedulerMetadata{});
  // Three elements are enough: `pendingDrift` falls back to false. The null in second place leaves
  // the due time empty without moving the elements after it.
  EXPECT_EQ(read(R"(["a",null,"Inconclusive"])").value(),
            (OptimizerSchedulerMetadata{"a", std::nullopt, DriftStatus::Inconclusive, false}));
  EXPECT_EQ(read(R"([null,"b",{"DriftDetected":null},true])").value(),
            (OptimizerSchedulerMetadata{std::nullopt, "b", DriftStatus::DriftDetected, true}));
  // `pendingDrift` is a plain boolean with a default. Leaving the key out gives false, but an
  // explicit null is a value of the wrong type and is refused.
  EXPECT_EQ(read(R"({"pendingDrift":null})").error().text, "invalid type: null, expected a boolean");
  EXPECT_EQ(read(R"({"lastRanAt":5})").error().text, "invalid type: integer `5`, expected a string");
  // Two elements are one too few and five one too many, next to the three and four that pass
  // above. A bare string is no form of the record at all.
  EXPECT_FALSE(read(R"([null,null])").has_value());
  EXPECT_FALSE(read(R"([null,null,null,false,1])").has_value());
  EXPECT_FALSE(read(R"("x")").has_value());
}

// The stored form is sorted by key at both levels, so `cycleHours` comes before `enabled` although
// the struct has them the other way round.
TEST(OptimizerSchedulerState, IsStoredSortedAndReadsBack) {
  const OptimizerSchedulerState state{
      true, 24, {"2026-12-18T10:00:00Z", std::nullopt, DriftStatus::NoDriftDetected, false}};
  // Sorting happens while rendering. The empty due time is stored as an explicit null instead of
  // being dropped, so the stored text has the same keys whatever the scheduler has done so far.
  const std::string text = render_sorted(optimizer_scheduler_state_value(state));
  EXPECT_EQ(text, R"({"cycleHours":24,"enabled":true,"metadata":{"lastRanAt":"2026-12-18T10:00:00Z",)"
                  R"("lastResult":"NoDriftDetected","nextDueAt":null,"pendingDrift":false}})");
  // Closes the circle: the reader finds members by name, so the sorted order does no harm and an
  // equal state comes back.
  EXPECT_EQ(read_optimizer_scheduler_state(json::parse(text).value()).value(), state);
}

// Empty members are written as null and never left out, so a receiver finds the same seven keys in
// each run. No run at all is the bare text `null`.
TEST(ActionRun, WritesEveryKeyWithProgressAsF32AndAbsentRunAsNull) {
  // Takes the optional itself, so the missing run goes through the same writer. The finished text
  // is moved out of the writer, which is not used again.
  const auto written = [](const std::optional<ActionRun>& run) {
    json::Writer w;
    write_action_run(w, run);
    return std::move(w).take();
  };
  EXPECT_EQ(written(std::nullopt), "null");
  // Filled by position: operation, run id, status, progress, then stage, outcome and failure. A
  // new member in the middle of the struct would shift these values.
  ActionRun run{"disk_cleanup", std::nullopt, ActionRunStatus::Running, 100.0f, std::nullopt,
                std::nullopt,   std::nullopt};
  // 100.0f keeps its decimal point and is written as `100.0`, not `100`.
  EXPECT_EQ(written(run),
            R"({"operation":"disk_cleanup","run_id":null,"status":"running","progress":100.0,"stage":null,)"
            R"("outcome":null,"failure":null})");
  // 33.3f is not exactly 33.3; widened to a double it would print as about 33.2999992. Finding
  // `33.3,` therefore shows that the digits are chosen for the float itself. The comma in the
  // searched text rules out any further digits.
  run.progress = 33.3f;
  EXPECT_NE(written(run).find(R"("progress":33.3,)"), std::string::npos);
  // JSON has no NaN, so progress must come out as null and leave the text parseable.
  run.progress = std::numeric_limits<float>::quiet_NaN();
  run.status = ActionRunStatus::Failed;
  run.run_id = "r1";
  run.stage = ipc::ActionStage::RedistributableInstall;
  // Two tagged unions are nested here: the outer tag goes to `kind` with its content under
  // `result`, and the inner tag goes to `status`. The default-made `RepairFailed` has no code,
  // which shows as `"code":null`.
  run.outcome = ipc::action_outcome::FileVerifier{ipc::file_verifier::RepairFailed{}};
  run.failure = ipc::OptimizerFailureContext{"sfc", ipc::OptimizerErrorSeverity::Critical, "ERROR_X", ""};
  EXPECT_EQ(written(run),
            R"({"operation":"disk_cleanup","run_id":"r1","status":"failed","progress":null,)"
            R"("stage":"redistributable_install","outcome":{"kind":"file_verifier","result":)"
            R"({"status":"repair_failed","code":null}},"failure":{"operation":"sfc","severity":"Critical",)"
            R"("message_id":"ERROR_X","technical_details":""}})");
}

// Without a run id the `run_id` key is missing altogether, unlike in the action run above, where
// it is null. The payload is then just the failure's own four members.
TEST(OptimizerFailed, AddsRunIdLastOnlyForAFrontEndRun) {
  const ipc::OptimizerFailureContext failure{"run_optimizer", ipc::OptimizerErrorSeverity::Transient, "E", "d"};
  EXPECT_EQ(optimizer_failed_payload(failure, std::nullopt),
            R"({"operation":"run_optimizer","severity":"Transient","message_id":"E","technical_details":"d"})");
  // The id is appended after the failure's members and leaves their order alone.
  EXPECT_EQ(optimizer_failed_payload(failure, "run-7"),
            R"({"operation":"run_optimizer","severity":"Transient","message_id":"E","technical_details":"d",)"
            R"("run_id":"run-7"})");
}

// The builders can put their keys in member order or already sorted. Both must hold the same
// members, so sorting the first form while rendering has to give the second.
TEST(OptimizerReport, ResultEntriesInKeyOrderHoldTheSameMembersAlreadySorted) {
  using Build = std::function<json::Value(json::KeyOrder)>;
  // Every lambda has a type of its own, so `Build` wraps them to let one array hold them all. The
  // service and task builders appear twice, with and without a known actual state, because the
  // empty one must keep its key in both orders.
  const std::pair<std::string_view, Build> entries[] = {
      {"tweak",
       [](json::KeyOrder o) {
         return tweak_result_value(ipc::OptimizerTweak::Hags, ipc::OptimizerScanStatus::Uncertain, o);
       }},
      {"service",
       [](json::KeyOrder o) {
         return service_result_value("svc", ipc::OptimizerServiceStartupType::Disabled,
                                     ipc::OptimizerServiceStartupType::Manual, ipc::OptimizerScanStatus::Failed, o);
       }},
      {"service unknown",
       [](json::KeyOrder o) {
         return service_result_value("svc", ipc::OptimizerServiceStartupType::Disabled, std::nullopt,
                                     ipc::OptimizerScanStatus::Failed, o);
       }},
      {"task",
       [](json::KeyOrder o) { return task_result_value("t", false, true, ipc::OptimizerScanStatus::Applied, o); }},
      {"task unknown",
       [](json::KeyOrder o) {
         return task_result_value("t", true, std::nullopt, ipc::OptimizerScanStatus::Uncertain, o);
       }},
  };
  // Each builder runs twice per entry. `json::render` leaves the sorted form as built, so a key
  // put in the wrong place by the builder shows up against the text that `render_sorted` orders
  // itself.
  for (const auto& [name, build] : entries) {
    SCOPED_TRACE(name);
    EXPECT_EQ(json::render(build(json::KeyOrder::Sorted)), render_sorted(build(json::KeyOrder::Member)));
  }
  // The loop alone would also pass if both orders came out sorted. This literal fixes the member
  // order of one entry, the `service` at index 1, where `name` comes first and `status` last.
  EXPECT_EQ(json::render(entries[1].second(json::KeyOrder::Member)),
            R"({"name":"svc","expectedStartupType":"Disabled","actualStartupType":"Manual","status":"Failed"})");
}

// Assembles a whole report piece by piece and compares it as one sorted text. Sorting reaches into
// nested objects, but the elements of an array keep the order in which they were added.
TEST(OptimizerReport, ListsItsMembersSortedWithDiagnosticsMessageFirst) {
  // Members go in unsorted, starting with `status`; only the final rendering decides where they
  // appear.
  json::Value report = json::Value::object();
  report["status"] = "Completed";
  // The key order argument is left out here and below. It makes no difference to this test, since
  // everything is sorted on the way out.
  report["tweakResults"] =
      json::Value::array({tweak_result_value(ipc::OptimizerTweak::Hags, ipc::OptimizerScanStatus::Uncertain)});
  report["serviceResults"] = json::Value::array({service_result_value("svc", ipc::OptimizerServiceStartupType::Disabled,
                                                                      std::nullopt, ipc::OptimizerScanStatus::Failed)});
  report["taskResults"] = json::Value::array({task_result_value("t", false, true, ipc::OptimizerScanStatus::Applied)});
  report["sid"] = "S-1-5-21";
  // An empty list still creates its key, so the report says `"debloatResults":[]` instead of
  // leaving the member out.
  add_debloat_results(report, {});
  // The two targets are different variants with the same shape, told apart by `kind`. Without it
  // the `value` alone would not say whether it names a tweak or an operation.
  add_application_diagnostics(report,
                              {{ipc::diagnostic_target::Tweak{ipc::OptimizerTweak::MemoryIntegrity}, "m"},
                               {ipc::diagnostic_target::Operation{ipc::OptimizerApplicationOperation::Services}, "o"}});
  // The NaN run time has no JSON number and is written as null, as with the progress of an action
  // run.
  add_runtime_metadata(report, {"id", "now", std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(render_sorted(report),
            R"({"applicationDiagnostics":[{"message":"m","target":{"kind":"Tweak","value":"MemoryIntegrity"}},)"
            R"({"message":"o","target":{"kind":"Operation","value":"Services"}}],"debloatResults":[],)"
            R"("runtimeMetadata":{"reportID":"id","runtime":null,"timestamp":"now"},)"
            R"("serviceResults":[{"actualStartupType":null,"expectedStartupType":"Disabled","name":"svc",)"
            R"("status":"Failed"}],"sid":"S-1-5-21","status":"Completed",)"
            R"("taskResults":[{"actualEnabled":true,"expectedEnabled":false,"name":"t","status":"Applied"}],)"
            R"("tweakResults":[{"status":"Uncertain","tweak":"Hags"}]})");
}

// Adds nothing to its base, which supplies `launch`, `connect` and `shell_`. It exists because
// `TEST_F` takes the suite name from the fixture class.
class OptimizerSchedulerEvents : public shell::testing::HeadlessShellFixture {};

// Cancelling the managed token must not cut off the events: the window gets the same pair before
// and after it.
TEST_F(OptimizerSchedulerEvents, ReachAWindowAlsoAfterShutdownBegins) {
  launch(generate_context({}));
  ASSERT_TRUE(shell_);
  auto overlay = connect("graph_overlay");
  ASSERT_TRUE(overlay);
  // The window subscribes to both names before anything is emitted. The loop waits for each event,
  // so an emit ahead of its subscription could leave it waiting in vain.
  ASSERT_TRUE(overlay->listen(kOptimizerSchedulerDisabledEvent));
  ASSERT_TRUE(overlay->listen(kOptimizerSchedulerMismatchEvent));
  // Belongs between the subscriptions and the first emit, and its success is asserted before the
  // test goes on.
  ASSERT_TRUE(overlay->invoke("__flush__", json::Value::object()));
  // Shared ownership lets the test keep a handle after the token is passed to the shell, and that
  // handle is what cancels it later.
  auto token = std::make_shared<AppCancellationToken>();
  shell_->manage(token);

  // The order of the two values matters. Nothing resets the token once it is cancelled, so the
  // uncancelled pass has to come first.
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled);
    if (cancelled) token->token.cancel();
    ASSERT_TRUE(emit_optimizer_scheduler_disabled(*shell_, ipc::OptimizerVerificationTransportError::InvalidContract));
    ASSERT_TRUE(emit_optimizer_scheduler_mismatch(*shell_));
    // Events are taken in the order they were emitted, disabled before mismatch. Each pass takes
    // out both of its events, so the second pass does not meet leftovers of the first.
    auto disabled = overlay->next_event(5s);
    ASSERT_TRUE(disabled.has_value());
    EXPECT_EQ(disabled->event, kOptimizerSchedulerDisabledEvent);
    // The payload is the bare name of the error as a JSON string, with no object around it.
    EXPECT_EQ(json::render(disabled->payload), R"("InvalidContract")");
    auto mismatch = overlay->next_event(5s);
    ASSERT_TRUE(mismatch.has_value());
    EXPECT_EQ(mismatch->event, kOptimizerSchedulerMismatchEvent);
    // The mismatch event carries no data; its arrival is the whole message, and the payload is
    // null.
    EXPECT_TRUE(mismatch->payload.is_null());
  }
}

}  // namespace
}  // namespace vexa::app::contract
