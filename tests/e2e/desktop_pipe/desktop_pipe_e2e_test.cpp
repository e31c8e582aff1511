// VEXA.exe and vexa_service.exe against each other on one installed host root: the desktop starts
// the stopped service, connects, announces the connection to its windows, reconnects after the
// service dies, and exits with 69 when the service stops outside an update.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

constexpr auto kActivated = "pipe handler: handshake matched, activating connection";

class DesktopPipeE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(root_.install("vexa-desktop-pipe-e2e")); }

  std::unique_ptr<DesktopProcess> start() {
    auto program = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{});
    EXPECT_TRUE(root_.wait_for_log(kActivated)) << root_.log();
    return program;
  }

  // Waits until the desktop's status command answers `wanted`.
  bool status_becomes(shell::BridgeClient& window, bool wanted, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (window.invoke("get_service_connection_status", json::Value::object()) == json::Value(wanted)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The next `service_connection_changed` payload seen by `window`.
  std::optional<json::Value> next_connection_change(shell::BridgeClient& window) {
    for (;;) {
      auto event = window.next_event(20s);
      if (!event) return std::nullopt;
      if (event->event == "service_connection_changed") return event->payload;
    }
  }

  void kill_service() {
    namespace svc = platform::svc;
    auto& scm = root_.service().scm();
    auto manager = scm.open_manager(svc::kScManagerAllAccess).value();
    auto h = scm.open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
    const auto pid = scm.query_service_status(h).value().process_id;
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  }

  DesktopRoot root_;
};

TEST_F(DesktopPipeE2e, StartsTheStoppedServiceConnectsAndReconnectsAfterItDies) {
  ASSERT_EQ(root_.service().state(), platform::svc::kStopped);
  auto program = start();
  EXPECT_EQ(root_.service().state(), platform::svc::kRunning);
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(status_becomes(*main, true));
  ASSERT_TRUE(main->listen("service_connection_changed").has_value());

  // The first failure of the program's life restarts at once.
  ASSERT_NO_FATAL_FAILURE(kill_service());
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", false}}));
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", true}}));
  EXPECT_TRUE(status_becomes(*main, true));
  EXPECT_EQ(root_.count_in_log("service failed, applying exponential backoff"), 0u);

  // The second one waits the first step of the back-off.
  ASSERT_NO_FATAL_FAILURE(kill_service());
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", false}}));
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", true}}));
  EXPECT_TRUE(root_.wait_for_log("service failed, applying exponential backoff: 1s (attempt 2, total restarts 2)"))
      << root_.log();
  EXPECT_EQ(root_.count_in_log(kActivated), 3u);
  EXPECT_TRUE(program->running());

  // The last connection's first messages reach the service in activation order.
  const auto in_order = [&] {
    const std::string log = root_.service().service_log();
    std::size_t at = log.rfind("pipe server: handshake matched, activating connection");
    for (const char* kind : {"vpn.hello", "pid", "service_control", "background_isolation", "set_tracked_process_keys"}) {
      if (at == std::string::npos) return false;
      at = log.find(std::string("pipe server handling ") + kind + " ", at);
    }
    return at != std::string::npos;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!in_order() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(in_order()) << root_.service().service_log();
}

TEST_F(DesktopPipeE2e, ServiceStoppedOutsideAnUpdateEndsTheProgramWith69) {
  auto program = start();
  const auto stopped = root_.service().sc("stop VEXAService");
  ASSERT_EQ(stopped.exit_code, 0) << stopped.output;
  EXPECT_EQ(program->wait(), 69);
  EXPECT_TRUE(root_.wait_for_log("service shut down externally, shutting down app")) << root_.log();
}

TEST_F(DesktopPipeE2e, ServiceStoppedDuringAnUpdateKeepsTheProgramRunning) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  // pre_update stops the service itself.
  ASSERT_TRUE(main->invoke("pre_update", json::Value::object()).has_value());
  EXPECT_TRUE(root_.wait_for_log("service stopped during update")) << root_.log();
  EXPECT_TRUE(status_becomes(*main, false));
  EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace vexa::e2e
