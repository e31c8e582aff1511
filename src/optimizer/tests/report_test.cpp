/*
 * Checks what a verified run leaves behind and who uses it next. Observations become a report at
 * the head of the history and a contract of applied expectations; the scheduler reads that
 * contract as its baseline, and its commands refuse to enable without one. The tests plant JSON in
 * an in-memory store, call the function under test and inspect the same map, where reports,
 * contract and scheduler state lie side by side under their keys. Many results are compared as
 * rendered text, so member order counts. The last tests cover reading the optimizer configuration
 * and its size limits.
 */
#include "src/optimizer/report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include "libs/json/reader.h"
#include "src/optimizer/optimizer_commands.h"
#include "src/optimizer/optimizer_config.h"
#include "src/optimizer/scheduler_state.h"

namespace vexa::app::optimizer {
namespace {

using namespace std::chrono_literals;

// The "optimizer_reports" store as a map; `fail_set` makes every write fail.
class MemoryStores final : public FrontendStores {
 public:
  // The store name is ignored, so all keys share one map. A missing key is an error here; the
  // scheduler state loader turns it into an empty optional, and enabling the scheduler into a
  // request for a completed run.
  std::expected<json::Value, std::string> get(std::string_view, std::string_view key) override {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::unexpected("key not found: " + std::string(key));
    return it->second;
  }
  std::expected<void, std::string> set(std::string_view, std::string_view key, json::Value value) override {
    // Counted before the failure check, so refused writes count too. Values that tests plant
    // directly in the map do not count.
    ++writes;
    if (fail_set) return std::unexpected(std::string("failed to save store optimizer_reports: disk full"));
    values[std::string(key)] = std::move(value);
    return {};
  }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override { return {}; }
  void deny_save(std::string_view) override {}
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override { return 0; }

  std::map<std::string, json::Value> values;
  bool fail_set = false;
  int writes = 0;
};

ipc::VerificationExpectation service(std::string name) {
  return ipc::expectation::Service{std::move(name), ipc::OptimizerServiceStartupType::Disabled};
}
// The observation carries no actual state. Applied is the default because that is the status that
// puts an expectation into the contract.
ipc::VerificationObservation observed(ipc::VerificationExpectation e,
                                      ipc::OptimizerScanStatus status = ipc::OptimizerScanStatus::Applied) {
  return ipc::VerificationObservation{std::move(e), status, {}};
}
// Checks built here differ in their value name alone, so the name decides whether two of them are
// equal.
ipc::VerificationCheck registry_check(std::string value_name) {
  return ipc::check::Registry{
      ipc::RegistryLocation{ipc::RegistryHive::LocalMachine, "SOFTWARE\\X", std::move(value_name)},
      ipc::expected_value::Present{ipc::registry_value::Dword{1}}};
}
// The checks are named v0, v1 and so on, so two calls with the same arguments give equal
// expectations, which count as duplicates when a contract is built.
ipc::VerificationExpectation tweak(ipc::OptimizerTweak t, std::size_t checks) {
  ipc::expectation::Tweak out{t, {}};
  for (std::size_t i = 0; i < checks; ++i) out.checks.push_back(registry_check("v" + std::to_string(i)));
  return out;
}

TEST(VerificationContract, KeepsAppliedExpectationsOnceWithinTheServiceLimits) {
  ipc::VerificationObservations observations = {observed(service("a")), observed(service("a")),
                                                observed(service("b"), ipc::OptimizerScanStatus::Failed),
                                                observed(tweak(ipc::OptimizerTweak::Hags, 70))};
  auto contract = build_verification_contract(observations);
  // Four observations leave two entries: the second "a" is a duplicate and "b" failed. The tweak
  // stays, but its 70 checks are cut to the 64 allowed for one expectation.
  ASSERT_EQ(contract.size(), 2u);
  EXPECT_EQ(std::get<ipc::expectation::Tweak>(contract[1]).checks.size(), 64u);

  // Sixteen full tweaks fill the 1024 checks; the service after them stops the walk.
  ipc::VerificationObservations full;
  for (int i = 0; i < 16; ++i) {
    auto t = tweak(ipc::OptimizerTweak::Hags, 64);
    // One differing check keeps the sixteen tweaks from being dropped as duplicates of each other.
    std::get<ipc::expectation::Tweak>(t).checks[0] = registry_check("distinct" + std::to_string(i));
    full.push_back(observed(t));
  }
  full.push_back(observed(service("late")));
  full.push_back(observed(service("later")));
  EXPECT_EQ(build_verification_contract(full).size(), 16u);

  ipc::VerificationObservations many;
  for (int i = 0; i < 300; ++i) many.push_back(observed(service("s" + std::to_string(i))));
  // These are 300 distinct services, far below 1024 checks in total, so it is the limit of 256
  // entries that cuts the list.
  EXPECT_EQ(build_verification_contract(many).size(), 256u);
}

class ReportStore : public ::testing::Test {
 protected:
  MemoryStores stores;
  std::mutex lock;
  std::vector<std::string> failed;
  int uuid = 0;
  ReportContext context{
      &stores, &lock, [this](std::string payload) { failed.push_back(std::move(payload)); },
      [] {
        // 18:05 plus 9042 ms gives 18:05:09.042, so the expected timestamp shows both the carry
        // into seconds and the three-digit milliseconds.
        return std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1)) + 18h +
               5min + 9042ms;
      },
      [this] { return "report-" + std::to_string(++uuid); }};
};

