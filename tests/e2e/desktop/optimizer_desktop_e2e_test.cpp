// Optimizer actions end to end: the real VEXA.exe as window `main` and the real vexa_service.exe it
// starts (with the service's short test durations) on one installed root. The run's events reach
// the window; its report and contract land in the "optimizer_reports" store file; the drift-check
// scheduler verifies them against the service and notices a changed registry value.
#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
constexpr auto kSetupDone = "[VEXA::setup] setup: done";
// Empty lists leave the graphics scheduling switch as the one change asked for. Its false becomes
// the expected registry value Dword 1, which the drift test later overwrites with 2.
constexpr auto kHagsOffConfig = R"({"debloat":[],"scheduler":[],"services":{},"hags_enabled":false})";

// SetUp installs the root without starting the program, because one test removes the service first
// and another starts twice around a store file it writes itself. After start_program the tests
// drive the optimizer through `main_`, follow it by events and read the outcome from the store
// file on disk.
class OptimizerDesktopE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.service().install("vexa-optimizer-desktop-e2e", true));
    // The program starts the service, so the value has to be in the registry before start_program.
    reg("add 'HKLM\\SOFTWARE\\VEXA\\Service' /v ShortTestDurations /t REG_DWORD /d 1 /f");
  }
  void start_program() {
    // Counted before the process starts, so that the second start in one test is not mistaken for
    // done because of the first start's line.
    const auto before = root_.count_in_log(kSetupDone);
    program_ = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{});
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (root_.count_in_log(kSetupDone) == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    ASSERT_GT(root_.count_in_log(kSetupDone), before) << root_.log();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
    // Listening begins before a test starts a run, so that its early progress and run events are
    // not missed.
    for (const char* event : {"action_runs_changed", "optimizer_progress", "run_optimizer_finished", "optimizer_failed",
                              "optimizer_scheduler_mismatch"})
      ASSERT_TRUE(main_->listen(event).has_value());
  }
  // Ends the running service process at once, as a crash would.
  void kill_service() {
    namespace svc = platform::svc;
    // The process id comes from the service control manager, as the service is started by the
    // program and not by this fixture.
    auto& scm = root_.service().scm();
    auto manager = scm.open_manager(svc::kScManagerAllAccess);
    ASSERT_TRUE(manager.has_value());
    auto service = scm.open_service(*manager, "VEXAService", svc::kServiceAllAccess);
    ASSERT_TRUE(service.has_value());
    auto status = scm.query_service_status(*service);
    // The id is zero when the service is not running, and kill() with zero would signal the test's
    // own process group.
    ASSERT_TRUE(status && status->process_id != 0);
    // SIGKILL cannot be caught, so the service gets no chance to report the end of its run; the
    // program has to notice the lost connection itself.
    ASSERT_EQ(::kill(static_cast<pid_t>(status->process_id), SIGKILL), 0);
  }
  // The window's client goes before the process it talks to. Resetting an empty pointer does
  // nothing, so a test may have done this already.
  void TearDown() override {
    main_.reset();
    program_.reset();
  }

  void reg(const std::string& args) {
    const auto done = root_.service().run(kBin + "/reg.exe " + args);
    ASSERT_EQ(done.exit_code, 0) << done.output;
  }
  // Parsed anew for each call, so a test can change its copy, as the one with the oversized list
  // does.
  json::Value config() { return *json::parse(kHagsOffConfig); }

  // Starts the optimizer run once the service connection is ready for actions.
  void start_run() {
    // The service may still be connecting after setup is done. That one answer is retried until
    // the deadline; a different error fails at once. Returning means that the run was accepted,
    // while its end is told by an event.
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      auto got = main_->invoke("optimizer_action", {{"action", "run_optimizer"}, {"config", config()}});
      if (got) return;
      ASSERT_EQ(got.error(), "service not connected") << got.error().dump();
      ASSERT_LT(std::chrono::steady_clock::now(), until) << root_.log();
      std::this_thread::sleep_for(50ms);
    }
  }
  // Events until `name` arrives (the events before it, and it, in order).
  std::vector<shell::ReceivedEvent> events_until(const std::string& name, std::chrono::milliseconds limit = 60s) {
    // Events read here are used up: a later call goes on after the last one returned, so calls
    // must follow the order in which the events are expected.
    std::vector<shell::ReceivedEvent> seen;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // Waits for the time that is left, not the full limit, so a stream of other events cannot
      // push the deadline back.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      auto e = main_->next_event(left);
      if (!e) break;
      seen.push_back(std::move(*e));
      if (seen.back().event == name) return seen;
    }
    std::string stderr_text;
    // The processes' standard error files lie directly in the root; their text goes into the
    // failure message to show why an event did not come.
    for (const auto& e : fs::directory_iterator(root_.root()))
      if (e.path().extension() == ".stderr") stderr_text += read_file(e.path());
    // The failure is recorded here and the events seen so far are still returned, so the list may
    // be non-empty without holding `name`.
    ADD_FAILURE() << "no " << name << " event; log:\n" << root_.log() << "\nstandard error:\n" << stderr_text;
    return seen;
  }
  // <LocalAppData>\\<identifier>\\stores\\optimizer_reports.json, whether or not it exists yet.
  fs::path store_file_path() const {
    // Needs the "stores" folder, not the file, so it can name a store file still to be written.
    // Without such a folder the path is empty.
    for (const auto& e : fs::recursive_directory_iterator(root_.root() / "drives" / "C" / "Users"))
      if (e.is_directory() && e.path().filename() == "stores") return e.path() / "optimizer_reports.json";
    return {};
  }
  fs::path store_file() const {
    for (const auto& e : fs::recursive_directory_iterator(root_.root() / "drives" / "C" / "Users"))
      if (e.path().filename() == "optimizer_reports.json") return e.path();
    return {};
  }
  json::Value stored() const {
    // Read from disk at each call, so pollers see the latest write. Text that does not parse gives
    // a null value, which the waiting loops take as not there yet.
    auto doc = json::parse(read_file(store_file()));
    return doc ? (*doc)["state"] : json::Value();
  }
  // Waits until the stored scheduler's lastResult is `result`.
  bool wait_for_result(const std::string& result) const {
    // The scheduler check ends after the command that asked for it has returned, so its result is
    // polled from the store. A state without a scheduler counts as no result.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      const auto state = stored();
      if (state.contains("scheduler") && state["scheduler"]["metadata"]["lastResult"] == result) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Declared first and so destroyed last, after the client and process that use the root.
  DesktopRoot root_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

TEST_F(OptimizerDesktopE2e, RunIsReportedStoredAndThenVerifiedForDrift) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  // There is nothing to verify before a run has left its contract, so enabling is refused.
  auto too_early = main_->invoke("enable_optimizer_scheduler", json::Value::object());
  ASSERT_FALSE(too_early.has_value());
  EXPECT_EQ(too_early.error(), "optimizer scheduler requires a completed optimizer run");

  ASSERT_NO_FATAL_FAILURE(start_run());
  auto seen = events_until("run_optimizer_finished");
  ASSERT_FALSE(seen.empty());
  // An empty string, unlike the mismatch event further down, whose payload is null.
  EXPECT_EQ(seen.back().payload, "");
  // Increments [value, false] while it runs, then [0, true] when it has completed.
  bool snapshot = false;
  double progress = 0;
  std::vector<json::Value> progress_events;
  for (const auto& e : seen) {
    if (e.event == "action_runs_changed") snapshot = true;
    if (e.event == "optimizer_progress") progress_events.push_back(e.payload);
    EXPECT_NE(e.event, "optimizer_failed") << e.payload.dump();
  }
  EXPECT_TRUE(snapshot);
  // At least one increment and the closing event.
  ASSERT_GE(progress_events.size(), 2u);
  EXPECT_EQ(progress_events.back().dump(), "[0.0,true]");
  // The closing event is taken off so that the loop below can demand false in what remains.
  progress_events.pop_back();
  for (const auto& p : progress_events) {
    EXPECT_EQ(p[1], false) << p.dump();
    // The values are steps to be added up, not a running total, so it is their sum that must be
    // above zero.
    progress += p[0].get<double>();
  }
  EXPECT_GT(progress, 0);

  // Read without waiting: the report has to be in the store file by the time the finished event
  // arrives.
  const json::Value state = stored();
  ASSERT_TRUE(state.contains("reports")) << state.dump();
  const json::Value& report = state["reports"][0];
  EXPECT_EQ(report["status"], "Completed");
  const std::string stamp = report["runtimeMetadata"]["timestamp"];
  // The form YYYY-MM-DDTHH:MM:SS.mmmZ has 10 + 1 + 8 + 1 + 3 + 1 = 24 characters, which puts the T
  // at index 10 and the dot at 19.
  ASSERT_EQ(stamp.size(), 24u) << stamp;
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp[19], '.');
  EXPECT_EQ(stamp.back(), 'Z');
  const json::Value& expectations = state["verificationContract"]["expectations"];
  ASSERT_FALSE(expectations.empty()) << state.dump();
  const json::Value& check = expectations[0]["checks"][0];
  EXPECT_EQ(check["kind"], "Registry");
  EXPECT_EQ(check["location"]["hive"], "LocalMachine");
  // Comparing the written text pins the order of the keys too. The 1 comes from "hags_enabled":
  // false in the configuration.
  EXPECT_EQ(check["expected"].dump(), R"({"kind":"Present","value":{"kind":"Dword","value":1}})");

  // One year is 365 * 24 = 8760 hours, so 8761 is the first value above the range.
  auto too_long = main_->invoke("update_optimizer_scheduler_frequency", {{"cycleHours", 8761}});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), "cycle hours must be between 1 and 8760 (one year), got 8761");

  ASSERT_TRUE(main_->invoke("enable_optimizer_scheduler", json::Value::object()).has_value());
  ASSERT_TRUE(main_->invoke("run_optimizer_scheduler_now", json::Value::object()).has_value());
  // A clean result first shows that the mismatch below comes from the changed value and not from
  // the run itself.
  ASSERT_TRUE(wait_for_result("NoDriftDetected")) << stored().dump() << root_.log();

  // Changed with reg.exe, without the program's knowledge: the contract expects 1 and the next
  // check finds 2.
  reg("add 'HKLM\\System\\CurrentControlSet\\Control\\GraphicsDrivers' /v HwSchMode /t REG_DWORD /d 2 /f");
  ASSERT_TRUE(main_->invoke("run_optimizer_scheduler_now", json::Value::object()).has_value());
  auto mismatch = events_until("optimizer_scheduler_mismatch");
  ASSERT_FALSE(mismatch.empty());
  EXPECT_TRUE(mismatch.back().payload.is_null());
  // The stored result must already be there when the event arrives, as nothing waits here.
  EXPECT_EQ(stored()["scheduler"]["metadata"]["lastResult"], "DriftDetected");
  EXPECT_EQ(stored()["scheduler"]["metadata"]["pendingDrift"], true);
  // Drift stays pending until it is acknowledged; the check itself does not clear it.
  ASSERT_TRUE(main_->invoke("acknowledge_optimizer_scheduler_drift", json::Value::object()).has_value());
  EXPECT_EQ(stored()["scheduler"]["metadata"]["pendingDrift"], false);
}

