// The optimizer host end to end: the real vexa_service.exe under the host's service control
// manager, with the test setting that shortens the optimizer's pauses, and this test as the
// desktop program on the service pipe. What the service changed is read back from the root.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/ipc/client_message.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_event_log.h"
#include "libs/platform/host/host_packages.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/token_table.h"
#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/host/wmi.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/service_control.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/tests/pipe_test_client.h"
#include "tests/e2e/support/desktop_on_pipe.h"
#include "tests/e2e/support/installed_service.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace req = ipc::optimizer;
using platform_windows::testing::TestClient;

// Runs the installed service as its own process and checks it from outside: through pipe replies,
// the service's log and the state left under the host root. SetUp prepares the root without
// starting the service, so a test can first add packages, faults, tool scenarios or accounts and
// then call start_and_connect. Requests go out through send, and replies are picked out by run id,
// request id or token. The waiting helpers read one shared stream and drop what they skip, so a
// test must wait for messages in their order of arrival. Where the order or absence of messages
// matters, a test reads the frames itself.
class OptimizerEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-optimizer-e2e"));
    // The setting is written before any start, so the service finds the short pauses in the
    // registry from its first moment; without them the waits below could run out.
    const auto set =
        run(e2e::kBin + "/reg.exe add 'HKLM\\SOFTWARE\\VEXA\\Service' /v ShortTestDurations /t REG_DWORD /d 1 /f");
    ASSERT_EQ(set.exit_code, 0) << set.output;
    // Built on the service's root, so the pipes opened through this platform are the ones the
    // service listens on.
    platform_ = host::make_platform(root());
  }
  void TearDown() override {
    // The client was created on the runtime's executor, so it has to go before the runtime is shut
    // down.
    client_.reset();
    rt_.shutdown();
  }

  // Both steps assert inside helpers, and a fatal assertion leaves only the function it stands in.
  // The wrappers here and in the tests pass the stop on; without them a test would go on with a
  // null client.
  void start_and_connect() {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(connect());
  }
  void connect() {
    // The old connection is dropped before the new one opens, so a second call is a true
    // reconnect. Replies not yet read from the old connection are lost with it.
    client_.reset();
    client_ = e2e::connected_desktop(*platform_.pipes, rt_.executor());
    ASSERT_NE(client_, nullptr);
  }
  void send(ipc::OptimizerRequest request) { send_message(ipc::client::Optimizer{std::move(request)}); }
  void send_message(ipc::ClientMessage message) {
    client_->send_frame(ipc::encode_client_message_to_vec(message).value());
  }
  // The next message that `want` accepts; the service's other messages are skipped.
  template <typename T>
  std::optional<T> next(
      const std::function<bool(const T&)>& want = [](const T&) { return true; },
      std::chrono::milliseconds limit = 30s) {
    // The limit is looked at between reads only. With the default 30 s, a read begun at 29 s may
    // still wait its own 5 s, so the call can return after about 34 s.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto frame = client_->read_frame(5s);
      if (!frame) continue;
      auto message = ipc::decode_server_message(*frame);
      if (!message) continue;
      // The accepted message is returned as a copy. One that fails the type or the predicate is
      // gone: waiting for a later message first makes an earlier one impossible to find
      // afterwards.
      if (auto* m = std::get_if<T>(&*message); m != nullptr && want(*m)) return *m;
    }
    return std::nullopt;
  }
  // An empty result means that no update for this run came within the default limit of next.
  // Updates of other runs read meanwhile are discarded.
  std::optional<ipc::RestrictedActionEvent> event_of(const std::string& run_id) {
    auto update = next<ipc::server::RestrictedActionUpdate>(
        [&](const ipc::server::RestrictedActionUpdate& u) { return u.run_id == run_id; });
    if (!update) return std::nullopt;
    return update->event;
  }
  ipc::OptimizerFailureContext failure_of(const std::string& run_id) {
    // Only Failed ends the loop with a result. A run that ends in Finished instead is noticed when
    // no further update comes, and is then reported as a missing failure.
    for (;;) {
      auto event = event_of(run_id);
      if (!event) {
        ADD_FAILURE() << "no failure for " << run_id;
        // The empty context lets the caller's comparisons fail in the ordinary way after the
        // failure is recorded.
        return {};
      }
      if (auto* failed = std::get_if<ipc::action_event::Failed>(&*event)) return failed->context;
    }
  }
  // The event that ends `run_id`: Finished or Failed (its progress and stages are skipped).
  std::optional<ipc::RestrictedActionEvent> end_of(const std::string& run_id) {
    // Each event starts a fresh 30 s wait, so a long run that keeps reporting progress is not cut
    // off. Only silence gives an empty result.
    for (;;) {
      auto event = event_of(run_id);
      if (!event || std::holds_alternative<ipc::action_event::Finished>(*event) ||
          std::holds_alternative<ipc::action_event::Failed>(*event))
        return event;
    }
  }
  // The token ties the ack to this ping, so each call on a connection needs its own. The event log
  // test also uses a ping as a barrier: it looks at the outcome of the request sent before it once
  // the ack is in.
  bool ping(const std::string& token) {
    send(req::OptimizerPing{token});
    auto ack = next<ipc::server::OptimizerRequestAck>(
        [&](const ipc::server::OptimizerRequestAck& a) { return a.token == token; });
    // False covers both cases: no ack in time, and an ack that says the optimizer is not ready.
    return ack && ack->ready;
  }
  // Replies are matched by id alone, so calls on one connection need different ids. A missing
  // reply is recorded as a failure and yields a default result, since EXPECT does not leave the
  // function.
  ipc::VerificationResult verify(std::uint64_t id, ipc::VerificationContract contract) {
    send(req::ContractVerification{.request_id = id, .contract = std::move(contract)});
    auto reply = next<ipc::server::VerificationReply>(
        [&](const ipc::server::VerificationReply& r) { return r.request_id == id; });
    EXPECT_TRUE(reply);
    return reply ? reply->result : ipc::VerificationResult{};
  }
  // The test's own account in the token table: an administrator, or one whose Administrators
  // membership is for deny only.
  void set_administrator(bool enabled) const {
    // The record is keyed by this process's Linux uid because the test itself is the pipe client.
    // S-1-5-32-544 is Administrators and S-1-5-32-545 is Users. Attributes 0x7 make a group
    // mandatory and enabled, while 0x10 leaves it usable for deny entries only. The tests set the
    // record before they connect.
    host::TokenTable(root()).set_uid(
        ::getuid(),
        host::TokenRecord{.user_sid = {},
                          .groups = std::vector<platform::TokenGroup>{{"S-1-5-32-544", enabled ? 0x7u : 0x10u},
                                                                      {"S-1-5-32-545", 0x7u}},
                          .impersonation_level = std::nullopt,
                          .session_id = std::nullopt});
  }

  // Declared ahead of the client, so it is destroyed after it.
  runtime::Runtime rt_{runtime::RuntimeOptions{"optimizer-e2e", 2}};
  platform::Platform platform_;
  std::unique_ptr<TestClient> client_;
};