TEST_F(ReportStore, CompletedRunIsStoredFirstWithSortedMembersAndItsContract) {
  // The history is already full. The new report goes in front, pushing old 0 to index 1 and old 19
  // off the end, so the size stays at 20.
  for (int i = 0; i < 20; ++i) stores.values["reports"].push_back(json::Value{{"old", i}});
  ipc::run_outcome::Completed completed;
  completed.runtime_results.debloat_results = {"a", "b", "a"};
  // The failed service belongs in the report but not in the contract, which lists just what was
  // applied.
  completed.observations = {observed(tweak(ipc::OptimizerTweak::Hags, 1)),
                            observed(service("Svc"), ipc::OptimizerScanStatus::Failed)};
  ASSERT_TRUE(persist_verified_optimizer_report(context, "S-1-5-21", completed, 1.5).has_value());
  const json::Value& reports = stores.values["reports"];
  ASSERT_EQ(reports.size(), 20u);
  EXPECT_EQ(reports[1], (json::Value{{"old", 0}}));
  EXPECT_EQ(
      json::render(reports[0]),
      R"({"applicationDiagnostics":[],"debloatResults":["a","b"],"runtimeMetadata":{"reportID":"report-1","runtime":1.5,"timestamp":"2025-03-01T18:05:09.042Z"},"serviceResults":[{"actualStartupType":null,"expectedStartupType":"Disabled","name":"Svc","status":"Failed"}],"sid":"S-1-5-21","status":"Completed","taskResults":[],"tweakResults":[{"status":"Applied","tweak":"Hags"}]})");
  // Report members are sorted by key, but the contract keeps its declared order: kind, tweak,
  // checks.
  EXPECT_EQ(
      json::render(stores.values["verificationContract"]),
      R"({"expectations":[{"kind":"Tweak","tweak":"Hags","checks":[{"kind":"Registry","location":{"hive":"LocalMachine","path":"SOFTWARE\\X","valueName":"v0"},"expected":{"kind":"Present","value":{"kind":"Dword","value":1}}}]}]})");
  EXPECT_TRUE(failed.empty());
}

// Every object outside the result lists is put in key order too: the diagnostics, their targets
// and the run's metadata.
TEST(OptimizerReport, DiagnosticsAndTaskResultsAreStoredWithSortedMembers) {
  ipc::run_outcome::Completed completed;
  completed.observations = {observed(ipc::expectation::Task{"\\T", false})};
  completed.runtime_results.application_diagnostics = {
      {ipc::diagnostic_target::Service{"Svc"}, "could not stop"},
      {ipc::diagnostic_target::Tweak{ipc::OptimizerTweak::Hags}, "reboot needed"}};
  const ipc::OptimizerVerifiedRunOutcome outcome = completed;
  // The report input takes the outcome by pointer, so the outcome is a named variable that
  // outlives the call.
  const json::Value report = build_optimizer_report({"S-1-5-21", &outcome, 2.0, "id-1", "2025-03-01T18:05:09.042Z"});
  EXPECT_EQ(
      json::render(report),
      R"({"applicationDiagnostics":[{"message":"could not stop","target":{"kind":"Service","value":"Svc"}},{"message":"reboot needed","target":{"kind":"Tweak","value":"Hags"}}],"debloatResults":[],"runtimeMetadata":{"reportID":"id-1","runtime":2.0,"timestamp":"2025-03-01T18:05:09.042Z"},"serviceResults":[],"sid":"S-1-5-21","status":"Completed","taskResults":[{"actualEnabled":false,"expectedEnabled":false,"name":"\\T","status":"Applied"}],"tweakResults":[]})");
}

