#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/scm_dispatcher.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/scm_store.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/log.h"

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

// An unprepared root: the service table works without the machine's folders.
class TempRoot : public testing::TempRoot {
 public:
  TempRoot() : testing::TempRoot(false) {}
};

struct Control {
  std::uint32_t code;
  std::uint32_t event_type;
  friend bool operator==(const Control&, const Control&) = default;
};

// A service like the product's: reports START_PENDING and RUNNING, accepts stop, shutdown,
// power events and pre-shutdown, and on Stop reports two STOP_PENDING checkpoints and STOPPED.
// User control 200 is not implemented (120). Runs in this process on a thread of its own.
class InProcessService {
 public:
  void run(const std::filesystem::path& root, const ServiceLaunch& launch) {
    HostServiceDispatcher dispatcher(root, ServiceLaunchMarker{launch.service_name, launch.instance});
    dispatcher_result = dispatcher.run_service_dispatcher(launch.service_name, [&](std::vector<std::string> args) {
      {
        std::lock_guard lock(mutex_);
        main_args = args;
      }
      auto handle = dispatcher.register_control_handler(
          args.front(), [&](std::uint32_t code, std::uint32_t event_type, std::span<const std::uint8_t>) {
            std::lock_guard lock(mutex_);
            controls.push_back({code, event_type});
            if (code == 200) return win::kCallNotImplemented;
            if (code == svc::kControlStop || code == svc::kControlShutdown) {
              stop_requested_ = true;
              cv_.notify_all();
            }
            return win::kSuccess;
          });
      if (!handle) return;
      const auto type = svc::kWin32OwnProcess;
      (void)dispatcher.set_service_status(*handle, {type, svc::kStartPending, 0, 0, 0, 1, 3000});
      (void)dispatcher.set_service_status(*handle, {type, svc::kRunning, 0x145, 0, 0, 0, 0});
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_requested_; });
      }
      (void)dispatcher.set_service_status(*handle, {type, svc::kStopPending, svc::kAcceptStop, 0, 0, 1, 5000});
      (void)dispatcher.set_service_status(*handle, {type, svc::kStopPending, svc::kAcceptStop, 0, 0, 2, 5000});
      (void)dispatcher.set_service_status(*handle, {type, svc::kStopped, 0, 0, 0, 0, 0});
    });
  }
  void request_stop() {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
    cv_.notify_all();
  }
  std::vector<Control> seen_controls() {
    std::lock_guard lock(mutex_);
    return controls;
  }

  WinResult<void> dispatcher_result;
  std::vector<std::string> main_args;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_requested_ = false;
  std::vector<Control> controls;
};

class ScmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScmOptions options;
    options.start_timeout = 5s;
    options.control_timeout = 5s;
    options.poll_interval = 1ms;
    options.launcher = [this](const ServiceLaunch& launch) -> WinResult<pid_t> {
      threads_.emplace_back([this, launch] { service_.run(root_.path(), launch); });
      return ::getpid();
    };
    options.terminator = [](pid_t) {};
    auto opened = HostServiceControlManager::open(root_.path(), options);
    ASSERT_TRUE(opened);
    scm_ = std::move(*opened);
    auto manager = scm_->open_manager(svc::kScManagerAllAccess);
    ASSERT_TRUE(manager);
    manager_ = *manager;
    // The image must exist; the in-process launcher never runs it.
    image_ = root_.path() / "svc.exe";
    std::FILE* f = std::fopen(image_.c_str(), "w");
    std::fclose(f);
  }
  void TearDown() override {
    service_.request_stop();
    for (auto& t : threads_) t.join();
  }

  ServiceHandle create(std::string name, std::uint32_t start_type = svc::kDemandStart) {
    NewService s;
    s.name = std::move(name);
    s.start_type = start_type;
    s.binary_path_name = image_.string();
    auto made = scm_->create_service(manager_, s);
    EXPECT_TRUE(made) << (made ? 0 : made.error().code);
    return made.value_or(ServiceHandle{});
  }
  std::uint32_t state_of(const ServiceHandle& h) { return scm_->query_service_status(h).value().status.current_state; }

  TempRoot root_;
  std::filesystem::path image_;
  std::unique_ptr<HostServiceControlManager> scm_;
  ScManagerHandle manager_;
  InProcessService service_;
  std::vector<std::thread> threads_;
};

