// Whole optimizer runs in a temporary host root: the stream of progress and stage texts, the
// restore-point bracket, what the machine holds afterwards and what its scan finds.

#include "common/optimizer/pass.h"

#include <numeric>

#include <gtest/gtest.h>

#include "common/optimizer/catalogues.h"
#include "common/optimizer/scan.h"
#include "libs/platform/host/deferred_open.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_packages.h"
#include "libs/platform/host/host_system_restore.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::optimizer {
namespace {

using namespace std::chrono_literals;
using platform::PredefinedKey;
using platform::RegistryKey;
using platform::RegistryValue;
using Kind = OptimizerPassOutcome::Kind;

// The user the run acts for. Per-user tweaks go under HKEY_USERS followed by this SID, which the
// fault injected further down has to spell the same way.
constexpr std::string_view kSid = "S-1-5-21-1000-2000-3000-1001";
// Lives under LocalMachine and holds the creation frequency that the pass overrides for a while.
constexpr std::string_view kRestoreKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore)";

// Every facility is opened on the same temporary root, so a change made by the pass through one of
// them can be read back through the fixture or the scan.
class OptimizerPass : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::host::HostRegistry::open(root_.path());
    ASSERT_TRUE(opened.has_value());
    registry_ = std::move(*opened);
    restore_ = platform::host::make_system_restore(root_.path());
    packages_ = platform::host::make_package_manager(root_.path());
    tasks_ = platform::host::make_task_scheduler(root_.path());
    scm_ = platform::host::make_service_control_manager(root_.path());
    // The whole catalogue is seeded, so a test can pick a task by its index and find it present.
    std::vector<std::string> paths(kScheduledTaskCatalogue.begin(), kScheduledTaskCatalogue.end());
    ASSERT_TRUE(platform::host::seed_scheduled_tasks(root_.path(), paths).has_value());
    auto manager = scm_->open_manager(platform::svc::kScManagerAllAccess);
    ASSERT_TRUE(manager.has_value());
    // Just these two services exist. Any other name in a selection stands for a service that is
    // not installed, as Spooler does below.
    for (const char* name : {"WSearch", "DiagTrack"}) {
      ASSERT_TRUE(
          scm_->create_service(*manager, {.name = name, .binary_path_name = R"(C:\Windows\svchost.exe)"}).has_value());
    }
    // Stored under its full name, while the tests select it by the part before the first
    // underscore.
    ASSERT_TRUE(
        platform::host::add_package(root_.path(), {.full_name = "Microsoft.BingNews_1.0.0.0_x64__8wekyb3d8bbwe"}));
  }

  // Returned by value, so a test can set custom_power_plan on its copy. Left as it is here,
  // enabling the plan ends in a diagnostic instead of a plan.
  OptimizerPassFacilities facilities() {
    return OptimizerPassFacilities{
        *registry_, *restore_, *packages_, *tasks_, *scm_, {}, clock_, PauseDurations{0ms, 0ms, 200ms}, [] {
          return 0x12345678u;
        }};
  }
  // A cancelled run is a value whose kind is Cancelled. The error side is for a run that could not
  // go ahead, such as one refused its restore point.
  struct Run {
    std::expected<OptimizerPassOutcome, OptimizerRunError> outcome;
    std::vector<float> increments;
    std::vector<std::string> details;
  };
  Run run(ipc::OptimizerConfig config, ServiceSelection services = {},
          std::vector<ipc::ScheduledTaskSetting> tasks = {}, std::vector<std::string> debloat = {}) {
    // The pass runs to its end before anything is read, so the channel must have room for the
    // whole stream. A full run sends 15 increments and about five texts, well below 64.
    auto [progress_tx, progress_rx] = runtime::make_channel<float>(64);
    auto [details_tx, details_rx] = runtime::make_channel<std::string>(64);
    // The order of the fields is not that of the parameters of run(): debloat comes first here and
    // the config fourth.
    OptimizerPassInputs inputs{std::move(debloat), std::move(tasks),  std::move(services),
                               std::move(config),  std::string(kSid), progress_tx,
                               details_tx,         cancel_,           abort_};
    Run r{run_optimizer_pass(facilities(), std::move(inputs)), {}, {}};
    // Drained after the pass has returned, so the lists are complete and in sending order.
    r.increments = progress_rx.drain();
    r.details = details_rx.drain();
    return r;
  }
  // A missing key, a missing value and a failed read all give nullopt. A test that expects nothing
  // here cannot tell them apart.
  std::optional<RegistryValue> value(PredefinedKey root, std::string_view path, std::string_view name) {
    auto key = registry_->open_key(RegistryKey::predefined(root), path, platform::reg::kKeyRead);
    if (!key) return std::nullopt;
    auto v = registry_->query_value(*key, name);
    return v ? std::optional<RegistryValue>(*v) : std::nullopt;
  }
  ipc::VerificationObservations scan(const std::vector<ipc::VerificationExpectation>& expectations) {
    return run_optimizer_scan(ScanFacilities{*registry_, *scm_, *tasks_, {}}, expectations);
  }

  platform::host::testing::TempRoot root_;
  std::unique_ptr<platform::host::HostRegistry> registry_;
  std::unique_ptr<platform::SystemRestore> restore_;
  std::shared_ptr<platform::PackageManager> packages_;
  std::unique_ptr<platform::TaskScheduler> tasks_;
  std::unique_ptr<platform::ServiceControlManager> scm_;
  runtime::ManualClock clock_;
  runtime::CancellationToken cancel_;
  // Separate from cancel_: the pass sets it itself when the restore point is refused, and leaves
  // it alone when the user cancels.
  runtime::CancellationToken abort_;
};