TEST_F(ReportStore, UnreadableHistoryKeepsThePreviousContractAndReportsTheFailure) {
  stores.values["reports"] = 5;
  stores.values["verificationContract"] = json::Value{{"expectations", json::Value::array({"previous"})}};
  // The history is unreadable, so the run is not saved and the contract planted above must survive
  // it. The error is both returned to the caller and sent once as a critical payload.
  auto persisted = persist_verified_optimizer_report(context, "S", ipc::run_outcome::Aborted{}, 0);
  ASSERT_FALSE(persisted.has_value());
  EXPECT_EQ(persisted.error(), "invalid type: integer `5`, expected a sequence");
  EXPECT_EQ(stores.values["verificationContract"]["expectations"][0], "previous");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(
      failed[0],
      R"({"operation":"run_optimizer","severity":"Critical","message_id":"ERROR_REPORT_PERSISTENCE_FAILED","technical_details":"invalid type: integer `5`, expected a sequence"})");
}

TEST(SchedulerState, StoredFormsReadAsTheirStateOrTheDefault) {
  struct Case {
    const char* stored;
    bool enabled;
    std::uint64_t hours;
    bool pending;
  };
  // State is accepted as an object or as an array in the order enabled, cycleHours, metadata. Bad
  // input gives the whole default, not a mix: the third case stores enabled true without hours and
  // reads as disabled with 24 hours. 4294967296 is one more than 32 unsigned bits can hold, and -1
  // lies below their range.
  const Case cases[] = {
      {R"({"enabled":true,"cycleHours":12,"metadata":{}})", true, 12, false},
      {R"([true,6,{"pendingDrift":true}])", true, 6, true},
      {R"({"enabled":true,"metadata":{}})", false, 24, false},
      {R"({"enabled":true,"cycleHours":4294967296,"metadata":{}})", false, 24, false},
      {R"({"enabled":true,"cycleHours":-1,"metadata":{}})", false, 24, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    MemoryStores stores;
    stores.values["scheduler"] = *json::parse(c.stored);
    auto state = load_optimizer_scheduler_state(stores);
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(state->has_value());
    EXPECT_EQ((*state)->enabled, c.enabled);
    EXPECT_EQ((*state)->cycle_hours, c.hours);
    EXPECT_EQ((*state)->metadata.pending_drift, c.pending);
  }
  // With nothing stored the result is a success without a value, which callers can tell apart from
  // the default given for unreadable state.
  MemoryStores empty;
  auto nothing = load_optimizer_scheduler_state(empty);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
}

TEST(SchedulerState, RetryDueCarriesIntoTheNextYearAndTimesParseWithOffsets) {
  MemoryStores stores;
  const auto at = parse_stored_time("2025-12-31T23:59:30.500Z");
  ASSERT_TRUE(at.has_value());
  ASSERT_TRUE(save_scheduler_retry_due(stores, default_scheduler_state(), *at).has_value());
  // The retry is due 60 seconds after the given time: 23:59:30.500 on the last day of December
  // becomes 00:00:30.500 on the first of January, with the milliseconds kept.
  EXPECT_EQ(stores.values["scheduler"]["metadata"]["nextDueAt"], "2026-01-01T00:00:30.500Z");
  // One fractional digit means tenths, so .5 equals .500, and the +01:00 offset is subtracted to
  // reach the same instant in UTC.
  EXPECT_EQ(parse_stored_time("2026-01-01T01:00:30.5+01:00"), parse_stored_time("2026-01-01T00:00:30.500Z"));
  EXPECT_FALSE(parse_stored_time("soon").has_value());
  // A day the month does not have is refused instead of rolling over into March.
  EXPECT_FALSE(parse_stored_time("2025-02-30T00:00:00Z").has_value());
}

TEST(SchedulerBaseline, ObsoleteItemsLeaveAndLimitsHoldAtTheirEdges) {
  // The scheduler's baseline is the stored contract through the one obsolete-item filter: names
  // compare exactly, as the optimizer's own reader compares them.
  auto copilot = tweak(ipc::OptimizerTweak::Copilot, 0);
  // Both checks are obsolete, so the tweak is left with none and leaves the baseline, just as the
  // Hags tweak stored with zero checks does.
  std::get<ipc::expectation::Tweak>(copilot).checks = {registry_check("ShowCopilotButton"),
                                                       registry_check("DisableSearchBoxSuggestions")};
  auto other_case = tweak(ipc::OptimizerTweak::Copilot, 0);
  std::get<ipc::expectation::Tweak>(other_case).checks = {registry_check("showcopilotbutton")};
  MemoryStores stores;
  ASSERT_TRUE(store_verification_contract(
      stores, {tweak(ipc::OptimizerTweak::Homegroup, 1), service("HomeGroupListener"), copilot,
               tweak(ipc::OptimizerTweak::Hags, 0), service("Keep"), service("homegrouplistener"), other_case}));
  auto kept = load_scheduler_baseline(stores);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept,
            (std::vector<ipc::VerificationExpectation>{service("Keep"), service("homegrouplistener"), other_case}));

  EXPECT_TRUE(within_service_limits({tweak(ipc::OptimizerTweak::Hags, 64)}));
  EXPECT_FALSE(within_service_limits({tweak(ipc::OptimizerTweak::Hags, 65)}));
  // The limits count entries as given: 256 equal services fill the list, because duplicates are
  // not merged here as they are when a contract is built.
  EXPECT_TRUE(within_service_limits(std::vector<ipc::VerificationExpectation>(256, service("s"))));
  EXPECT_FALSE(within_service_limits(std::vector<ipc::VerificationExpectation>(257, service("s"))));
  // Sixteen times 64 is exactly 1024 checks, which still fits. A service counts as one check, so
  // adding one makes 1025 and fails, although 17 entries are far below the entry limit.
  std::vector<ipc::VerificationExpectation> total(16, tweak(ipc::OptimizerTweak::Hags, 64));
  EXPECT_TRUE(within_service_limits(total));
  total.push_back(service("one more"));
  EXPECT_FALSE(within_service_limits(total));
}