TEST_F(ScmTest, CreatedServiceIsStoppedAndNeverStarted) {
  auto h = create("VexaTest");
  auto status = scm_->query_service_status(h);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status.current_state, svc::kStopped);
  EXPECT_EQ(status->status.win32_exit_code, win::kServiceNeverStarted);
  auto config = scm_->query_service_config(h);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->start_type, svc::kDemandStart);
  EXPECT_EQ(config->display_name, "VexaTest");
  EXPECT_EQ(config->binary_path_name, image_.string());
  // Names compare without regard to case and keep their spelling.
  auto reopened = scm_->open_service(manager_, "vexatest", svc::kServiceQueryStatus);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->name, "VexaTest");
}

TEST_F(ScmTest, CreateAndOpenRefuseBadRequests) {
  create("Taken");
  struct Case {
    std::string_view name;
    NewService service;
    std::uint32_t want;
  };
  const std::string image = image_.string();
  const Case cases[] = {
      {"exists",
       {"TAKEN", "", svc::kServiceAllAccess, svc::kWin32OwnProcess, svc::kDemandStart, 1, image},
       win::kServiceExists},
      {"display_name_is_a_service_name",
       {"Other", "taken", svc::kServiceAllAccess, 0x10, 3, 1, image},
       win::kDuplicateServiceName},
      {"empty_name", {"", "", svc::kServiceAllAccess, 0x10, 3, 1, image}, win::kInvalidName},
      {"slash_in_name", {"a/b", "", svc::kServiceAllAccess, 0x10, 3, 1, image}, win::kInvalidName},
      {"boot_start_for_a_program", {"Boot", "", svc::kServiceAllAccess, 0x10, 0, 1, image}, win::kInvalidParameter},
      {"no_image", {"NoImage", "", svc::kServiceAllAccess, 0x10, 3, 1, ""}, win::kInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = scm_->create_service(manager_, c.service);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, c.want);
  }
  EXPECT_EQ(scm_->open_service(manager_, "Missing", svc::kServiceAllAccess).error().code, win::kServiceDoesNotExist);
  auto connect_only = scm_->open_manager(svc::kScManagerConnect);
  ASSERT_TRUE(connect_only);
  NewService s{"NoRight", "", svc::kServiceAllAccess, 0x10, 3, 1, image};
  EXPECT_EQ(scm_->create_service(*connect_only, s).error().code, win::kAccessDenied);
  EXPECT_EQ(scm_->open_service(ScManagerHandle{}, "Taken", svc::kServiceAllAccess).error().code, win::kInvalidHandle);
}

TEST_F(ScmTest, StartStopReportsEveryStateInTheHistory) {
  auto h = create("VexaTest");
  const std::string args[] = {"--flag"};
  ASSERT_TRUE(scm_->start_service(h, args));
  auto running = wait_for_service_state(*scm_, h, svc::kRunning, {5s, 1ms});
  ASSERT_TRUE(running);
  EXPECT_EQ(running->process_id, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(running->status.controls_accepted, 0x145u);
  EXPECT_EQ(scm_->start_service(h).error().code, win::kServiceAlreadyRunning);

  ASSERT_TRUE(scm_->control_service(h, svc::kControlStop));
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kStopped, {5s, 1ms}));
  for (auto& t : threads_) t.join();
  threads_.clear();
  EXPECT_TRUE(service_.dispatcher_result);
  EXPECT_EQ(service_.main_args, (std::vector<std::string>{"VexaTest", "--flag"}));

  auto history = scm_->status_history("VexaTest");
  ASSERT_TRUE(history);
  std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> got;
  for (const auto& e : *history) got.emplace_back(e.source, e.status.current_state, e.status.check_point);
  const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> want = {
      {"manager", svc::kStartPending, 0}, {"service", svc::kStartPending, 1}, {"service", svc::kRunning, 0},
      {"service", svc::kStopPending, 1},  {"service", svc::kStopPending, 2},  {"service", svc::kStopped, 0},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(history->front().status.wait_hint_ms, 2000u);
  EXPECT_EQ(scm_->query_service_status(h)->process_id, 0u);
}