TEST_F(OptimizerPass, HibernationAndHagsOffAreAppliedAndScanApplied) {
  ipc::OptimizerConfig config;
  config.hibernation_enabled = false;
  config.hags_enabled = false;
  // In a selection 0 means optimise, 1 default and 2 leave alone. WSearch is changed, Spooler
  // fails because it is not installed, and BITS is equally absent but draws no diagnostic because
  // nothing is asked of it.
  const Run r = run(config, {{"WSearch", 0}, {"Spooler", 0}, {"BITS", 2}},
                    {{std::string(kScheduledTaskCatalogue[2]), false}}, {"Microsoft.BingNews"});
  ASSERT_TRUE(r.outcome.has_value());
  ASSERT_EQ(r.outcome->kind, Kind::Completed);

  EXPECT_EQ(value(PredefinedKey::LocalMachine, R"(System\CurrentControlSet\Control\Session Manager\Power)",
                  "HibernateEnabled"),
            RegistryValue::dword(0));
  // HibernateEnabled exists under two keys, Session Manager\Power above and Control\Power here,
  // and both must be cleared.
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {R"(System\CurrentControlSet\Control\Power)", "HibernateEnabledDefault"},
           {R"(System\CurrentControlSet\Control\Power)", "HibernateEnabled"},
           {R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\FlyoutMenuSettings)", "ShowHibernateOption"}}) {
    EXPECT_EQ(value(PredefinedKey::LocalMachine, path, name), RegistryValue::dword(0)) << name;
  }
  EXPECT_EQ(value(PredefinedKey::LocalMachine, R"(System\CurrentControlSet\Control\GraphicsDrivers)", "HwSchMode"),
            RegistryValue::dword(1));
  // The service was created without a start type and reads as Manual before a run, so AutoDelayed
  // can only come from the pass.
  EXPECT_EQ(platform::query_service_startup_type(*scm_, "WSearch"), platform::ServiceStartupType::AutoDelayed);
  EXPECT_EQ(r.outcome->runtime_results.debloat_results, std::vector<std::string>{"Microsoft.BingNews"});
  ASSERT_EQ(r.outcome->runtime_results.application_diagnostics.size(), 1u);
  EXPECT_EQ(r.outcome->runtime_results.application_diagnostics[0].message, "service 'Spooler' is not installed");

  // Task, service and the two tweaks: four expectations, all applied.
  const auto& expectations = r.outcome->expectations;
  // The failed Spooler change adds no expectation, and neither does the removed package. What
  // remains is the task, WSearch, hibernation and HAGS.
  ASSERT_EQ(expectations.size(), 4u);
  for (const auto& observation : scan(expectations)) {
    EXPECT_EQ(observation.status, ipc::OptimizerScanStatus::Applied) << debug::debug_string(observation.expectation);
  }

  // 15 increments adding up to 100, the stage texts in order.
  ASSERT_EQ(r.increments.size(), 15u);
  // The increments are floats, so their sum can miss 100 by a rounding error. The 0.0 start makes
  // the addition itself run in double.
  EXPECT_NEAR(std::accumulate(r.increments.begin(), r.increments.end(), 0.0), 100.0, 1e-3);
  // The last step is worth 5, so the 14 before it must add up to 95.
  EXPECT_EQ(r.increments.back(), 5.0F);
  EXPECT_EQ(r.details, (std::vector<std::string>{"Creating restore point", "Debloating", "Optimizing services",
                                                 "Running tweaks", "Finished"}));
}