TEST_F(OptimizerEndToEnd, EmptyRunStreamsItsProgressAndDetailsThenReportsAndCompletes) {
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  send(req::RunOptimizer{.config = {}, .run_id = "e2e-run"});
  float total = 0;
  std::vector<std::string> details;
  bool reported = false;
  const auto until = std::chrono::steady_clock::now() + 60s;
  std::optional<ipc::action_event::Finished> finished;
  // The frames are read here and not through next, because the test checks how three kinds of
  // message follow one another and next would throw two of them away.
  while (!finished && std::chrono::steady_clock::now() < until) {
    auto frame = client_->read_frame(5s);
    if (!frame) continue;
    auto message = ipc::decode_server_message(*frame).value();
    if (auto* d = std::get_if<ipc::server::FrontendEvent>(&message)) {
      EXPECT_EQ(d->event, "optimizer_details");
      details.push_back(d->text);
    } else if (auto* r = std::get_if<ipc::server::VerifiedOptimizerReport>(&message)) {
      EXPECT_EQ(r->run_id, "e2e-run");
      EXPECT_TRUE(std::holds_alternative<ipc::run_outcome::Completed>(r->outcome));
      // The loop stops at Finished, so finding this flag set afterwards proves that the report
      // came before the end of the run.
      reported = true;
    } else if (auto* u = std::get_if<ipc::server::RestrictedActionUpdate>(&message)) {
      ASSERT_EQ(u->run_id, "e2e-run");
      if (auto* p = std::get_if<ipc::action_event::Progress>(&u->event)) {
        // Together with the flag this fixes the order: all progress, then the report, then
        // Finished.
        EXPECT_FALSE(reported) << "progress after the run report";
        total += p->increment;
      } else {
        // Anything but progress must be the successful end; a Failed event stops the test here.
        ASSERT_TRUE(std::holds_alternative<ipc::action_event::Finished>(u->event));
        finished = std::get<ipc::action_event::Finished>(u->event);
      }
    }
  }
  ASSERT_TRUE(finished);
  EXPECT_TRUE(reported);
  EXPECT_EQ(finished->progress_event, std::optional<std::string>("optimizer_progress"));
  // The increments are floats added one by one, so the sum is compared with a small tolerance.
  EXPECT_NEAR(total, 100.0F, 0.01F);
  // Must stop the test on an empty list, because front and back below need at least one element.
  ASSERT_FALSE(details.empty());
  EXPECT_EQ(details.front(), "Creating restore point");
  EXPECT_EQ(details.back(), "Finished");
}