TEST_F(ScmTest, ControlsAreDeliveredOrRefusedAtTheManager) {
  auto h = create("VexaTest");
  EXPECT_EQ(scm_->control_service(h, svc::kControlStop).error().code, win::kServiceNotActive);
  ASSERT_TRUE(scm_->start_service(h));
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kRunning, {5s, 1ms}));

  EXPECT_TRUE(scm_->control_service(h, 128));
  EXPECT_EQ(scm_->control_service(h, 200).error().code, win::kCallNotImplemented);
  EXPECT_TRUE(scm_->control_service(h, svc::kControlInterrogate));
  EXPECT_EQ(scm_->control_service(h, svc::kControlPause).error().code, win::kInvalidServiceControl);
  EXPECT_EQ(scm_->control_service(h, svc::kControlPowerEvent).error().code, win::kInvalidParameter);
  EXPECT_EQ(scm_->control_service(h, 256).error().code, win::kInvalidParameter);
  EXPECT_TRUE(scm_->send_system_control("VexaTest", svc::kControlPowerEvent, svc::kPbtApmSuspend));
  EXPECT_TRUE(scm_->send_system_control("VexaTest", svc::kControlPowerEvent, svc::kPbtApmResumeAutomatic));
  EXPECT_EQ(scm_->send_system_control("VexaTest", svc::kControlSessionChange, 5).error().code,
            win::kInvalidServiceControl);
  EXPECT_EQ(service_.seen_controls(), (std::vector<Control>{{128, 0},
                                                            {200, 0},
                                                            {svc::kControlInterrogate, 0},
                                                            {svc::kControlPowerEvent, svc::kPbtApmSuspend},
                                                            {svc::kControlPowerEvent, svc::kPbtApmResumeAutomatic}}));

  auto query_only = scm_->open_service(manager_, "VexaTest", svc::kServiceQueryStatus);
  ASSERT_TRUE(query_only);
  EXPECT_EQ(scm_->control_service(*query_only, svc::kControlStop).error().code, win::kAccessDenied);
  EXPECT_EQ(scm_->control_service(*query_only, 130).error().code, win::kAccessDenied);
  EXPECT_EQ(scm_->start_service(*query_only).error().code, win::kAccessDenied);
  ASSERT_TRUE(scm_->send_system_control("VexaTest", svc::kControlShutdown, 0));
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kStopped, {5s, 1ms}));
}

TEST_F(ScmTest, DisabledServiceDoesNotStart) {
  auto h = create("Off", svc::kDisabled);
  EXPECT_EQ(scm_->start_service(h).error().code, win::kServiceDisabled);
  EXPECT_EQ(state_of(h), svc::kStopped);
}

TEST_F(ScmTest, DeletingARunningServiceWaitsForItToStop) {
  auto h = create("Doomed");
  ASSERT_TRUE(scm_->start_service(h));
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kRunning, {5s, 1ms}));
  ASSERT_TRUE(scm_->delete_service(h));
  EXPECT_EQ(scm_->delete_service(h).error().code, win::kServiceMarkedForDelete);
  ServiceConfigChange change;
  change.start_type = svc::kAutoStart;
  EXPECT_EQ(scm_->change_service_config(h, change).error().code, win::kServiceMarkedForDelete);
  auto stop = scm_->control_service(h, svc::kControlStop);
  ASSERT_TRUE(stop) << stop.error().code;
  auto gone = wait_for_service_state(*scm_, h, svc::kStopped, {5s, 1ms});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, win::kServiceDoesNotExist);

  auto stopped = create("StoppedOne");
  ASSERT_TRUE(scm_->delete_service(stopped));
  EXPECT_EQ(scm_->open_service(manager_, "StoppedOne", svc::kServiceAllAccess).error().code, win::kServiceDoesNotExist);
  create("StoppedOne");  // the name is free again
}

TEST_F(ScmTest, InjectedFaultsFailTheirCallOnly) {
  auto h = create("Flaky");
  ASSERT_TRUE(scm_->inject_fault({"StartService", "flaky", win::kAccessDenied, 1}));
  EXPECT_EQ(scm_->start_service(h).error().code, win::kAccessDenied);
  ASSERT_TRUE(scm_->inject_fault({"OpenService", "*", win::kServiceDatabaseLocked, 2}));
  EXPECT_EQ(scm_->open_service(manager_, "Flaky", svc::kServiceAllAccess).error().code, win::kServiceDatabaseLocked);
  EXPECT_EQ(scm_->open_service(manager_, "Flaky", svc::kServiceAllAccess).error().code, win::kServiceDatabaseLocked);
  EXPECT_TRUE(scm_->open_service(manager_, "Flaky", svc::kServiceAllAccess));
  ASSERT_TRUE(scm_->set_denied_access("Flaky", svc::kServiceStart));
  EXPECT_EQ(scm_->open_service(manager_, "Flaky", svc::kServiceStart).error().code, win::kAccessDenied);
  EXPECT_TRUE(scm_->open_service(manager_, "Flaky", svc::kServiceQueryStatus));
}