TEST_F(OptimizerDesktopE2e, BadConfigurationsAreRefusedBeforeAnythingIsReserved) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  json::Value big = config();
  // 513 names put the list over the size limit. The test does not wait for the service connection,
  // so this check has to answer ahead of "service not connected".
  for (int i = 0; i < 513; ++i) big["debloat"].push_back("Microsoft.App" + std::to_string(i));
  auto too_large = main_->invoke("optimizer_action", {{"action", "run_optimizer"}, {"config", big}});
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), "optimizer_config_too_large");
  // With no fields at all the error names the first one missed, `debloat`.
  auto empty = main_->invoke("optimizer_action", {{"action", "run_optimizer"}, {"config", json::Value::object()}});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "invalid args `config` for command `optimizer_action`: missing field `debloat`");
  auto runs = main_->invoke("get_action_runs", json::Value::object());
  ASSERT_TRUE(runs.has_value());
  // No active run means that neither refusal left a reservation behind, which would block the next
  // action.
  EXPECT_TRUE((*runs)["active"].is_null()) << runs->dump();
}

TEST_F(OptimizerDesktopE2e, ASecondActionWaitsItsTurnAndALostServiceFailsTheRun) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(start_run());
  // The second action is turned down at once and not queued behind the first.
  auto second = main_->invoke("optimizer_action", {{"action", "disable_game_mode"}});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Action already active");
  // The run has begun on the service; its connection ends with the killed service.
  auto progress = events_until("optimizer_progress");
  ASSERT_FALSE(progress.empty());
  // Progress has been seen, so the service is known to be working on the run when it is killed.
  // Killed earlier, it might fail the request instead of the run.
  ASSERT_NO_FATAL_FAILURE(kill_service());
  auto failed = events_until("optimizer_failed");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back().payload["operation"], "run_optimizer");
  EXPECT_EQ(failed.back().payload["message_id"], "ERROR_SERVICE_SHUTDOWN");
  EXPECT_FALSE(failed.back().payload.contains("run_id"));
  // The events up to the failure must not also report success.
  for (const auto& e : failed) EXPECT_NE(e.event, "run_optimizer_finished");
}

