// vexa_service.exe ended with SIGKILL (as Task Manager's "End task" ends it) and started again
// through the host's service control manager, cycle after cycle on one root: each new service
// must come up serving the desktop. A killed process's threads outlive its leader for a moment and
// still hold its pipe's name; the manager must not call the service stopped before they are gone.
// And a service that cannot create its pipe must end as a failure, not as a clean stop.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "common/ipc/schema.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"
#include "tests/e2e/support/installed_service.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;
namespace win = vexa::platform::win;
using platform_windows::testing::TestClient;

// Enough cycles to meet the moment between a killed leader and its last thread many times over,
// few enough for a test run; `--gtest_repeat=4` makes the hundred of a hand run.
constexpr int kCycles = 25;

class ServiceRestart : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-service-restart-e2e"));
    platform_ = host::make_platform(root());
  }
  void TearDown() override { rt_.shutdown(); }

  // What the desktop needs of a service: the pipe opens, the keys are exchanged and the handshake
  // is answered with the service's own envelope.
  ::testing::AssertionResult served() {
    auto client = TestClient::open_when_served(*platform_.pipes, rt_.executor(), platform_windows::kServicePipePath);
    if (!client) return ::testing::AssertionFailure() << "the pipe never opened\n" << service_log();
    client->key_exchange();
    client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
    auto reply = client->read_frame();
    if (!reply) return ::testing::AssertionFailure() << "the handshake was not answered\n" << service_log();
    auto envelope = codec::decode_handshake_envelope(*reply);
    if (!envelope || *envelope != ipc::service_pipe_handshake_envelope())
      return ::testing::AssertionFailure() << "the answer is not the service's envelope";
    return ::testing::AssertionSuccess();
  }

  // StartService from this process, asked again at once for as long as the manager answers that
  // the service still runs (at most 20 s); the manager's first other answer.
  platform::WinResult<void> start_once_stopped() {
    auto manager = scm().open_manager(svc::kScManagerAllAccess).value();
    auto h = scm().open_service(manager, "VEXAService", svc::kServiceAllAccess).value();
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      auto started = scm().start_service(h, {});
      if (started || started.error().code != win::kServiceAlreadyRunning || std::chrono::steady_clock::now() > until)
        return started;
    }
  }

  platform::ServiceStatusProcess status() {
    auto manager = scm().open_manager(svc::kScManagerAllAccess).value();
    auto h = scm().open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
    return scm().query_service_status(h).value();
  }

  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "service-restart-e2e", .worker_threads = 2}};
};

TEST_F(ServiceRestart, KilledServiceStartedAgainComesUpServingEveryTime) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(served());
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const auto pid = status().process_id;
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // As the desktop does once its pipe has gone: start the service, again while the manager
    // still calls the old one running, until the manager takes the start.
    const auto started = start_once_stopped();
    ASSERT_TRUE(started) << started.error().code << "\n" << service_log();
    EXPECT_NE(status().process_id, pid);
    ASSERT_TRUE(served());
    ASSERT_EQ(state(), svc::kRunning);
  }
  EXPECT_EQ(service_log().find("pipe server failed"), std::string::npos) << service_log();
}

// Another process holds the service pipe's name (a squatter, or what is left of an earlier service):
// the service cannot serve, so it ends, and says so to the manager with the pipe's error as its
// exit code; a clean stop (exit code 0) would tell the manager's recovery that all is well. Once
// the name is free, the next start serves.
TEST_F(ServiceRestart, ServiceThatCannotCreateItsPipeEndsWithThePipesError) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(served());
  ASSERT_EQ(::kill(static_cast<pid_t>(status().process_id), SIGKILL), 0);
  ASSERT_TRUE(wait_for_state(svc::kStopped));

  {
    auto squatter = platform_.pipes->create(rt_.executor(), platform_windows::kServicePipePath,
                                            platform::PipeCreateOptions{.first_instance = true});
    ASSERT_TRUE(squatter.has_value());
    const auto started = sc("start VEXAService");
    ASSERT_EQ(started.exit_code, 0) << started.output;
    ASSERT_TRUE(wait_for_state(svc::kStopped)) << service_log();
    const auto stopped = status();
    EXPECT_EQ(stopped.status.win32_exit_code, win::kAccessDenied);
    EXPECT_EQ(stopped.process_id, 0u);
    const auto reported = reported_statuses();
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back().current_state, svc::kStopped);
    EXPECT_EQ(reported.back().win32_exit_code, win::kAccessDenied);
    EXPECT_TRUE(wait_for_log("main future ended, pipe server failed: Access is denied. (os error 5)"));
    const auto query = sc("query VEXAService");
    EXPECT_NE(query.output.find("WIN32_EXIT_CODE    : 5  (0x5)"), std::string::npos) << query.output;
    (*squatter)->close();
  }

  const auto started = sc("start VEXAService");
  ASSERT_EQ(started.exit_code, 0) << started.output;
  EXPECT_TRUE(served());
  EXPECT_EQ(state(), svc::kRunning);
}

}  // namespace
}  // namespace vexa::service