// The pid of a process that has ended (and been reaped).
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A start whose starter died before it recorded the service's process (a program killed inside
// StartService), looked at as the manager does: a first look without the lock, then the row again
// in its transaction. The service's dispatcher connects between the two: the service lives on
// and is not declared stopped under it.
TEST_F(ScmTest, AbandonedStartIsNotEndedWhenItsDispatcherConnectsMeanwhile) {
  create("Orphan");
  auto store = ScmStore::open(root_.path());
  ASSERT_TRUE(store);
  auto row = store->find("Orphan").value().value();
  row.instance = 1;
  row.status.current_state = svc::kStartPending;
  row.starter_pid = ended_process();
  row.starter_start_ticks = 1;
  ASSERT_TRUE(store->update(row));
  ServiceRecord first_look = row;
  row.dispatcher_pid = ::getpid();
  row.control_endpoint = (root_.path() / "ctl.sock").string();
  ASSERT_TRUE(store->update(row));

  ASSERT_TRUE(store->reconcile_process(first_look));
  EXPECT_EQ(first_look.status.current_state, svc::kStartPending);
  EXPECT_EQ(first_look.dispatcher_pid, ::getpid());
  const auto stored = store->find("Orphan").value().value();
  EXPECT_EQ(stored.status.current_state, svc::kStartPending);
  EXPECT_EQ(stored.dispatcher_pid, ::getpid());
}

// The other order: the manager ended the start first (STOPPED, 1067) and the service, already in
// its dispatcher, reports RUNNING afterwards. The report is refused and the service stays
// stopped, so that a start that was declared failed never comes back as RUNNING.
TEST_F(ScmTest, ServiceReportingAfterItsStartWasEndedStaysStopped) {
  const auto h = create("Late");
  auto store = ScmStore::open(root_.path());
  ASSERT_TRUE(store);
  auto row = store->find("Late").value().value();
  row.instance = 1;
  row.status.current_state = svc::kStartPending;
  ASSERT_TRUE(store->update(row));
  HostServiceDispatcher dispatcher(root_.path(), ServiceLaunchMarker{"Late", 1});
  WinResult<void> reported;
  const auto ran = dispatcher.run_service_dispatcher("Late", [&](std::vector<std::string> args) {
    auto handle = dispatcher.register_control_handler(
        args.front(), [](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) { return win::kSuccess; });
    ASSERT_TRUE(handle);
    auto ended = store->find("Late").value().value();
    ended.status = ServiceStatus{svc::kWin32OwnProcess, svc::kStopped, 0, win::kProcessAborted, 0, 0, 0};
    ended.dispatcher_pid = 0;
    ended.control_endpoint.clear();
    ASSERT_TRUE(store->update(ended));
    reported =
        dispatcher.set_service_status(*handle, {svc::kWin32OwnProcess, svc::kRunning, svc::kAcceptStop, 0, 0, 0, 0});
  });
  ASSERT_TRUE(ran);
  ASSERT_FALSE(reported);
  EXPECT_EQ(reported.error().code, win::kInvalidHandle);
  const auto now = scm_->query_service_status(h);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->status.current_state, svc::kStopped);
  EXPECT_EQ(now->status.win32_exit_code, win::kProcessAborted);
  EXPECT_EQ(now->process_id, 0u);
}

TEST_F(ScmTest, DispatcherOutsideTheManagerFailsWith1063) {
  HostServiceDispatcher from_shell(root_.path(), std::nullopt);
  bool ran = false;
  EXPECT_EQ(from_shell.run_service_dispatcher("VexaTest", [&](std::vector<std::string>) { ran = true; }).error().code,
            win::kFailedServiceControllerConnect);
  // A marker copied into another process (a stale instance) is worth nothing either.
  create("VexaTest");
  HostServiceDispatcher stale(root_.path(), ServiceLaunchMarker{"VexaTest", 7});
  EXPECT_EQ(stale.run_service_dispatcher("VexaTest", [&](std::vector<std::string>) { ran = true; }).error().code,
            win::kFailedServiceControllerConnect);
  EXPECT_FALSE(ran);
  EXPECT_EQ(from_shell.register_control_handler("VexaTest", nullptr).error().code, win::kServiceDoesNotExist);
  EXPECT_EQ(from_shell.set_service_status(ServiceStatusHandle{"VexaTest", true}, {}).error().code, win::kInvalidHandle);
}

