// "Restart now" as the machine lives through it: the desktop program arms its start with Windows
// and asks for a restart; when it falls due the service gets its pre-shutdown control, the
// programs end, the machine comes up with a later boot time, and the service (automatic start)
// and the desktop program (its Run entry) run again. A restart called off never happens.
#include <gtest/gtest.h>

#include "libs/platform/host/machine_restart.h"
#include "libs/platform/host/pending_shutdown.h"
#include "libs/platform/service_control.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

class RestartE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-restart-e2e"));
    std::ofstream(root_.root() / "durations.json") << R"({"shutdown.poll": 10, "shutdown.program_limit": 5000})";
    ASSERT_NO_FATAL_FAILURE(root_.service().start());
  }

  std::string restart_log() const {
    std::string text;
    for (const auto& line : platform::host::restart_log(root_.root())) text += line + "\n";
    return text;
  }
  bool wait_restart_log(const std::string& text, std::chrono::milliseconds limit = 40s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (restart_log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  std::uint32_t service_pid() {
    namespace svc = platform::svc;
    auto& scm = root_.service().scm();
    auto h =
        scm.open_service(scm.open_manager(svc::kScManagerConnect).value(), "VEXAService", svc::kServiceQueryStatus);
    return h ? scm.query_service_status(*h).value().process_id : 0;
  }

  DesktopRoot root_;
};

TEST_F(RestartE2e, ARestartEndsTheProductAndWindowsStartsItAgain) {
  DesktopProcess first(root_.root(), {});
  ASSERT_TRUE(root_.wait_for_setups(1)) << root_.log();
  const auto service_before = service_pid();
  std::string boot_before;
  {
    auto main = root_.window("main");
    ASSERT_TRUE(main);
    auto boot = main->invoke("get_system_boot_time", json::Value::object());
    ASSERT_TRUE(boot.has_value()) << boot.error().dump();
    boot_before = boot->get<std::string>();
    // What "Restart now" does: start with Windows, then the restart.
    EXPECT_EQ(main->invoke("plugin:autostart|enable", json::Value::object()), json::Value(nullptr));
    EXPECT_EQ(main->invoke("restart_system", {{"delaySeconds", 1}}), json::Value(nullptr));
  }
  // The session's programs end: the desktop program is ended, the service told first.
  ASSERT_TRUE(first.wait(40s).has_value()) << restart_log();
  ASSERT_TRUE(wait_restart_log("restart: done")) << restart_log();
  const auto log = restart_log();
  EXPECT_NE(log.find("restart: pre-shutdown VEXAService"), std::string::npos) << log;
  EXPECT_NE(log.find("restart: ending VEXA.exe (pid "), std::string::npos) << log;
  EXPECT_LT(log.find("restart: pre-shutdown VEXAService"), log.find("restart: ending VEXA.exe"));
  EXPECT_NE(root_.service().service_log().find("received pre-shutdown signal"), std::string::npos);
  EXPECT_EQ(platform::host::read_pending_shutdown(root_.root()), std::nullopt);

  // Windows comes up: the service starts with it, the program from its Run entry.
  EXPECT_TRUE(root_.service().wait_for_state(platform::svc::kRunning)) << log;
  EXPECT_NE(service_pid(), service_before);
  ASSERT_TRUE(root_.wait_for_setups(2)) << restart_log() << root_.log();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  auto boot = main->invoke("get_system_boot_time", json::Value::object());
  ASSERT_TRUE(boot.has_value());
  EXPECT_GT(boot->get<std::string>(), boot_before) << "the machine booted again";
}

TEST_F(RestartE2e, ARestartCalledOffLeavesTheProductRunning) {
  DesktopProcess program(root_.root(), {});
  ASSERT_TRUE(root_.wait_for_setups(1)) << root_.log();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->invoke("restart_system", {{"delaySeconds", 2}}), json::Value(nullptr));
  EXPECT_EQ(main->invoke("abort_system_restart", json::Value::object()), json::Value(nullptr));
  // A second restart asked for and called off replaces the first waiter: none of them fires.
  EXPECT_EQ(main->invoke("restart_system", {{"delaySeconds", 2}}), json::Value(nullptr));
  EXPECT_EQ(main->invoke("abort_system_restart", json::Value::object()), json::Value(nullptr));
  // The one that would have been due last: a restart scheduled after it fires, so the waiters are
  // seen to work while the called-off ones stay silent.
  EXPECT_EQ(main->invoke("restart_system", {{"delaySeconds", 3}}), json::Value(nullptr));
  ASSERT_TRUE(wait_restart_log("restart: done")) << restart_log();
  const auto log = restart_log();
  std::size_t begins = 0;
  for (auto at = log.find("restart: restart begins"); at != std::string::npos;
       at = log.find("restart: restart begins", at + 1))
    ++begins;
  EXPECT_EQ(begins, 1u) << log;
}

}  // namespace
}  // namespace vexa::e2e
