// The optimizer host's loop against a scripted runner: what each request is answered with and in
// which order, the pending queue while a contract verification runs, the shutdown graces (on a
// manual clock) and the drain at the end.
#include "service/vexa-service/src/optimizer_host/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "common/ipc/server_message.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"

namespace vexa::service::optimizer_host {
namespace {

using namespace std::chrono_literals;
namespace req = ipc::optimizer;

constexpr auto kWait = 10s;  // bound of every wait for something that must happen

class FakeToken final : public platform::AccessToken {
 public:
  explicit FakeToken(platform::WinResult<std::uint32_t> session) : session_(session) {}
  platform::WinResult<platform::ImpersonationLevel> impersonation_level() const override {
    return platform::ImpersonationLevel::Impersonation;
  }
  platform::WinResult<std::string> user_sid() const override { return std::string("S-1-5-21-1-2-3-1001"); }
  platform::WinResult<std::vector<platform::TokenGroup>> groups() const override {
    return std::vector<platform::TokenGroup>{};
  }
  platform::WinResult<std::uint32_t> session_id() const override { return session_; }

 private:
  platform::WinResult<std::uint32_t> session_;
};

SharedClientIdentity client(bool admin = false, platform::WinResult<std::uint32_t> session = std::uint32_t{3}) {
  return std::make_shared<const PipeClientIdentity>(PipeClientIdentity{
      .sid = "S-1-5-21-1-2-3-1001", .token = std::make_shared<FakeToken>(session), .is_admin = admin});
}

// A gate a blocking fake waits on until the test opens it; `entered` tells the test it is waiting.
struct Gate {
  std::promise<void> entered_promise;
  std::shared_future<void> entered = entered_promise.get_future().share();
  std::promise<void> open_promise;
  std::shared_future<void> opened = open_promise.get_future().share();
  std::atomic<bool> entered_once{false};
  void pass() {
    if (!entered_once.exchange(true)) entered_promise.set_value();
    opened.wait();
  }
  void open() { open_promise.set_value(); }
  bool wait_entered() const { return entered.wait_for(kWait) == std::future_status::ready; }
};

struct Fixture {
  runtime::Runtime rt{runtime::RuntimeOptions{"optimizer-host-test", 2}};
  std::pair<runtime::Sender<OptimizerInboxItem>, runtime::Receiver<OptimizerInboxItem>> requests =
      runtime::make_channel<OptimizerInboxItem>(kOptimizerRequestCapacity);
  std::pair<runtime::Sender<OutboundFrame>, runtime::Receiver<OutboundFrame>> outgoing =
      runtime::make_channel<OutboundFrame>(kLoopbackQueueCapacity);
  runtime::Notify logs_cleared;
  runtime::CancellationToken shutdown;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<OptimizerWork> work = std::make_shared<OptimizerWork>();
  OptimizerHostDurations durations;
  runtime::CancellationToken ended;
  std::optional<runtime::TaskHandle<SendResult>> host;