TEST_F(ScmTest, StartEnablingIfDisabledStartsAndRestoresDisabled) {
  auto h = create("VexaTest", svc::kDisabled);
  ASSERT_TRUE(scm_->change_delayed_auto_start(h, true));
  ASSERT_TRUE(start_service_enabling_if_disabled(*scm_, "VexaTest"));
  EXPECT_NE(state_of(h), svc::kStopped);
  EXPECT_EQ(scm_->query_service_config(h)->start_type, svc::kDisabled);
  EXPECT_EQ(scm_->query_delayed_auto_start(h), false);
  // Already running counts as success.
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kRunning, {5s, 1ms}));
  EXPECT_TRUE(start_service_enabling_if_disabled(*scm_, "VexaTest"));

  ASSERT_TRUE(stop_service(*scm_, "VexaTest"));
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kStopped, {5s, 1ms}));
  EXPECT_EQ(stop_service(*scm_, "VexaTest").error().code, win::kServiceNotActive);
  EXPECT_EQ(start_service_enabling_if_disabled(*scm_, "Missing").error().code, win::kServiceDoesNotExist);
}

TEST_F(ScmTest, StartEnablingIfDisabledStopsAtAFailedSwitch) {
  auto h = create("VexaTest", svc::kDisabled);
  ASSERT_TRUE(scm_->inject_fault({"ChangeServiceConfig2", "*", win::kAccessDenied, 1}));
  EXPECT_EQ(start_service_enabling_if_disabled(*scm_, "VexaTest").error().code, win::kAccessDenied);
  // No start was tried and the start type was not switched back.
  EXPECT_EQ(state_of(h), svc::kStopped);
  EXPECT_EQ(scm_->query_service_config(h)->start_type, svc::kDemandStart);

  // A failed switch to manual start is the result; nothing is started.
  ASSERT_TRUE(scm_->change_service_config(h, {.start_type = svc::kDisabled}));
  ASSERT_TRUE(scm_->inject_fault({"ChangeServiceConfig", "*", win::kAccessDenied, 1}));
  EXPECT_EQ(start_service_enabling_if_disabled(*scm_, "VexaTest").error().code, win::kAccessDenied);
  EXPECT_EQ(state_of(h), svc::kStopped);

  // A failed restoration is only logged: the start result stands.
  ASSERT_TRUE(scm_->inject_fault({"ChangeServiceConfig", "*", win::kAccessDenied, 1, 1}));
  EXPECT_TRUE(start_service_enabling_if_disabled(*scm_, "VexaTest"));
  EXPECT_NE(state_of(h), svc::kStopped);
  EXPECT_EQ(scm_->query_service_config(h)->start_type, svc::kDemandStart);
}

TEST_F(ScmTest, StartEnablingIfDisabledReturnsTheStartError) {
  auto h = create("VexaTest", svc::kDisabled);
  ASSERT_TRUE(scm_->inject_fault({"StartService", "*", win::kServiceDatabaseLocked, 2}));
  EXPECT_EQ(start_service_enabling_if_disabled(*scm_, "VexaTest").error().code, win::kServiceDatabaseLocked);
  EXPECT_EQ(scm_->query_service_config(h)->start_type, svc::kDisabled);
}

TEST_F(ScmTest, StartTypeReconciliation) {
  auto h = create("VexaTest", svc::kAutoStart);
  ASSERT_TRUE(scm_->change_delayed_auto_start(h, true));
  EXPECT_EQ(reconcile_service_start_type(*scm_, "VexaTest", true), true);
  EXPECT_EQ(scm_->query_delayed_auto_start(h), false);
  EXPECT_EQ(reconcile_service_start_type(*scm_, "VexaTest", true), false);
  EXPECT_EQ(reconcile_service_start_type(*scm_, "VexaTest", false), true);
  EXPECT_EQ(scm_->query_service_config(h)->start_type, svc::kDemandStart);
  ASSERT_TRUE(scm_->change_service_config(h, {.start_type = svc::kDisabled}));
  EXPECT_EQ(reconcile_service_start_type(*scm_, "VexaTest", false), true);
  EXPECT_EQ(scm_->query_service_config(h)->start_type, svc::kDemandStart);
  EXPECT_EQ(reconcile_service_start_type(*scm_, "Missing", true).error().code, win::kServiceDoesNotExist);
  ASSERT_TRUE(scm_->inject_fault({"ChangeServiceConfig", "*", win::kAccessDenied, 1}));
  EXPECT_EQ(reconcile_service_start_type(*scm_, "VexaTest", true).error().code, win::kAccessDenied);
}

