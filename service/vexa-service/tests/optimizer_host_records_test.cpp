// The optimizer host's failure records, the replies a full queue gives, contract and run
// validation against the catalogues, and the program list.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/server_message.h"
#include "common/optimizer/catalogues.h"
#include "common/optimizer/progress.h"
#include "common/optimizer/tweaks.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/optimizer_host/errors.h"
#include "service/vexa-service/src/optimizer_host/program_updater.h"
#include "service/vexa-service/src/optimizer_host/reports.h"
#include "service/vexa-service/src/optimizer_host/validation.h"

namespace vexa::service::optimizer_host {
namespace {

using namespace std::chrono_literals;
using optimizer::OptimizerRunError;
using Kind = OptimizerRunError::Kind;
using Severity = ipc::OptimizerErrorSeverity;

TEST(OptimizerHostRecords, FailedOperationsMapToTheirCodeSeverityAndDetails) {
  struct Case {
    std::string_view action;
    OptimizerRunError error;
    std::string_view code;
    Severity severity;
    std::string_view details;
  };
  const Case cases[] = {
      {"run_optimizer", OptimizerRunError::with_text(Kind::RestorePointUnavailable, "off"),
       "ERROR_RESTORE_POINTS_UNAVAILABLE", Severity::Transient, "restore_points_unavailable"},
      {"install_updates", OptimizerRunError::with_text(Kind::TaskPanicked, "JoinError::Panic(Id(2), ...)"),
       "ERROR_CRITICAL", Severity::Critical, "Task panicked: JoinError::Panic(Id(2), ...)"},
      {"run_optimizer", OptimizerRunError::cancelled(), "ERROR_OPTIMIZATION_CANCELLED", Severity::Transient,
       "Operation cancelled by user or system"},
      {"install_updates", OptimizerRunError::cancelled(), "ERROR_OPERATION_CANCELLED", Severity::Transient,
       "Operation cancelled by user or system"},
      {"delete_temp_files", OptimizerRunError::with_text(Kind::DeleteTempFilesFailed, "gone"),
       "ERROR_DELETE_TEMP_FILES_FAILED", Severity::Transient, "IO error: gone"},
      {"disable_game_mode", OptimizerRunError::with_text(Kind::DisableGameModeFailed, "as is"),
       "ERROR_DISABLE_GAME_MODE_CRITICAL", Severity::Critical, "as is"},
      {"network_admin_request", OptimizerRunError::with_text(Kind::NetworkAdminRequestFailed, "netsh"),
       "ERROR_NETWORK_ADMIN_REQUEST_FAILED", Severity::Critical, "Network admin request error: netsh"},
      {"disk_cleanup",
       OptimizerRunError::disk_cleanup_failed(optimizer::DiskCleanupError::cleanmgr_exit(optimizer::ExitStatus{1})),
       "ERROR_DISK_CLEANUP_FAILED", Severity::Transient, "cleanmgr returned exit code: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto record = optimizer_error_message(c.action, c.error);
    EXPECT_EQ(record.operation, c.action);
    EXPECT_EQ(record.message_id, c.code);
    EXPECT_EQ(record.severity, c.severity);
    EXPECT_EQ(record.technical_details, c.details);
  }
}

TEST(OptimizerHostRecords, RefusedOperationsMapByActionAndReason) {
  struct Case {
    std::string_view action;
    AbortReason reason;
    std::string_view code;
  };
  const Case cases[] = {
      {"run_optimizer", AbortReason::ShutdownAlreadyRequested, "ERROR_OPTIMIZATION_CANCELLED"},
      {"run_optimizer", AbortReason::MissingUserSid, "ERROR_MISSING_USER_SID"},
      {"disable_game_mode", AbortReason::MissingUserSid, "ERROR_DISABLE_GAME_MODE_MISSING_SID"},
      {"windows_customize_admin", AbortReason::MissingUserSid, "ERROR_MISSING_USER_SID"},
      {"disk_cleanup", AbortReason::OperationCancelled, "ERROR_DISK_CLEANUP_CANCELLED"},
      {"disk_cleanup", AbortReason::MissingUserSid, "ERROR_OPERATION_CANCELLED"},
      {"run_file_verifier", AbortReason::ShutdownAlreadyRequested, "ERROR_FILE_VERIFICATION_CANCELLED"},
      {"run_file_verifier", AbortReason::MissingUserSid, "ERROR_OPERATION_CANCELLED"},
      {"", AbortReason::ShutdownAlreadyRequested, "ERROR_OPERATION_CANCELLED"},
      {"Run_Optimizer", AbortReason::MissingUserSid, "ERROR_OPERATION_CANCELLED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + std::string(abort_reason_text(c.reason)));
    const auto record = map_optimizer_error_code(c.action, c.reason);
    EXPECT_EQ(record.message_id, c.code);
    EXPECT_EQ(record.severity, Severity::Transient);
    EXPECT_EQ(record.technical_details, abort_reason_text(c.reason));
  }
}

TEST(OptimizerHostRecords, AFullQueueAnswersEachRequestInItsOwnRecord) {
  namespace req = ipc::optimizer;
  struct Case {
    std::string_view name;
    ipc::OptimizerRequest request;
    std::vector<std::size_t> indices;
  };
  const Case cases[] = {
      {"onedrive", req::RemoveOneDrive{.data_dir = "C:\\d", .local_data_dir = "C:\\l", .run_id = "r3"}, {3}},
      {"ping", req::OptimizerPing{"tok"}, {29}},
      {"verify", req::ContractVerification{.request_id = 5, .contract = {}}, {24}},
      {"customize", req::WindowsCustomizeAdmin{.request_id = 6, .issued_at_ms = 0, .op = {}}, {25}},
      {"clear_event_logs", req::ClearEventLogs{}, {9, 8}},
      {"resync_time", req::ResyncTime{}, {9, 8}},
      {"list_programs", req::ListPrograms{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto replies = queue_full_replies(c.request);
    std::vector<std::size_t> indices;
    for (const auto& r : replies) indices.push_back(r.index());
    EXPECT_EQ(indices, c.indices);
  }
  // The run id of a OneDrive removal is its third text, not its first.
  const auto onedrive =
      to_optimizer_error_reply(req::RemoveOneDrive{.data_dir = "C:\\d", .local_data_dir = "C:\\l", .run_id = "r3"});
  ASSERT_TRUE(onedrive);
  const auto& update = std::get<ipc::server::RestrictedActionUpdate>(*onedrive);
  EXPECT_EQ(update.run_id, "r3");
  EXPECT_EQ(std::get<ipc::action_event::Failed>(update.event).context,
            (ipc::OptimizerFailureContext{"remove_onedrive", Severity::Transient, "ERROR_SYSTEM_BUSY",
                                          "Optimizer message channel full"}));
  const auto busy_unknown = queue_full_replies(req::ResyncTime{});
  EXPECT_EQ(std::get<ipc::server::OptimizerFailed>(busy_unknown.at(0)).context.operation, "unknown");
  EXPECT_EQ(std::get<ipc::server::TaskFinished>(busy_unknown.at(1)).task, "unknown");
}

// A runner that outpaces the desktop: progress and details sent from runner threads into their
// full channels, through an outgoing queue of two frames, arrive each once and in order, and each
// forwarder ends once its channel is closed and drained.
TEST(OptimizerHostRecords, ForwardersDeliverEveryItemInOrderThroughFullQueues) {
  constexpr int kItems = 2000;
  runtime::Runtime rt{runtime::RuntimeOptions{"forwarders-test", 2}};
  auto [out_tx, out_rx] = runtime::make_channel<OutboundFrame>(2);
  auto [progress_tx, progress_rx] = runtime::make_channel<float>(kEventChannelCapacity);
  auto [details_tx, details_rx] = runtime::make_channel<std::string>(kEventChannelCapacity);
  std::string run_id = "run-7";
  auto progress = rt.spawn(send_progress(std::move(run_id), std::move(progress_rx), out_tx, "optimizer_progress"));
  auto details = rt.spawn(send_details(std::move(details_rx), out_tx, "optimizer_details"));
  {
    Outgoing dropped = std::move(out_tx);  // the forwarders hold the only senders left
  }
  std::thread progress_runner([tx = std::move(progress_tx)] {
    for (int i = 0; i < kItems; ++i) optimizer::send_increment_blocking(tx, static_cast<float>(i));
  });
  std::thread details_runner([tx = std::move(details_tx)] {
    for (int i = 0; i < kItems; ++i) optimizer::send_detail_blocking(tx, "step " + std::to_string(i));
  });

  std::vector<float> increments;
  std::vector<std::string> texts;
  for (;;) {
    auto got = runtime::LocalSet().block_on(runtime::with_timeout(10s, out_rx.on_recv()));
    if (!got || !*got) {
      ADD_FAILURE() << "the forwarders stalled";
      break;
    }
    if (!**got) break;  // both forwarders ended
    auto message = ipc::decode_server_message(***got);
    if (!message) {
      ADD_FAILURE() << "a frame did not decode";
      break;
    }
    const auto* update = std::get_if<ipc::server::RestrictedActionUpdate>(&*message);
    const auto* step = update ? std::get_if<ipc::action_event::Progress>(&update->event) : nullptr;
    const auto* detail = std::get_if<ipc::server::FrontendEvent>(&*message);
    if (step) {
      EXPECT_EQ(update->run_id, "run-7");
      EXPECT_EQ(step->progress_event, "optimizer_progress");
      increments.push_back(step->increment);
    } else if (detail) {
      EXPECT_EQ(detail->event, "optimizer_details");
      texts.push_back(detail->text);
    } else {
      ADD_FAILURE() << "unexpected message " << message->index();
    }
  }
  out_rx.close();  // a stalled forwarder fails its next send, which releases its runner
  progress_runner.join();
  details_runner.join();
  auto progress_end = runtime::LocalSet().block_on(progress.join());
  auto details_end = runtime::LocalSet().block_on(details.join());
  EXPECT_TRUE(progress_end && progress_end->has_value());
  EXPECT_TRUE(details_end && details_end->has_value());
  rt.shutdown();
  ASSERT_EQ(increments.size(), static_cast<std::size_t>(kItems));
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) {
    EXPECT_EQ(increments[static_cast<std::size_t>(i)], static_cast<float>(i));
    EXPECT_EQ(texts[static_cast<std::size_t>(i)], "step " + std::to_string(i));
  }
}

TEST(OptimizerHostRecords, JoinFailuresReadAsTheRuntimesPanicText) {
  EXPECT_EQ(join_panic_text(7, runtime::TaskFailure{runtime::TaskFailure::Kind::Panicked, "task panicked: boom", {}}),
            "JoinError::Panic(Id(7), \"boom\", ...)");
  EXPECT_EQ(join_panic_text(8, runtime::TaskFailure{runtime::TaskFailure::Kind::Panicked, "task panicked: ", {}}),
            "JoinError::Panic(Id(8), ...)");
  const auto cancelled = map_task_join_result<int>(std::unexpected(runtime::cancelled_task_failure()), 3);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);
}

// Contract validation -------------------------------------------------------------------------

constexpr std::string_view kSid = "S-1-5-21-1-2-3-1001";

ipc::VerificationExpectation service(std::string name,
                                     ipc::OptimizerServiceStartupType type = ipc::OptimizerServiceStartupType::Manual) {
  return ipc::expectation::Service{std::move(name), type};
}
ipc::VerificationExpectation task(std::string path) { return ipc::expectation::Task{std::move(path), false}; }

// The tweak's planned checks as a contract would carry them.
ipc::VerificationExpectation planned(ipc::OptimizerTweak tweak, bool on) {
  return optimizer::plan_tweak_expectation(optimizer::TweakPlanRequest{.tweak = tweak, .enabled = on}, kSid);
}

ipc::check::Registry first_registry_check(const ipc::VerificationExpectation& e) {
  return std::get<ipc::check::Registry>(std::get<ipc::expectation::Tweak>(e).checks.at(0));
}

ipc::VerificationExpectation tweak_with(ipc::OptimizerTweak tweak, std::vector<ipc::VerificationCheck> checks) {
  return ipc::expectation::Tweak{tweak, std::move(checks)};
}

// `n` distinct catalogued service expectations.
std::vector<ipc::VerificationExpectation> repeated(std::size_t n) {
  std::vector<ipc::VerificationExpectation> out;
  std::set<std::string> used;
  for (const auto& entry : optimizer::service_catalogue()) {
    std::string name(entry.key);
    if (name.ends_with("_*")) name.resize(name.size() - 2);
    if (out.size() < n && used.insert(name).second) out.push_back(service(name));
  }
  return out;
}

TEST(OptimizerHostContracts, AcceptsOnlyCataloguedItemsWithinTheLimits) {
  const auto hibernation = planned(ipc::OptimizerTweak::Hibernation, false);
  auto dword_changed = first_registry_check(hibernation);
  std::get<ipc::registry_value::Dword>(std::get<ipc::expected_value::Present>(dword_changed.expected).value).value = 77;
  auto path_case = first_registry_check(hibernation);
  path_case.location.path = platform::ascii_lower(path_case.location.path);
  std::vector<ipc::VerificationCheck> many(65, first_registry_check(hibernation));

  struct Case {
    std::string_view name;
    std::vector<ipc::VerificationExpectation> contract;
    bool accepted;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"per-user service in lower case", {service("bluetoothuserservice")}, true},
      {"catalogue name after a blank", {service(" Spooler")}, false},
      {"unknown service", {service("NotAService")}, false},
      {"task path in another case", {task("MICROSOFT\\Windows\\Maps\\MapsUpdateTask")}, true},
      {"unknown task", {task("Microsoft\\Windows\\Defrag\\ScheduledDefrag")}, false},
      {"planned tweak on", {planned(ipc::OptimizerTweak::Hags, true)}, true},
      {"planned tweak off", {hibernation}, true},
      {"any planned number", {tweak_with(ipc::OptimizerTweak::Hibernation, {dword_changed})}, true},
      {"key path in another case", {tweak_with(ipc::OptimizerTweak::Hibernation, {path_case})}, false},
      {"check of another tweak", {tweak_with(ipc::OptimizerTweak::Hags, {first_registry_check(hibernation)})}, false},
      {"tweak without a plan",
       {tweak_with(ipc::OptimizerTweak::Homegroup, {first_registry_check(hibernation)})},
       false},
      {"tweak without checks", {tweak_with(ipc::OptimizerTweak::Hibernation, {})}, false},
      {"65 checks", {tweak_with(ipc::OptimizerTweak::Hibernation, many)}, false},
      {"power plan",
       {tweak_with(ipc::OptimizerTweak::CustomPowerPlan, {ipc::check::PowerPlan{std::string(64, 'a')}})},
       true},
      {"power plan guid of 65 bytes",
       {tweak_with(ipc::OptimizerTweak::CustomPowerPlan, {ipc::check::PowerPlan{std::string(65, 'a')}})},
       false},
      {"the same service twice", {service("WSearch"), service("WSearch")}, false},
      {"one service, two startup types",
       {service("WSearch"), service("WSearch", ipc::OptimizerServiceStartupType::Disabled)},
       true},
      {"256 expectations", repeated(256), true},
      {"257 expectations", repeated(257), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_verification_contract(c.contract, kSid), c.accepted);
  }
}

TEST(OptimizerHostContracts, TheCheckTotalMayNotPass1024) {
  // Sixteen tweaks of 64 checks: exactly 1024. The checks repeat within a tweak, which the
  // duplicate rule (whole expectations) allows; the tweaks differ by their first check.
  const auto on = first_registry_check(planned(ipc::OptimizerTweak::Hibernation, true));
  const auto off = first_registry_check(planned(ipc::OptimizerTweak::Hibernation, false));
  std::vector<ipc::VerificationExpectation> contract;
  for (int i = 0; i < 16; ++i) {
    std::vector<ipc::VerificationCheck> checks(64, on);
    for (int j = 0; j < i; ++j) checks[static_cast<std::size_t>(j)] = off;
    contract.push_back(tweak_with(ipc::OptimizerTweak::Hibernation, checks));
  }
  EXPECT_TRUE(validate_verification_contract(contract, kSid));
  contract.push_back(service("WSearch"));
  EXPECT_FALSE(validate_verification_contract(contract, kSid));
}

TEST(OptimizerHostRuns, OnlyCataloguedItemsMayBeRequested) {
  EXPECT_FALSE(refused_optimizer_item({}));
  ipc::OptimizerConfig known;
  known.scheduler = {{"microsoft\\windows\\autochk\\proxy", false}};
  known.debloat = {"Microsoft.BingNews"};
  known.services = {{"WSearch", true}, {"BluetoothUserService_*", false}};
  EXPECT_FALSE(refused_optimizer_item(known));
  ipc::OptimizerConfig wrong_case;
  wrong_case.debloat = {"microsoft.bingnews"};
  EXPECT_EQ(refused_optimizer_item(wrong_case),
            std::optional<std::string>("debloat package 'microsoft.bingnews' is not in the optimizer's catalogue"));
  ipc::OptimizerConfig per_user_instance;
  per_user_instance.services = {{"bluetoothuserservice", false}};
  EXPECT_TRUE(refused_optimizer_item(per_user_instance));
}

// Program list --------------------------------------------------------------------------------

class ScriptedPackages final : public platform::PackageManager {
 public:
  std::vector<std::string> names;
  std::optional<platform::WinError> fail_listing;

  platform::WinResult<std::vector<platform::PackageRef>> find_packages_for_user(std::string_view) override {
    return std::vector<platform::PackageRef>{};
  }
  platform::WinResult<std::vector<platform::PackageRef>> find_packages_for_user_and_family(std::string_view,
                                                                                           std::string_view) override {
    return std::vector<platform::PackageRef>{};
  }
  platform::WinResult<std::vector<platform::PackageRef>> find_packages() override {
    if (auto fault = std::exchange(fail_listing, std::nullopt)) return std::unexpected(*fault);
    std::vector<platform::PackageRef> refs;
    for (const auto& n : names) refs.push_back({n});
    return refs;
  }
  platform::WinResult<bool> is_framework(const platform::PackageRef&) override { return false; }
  platform::WinResult<bool> is_resource_package(const platform::PackageRef&) override { return false; }
  platform::WinResult<std::string> full_name(const platform::PackageRef& p) override { return p.key + "_1"; }
  platform::WinResult<std::string> family_name(const platform::PackageRef& p) override { return p.key; }
  platform::WinResult<std::string> installed_location(const platform::PackageRef&) override { return std::string(); }
  platform::WinResult<std::string> display_name(const platform::PackageRef& p) override { return p.key; }
  platform::WinResult<std::string> publisher_display_name(const platform::PackageRef&) override {
    return std::string();
  }
  platform::WinResult<std::string> effective_external_path(const platform::PackageRef&) override {
    return std::string();
  }
  platform::WinResult<std::string> identity_name(const platform::PackageRef& p) override { return p.key; }
  platform::WinResult<platform::DeploymentResult> remove_package(std::string_view, std::uint32_t) override {
    return platform::DeploymentResult{};
  }
};

TEST(ProgramUpdater, ListsEachNameOnceAndAnswersTheNextTriggerAfterAFailedListing) {
  auto packages = std::make_shared<ScriptedPackages>();
  packages->names = {"Microsoft.BingNews", "Microsoft.BingNews", "Contoso.App", "contoso.app", ""};
  packages->fail_listing = platform::WinError{0x80070005};
  runtime::Runtime rt{runtime::RuntimeOptions{"program-updater-test", 1}};
  auto [out_tx, out_rx] = runtime::make_channel<OutboundFrame>(kLoopbackQueueCapacity);
  auto [trigger_tx, trigger_rx] = runtime::make_channel<ProgramUpdateNudge>(kProgramUpdateNudgeCapacity);
  ASSERT_TRUE(trigger_tx.try_send(ProgramUpdateNudge{}).has_value());  // fails: nothing sent
  ASSERT_TRUE(trigger_tx.try_send(ProgramUpdateNudge{}).has_value());
  auto updater = rt.spawn_blocking([out = std::move(out_tx), triggers = std::move(trigger_rx), packages]() mutable {
    return program_updater(std::move(out), std::move(triggers), packages);
  });
  { auto closed = std::move(trigger_tx); }
  auto ended = runtime::LocalSet().block_on(updater.join());
  ASSERT_TRUE(ended && ended->has_value());
  ASSERT_EQ(out_rx.size(), 1u);
  auto message = ipc::decode_server_message(out_rx.try_recv().value()).value();
  EXPECT_EQ(std::get<ipc::server::Programs>(message).names,
            (std::vector<std::string>{"", "Contoso.App", "Microsoft.BingNews", "contoso.app"}));
  rt.shutdown();
}

}  // namespace
}  // namespace vexa::service::optimizer_host