class SchedulerCommands : public ::testing::Test {
 protected:
  MemoryStores stores;
  std::pair<runtime::Sender<OptimizerSchedulerCommand>, runtime::Receiver<OptimizerSchedulerCommand>> channel =
      runtime::make_channel<OptimizerSchedulerCommand>(16);
  std::atomic<std::uint64_t> revision{0};
  // Points at the members above, so they have to be declared before it. Tests read the effect of a
  // command from the stores, the revision counter and the receiving end of the channel.
  SchedulerCommandContext context{&stores, &channel.first, &revision};
  void store_state(const char* text) { stores.values["scheduler"] = *json::parse(text); }
  // Stands in for a completed run: one stored expectation is enough for the scheduler to be
  // enabled.
  void store_baseline() {
    stores.values["verificationContract"] =
        *json::parse(R"({"expectations":[{"kind":"Service","name":"Svc","startup_type":"Disabled"}]})");
  }
};

TEST_F(SchedulerCommands, FrequencyOutOfRangeTouchesNothing) {
  // These are the values just outside 1 to 8760. Nothing is stored at this point, yet the range
  // error is what comes back, so the hours are checked before the state is looked up.
  for (std::uint32_t hours : {0u, 8761u}) {
    auto got = update_scheduler_frequency(context, hours);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "cycle hours must be between 1 and 8760 (one year), got " + std::to_string(hours));
  }
  EXPECT_EQ(stores.writes, 0);
  // The upper edge passes the range check and gets as far as the missing state.
  EXPECT_EQ(update_scheduler_frequency(context, 8760).error(), "optimizer scheduler is not configured");
}

TEST_F(SchedulerCommands, EnableNeedsACompletedRunAndThenWakesTheRunner) {
  store_state(R"({"enabled":false,"cycleHours":24,"metadata":{}})");
  EXPECT_EQ(enable_scheduler(context).error(), "optimizer scheduler requires a completed optimizer run");
  EXPECT_EQ(run_scheduler_now(context).error(), "optimizer scheduler is disabled");
  store_baseline();
  const auto before = revision.load();
  ASSERT_TRUE(enable_scheduler(context).has_value());
  // A successful enable raises the revision by exactly one, next to storing the state and sending
  // the command.
  EXPECT_EQ(revision.load(), before + 1);
  EXPECT_EQ(stores.values["scheduler"]["enabled"], true);
  EXPECT_EQ(channel.second.try_recv().value(), OptimizerSchedulerCommand::Enabled);
  EXPECT_EQ(enable_scheduler(context).error(), "optimizer scheduler is already enabled");
  ASSERT_TRUE(run_scheduler_now(context).has_value());
  // The next command in the queue is RunNow, so the refused second enable sent nothing.
  EXPECT_EQ(channel.second.try_recv().value(), OptimizerSchedulerCommand::RunNow);
}