// The service's key below HKLM\SYSTEM\CurrentControlSet\Services follows its configuration, and a
// Start value written there is the service's start type, as on Windows.
TEST_F(ScmTest, ServiceKeyMirrorsTheConfigurationAndItsStartValueIsRead) {
  auto registry = HostRegistry::open(root_.path()).value();
  const auto machine = RegistryKey::predefined(PredefinedKey::LocalMachine);
  const std::string path = R"(SYSTEM\CurrentControlSet\Services\VexaTest)";
  const auto dword_of = [&](const char* name) -> std::optional<std::uint32_t> {
    auto key = registry->open_key(machine, path, reg::kKeyRead);
    if (!key) return std::nullopt;
    auto value = registry->query_value(*key, name);
    if (!value) return std::nullopt;
    auto n = registry_value_as_dword(*value);
    return n ? std::optional<std::uint32_t>(*n) : std::nullopt;
  };
  auto h = create("VexaTest", svc::kAutoStart);
  EXPECT_EQ(dword_of("Start"), svc::kAutoStart);
  EXPECT_EQ(dword_of("Type"), svc::kWin32OwnProcess);
  {
    auto key = registry->open_key(machine, path, reg::kKeyRead).value();
    EXPECT_EQ(read_registry_text(*registry, key, "ImagePath").value_or(""), image_.string());
    EXPECT_EQ(read_registry_text(*registry, key, "DisplayName").value_or(""), "VexaTest");
  }
  ASSERT_TRUE(scm_->change_service_config(h, {.start_type = svc::kDisabled}));
  EXPECT_EQ(dword_of("Start"), svc::kDisabled);

  // Written in the key by another program: the manager reports and keeps it.
  {
    auto key = registry->open_key(machine, path, reg::kKeyAllAccess).value();
    ASSERT_TRUE(registry->set_value(key, "Start", RegistryValue::dword(svc::kDemandStart)));
  }
  EXPECT_EQ(scm_->query_service_config(h)->start_type, svc::kDemandStart);
  ASSERT_TRUE(scm_->change_service_config(h, {.error_control = svc::kErrorIgnore}));
  EXPECT_EQ(dword_of("Start"), svc::kDemandStart) << "a later change keeps the key's start type";
  EXPECT_EQ(dword_of("ErrorControl"), svc::kErrorIgnore);

  // A value no service may have is not taken.
  {
    auto key = registry->open_key(machine, path, reg::kKeyAllAccess).value();
    ASSERT_TRUE(registry->set_value(key, "Start", RegistryValue::dword(0)));
  }
  EXPECT_EQ(scm_->query_service_config(h)->start_type, svc::kDemandStart);

  // Injected registry faults are the programs' and stay for them.
  ASSERT_TRUE(registry->inject_fault({"SetValue", "*", "*", win::kAccessDenied, 1}));
  ASSERT_TRUE(scm_->change_service_config(h, {.start_type = svc::kAutoStart}));
  EXPECT_EQ(dword_of("Start"), svc::kAutoStart);
  {
    auto key = registry->open_key(machine, path, reg::kKeyAllAccess).value();
    EXPECT_EQ(registry->set_value(key, "Other", RegistryValue::dword(1)).error().code, win::kAccessDenied);
  }

  ASSERT_TRUE(scm_->delete_service(h));
  EXPECT_FALSE(registry->open_key(machine, path, reg::kKeyRead).has_value());
}

TEST_F(ScmTest, EnumerationListsWin32ServicesOfTheAskedStatesWithTheirProcess) {
  auto running = create("Running");
  create("Stopped");
  ASSERT_TRUE(scm_->start_service(running));
  ASSERT_TRUE(wait_for_service_state(*scm_, running, svc::kRunning, {5s, 1ms}));
  auto names = [&](std::uint32_t states) {
    std::vector<std::string> out;
    const auto listed = scm_->enumerate_services_status(manager_, svc::kWin32, states);
    for (const auto& e : listed.value()) out.push_back(e.service_name);
    return out;
  };
  EXPECT_EQ(names(svc::kStateAll), (std::vector<std::string>{"Running", "Stopped"}));
  EXPECT_EQ(names(svc::kStateActive), std::vector<std::string>{"Running"});
  EXPECT_EQ(names(svc::kStateInactive), std::vector<std::string>{"Stopped"});
  EXPECT_EQ(scm_->enumerate_services_status(manager_, svc::kWin32, 0).error().code, win::kInvalidParameter);
  auto connect_only = scm_->open_manager(svc::kScManagerConnect).value();
  EXPECT_EQ(scm_->enumerate_services_status(connect_only, svc::kWin32, svc::kStateAll).error().code,
            win::kAccessDenied);

  const auto listed = enumerate_installed_services(*scm_).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "Running");
  EXPECT_EQ(listed[0].current_state, svc::kRunning);
  EXPECT_NE(listed[0].process_id, 0u);
  EXPECT_EQ(listed[1], (ServiceProcessEntry{"Stopped", svc::kStopped, 0}));
  ASSERT_TRUE(scm_->inject_fault({"EnumServicesStatus", "*", win::kServiceDatabaseLocked, 1}));
  EXPECT_EQ(enumerate_installed_services(*scm_).error().code, win::kServiceDatabaseLocked);
}