TEST_F(OptimizerEndToEnd, HostileAndExpiredRequestsAreRefusedAndCataloguedOnesServed) {
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  EXPECT_TRUE(ping("first"));

  const std::string defrag = "Microsoft\\Windows\\Defrag\\ScheduledDefrag";
  ASSERT_TRUE(platform_.task_scheduler);
  // One scheduler entry that is not accepted is enough to refuse the whole run. The refusal
  // arrives as the Failed event of that run id.
  send(req::RunOptimizer{.config = {.scheduler = {{defrag, false}}}, .run_id = "hostile"});
  auto refused = failure_of("hostile");
  EXPECT_EQ(refused.message_id, "ERROR_INVALID_OPTIMIZER_REQUEST");

  auto homegroup =
      verify(1, {{ipc::VerificationExpectation{ipc::expectation::Tweak{ipc::OptimizerTweak::Homegroup, {}}}}});
  // A tweak that cannot be verified makes the contract itself invalid, so the reply is an error
  // and holds no observations.
  EXPECT_EQ(std::get<ipc::verification_result::Err>(homegroup).error,
            ipc::OptimizerVerificationTransportError::InvalidContract);
  auto bluetooth = verify(2, {{ipc::VerificationExpectation{ipc::expectation::Service{
                                 "bluetoothuserservice", ipc::OptimizerServiceStartupType::Manual}}}});
  ASSERT_TRUE(std::holds_alternative<ipc::verification_result::Ok>(bluetooth));
  // The accepted contract had one expectation and is answered by one observation.
  EXPECT_EQ(std::get<ipc::verification_result::Ok>(bluetooth).observations.size(), 1u);

  const auto now = platform::tick_count_ms();
  // Stamped 6 s in the past, which is too old to be carried out. Request 11 below asks for the
  // same operation with a current stamp, so age alone decides between the two answers.
  send(req::WindowsCustomizeAdmin{.request_id = 10, .issued_at_ms = now - 6000, .op = ipc::admin_op::Recall{false}});
  auto expired = next<ipc::server::AdminOperationReply>(
      [](const ipc::server::AdminOperationReply& r) { return r.request_id == 10; });
  ASSERT_TRUE(expired);
  const auto& busy = std::get<ipc::admin_result::Err>(expired->result).context;
  EXPECT_EQ(busy.message_id, "ERROR_SYSTEM_BUSY");
  EXPECT_EQ(busy.technical_details, "Request expired while the service was busy");
  // The tick count is read again here: the value in `now` has aged while the first reply was
  // awaited.
  send(req::WindowsCustomizeAdmin{
      .request_id = 11, .issued_at_ms = platform::tick_count_ms(), .op = ipc::admin_op::Recall{false}});
  auto applied = next<ipc::server::AdminOperationReply>(
      [](const ipc::server::AdminOperationReply& r) { return r.request_id == 11; });
  ASSERT_TRUE(applied);
  EXPECT_TRUE(std::holds_alternative<ipc::admin_result::Ok>(applied->result));

  send(req::DeleteTemporaryFiles{.local_data_dir = "C:\\Users\\nobody\\AppData\\Local", .run_id = "temp"});
  auto no_temp = failure_of("temp");
  EXPECT_EQ(no_temp.message_id, "ERROR_DELETE_TEMP_FILES_FAILED");
  // Only the prefix is fixed; the rest is the text of the underlying error.
  EXPECT_TRUE(no_temp.technical_details.starts_with("IO error: ")) << no_temp.technical_details;

  // A reconnect with requests queued leaves the host serving.
  for (int i = 0; i < 20; ++i) send(req::OptimizerPing{"burst" + std::to_string(i)});
  // Drops the connection while up to twenty acks are still unread.
  ASSERT_NO_FATAL_FAILURE(connect());
  // A token not used in the burst, so only an answer to this ping counts.
  EXPECT_TRUE(ping("after-reconnect"));
}