  Fixture() {
    work->tick_count_ms = [] { return std::uint64_t{100'000}; };
    work->install_updates = [] { return OperationResult<void>{}; };
  }
  ~Fixture() {
    shutdown.cancel();
    if (host) (void)runtime::LocalSet().block_on(host->join());
    rt.shutdown();
  }

  void start() {
    // Named: g++ 12 destroys a prvalue argument of a coroutine twice.
    OptimizerHostInputs inputs{.requests = std::move(requests.second),
                               .outgoing = outgoing.first,
                               .event_logs_cleared = logs_cleared,
                               .shutdown = shutdown,
                               .work = work,
                               .pool = &rt.blocking_pool(),
                               .clock = clock,
                               .durations = durations,
                               .ended = ended};
    host.emplace(rt.spawn(run_optimizer_host(std::move(inputs))));
  }
  void send_item(OptimizerInboxItem item) { ASSERT_TRUE(requests.first.try_send(std::move(item)).has_value()); }
  void send(ipc::OptimizerRequest request) { send_item(OptimizerInboxItem{std::move(request)}); }
  void connect(SharedClientIdentity identity = client()) {
    send_item(OptimizerInboxItem{OptimizerNewClient{identity}});
  }

  // The next message the host queued, decoded.
  ipc::ServerMessage next() {
    auto got = runtime::LocalSet().block_on(runtime::with_timeout(kWait, outgoing.second.on_recv()));
    if (!got || !*got || !**got) {
      ADD_FAILURE() << "no message from the host";
      return ipc::ServerMessage{ipc::server::KeepAlive{}};
    }
    auto decoded = ipc::decode_server_message(***got);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? std::move(*decoded) : ipc::ServerMessage{ipc::server::KeepAlive{}};
  }
  ipc::RestrictedActionEvent next_event(std::string_view run_id) {
    auto message = next();
    auto* update = std::get_if<ipc::server::RestrictedActionUpdate>(&message);
    if (update == nullptr) {
      ADD_FAILURE() << "expected an action event, got index " << message.index();
      return ipc::RestrictedActionEvent{ipc::action_event::Finished{}};
    }
    EXPECT_EQ(update->run_id, run_id);
    return update->event;
  }
  ipc::OptimizerFailureContext next_failure(std::string_view run_id) {
    auto event = next_event(run_id);
    auto* failed = std::get_if<ipc::action_event::Failed>(&event);
    if (failed == nullptr) {
      ADD_FAILURE() << "expected a Failed event, got index " << event.index();
      return {};
    }
    return failed->context;
  }
  bool ping_answer(std::string_view token) {
    auto message = next();
    auto* ack = std::get_if<ipc::server::OptimizerRequestAck>(&message);
    if (ack == nullptr) {
      ADD_FAILURE() << "expected a ping answer, got index " << message.index();
      return false;
    }
    EXPECT_EQ(ack->token, token);
    return ack->ready;
  }
  // The host's task ends once the shutdown token is cancelled and everything is answered.
  SendResult stop() {
    shutdown.cancel();
    auto ended = runtime::LocalSet().block_on(host->join());
    host.reset();
    if (!ended || !*ended) {
      ADD_FAILURE() << "the host's task did not end normally";
      return SendResult{};
    }
    return **ended;
  }
  bool nothing_more() const { return outgoing.second.size() == 0; }
};

ipc::OptimizerRequest ping(std::string token) { return req::OptimizerPing{.token = std::move(token)}; }

ipc::VerificationContract one_service_contract() {
  return ipc::VerificationContract{
      {ipc::VerificationExpectation{ipc::expectation::Service{"WSearch", ipc::OptimizerServiceStartupType::Manual}}}};
}

// A pass that streams three increments and two details, then completes with one expectation.
void scripted_pass(OptimizerWork& work, std::atomic<int>& passes) {
  work.run_optimizer_pass =
      [&passes](OptimizerPassJob job) -> std::expected<optimizer::OptimizerPassOutcome, optimizer::OptimizerRunError> {
    ++passes;
    for (float v : {40.0F, 55.0F, 5.0F}) optimizer::send_increment_blocking(job.progress, v);
    optimizer::send_detail_blocking(job.details, "Creating restore point");
    optimizer::send_detail_blocking(job.details, "Finished");
    return optimizer::OptimizerPassOutcome{.kind = optimizer::OptimizerPassOutcome::Kind::Completed,
                                           .runtime_results = {},
                                           .expectations = {ipc::VerificationExpectation{ipc::expectation::Service{
                                               "WSearch", ipc::OptimizerServiceStartupType::Manual}}}};
  };
}

TEST(OptimizerHost, RunReportsEveryProgressAndDetailThenTheReportThenCompletion) {
  Fixture f;
  std::atomic<int> passes{0};
  scripted_pass(*f.work, passes);
  f.work->check_contract = [](std::vector<ipc::VerificationExpectation> e) {
    // A registry diagnostic is filtered out of the run's observations; the status stays.
    ipc::VerificationObservation o{
        .expectation = e.at(0), .status = ipc::OptimizerScanStatus::Failed, .diagnostics = {}};
    o.diagnostics.push_back(ipc::diagnostic::ReadError{.check = ipc::check::Task{"x", true}, .message = "denied"});
    return ipc::VerificationObservations{o};
  };
  f.start();
  f.connect();
  f.send(req::RunOptimizer{.config = {}, .run_id = "run-1"});

  float total = 0;
  std::vector<std::string> details;
  std::optional<ipc::server::VerifiedOptimizerReport> report;
  for (;;) {
    auto message = f.next();
    if (auto* d = std::get_if<ipc::server::FrontendEvent>(&message)) {
      EXPECT_EQ(d->event, "optimizer_details");
      details.push_back(d->text);
      continue;
    }
    if (auto* r = std::get_if<ipc::server::VerifiedOptimizerReport>(&message)) {
      report = *r;
      continue;
    }
    // The report goes out as the pass ends, while the forwarders may still send what the pass
    // queued: progress can follow it, but all of it comes before the run's end.
    auto& update = std::get<ipc::server::RestrictedActionUpdate>(message);
    if (auto* p = std::get_if<ipc::action_event::Progress>(&update.event)) {
      EXPECT_EQ(p->progress_event, "optimizer_progress");
      total += p->increment;
      continue;
    }
    auto& finished = std::get<ipc::action_event::Finished>(update.event);
    EXPECT_EQ(finished.progress_event, std::optional<std::string>("optimizer_progress"));
    EXPECT_FALSE(finished.outcome);
    break;
  }
  EXPECT_EQ(total, 100.0F);
  EXPECT_EQ(details, (std::vector<std::string>{"Creating restore point", "Finished"}));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->run_id, "run-1");
  EXPECT_EQ(report->user_sid, "S-1-5-21-1-2-3-1001");
  auto& completed = std::get<ipc::run_outcome::Completed>(report->outcome);
  ASSERT_EQ(completed.observations.size(), 1u);
  EXPECT_EQ(completed.observations[0].status, ipc::OptimizerScanStatus::Failed);
  EXPECT_TRUE(completed.observations[0].diagnostics.empty());
  EXPECT_TRUE(f.nothing_more());
}

TEST(OptimizerHost, RunIsRefusedWithoutAClientOrWithAnItemOutsideTheCatalogues) {
  Fixture f;
  std::atomic<int> passes{0};
  scripted_pass(*f.work, passes);
  f.start();
  f.send(req::RunOptimizer{.config = {}, .run_id = "no-client"});
  auto missing = f.next_failure("no-client");
  EXPECT_EQ(missing.message_id, "ERROR_MISSING_USER_SID");
  EXPECT_EQ(missing.technical_details, "missing user sid");

  f.connect();
  struct Case {
    std::string_view name;
    ipc::OptimizerConfig config;
    std::string_view details;
  };
  const Case cases[] = {
      {"task",
       {.scheduler = {{"Microsoft\\Windows\\Defrag\\ScheduledDefrag", false}}},
       "scheduler task 'Microsoft\\Windows\\Defrag\\ScheduledDefrag' is not in the optimizer's catalogue"},
      {"package",
       {.debloat = {"Microsoft.WindowsStore"}},
       "debloat package 'Microsoft.WindowsStore' is not in the optimizer's catalogue"},
      {"service", {.services = {{"NotAService", false}}}, "service 'NotAService' is not in the optimizer's catalogue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.send(req::RunOptimizer{.config = c.config, .run_id = std::string(c.name)});
    auto refused = f.next_failure(c.name);
    EXPECT_EQ(refused.operation, "run_optimizer");
    EXPECT_EQ(refused.severity, ipc::OptimizerErrorSeverity::Critical);
    EXPECT_EQ(refused.message_id, "ERROR_INVALID_OPTIMIZER_REQUEST");
    EXPECT_EQ(refused.technical_details, c.details);
  }
  EXPECT_EQ(passes.load(), 0);
  EXPECT_TRUE(f.nothing_more());
}

TEST(OptimizerHost, ShutdownAnswersQueuedRequestsAsAbortedOrBusyInQueueOrder) {
  Fixture f;
  Gate gate;
  f.work->install_updates = [&gate] {
    gate.pass();
    return OperationResult<void>{};
  };
  f.start();
  f.send(req::InstallUpdates{"busy"});
  ASSERT_TRUE(gate.wait_entered());
  f.send(req::RunOptimizer{.config = {}, .run_id = "q1"});
  f.send(req::DiskCleanup{"q2"});
  f.send(req::DeleteTemporaryFiles{.local_data_dir = "C:\\x", .run_id = "q3"});
  f.send(ping("p"));
  f.send(req::ResyncTime{});
  f.shutdown.cancel();
  gate.open();

  EXPECT_TRUE(std::holds_alternative<ipc::action_event::Finished>(f.next_event("busy")));
  const std::pair<std::string_view, std::string_view> expected[] = {{"q1", "ERROR_OPTIMIZATION_CANCELLED"},
                                                                    {"q2", "ERROR_DISK_CLEANUP_CANCELLED"},
                                                                    {"q3", "ERROR_OPERATION_CANCELLED"}};
  for (const auto& [run_id, code] : expected) {
    auto failure = f.next_failure(run_id);
    EXPECT_EQ(failure.message_id, code);
    EXPECT_EQ(failure.technical_details, "shutdown already requested");
  }
  EXPECT_FALSE(f.ping_answer("p"));
  EXPECT_TRUE(f.stop().has_value());
  EXPECT_TRUE(f.nothing_more());
}

TEST(OptimizerHost, TheEndIsSignalledOnlyOnceEveryAnswerIsQueued) {
  Fixture f;
  Gate gate;
  f.work->install_updates = [&gate] {
    gate.pass();
    return OperationResult<void>{};
  };
  f.start();
  f.send(req::InstallUpdates{"busy"});
  ASSERT_TRUE(gate.wait_entered());
  f.send(req::RunOptimizer{.config = {}, .run_id = "q1"});
  f.send(req::DiskCleanup{"q2"});
  f.shutdown.cancel();
  EXPECT_FALSE(f.ended.is_cancelled()) << "signalled while a request was still being served";
  gate.open();

  auto signalled = runtime::LocalSet().block_on(runtime::with_timeout(kWait, f.ended.cancelled()));
  ASSERT_TRUE(signalled.has_value());
  // Already queued when the end is signalled: the answers to the running request and both queued ones.
  EXPECT_EQ(f.outgoing.second.drain().size(), 3u);
  EXPECT_TRUE(f.stop().has_value());
}

TEST(OptimizerHost, SeventeenthMessageDuringAVerificationIsRefusedAndTheSixteenRunAfterItsAnswer) {
  Fixture f;
  Gate gate;
  f.work->check_contract = [&gate](std::vector<ipc::VerificationExpectation> e) {
    gate.pass();
    return ipc::VerificationObservations{ipc::VerificationObservation{
        .expectation = e.at(0), .status = ipc::OptimizerScanStatus::Applied, .diagnostics = {}}};
  };
  f.start();
  f.connect();
  f.send(req::ContractVerification{.request_id = 9, .contract = one_service_contract()});
  ASSERT_TRUE(gate.wait_entered());
  for (int i = 0; i < 17; ++i) f.send(ping("p" + std::to_string(i)));
  EXPECT_FALSE(f.ping_answer("p16"));
  gate.open();

  auto answer = f.next();
  auto& reply = std::get<ipc::server::VerificationReply>(answer);
  EXPECT_EQ(reply.request_id, 9u);
  ASSERT_TRUE(std::holds_alternative<ipc::verification_result::Ok>(reply.result));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(f.ping_answer("p" + std::to_string(i)));
  EXPECT_TRUE(f.nothing_more());
}

TEST(OptimizerHost, NewSessionMeetingAFullQueueAnswersItBusyTakesTheIdentityAndRunsOn) {
  Fixture f;
  Gate gate;
  f.work->check_contract = [&gate](std::vector<ipc::VerificationExpectation>) {
    gate.pass();
    return ipc::VerificationObservations{};
  };
  f.start();
  f.connect();
  f.send(req::ContractVerification{.request_id = 4, .contract = one_service_contract()});
  ASSERT_TRUE(gate.wait_entered());
  for (int i = 0; i < 16; ++i) f.send(ping("q" + std::to_string(i)));
  f.send_item(OptimizerInboxItem{OptimizerNewClient{client(true)}});
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(f.ping_answer("q" + std::to_string(i)));
  gate.open();
  EXPECT_TRUE(std::holds_alternative<ipc::server::VerificationReply>(f.next()));
  f.send(ping("after"));
  EXPECT_TRUE(f.ping_answer("after"));
}

TEST(OptimizerHost, RunOptimizerSupersedesARunningVerificationAndIsServedNext) {
  // The run goes on after the test's last check (its own contract check passes the gate), so the
  // gate and the counter outlive the host.
  Gate gate;
  std::atomic<int> passes{0};
  Fixture f;
  scripted_pass(*f.work, passes);
  f.work->check_contract = [&gate](std::vector<ipc::VerificationExpectation>) {
    gate.pass();
    return ipc::VerificationObservations{};
  };
  f.start();
  f.connect();
  f.send(req::ContractVerification{.request_id = 5, .contract = one_service_contract()});
  ASSERT_TRUE(gate.wait_entered());
  f.send(req::RunOptimizer{.config = {}, .run_id = "next"});
  auto answer = f.next();
  auto& reply = std::get<ipc::server::VerificationReply>(answer);
  EXPECT_EQ(reply.request_id, 5u);
  EXPECT_EQ(std::get<ipc::verification_result::Err>(reply.result).error,
            ipc::OptimizerVerificationTransportError::ServiceBusy);
  gate.open();  // the superseded check ends in the background; the run's own check passes too
  // The run is served next: its progress, or (while the superseded check is still ending) its
  // report first.
  auto first = f.next();
  if (const auto* report = std::get_if<ipc::server::VerifiedOptimizerReport>(&first))
    EXPECT_EQ(report->run_id, "next");
  else
    EXPECT_TRUE(std::holds_alternative<ipc::server::RestrictedActionUpdate>(first) ||
                std::holds_alternative<ipc::server::FrontendEvent>(first))
        << "message " << first.index();
}

TEST(OptimizerHost, ContractsOutsideTheLimitsOrWithoutAClientAreAnsweredWithoutACheck) {
  Fixture f;
  std::atomic<int> checks{0};
  f.work->check_contract = [&checks](std::vector<ipc::VerificationExpectation>) {
    ++checks;
    return ipc::VerificationObservations{};
  };
  f.start();
  f.send(req::ContractVerification{.request_id = 1, .contract = one_service_contract()});
  auto busy = f.next();
  EXPECT_EQ(std::get<ipc::verification_result::Err>(std::get<ipc::server::VerificationReply>(busy).result).error,
            ipc::OptimizerVerificationTransportError::ServiceBusy);
  f.connect();
  f.send(req::ContractVerification{
      .request_id = 2,
      .contract = {{ipc::VerificationExpectation{ipc::expectation::Tweak{ipc::OptimizerTweak::Homegroup, {}}}}}});
  auto invalid = f.next();
  EXPECT_EQ(std::get<ipc::verification_result::Err>(std::get<ipc::server::VerificationReply>(invalid).result).error,
            ipc::OptimizerVerificationTransportError::InvalidContract);
  EXPECT_EQ(checks.load(), 0);
}

TEST(OptimizerHost, WindowsCustomizeAdminExpiresAfterFiveSecondsOnTheTickCount) {
  Fixture f;
  std::atomic<std::uint64_t> now{100'000};
  f.work->tick_count_ms = [&now] { return now.load(); };
  std::atomic<int> applied{0};
  f.work->windows_customize = [&applied](std::string, ipc::WindowsCustomizeAdminOp) {
    ++applied;
    return std::expected<void, std::string>{};
  };
  f.start();
  f.send(req::WindowsCustomizeAdmin{.request_id = 1, .issued_at_ms = 95'000, .op = ipc::admin_op::Recall{false}});
  auto late_without_client = f.next();
  auto& expired = std::get<ipc::server::AdminOperationReply>(late_without_client);
  ASSERT_TRUE(std::holds_alternative<ipc::admin_result::Err>(expired.result));
  EXPECT_EQ(std::get<ipc::admin_result::Err>(expired.result).context.message_id, "ERROR_MISSING_USER_SID");

  f.connect();
  struct Case {
    std::uint64_t issued;
    bool executed;
  };
  for (const Case c : {Case{95'000, true}, Case{94'999, false}, Case{100'500, true}}) {
    SCOPED_TRACE(c.issued);
    f.send(req::WindowsCustomizeAdmin{
        .request_id = c.issued, .issued_at_ms = c.issued, .op = ipc::admin_op::Recall{false}});
    auto message = f.next();
    auto& reply = std::get<ipc::server::AdminOperationReply>(message);
    EXPECT_EQ(reply.request_id, c.issued);
    if (c.executed) {
      EXPECT_TRUE(std::holds_alternative<ipc::admin_result::Ok>(reply.result));
    } else {
      const auto& error = std::get<ipc::admin_result::Err>(reply.result).context;
      EXPECT_EQ(error.message_id, "ERROR_SYSTEM_BUSY");
      EXPECT_EQ(error.technical_details, "Request expired while the service was busy");
    }
  }
  EXPECT_EQ(applied.load(), 2);
}

TEST(OptimizerHost, MachineStartupEntriesAndEventLogClearingNeedAnAdministrator) {
  Fixture f;
  std::atomic<int> applied{0};
  f.work->windows_customize = [&applied](std::string, ipc::WindowsCustomizeAdminOp) {
    ++applied;
    return std::expected<void, std::string>{};
  };
  std::mutex mu;
  std::vector<std::string> cleared;
  f.work->clear_event_log = [&](std::string_view channel) -> platform::WinResult<void> {
    const std::lock_guard lock(mu);
    cleared.emplace_back(channel);
    if (channel == "Application") return std::unexpected(platform::WinError{5});
    return {};
  };
  const ipc::WindowsCustomizeAdminOp startup{ipc::admin_op::MachineStartupItem{
      .source = ipc::MachineStartupSource::MachineRun, .name = "SecurityHealth", .enabled = false}};
  f.start();
  f.connect(client(false));
  f.send(req::WindowsCustomizeAdmin{.request_id = 1, .issued_at_ms = 100'000, .op = startup});
  auto refused = f.next();
  const auto& error =
      std::get<ipc::admin_result::Err>(std::get<ipc::server::AdminOperationReply>(refused).result).context;
  EXPECT_EQ(error.message_id, "ERROR_WINDOWS_CUSTOMIZE_ADMIN_FAILED");
  EXPECT_EQ(error.technical_details, "administrator rights required");
  f.send(req::ClearEventLogs{});
  f.send(ping("a"));
  EXPECT_TRUE(f.ping_answer("a"));
  {
    const std::lock_guard lock(mu);
    EXPECT_TRUE(cleared.empty());
  }

  f.connect(client(true));
  f.send(req::WindowsCustomizeAdmin{.request_id = 2, .issued_at_ms = 100'000, .op = startup});
  auto done = f.next();
  EXPECT_TRUE(std::holds_alternative<ipc::admin_result::Ok>(std::get<ipc::server::AdminOperationReply>(done).result));
  f.send(req::ClearEventLogs{});
  ASSERT_TRUE(runtime::LocalSet().block_on(runtime::with_timeout(kWait, f.logs_cleared.on_notified())).value());
  const std::lock_guard lock(mu);
  EXPECT_EQ(cleared, (std::vector<std::string>{"Application", "System"}));  // a failed channel does not stop the next
  EXPECT_EQ(applied.load(), 1);
}

TEST(OptimizerHost, DiskCleanupThatIgnoresShutdownIsAbortedAfterItsGrace) {
  Fixture f;
  std::promise<void> started;
  auto started_future = started.get_future();
  f.work->run_disk_cleanup = [&started](ActionUpdates updates,
                                        runtime::CancellationToken) -> asio::awaitable<DiskCleanupResult> {
    started.set_value();
    co_await updates.send(optimizer::ActionProgressEvent::stage_entered(ipc::ActionStage::CleanupHandlers));
    co_await runtime::CancellationToken().cancelled();  // never ends by itself
    co_return DiskCleanupResult{};
  };
  f.start();
  f.send(req::DiskCleanup{"clean"});
  ASSERT_EQ(started_future.wait_for(kWait), std::future_status::ready);
  auto stage = f.next_event("clean");
  EXPECT_EQ(std::get<ipc::action_event::Stage>(stage).stage, ipc::ActionStage::CleanupHandlers);
  f.shutdown.cancel();
  ASSERT_TRUE(runtime::LocalSet().block_on(runtime::with_timeout(kWait, f.clock->on_waiting(1))));
  f.clock->advance(f.durations.disk_cleanup_shutdown_grace);
  auto failure = f.next_failure("clean");
  EXPECT_EQ(failure.message_id, "ERROR_DISK_CLEANUP_CANCELLED");
  EXPECT_EQ(failure.technical_details, "operation cancelled");
}

// A pass that waits until the run token is cancelled, then takes `extra` more before it returns.
void pass_stopped_by_run_token(OptimizerWork& work, std::shared_future<void> extra) {
  work.run_optimizer_pass =
      [extra](OptimizerPassJob job) -> std::expected<optimizer::OptimizerPassOutcome, optimizer::OptimizerRunError> {
    optimizer::send_increment_blocking(job.progress, 10.0F);
    std::promise<void> cancelled;
    auto cancelled_future = cancelled.get_future();
    const runtime::CancelCallback on_cancel(job.run.stop_token(), [&cancelled] { cancelled.set_value(); });
    cancelled_future.wait();
    extra.wait();
    return optimizer::OptimizerPassOutcome{.kind = optimizer::OptimizerPassOutcome::Kind::Cancelled,
                                           .runtime_results = {.debloat_results = {"Microsoft.BingNews"}},
                                           .expectations = {}};
  };
}

TEST(OptimizerHost, ShutdownDuringARunReportsWhatWasAppliedThenTheCancellation) {
  Fixture f;
  std::promise<void> now;
  now.set_value();
  pass_stopped_by_run_token(*f.work, now.get_future().share());
  f.start();
  f.connect();
  f.send(req::RunOptimizer{.config = {}, .run_id = "r"});
  EXPECT_TRUE(std::holds_alternative<ipc::action_event::Progress>(f.next_event("r")));
  f.shutdown.cancel();
  auto report = f.next();
  auto& aborted = std::get<ipc::run_outcome::Aborted>(std::get<ipc::server::VerifiedOptimizerReport>(report).outcome);
  EXPECT_EQ(aborted.runtime_results.debloat_results, (std::vector<std::string>{"Microsoft.BingNews"}));
  auto failure = f.next_failure("r");
  EXPECT_EQ(failure.message_id, "ERROR_OPTIMIZATION_CANCELLED");
}

TEST(OptimizerHost, ARunnerSlowerThanTheGraceGetsOnlyTheCancellation) {
  Fixture f;
  std::promise<void> later;
  pass_stopped_by_run_token(*f.work, later.get_future().share());
  f.start();
  f.connect();
  f.send(req::RunOptimizer{.config = {}, .run_id = "slow"});
  EXPECT_TRUE(std::holds_alternative<ipc::action_event::Progress>(f.next_event("slow")));
  f.shutdown.cancel();
  ASSERT_TRUE(runtime::LocalSet().block_on(runtime::with_timeout(kWait, f.clock->on_waiting(1))));
  f.clock->advance(f.durations.optimizer_shutdown_grace);
  auto failure = f.next_failure("slow");
  EXPECT_EQ(failure.message_id, "ERROR_OPTIMIZATION_CANCELLED");
  EXPECT_EQ(failure.technical_details, "Operation cancelled by user or system");
  later.set_value();
}

TEST(OptimizerHost, OneDriveRemovalSendsTheExplorerNoticeOnlyAfterSuccessWithAKnownSession) {
  Fixture f;
  std::atomic<bool> fail{false};
  f.work->remove_onedrive = [&fail](SharedClientIdentity, std::string, std::string) -> OperationResult<void> {
    if (fail)
      return std::unexpected(optimizer::OptimizerRunError::with_text(
          optimizer::OptimizerRunError::Kind::OneDriveRemovalFailed, "no uninstaller"));
    return {};
  };
  f.start();
  f.connect(client(false, std::uint32_t{3}));
  f.send(req::RemoveOneDrive{.data_dir = "C:\\r", .local_data_dir = "C:\\l", .run_id = "od1"});
  auto notice = f.next();
  EXPECT_EQ(std::get<ipc::server::RestartExplorer>(notice).session_id, 3u);
  EXPECT_TRUE(std::holds_alternative<ipc::action_event::Finished>(f.next_event("od1")));

  f.connect(client(false, std::unexpected(platform::WinError{5})));
  f.send(req::RemoveOneDrive{.data_dir = "C:\\r", .local_data_dir = "C:\\l", .run_id = "od2"});
  EXPECT_TRUE(std::holds_alternative<ipc::action_event::Finished>(f.next_event("od2")));

  fail = true;
  f.connect(client(false, std::uint32_t{3}));
  f.send(req::RemoveOneDrive{.data_dir = "C:\\r", .local_data_dir = "C:\\l", .run_id = "od3"});
  auto failure = f.next_failure("od3");
  EXPECT_EQ(failure.message_id, "ERROR_ONEDRIVE_REMOVAL_FAILED");
  EXPECT_EQ(failure.technical_details, "Filesystem error: no uninstaller");
  EXPECT_TRUE(f.nothing_more());
}

TEST(OptimizerHost, AWorkerThatThrowsIsReportedAsAPanicOfItsTask) {
  Fixture f;
  f.work->install_updates = []() -> OperationResult<void> { throw std::runtime_error("agent \"gone\""); };
  f.start();
  f.send(req::InstallUpdates{"u"});
  auto failure = f.next_failure("u");
  EXPECT_EQ(failure.message_id, "ERROR_CRITICAL");
  EXPECT_EQ(failure.severity, ipc::OptimizerErrorSeverity::Critical);
  EXPECT_EQ(failure.technical_details, "Task panicked: JoinError::Panic(Id(1), \"agent \\\"gone\\\"\", ...)");
}

TEST(OptimizerHost, AClosedInboxEndsTheHostAfterItsQueueAndAClosedOutgoingQueueFailsIt) {
  {
    Fixture f;
    f.start();
    f.send(ping("last"));
    { auto gone = std::move(f.requests.first); }
    EXPECT_TRUE(f.ping_answer("last"));
    auto ended = runtime::LocalSet().block_on(f.host->join());
    f.host.reset();
    ASSERT_TRUE(ended && *ended);
    EXPECT_TRUE(ended->value().has_value());
  }
  {
    Fixture f;
    f.start();
    { auto gone = std::move(f.outgoing.second); }
    f.send(ping("lost"));
    auto ended = runtime::LocalSet().block_on(f.host->join());
    f.host.reset();
    ASSERT_TRUE(ended && *ended);
    ASSERT_FALSE(ended->value().has_value());
    EXPECT_EQ(ended->value().error().text(), "optimizer response send failed: Closed");
  }
}

}  // namespace
}  // namespace vexa::service::optimizer_host