TEST_F(ScmTest, StartupTypesRoundTripThroughStartTypeAndDelayedFlag) {
  auto h = create("VexaTest", svc::kAutoStart);
  struct Case {
    ServiceStartupType set;
    std::uint32_t start_type;
    bool delayed;
  };
  const Case cases[] = {{ServiceStartupType::AutoDelayed, svc::kAutoStart, true},
                        {ServiceStartupType::Manual, svc::kDemandStart, false},
                        {ServiceStartupType::Disabled, svc::kDisabled, false},
                        {ServiceStartupType::Auto, svc::kAutoStart, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.set));
    ASSERT_TRUE(set_service_startup_type(*scm_, "VexaTest", c.set));
    EXPECT_EQ(scm_->query_service_config(h)->start_type, c.start_type);
    EXPECT_EQ(scm_->query_delayed_auto_start(h), c.delayed);
    EXPECT_EQ(query_service_startup_type(*scm_, "VexaTest"), c.set);
  }
  // An automatic service whose delayed flag cannot be read reads as Auto.
  ASSERT_TRUE(set_service_startup_type(*scm_, "VexaTest", ServiceStartupType::AutoDelayed));
  ASSERT_TRUE(scm_->inject_fault({"QueryServiceConfig2", "*", win::kAccessDenied, 1}));
  EXPECT_EQ(query_service_startup_type(*scm_, "VexaTest"), ServiceStartupType::Auto);
  EXPECT_EQ(set_service_startup_type(*scm_, "VexaTest", static_cast<ServiceStartupType>(4)).error().code,
            win::kInvalidParameter);
  EXPECT_EQ(query_service_startup_type(*scm_, "Missing").error().code, win::kServiceDoesNotExist);
}

// QueryServiceConfigW is asked for its size, then into a buffer: a failure of either call says
// which one it was, and so does its WARN line.
TEST_F(ScmTest, UnreadableStartupTypeFailsWithItsTextAndLogsEachFailedCall) {
  struct Case {
    std::string_view name;
    std::int64_t calls_before;  // QueryServiceConfig calls that pass first
    std::uint32_t error;
    ServiceConfigCall call;
    std::string_view line;
  };
  const Case cases[] = {
      {"the size query fails", 0, win::kAccessDenied, ServiceConfigCall::SizeQuery,
       "WARN [common::optimizer::services::platform_impl] [Services] QueryServiceConfigW failed: "
       "Access is denied. (os error 5)"},
      {"the second call fails", 1, win::kInsufficientBuffer, ServiceConfigCall::Read,
       "WARN [common::optimizer::services::platform_impl] [Services] QueryServiceConfigW (2nd call) failed: "
       "The data area passed to a system call is too small. (os error 122)"},
  };
  auto h = create("VexaTest", svc::kAutoStart);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(scm_->inject_fault({"QueryServiceConfig", "*", c.error, 1, c.calls_before}));
    const auto config = scm_->query_service_config(h);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().code, c.error);
    EXPECT_EQ(config.error().call, c.call);

    log::init({.file = root_.path() / "test.log", .max_level = log::Level::Debug});
    ASSERT_TRUE(scm_->inject_fault({"QueryServiceConfig", "*", c.error, 1, c.calls_before}));
    const auto unread = query_service_startup_type(*scm_, "VexaTest");
    log::shutdown();
    std::ifstream in(root_.path() / "test.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(unread.has_value());
    EXPECT_EQ(unread.error().code, win::kEFail);
    EXPECT_EQ(unread.error().message, "failed to query startup type for service 'VexaTest'");
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(scm_->query_service_config(h)->start_type, svc::kAutoStart) << "the fault is used up";
  }

  log::init({.file = root_.path() / "delayed.log", .max_level = log::Level::Debug});
  ASSERT_TRUE(scm_->inject_fault({"QueryServiceConfig2", "*", win::kAccessDenied, 1}));
  EXPECT_EQ(query_service_startup_type(*scm_, "VexaTest"), ServiceStartupType::Auto);
  log::shutdown();
  std::ifstream in(root_.path() / "delayed.log");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Services] QueryServiceConfig2W failed: Access is denied. (os error 5)"), std::string::npos)
      << text;
}

TEST_F(ScmTest, PlainStartCountsRunningAsStartedAndRefusesADisabledService) {
  auto h = create("VexaTest");
  ASSERT_TRUE(start_windows_service(*scm_, "VexaTest"));
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kRunning, {5s, 1ms}));
  EXPECT_TRUE(start_windows_service(*scm_, "VexaTest"));
  create("Off", svc::kDisabled);
  EXPECT_EQ(start_windows_service(*scm_, "Off").error().code, win::kServiceDisabled);
}