TEST_F(OptimizerEndToEnd, EventLogsAreClearedOnlyForAnEnabledAdministrator) {
  host::HostWmi wmi(root());
  host::WmiClassData events{.name = "Win32_NTLogEvent",
                            .properties = {{"Logfile", *host::cim_type_from_name("string")}},
                            .instances = {{{"Logfile", "Application"}}, {{"Logfile", "System"}}},
                            .methods = {},
                            .key = {}};
  // The class has to be in place before the service starts. Its two instances stand for one record
  // in each of two logs.
  ASSERT_TRUE(wmi.set_class(host::kCimv2Namespace, events));
  set_administrator(false);
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  send(req::ClearEventLogs{});
  EXPECT_TRUE(ping("after-deny-only"));
  // The refusal is confirmed from the log, and the untouched instances show that nothing was
  // cleared.
  EXPECT_TRUE(wait_for_log("refusing ClearEventLogs from a non-administrator client"));
  EXPECT_EQ(wmi.read_class(host::kCimv2Namespace, "Win32_NTLogEvent").value()->instances.size(), 2u);

  set_administrator(true);
  // Reconnects so that the service meets this client under the changed token record.
  ASSERT_NO_FATAL_FAILURE(connect());
  send(req::ClearEventLogs{});
  EXPECT_TRUE(ping("after-admin"));
  EXPECT_TRUE(wmi.read_class(host::kCimv2Namespace, "Win32_NTLogEvent").value()->instances.empty());
  // Each log that had a record was cleared by name, once.
  EXPECT_EQ(host::cleared_channels(root()), (std::vector<std::string>{"Application", "System"}));
}

TEST_F(OptimizerEndToEnd, TwoVersionsOfAPackageListOneNameAndAFailedListingLeavesTheUpdaterServing) {
  for (const char* version : {"1.0.0.0", "1.1.0.0"}) {
    const std::string full = std::string("Contoso.Notes_") + version + "_x64__8wekyb3d8bbwe";
    ASSERT_TRUE(host::add_package(root(), {.full_name = full,
                                           .family_name = "Contoso.Notes_8wekyb3d8bbwe",
                                           .display_name = "Notes",
                                           .publisher_display_name = "Contoso"}));
  }
  ASSERT_TRUE(host::FaultTable(root()).set("package", "FindPackages", 5, 1));  // the first listing fails
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  send(req::ListPrograms{});
  // Waiting here makes sure the single fault was used up by the first request before the second
  // one is sent.
  EXPECT_TRUE(wait_for_log("failed to list programs"));
  send(req::ListPrograms{});
  // Takes the first Programs message on the connection, so a list sent for the failed request
  // would be caught by the comparison below.
  auto programs = next<ipc::server::Programs>();
  ASSERT_TRUE(programs);
  EXPECT_EQ(programs->names, (std::vector<std::string>{"Contoso.Notes"}));
}