TEST_F(OptimizerPass, TheFrequencyOverrideGetsThePointAndPutsTheValueBack) {
  auto key = registry_->create_key(RegistryKey::predefined(PredefinedKey::LocalMachine), kRestoreKey,
                                   platform::reg::kKeyAllAccess);
  ASSERT_TRUE(key.has_value());
  // The value counts minutes, so 1440 is a full day. With a point made three minutes ago, Windows
  // would not create another unless the pass lowers the value first.
  ASSERT_TRUE(registry_->set_value(key->key, "SystemRestorePointCreationFrequency", RegistryValue::dword(1440)));
  ASSERT_TRUE(platform::host::add_restore_point(root_.path(), "earlier", std::chrono::system_clock::now() - 3min));

  const Run r = run({});
  ASSERT_TRUE(r.outcome.has_value());
  auto points = platform::host::list_restore_points(root_.path());
  ASSERT_TRUE(points.has_value());
  // The earlier point and the new one. Without the override the list would stay at one.
  ASSERT_EQ(points->size(), 2u);
  EXPECT_EQ(points->back().description, "VEXA optimizer");
  EXPECT_TRUE(points->back().ended);  // END came with the BEGIN's number
  // The user's own setting has to be back after the run, and not the temporary value or nothing.
  EXPECT_EQ(value(PredefinedKey::LocalMachine, kRestoreKey, "SystemRestorePointCreationFrequency"),
            RegistryValue::dword(1440));
}

TEST_F(OptimizerPass, SkippingRestorePointsMakesNoRestoreCall) {
  ipc::OptimizerConfig config;
  config.skip_restore_points = true;
  const Run r = run(config);
  ASSERT_TRUE(r.outcome.has_value());
  // Counts calls and not stored points, so a bracket that was attempted without leaving a point
  // would show as well.
  EXPECT_EQ(platform::host::restore_point_call_count(root_.path()), 0);
  EXPECT_EQ(r.details.front(), "Skipping restore point (user opted out)");
  // The value was absent before the run, so its absence now shows that the override was not
  // written and left behind.
  EXPECT_FALSE(value(PredefinedKey::LocalMachine, kRestoreKey, "SystemRestorePointCreationFrequency").has_value());
}

TEST_F(OptimizerPass, ARefusedBeforePointEndsTheRunBeforeAnyChange) {
  ASSERT_TRUE(platform::host::set_system_restore_enabled(root_.path(), false));
  ipc::OptimizerConfig config;
  config.hags_enabled = false;
  // Selects a tweak, a service and a package, so that the checks at the end can show all three
  // kinds of change held back.
  const Run r = run(config, {{"WSearch", 0}}, {}, {"Microsoft.BingNews"});
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error().kind, OptimizerRunError::Kind::RestorePointUnavailable);
  // Just the prefix is fixed here, because the rest is the reason given by the restore facility.
  EXPECT_TRUE(r.outcome.error().message().starts_with("Restore point unavailable: ")) << r.outcome.error().message();
  EXPECT_TRUE(abort_.is_cancelled());
  EXPECT_EQ(r.details, std::vector<std::string>{"Creating restore point"});
  // Progress starts after the restore point, so a refusal leaves the bar where it was.
  EXPECT_TRUE(r.increments.empty());
  EXPECT_FALSE(value(PredefinedKey::LocalMachine, R"(System\CurrentControlSet\Control\GraphicsDrivers)", "HwSchMode"));
  // Manual is the type WSearch got in SetUp.
  EXPECT_EQ(platform::query_service_startup_type(*scm_, "WSearch"), platform::ServiceStartupType::Manual);
  EXPECT_EQ(platform::host::listed_package_full_names(root_.path()).size(), 1u);
}