TEST_F(ScmTest, SplitTunnelDriverIsRegisteredOnceWithItsDriverConfiguration) {
  EXPECT_EQ(register_split_tunnel_driver_service(*scm_), true);
  EXPECT_EQ(register_split_tunnel_driver_service(*scm_), false);

  auto h = scm_->open_service(manager_, "ZorurododiSplitTunnel", svc::kServiceQueryConfig);
  ASSERT_TRUE(h);
  auto config = scm_->query_service_config(*h);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->service_type, svc::kKernelDriver);
  EXPECT_EQ(config->start_type, svc::kDemandStart);
  EXPECT_EQ(config->error_control, svc::kErrorNormal);
  EXPECT_EQ(config->binary_path_name, "\\SystemRoot\\system32\\DRIVERS\\ZorurododiSplitTunnel.sys");
  EXPECT_EQ(config->display_name, "Zorurododi Split Tunnel Callout Driver");
  EXPECT_EQ(config->load_order_group, "NDIS");
  EXPECT_EQ(config->dependencies, std::vector<std::string>{"TCPIP"});
}

TEST_F(ScmTest, SplitTunnelDriverRegistrationReportsOtherFailures) {
  ASSERT_TRUE(scm_->inject_fault({"CreateService", "*", win::kServiceDatabaseLocked, 1}));
  EXPECT_EQ(register_split_tunnel_driver_service(*scm_).error().code, win::kServiceDatabaseLocked);
  EXPECT_EQ(register_split_tunnel_driver_service(*scm_), true);
}

// Real processes through the default launcher.
class ScmProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScmOptions options;
    options.start_timeout = 500ms;
    options.poll_interval = 2ms;
    scm_ = std::move(HostServiceControlManager::open(root_.path(), options).value());
    manager_ = scm_->open_manager(svc::kScManagerAllAccess).value();
  }
  ServiceHandle create(std::string name, std::string command_line) {
    return scm_->create_service(manager_, {name, "", svc::kServiceAllAccess, 0x10, 3, 1, command_line}).value();
  }
  TempRoot root_;
  std::unique_ptr<HostServiceControlManager> scm_;
  ScManagerHandle manager_;
};

TEST_F(ScmProcessTest, StartFailuresOfTheImageAreReported) {
  struct Case {
    std::string_view name;
    std::string command_line;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"missing_image", (root_.path() / "nope.exe").string(), win::kFileNotFound},
      {"missing_on_drive_c", "C:\\Program Files\\VEXA\\nope.exe", win::kFileNotFound},
      {"exits_before_dispatcher", "/bin/true", win::kProcessAborted},
      {"never_reaches_dispatcher", "Z:\\bin\\sleep 30", win::kServiceRequestTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = create(std::string(c.name), c.command_line);
    auto started = scm_->start_service(h);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, c.want);
    auto status = scm_->query_service_status(h);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status.current_state, svc::kStopped);
    EXPECT_EQ(status->status.win32_exit_code, c.want);
  }
}

TEST(ScmCommandLine, SplitsImageAndArguments) {
  EXPECT_EQ(split_service_command_line("\"C:\\Program Files\\VEXA\\vexa_service.exe\" -a \"b c\" d\\\"e"),
            (std::vector<std::string>{"C:\\Program Files\\VEXA\\vexa_service.exe", "-a", "b c", "d\"e"}));
  EXPECT_EQ(split_service_command_line("/usr/bin/x"), (std::vector<std::string>{"/usr/bin/x"}));
}

TEST(ScmCommandLine, ImagePathsGoThroughTheDriveTable) {
  testing::TempRoot root;
  const DriveTable drives(root.path());
  EXPECT_EQ(host_image_path("Z:\\usr\\bin\\x", drives), std::filesystem::path("/usr/bin/x"));
  // Names match without regard to case: "c:\windows" is the machine's C:\Windows folder.
  EXPECT_EQ(host_image_path("c:\\windows\\x.exe", drives), root.drive_c() / "Windows" / "x.exe");
  EXPECT_EQ(host_image_path("/opt/vexa/x.exe", drives), std::filesystem::path("/opt/vexa/x.exe"));
  EXPECT_EQ(host_image_path("Q:\\x.exe", drives).error().code, win::kPathNotFound);
  EXPECT_EQ(host_image_path("x.exe", drives).error().code, win::kBadPathname);
}

}  // namespace
}  // namespace vexa::platform::host