TEST_F(OptimizerDesktopE2e, WithoutAServiceNoActionIsReserved) {
  // Removed before the program starts, so there is no service to connect to; setup still has to
  // finish.
  std::filesystem::remove(root_.service().installation_folder() / "vexa_service.exe");
  ASSERT_NO_FATAL_FAILURE(start_program());
  // Called directly, because start_run would keep retrying this very error until its deadline.
  auto refused = main_->invoke("optimizer_action", {{"action", "run_optimizer"}, {"config", config()}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "service not connected");
  auto health = main_->invoke("health_action", {{"action", "disk_cleanup"}, {"runId", "front-1"}});
  ASSERT_FALSE(health.has_value());
  EXPECT_EQ(health.error(), "service not connected");
}

TEST_F(OptimizerDesktopE2e, AnUnreadableHistoryFailsTheRunAndKeepsThePreviousContract) {
  // The store file as a previous run left it, with a history that is not a list.
  ASSERT_NO_FATAL_FAILURE(start_program());
  // The first start is there to create the stores folder and so reveal its path. The program is
  // then ended before the file is replaced, so that the next start reads the new content.
  const fs::path file = store_file_path();
  main_.reset();
  program_.reset();
  fs::create_directories(file.parent_path());
  // The history is the number 5 where a list belongs. The schedule is in list form: enabled, cycle
  // hours, metadata.
  std::ofstream(file)
      << R"({"state":{"reports":5,"verificationContract":{"expectations":[{"kind":"Service","name":"Kept","startup_type":"Disabled"}]},"scheduler":[true,6,{"pendingDrift":true}]},"migrations":[]})";
  ASSERT_NO_FATAL_FAILURE(start_program());
  // The stored schedule reads as enabled every 6 hours with a drift pending: the scheduler writes
  // it back with its first due time.
  const auto until = std::chrono::steady_clock::now() + 60s;
  // The file was written with a list here, so an object shows that the scheduler has read the
  // schedule and written it back.
  while (!stored()["scheduler"].is_object() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  const json::Value schedule = stored()["scheduler"];
  ASSERT_TRUE(schedule.is_object()) << schedule.dump() << root_.log();
  EXPECT_EQ(schedule["enabled"], true);
  EXPECT_EQ(schedule["cycleHours"], 6);
  EXPECT_EQ(schedule["metadata"]["pendingDrift"], true);
  // The written file had no due time, so this one was worked out by the scheduler.
  EXPECT_TRUE(schedule["metadata"]["nextDueAt"].is_string());

  ASSERT_NO_FATAL_FAILURE(start_run());
  auto failed = events_until("optimizer_failed");
  ASSERT_FALSE(failed.empty());
  // The run fails because its report cannot be added to the number 5.
  EXPECT_EQ(failed.back().payload["message_id"], "ERROR_REPORT_PERSISTENCE_FAILED");
  EXPECT_EQ(failed.back().payload["severity"], "Critical");
  const json::Value state = stored();
  // The unreadable history is left as it was, not replaced by a new list.
  EXPECT_EQ(state["reports"], 5);
  // The run's preparation empties the contract and switches the schedule off before the service
  // runs; the unreadable history then keeps that empty contract in place.
  EXPECT_EQ(state["verificationContract"].dump(), R"({"expectations":[]})");
  // Switching the schedule off keeps its interval: the 6 from the written file is still there.
  EXPECT_EQ(state["scheduler"]["enabled"], false);
  EXPECT_EQ(state["scheduler"]["cycleHours"], 6);
}

}  // namespace
}  // namespace vexa::e2e