TEST_F(OptimizerPass, CancelledBeforeTheStartSendsNothing) {
  // Set before the pass is entered. It must be noticed ahead of the restore point, or the call
  // count below would not be zero.
  cancel_.cancel();
  const Run r = run({});
  ASSERT_TRUE(r.outcome.has_value());
  EXPECT_EQ(r.outcome->kind, Kind::Cancelled);
  EXPECT_TRUE(r.increments.empty());
  EXPECT_TRUE(r.details.empty());
  EXPECT_EQ(platform::host::restore_point_call_count(root_.path()), 0);
}

TEST_F(OptimizerPass, FailedTweaksAreDiagnosticsAndTheRunGoesOn) {
  ipc::OptimizerConfig config;
  config.skip_restore_points = true;
  config.vrr_enabled = true;  // no DirectXUserGlobalSettings value: not found
  // No plan function is supplied by facilities(), so this tweak fails too.
  config.custom_power_plan_enabled = true;
  config.game_mode_dvr_enabled = false;
  // Makes creating the user's GameBar key fail with access denied, which breaks the game mode
  // tweak. The path must match the one the pass builds from kSid.
  ASSERT_TRUE(registry_->inject_fault(
      {.operation = "CreateKey",
       .key_path = std::string(R"(HKEY_USERS\)") + std::string(kSid) + R"(\Software\Microsoft\GameBar)",
       .error = platform::win::kAccessDenied}));
  const Run r = run(config);
  ASSERT_TRUE(r.outcome.has_value());
  ASSERT_EQ(r.outcome->kind, Kind::Completed);
  const auto& diagnostics = r.outcome->runtime_results.application_diagnostics;
  ASSERT_EQ(diagnostics.size(), 3u);
  // std::get throws if the target is not a tweak, so a diagnostic of another sort fails the test
  // instead of being misread.
  const auto tweak_of = [](const ipc::OptimizerApplicationDiagnostic& d) {
    return std::get<ipc::diagnostic_target::Tweak>(d.target).tweak;
  };
  // The diagnostics follow the order in which the pass runs its tweaks, not the order in which the
  // config was filled above.
  EXPECT_EQ(tweak_of(diagnostics[0]), ipc::OptimizerTweak::GameModeDvr);
  EXPECT_EQ(tweak_of(diagnostics[1]), ipc::OptimizerTweak::Vrr);
  EXPECT_EQ(diagnostics[1].message, "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(tweak_of(diagnostics[2]), ipc::OptimizerTweak::CustomPowerPlan);
  // Only the game mode failure is also a stage text.
  ASSERT_EQ(r.details.size(), 6u);
  // Index 4 comes straight after the skip text, "Debloating", "Optimizing services" and "Running
  // tweaks". "Finished" is the sixth.
  EXPECT_EQ(r.details[4], "game mode dvr failed: " + diagnostics[0].message);
  // Failed tweaks still send their share of progress, so the count equals that of a run without
  // failures.
  EXPECT_EQ(r.increments.size(), 15u);
}

TEST_F(OptimizerPass, CancelledDuringTheTweaksKeepsWhatWasDoneAndLeavesTheBracketOpen) {
  ipc::OptimizerConfig config;
  config.custom_power_plan_enabled = true;
  auto f = facilities();
  // Cancels from inside a tweak, which puts the cancellation at a known point of the run. The
  // failure returned afterwards must still be recorded.
  f.custom_power_plan = [this](bool) {
    cancel_.cancel();
    return CustomPowerPlanOutcome::failed(diagnostics::IoError::custom(diagnostics::IoErrorKind::Other, "no plan"));
  };
  // run() builds its own facilities, so a test with a changed copy sets up the channels itself.
  auto [progress_tx, progress_rx] = runtime::make_channel<float>(64);
  auto [details_tx, details_rx] = runtime::make_channel<std::string>(64);
  auto outcome = run_optimizer_pass(
      f, OptimizerPassInputs{
             {"Microsoft.BingNews"}, {}, {}, config, std::string(kSid), progress_tx, details_tx, cancel_, abort_});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, Kind::Cancelled);
  EXPECT_EQ(outcome->runtime_results.debloat_results, std::vector<std::string>{"Microsoft.BingNews"});
  ASSERT_EQ(outcome->runtime_results.application_diagnostics.size(), 1u);
  EXPECT_EQ(outcome->runtime_results.application_diagnostics[0].message, "no plan");
  // Results already obtained are kept, but a cancelled run offers nothing to verify, although its
  // package was removed.
  EXPECT_TRUE(outcome->expectations.empty());
  EXPECT_FALSE(abort_.is_cancelled());
  auto points = platform::host::list_restore_points(root_.path());
  ASSERT_TRUE(points.has_value());
  ASSERT_EQ(points->size(), 1u);
  // The point exists but its end call is missing, unlike after a completed run.
  EXPECT_FALSE(points->front().ended);
  EXPECT_EQ(details_rx.drain().back(), "Running tweaks");
}