TEST_F(SchedulerCommands, EnableAfterTheRunnerEndedRollsBack) {
  store_state(R"({"enabled":false,"cycleHours":24,"metadata":{}})");
  store_baseline();
  // With the receiver closed the command cannot be delivered, which shows up after the enabled
  // state has been stored.
  channel.second.close();
  EXPECT_EQ(enable_scheduler(context).error(), "optimizer scheduler has stopped");
  EXPECT_EQ(stores.values["scheduler"]["enabled"], false);
  // The two writes are the enabled state and its rollback; the stored result alone could not tell
  // a rollback from no write at all.
  EXPECT_EQ(stores.writes, 2);
}

TEST_F(SchedulerCommands, PreparingARunEmptiesTheContractAndSwitchesTheScheduleOff) {
  store_state(
      R"({"enabled":true,"cycleHours":24,"metadata":{"nextDueAt":"2025-01-01T00:00:00.000Z","pendingDrift":true}})");
  store_baseline();
  ASSERT_TRUE(prepare_optimizer_run(context).has_value());
  // The contract is emptied, not removed, so an earlier run's expectations cannot serve as a
  // baseline while the new run is under way.
  EXPECT_EQ(json::render(stores.values["verificationContract"]), R"({"expectations":[]})");
  // The due time and the pending drift are reset along with the switch, while the chosen cycle of
  // 24 hours is kept for the next time the schedule is enabled.
  EXPECT_EQ(
      json::render(stores.values["scheduler"]),
      R"({"enabled":false,"cycleHours":24,"metadata":{"lastRanAt":null,"nextDueAt":null,"lastResult":null,"pendingDrift":false}})");
  EXPECT_EQ(channel.second.try_recv().value(), OptimizerSchedulerCommand::Disabled);

  stores.fail_set = true;
  auto failed = prepare_optimizer_run(context);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().description,
            "optimizer verification contract could not be cleared: failed to save store optimizer_reports: disk full");
  // The flag separates stored data that cannot be read from a write that failed, as it did here.
  EXPECT_FALSE(failed.error().unreadable_data);
}

TEST(OptimizerConfig, ReadsTheFrontEndFormAndRefusesBadInput) {
  // The unknown member "extra" is ignored. A service set to null keeps its key with no value,
  // which differs from both false and a service that is not named.
  auto config = read_optimizer_config(*json::parse(
      R"({"debloat":["Microsoft.BingNews"],"scheduler":[["\\Microsoft\\Windows\\X",false]],"services":{"DiagTrack":false,"Spooler":null},"hags_enabled":false,"extra":{}})"));
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->scheduler[0].task_path, "\\Microsoft\\Windows\\X");
  EXPECT_EQ(config->services.at("Spooler"), std::nullopt);
  EXPECT_EQ(config->hags_enabled, false);

  struct Case {
    const char* text;
    const char* error;
  };
  // The first missing field is the one reported: the empty object lacks others too, but names
  // debloat. A scheduler entry must be a pair of path and switch, and strings are not converted to
  // booleans.
  const Case bad[] = {
      {"{}", "missing field `debloat`"},
      {R"({"debloat":[],"services":{}})", "missing field `scheduler`"},
      {R"({"debloat":[],"scheduler":[["x"]],"services":{}})", "invalid length 1, expected a tuple of size 2"},
      {R"({"debloat":[],"scheduler":[],"services":{"a":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    auto got = read_optimizer_config(*json::parse(c.text));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(OptimizerConfig, SizeLimitsAllowTheEdgeAndNameTheFirstViolation) {
  ipc::OptimizerConfig config;
  // Both limits are met exactly, 512 entries of 256 bytes each. The function returns the
  // violation's text, so an empty result means the configuration is accepted.
  config.debloat.assign(512, std::string(256, 'a'));
  EXPECT_FALSE(validate_optimizer_config_size(config).has_value());
  config.debloat.push_back("b");
  EXPECT_EQ(validate_optimizer_config_size(config), "optimizer debloat has 513 entries, over 512");
  // Clears the oversized list so that its error does not hide the one for services, where the
  // length of the name is what counts.
  config.debloat = {};
  config.services[std::string(257, 's')] = true;
  EXPECT_EQ(validate_optimizer_config_size(config), "optimizer services entry is 257 bytes, over 256");
}

}  // namespace
}  // namespace vexa::app::optimizer