TEST_F(OptimizerEndToEnd, StopDuringADiskCleanupAnswersTheQueuedRequestsAsAborted) {
  // DISM's component store cleanup never ends: the disk cleanup runs until the service stops.
  ASSERT_TRUE(host::set_tool_scenario(root(), "dism", {{"runs", {{{"steps", {{{"hang", true}}}}}}}}));
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  send(req::DiskCleanup{"running"});
  const auto until = std::chrono::steady_clock::now() + 20s;
  // The recorded DISM run proves that the cleanup is under way. If the stop came earlier, this
  // request would be answered like the queued ones and not as a cancelled operation.
  while (host::tool_runs(root(), "dism").empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(host::tool_runs(root(), "dism").empty());
  send(req::RunOptimizer{.config = {}, .run_id = "q-run"});
  send(req::DiskCleanup{"q-clean"});
  send(req::DeleteTemporaryFiles{.local_data_dir = "C:\\x", .run_id = "q-temp"});
  // The connection reads its frames in order and hands each on before the next: the answer to a
  // snapshot request sent last shows that the three are in the optimizer's inbox.
  send_message(ipc::client::RequestProcessSnapshot{});
  ASSERT_TRUE(next<ipc::server::ProcessSnapshot>());
  const auto stopped = sc("stop VEXAService");
  ASSERT_EQ(stopped.exit_code, 0) << stopped.output;

  // The pipe connection ends with the shutdown, so the answers are read from the service's log
  // (their records are the host's unit tests' business). STOPPED is reported before the process
  // has written its last lines, so each line is waited for.
  EXPECT_TRUE(wait_for_state(platform::svc::kStopped));
  for (const std::string line : {"[Service][Optimizer] disk_cleanup aborted: operation cancelled",
                                 "[Service][Optimizer] run_optimizer aborted: shutdown already requested",
                                 "[Service][Optimizer] disk_cleanup aborted: shutdown already requested",
                                 "[Service][Optimizer] delete_temp_files aborted: shutdown already requested"})
    EXPECT_TRUE(wait_for_log(line)) << line;
  // Read after every line was waited for, so both searches below have something to find.
  const auto log = service_log();
  // The queue is answered in order of arrival: q-run was sent before q-temp.
  EXPECT_LT(log.find("run_optimizer aborted"), log.find("delete_temp_files aborted"));
  EXPECT_EQ(log.find("optimizer did not stop within grace period"), std::string::npos);
}

TEST_F(OptimizerEndToEnd, StopDuringAFileVerificationAnswersEveryQueuedRequestOnThePipe) {
  // The verification's tools never end: it runs until the service stops.
  const nlohmann::ordered_json hang{{"runs", {{{"steps", {{{"hang", true}}}}}}}};
  for (const char* tool : {"sfc", "dism"}) ASSERT_TRUE(host::set_tool_scenario(root(), tool, hang));
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  send(req::RunFileVerifier{"verify"});
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Either tool may be the first to run, so one recorded run of either is enough to show that the
  // verification has begun.
  while (host::tool_runs(root(), "sfc").empty() && host::tool_runs(root(), "dism").empty() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(!host::tool_runs(root(), "sfc").empty() || !host::tool_runs(root(), "dism").empty()) << service_log();
  send(req::RunOptimizer{.config = {}, .run_id = "q-run"});
  send(req::DiskCleanup{"q-clean"});
  send(req::DeleteTemporaryFiles{.local_data_dir = "C:\\x", .run_id = "q-temp"});
  // Frames are handed on in order: the snapshot's answer shows the three are in the optimizer's inbox.
  send_message(ipc::client::RequestProcessSnapshot{});
  ASSERT_TRUE(next<ipc::server::ProcessSnapshot>());
  const auto stopped = sc("stop VEXAService");
  ASSERT_EQ(stopped.exit_code, 0) << stopped.output;

  // Everything up to the closing message: each run's failure, in the order of arrival.
  std::vector<std::pair<std::string, ipc::OptimizerFailureContext>> failures;
  bool closing = false;
  const auto read_until = std::chrono::steady_clock::now() + 20s;
  // Collects failures of every run and stops at the closing message, so an answer sent after it is
  // not counted. Calling next for that message would discard the failures on the way.
  while (!closing && std::chrono::steady_clock::now() < read_until) {
    auto frame = client_->read_frame(5s);
    if (!frame) continue;
    auto message = ipc::decode_server_message(*frame);
    if (!message) continue;
    if (std::holds_alternative<ipc::server::ConnectionClosing>(*message)) closing = true;
    if (auto* update = std::get_if<ipc::server::RestrictedActionUpdate>(&*message))
      if (auto* failed = std::get_if<ipc::action_event::Failed>(&update->event))
        failures.emplace_back(update->run_id, failed->context);
  }
  EXPECT_TRUE(closing) << service_log();
  struct Expected {
    std::string run_id, operation, message_id, details;
  };
  // The running verification comes first with its own reason, followed by the queued requests as
  // sent. The message id depends on the operation: the temporary files request has the general
  // ERROR_OPERATION_CANCELLED, the others have ids of their own.
  const std::vector<Expected> expected{
      {"verify", "run_file_verifier", "ERROR_FILE_VERIFICATION_CANCELLED", "operation cancelled"},
      {"q-run", "run_optimizer", "ERROR_OPTIMIZATION_CANCELLED", "shutdown already requested"},
      {"q-clean", "disk_cleanup", "ERROR_DISK_CLEANUP_CANCELLED", "shutdown already requested"},
      {"q-temp", "delete_temp_files", "ERROR_OPERATION_CANCELLED", "shutdown already requested"},
  };
  // Has to be fatal, since the loop below indexes both lists by the same position.
  ASSERT_EQ(failures.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].run_id);
    EXPECT_EQ(failures[i].first, expected[i].run_id);
    EXPECT_EQ(failures[i].second.operation, expected[i].operation);
    EXPECT_EQ(failures[i].second.message_id, expected[i].message_id);
    EXPECT_EQ(failures[i].second.technical_details, expected[i].details);
  }

  EXPECT_TRUE(wait_for_state(platform::svc::kStopped));
  EXPECT_TRUE(wait_for_log("[Service][Optimizer] run_optimizer aborted: shutdown already requested"));
  // The join line is awaited before the log is read; the two absence checks that follow would
  // prove little on a log still being written.
  EXPECT_TRUE(wait_for_log("joined optimizer host handle")) << service_log();
  const auto log = service_log();
  EXPECT_EQ(log.find("optimizer host failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("service replies still outstanding"), std::string::npos) << log;
}

}  // namespace
}  // namespace vexa::service