TEST_F(OptimizerPass, APowerPlanWhoseSwitchFailedIsExpectedAndAFailureOfItsTweak) {
  ipc::OptimizerConfig config;
  config.skip_restore_points = true;
  config.custom_power_plan_enabled = true;
  auto f = facilities();
  // The plan was made and has a GUID, while the second argument says that switching to it failed
  // with error 5. Both halves must reach the outcome.
  f.custom_power_plan = [](bool) {
    return CustomPowerPlanOutcome::applied("e9a42b02-d5df-448d-aa00-03f14749eb61",
                                           std::unexpected(diagnostics::IoError::from_os(5)));
  };
  auto [progress_tx, progress_rx] = runtime::make_channel<float>(64);
  auto [details_tx, details_rx] = runtime::make_channel<std::string>(64);
  auto outcome = run_optimizer_pass(
      f, OptimizerPassInputs{{}, {}, {}, config, std::string(kSid), progress_tx, details_tx, cancel_, abort_});
  ASSERT_TRUE(outcome.has_value());
  const auto& diagnostics = outcome->runtime_results.application_diagnostics;
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].message, "Access is denied. (os error 5)");
  // Expectations are a variant, so get_if passes over other kinds without throwing.
  const auto tweak = std::find_if(outcome->expectations.begin(), outcome->expectations.end(), [](const auto& e) {
    const auto* t = std::get_if<ipc::expectation::Tweak>(&e);
    return t != nullptr && t->tweak == ipc::OptimizerTweak::CustomPowerPlan;
  });
  ASSERT_NE(tweak, outcome->expectations.end());
  // The GUID has to be the one the callback returned, so a later scan looks for that plan and
  // reports it if it is not there.
  EXPECT_EQ(std::get<ipc::expectation::Tweak>(*tweak).checks,
            (std::vector<ipc::VerificationCheck>{ipc::check::PowerPlan{"e9a42b02-d5df-448d-aa00-03f14749eb61"}}));
}

// The numbers do not follow the booleans: false becomes 0, true becomes 1 and a missing value
// becomes 2. The tests above pass the same numbers directly.
TEST(ServiceSelectionFromWire, FalseOptimisedTrueDefaultAbsentLeftAlone) {
  const ServiceSelection got = service_selection_from_wire({{"WSearch", false}, {"BITS", true}, {"Fax", std::nullopt}});
  EXPECT_EQ(got, (ServiceSelection{{"BITS", 1}, {"Fax", 2}, {"WSearch", 0}}));
}

}  // namespace
}  // namespace vexa::optimizer