namespace vexa::service {
namespace {

// On a fresh machine the telemetry change is made and verified: DiagTrack, installed as Windows
// installs it (automatic), ends disabled, and the run's Telemetry check reads it so.
TEST_F(OptimizerEndToEnd, OnAFreshMachineTheTelemetryChangeVerifies) {
  // Checks the starting point, so that DISABLED at the end is known to be the work of the run.
  EXPECT_NE(sc("qc DiagTrack").output.find("AUTO_START"), std::string::npos) << sc("qc DiagTrack").output;
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  send(req::RunOptimizer{.config = {.telemetry_enabled = false, .skip_restore_points = true}, .run_id = "telemetry"});
  // Allows 60 s for the report, because a real run with its verification comes before it.
  auto report = next<ipc::server::VerifiedOptimizerReport>(
      [](const ipc::server::VerifiedOptimizerReport& r) { return r.run_id == "telemetry"; }, 60s);
  ASSERT_TRUE(report) << service_log();
  const auto* completed = std::get_if<ipc::run_outcome::Completed>(&report->outcome);
  ASSERT_NE(completed, nullptr);
  // Without this flag a report with no Telemetry observation would pass, as the loop would simply
  // skip everything.
  bool telemetry = false;
  for (const auto& observation : completed->observations) {
    const auto* tweak = std::get_if<ipc::expectation::Tweak>(&observation.expectation);
    if (tweak == nullptr || tweak->tweak != ipc::OptimizerTweak::Telemetry) continue;
    telemetry = true;
    EXPECT_EQ(observation.status, ipc::OptimizerScanStatus::Applied) << observation.diagnostics.size();
  }
  EXPECT_TRUE(telemetry) << "the run checks its telemetry change";
  // Asks the service control manager directly, independently of what the optimizer says about its
  // own change.
  EXPECT_NE(sc("qc DiagTrack").output.find("DISABLED"), std::string::npos) << sc("qc DiagTrack").output;
}

// A fresh machine answers as a healthy one: with no tool scenario set, every health action that
// runs Windows' tools (System File Checker, DISM, Disk Cleanup, the time service, ipconfig, netsh)
// ends in success through the real service.
TEST_F(OptimizerEndToEnd, OnAFreshMachineEveryHealthActionAndDiskCleanupSucceed) {
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  const std::string user = host::linux_user_name();
  const std::string local = platform::default_known_folder_path(platform::KnownFolder::LocalAppData, user).text();
  const std::string roaming = platform::default_known_folder_path(platform::KnownFolder::RoamingAppData, user).text();
  struct Action {
    std::string run_id;
    ipc::OptimizerRequest request;
  };
  // The first field must equal the run id inside the request, because end_of filters on it; a
  // mismatch would end in a wait without result.
  const std::vector<Action> actions{
      {"verify", req::RunFileVerifier{"verify"}},
      {"temp", req::DeleteTemporaryFiles{.local_data_dir = local, .run_id = "temp"}},
      {"onedrive", req::RemoveOneDrive{.data_dir = roaming, .local_data_dir = local, .run_id = "onedrive"}},
      {"updates", req::InstallUpdates{"updates"}},
      {"clean", req::DiskCleanup{"clean"}},
      {"dns", req::NetworkAdmin{.request = ipc::NetworkAdminRequest::FlushDns, .run_id = "dns"}},
      {"reset", req::NetworkAdmin{.request = ipc::NetworkAdminRequest::NetworkReset, .run_id = "reset"}},
  };
  // One action at a time: the next is sent only after the end of the previous one, so a failure
  // belongs to the action named in the trace.
  for (const auto& action : actions) {
    SCOPED_TRACE(action.run_id);
    send(action.request);
    auto end = end_of(action.run_id);
    ASSERT_TRUE(end) << service_log();
    // FAIL leaves the test. With the empty and Failed cases gone, Finished is the only event that
    // end_of can have returned, so the get below holds.
    if (auto* failed = std::get_if<ipc::action_event::Failed>(&*end))
      FAIL() << failed->context.message_id << ": " << failed->context.technical_details;
    const auto& finished = std::get<ipc::action_event::Finished>(*end);
    // The verification must end as Verified, not merely finish; for the cleanup further down the
    // kind of outcome is enough.
    if (action.run_id == "verify") {
      ASSERT_TRUE(finished.outcome);
      const auto& verifier = std::get<ipc::action_outcome::FileVerifier>(*finished.outcome);
      EXPECT_TRUE(std::holds_alternative<ipc::file_verifier::Verified>(verifier.result));
    }
    if (action.run_id == "clean") {
      ASSERT_TRUE(finished.outcome);
      EXPECT_TRUE(std::holds_alternative<ipc::action_outcome::DiskCleanup>(*finished.outcome));
    }
  }
  // The time resync has no answer on the pipe: its log line tells.
  send(req::ResyncTime{});
  EXPECT_TRUE(wait_for_log("Successfully resynced time")) << service_log();
  // Looked up after the success line has arrived, so an earlier failed attempt would already be in
  // the log.
  EXPECT_EQ(service_log().find("failed to resync time"), std::string::npos);
  // A healthy machine's verification needs no repair: DISM never ran for it.
  for (const auto& run : host::tool_runs(root(), "dism"))
    EXPECT_EQ(std::ranges::count(run.args, std::string("/RestoreHealth")), 0);
}

}  // namespace
}  // namespace vexa::service
