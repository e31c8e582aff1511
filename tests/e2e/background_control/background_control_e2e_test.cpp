// Background control end to end: the real vexa_service.exe under the host's service control
// manager, this test as the desktop program, test services registered under the names of Windows
// services (scm_test_service.exe: a stop ends a real process, start types live in scm.db) and a
// copy of /bin/sleep running as C:\Games\quake3.exe. The stopped-services ledger is read
// straight from service.db.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "common/ipc/client_message.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/store.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"
#include "tests/e2e/support/installed_service.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;
using e2e::kBin;
using platform_windows::testing::TestClient;

constexpr std::string_view kLedgerKey = "backgroundControlStoppedServices";

class BackgroundControlEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-bgc-e2e"));
    platform_ = host::make_platform(root());
    std::filesystem::create_directories(root() / "drives" / "C" / "Games");
    std::filesystem::copy_file("/bin/sleep", root() / "drives" / "C" / "Games" / "quake3.exe");
  }
  void TearDown() override {
    if (game_) (void)game_->terminate(1);
    game_.reset();
    (void)sc("stop VEXAService");
    (void)wait_for_state(svc::kStopped, 5s);
    for (const auto& name : services_) (void)sc("stop " + name);
    rt_.shutdown();
  }

  // A test service under a Windows service's name, started.
  void add_service(const std::string& name, const std::string& start_type) {
    const auto created = sc("create " + name + " binPath= \"" + kBin + "/scm_test_service.exe --name " + name +
                            "\" start= " + start_type);
    ASSERT_EQ(created.exit_code, 0) << created.output;
    const auto started = sc("start " + name);
    ASSERT_EQ(started.exit_code, 0) << started.output;
    services_.push_back(name);
    ASSERT_TRUE(service_state_becomes(name, "RUNNING"));
  }
  std::string query(const std::string& name) { return sc("query " + name).output; }
  std::string start_type(const std::string& name) {
    const auto out = sc("qc " + name).output;
    const auto at = out.find("START_TYPE");
    if (at == std::string::npos) return out;
    const auto end = out.find('\n', at);
    return out.substr(at, end - at);
  }
  bool service_state_becomes(const std::string& name, const std::string& state, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (query(name).find(state) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string ledger() const {
    auto db = store::Database::open(product_folder() / "service.db");
    if (!db) return "";
    auto value = db->default_tree().get(kLedgerKey);
    if (!value || !*value) return "";
    std::string out;
    for (auto b : **value) out += fmt::format("{:02x}", static_cast<std::uint8_t>(b));
    return out;
  }

  void start_game() {
    auto child = platform_.processes->spawn(
        rt_.executor(), {.image = platform::WinPath("C:\\Games\\quake3.exe"), .arguments = {"120"}});
    ASSERT_TRUE(child.has_value());
    game_ = std::move(*child);
  }
  void end_game() {
    ASSERT_TRUE(game_->terminate(1));
    ASSERT_TRUE(game_->wait(5s).value());
    (void)game_->exit_code();
  }

  std::unique_ptr<TestClient> connected_desktop() {
    auto client = TestClient::open_when_served(*platform_.pipes, rt_.executor(), platform_windows::kServicePipePath);
    if (!client) return nullptr;
    client->key_exchange();
    client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
    if (!client->read_frame()) return nullptr;
    return client;
  }
  static void send(TestClient& client, ipc::ClientMessage message) {
    client.send_frame(ipc::encode_client_message_to_vec(message).value());
  }
  // The service-control updates, until `done` accepts one; false when the pipe ends or `limit`
  // passes. The client's keep-alive goes out every second, as the desktop's does, so the service
  // keeps the connection. Every update seen is kept in `seen_` for failure messages.
  bool update_until(TestClient& client, const std::function<bool(const ipc::ServiceControlUpdatePayload&)>& done,
                    std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      send(client, ipc::client::KeepAlive{});
      auto frame = client.read_frame(1s);
      if (!frame) continue;
      auto message = ipc::decode_server_message(*frame);
      if (!message) continue;
      if (const auto* update = std::get_if<ipc::server::ServiceControlUpdate>(&*message)) {
        const auto& u = update->state;
        seen_ += fmt::format("active={} stopped=[{}] restored={} restored_failed={}\n", u.active,
                             fmt::join(u.stopped, ","), u.restored, u.restored_failed);
        if (done(u)) return true;
      }
    }
    return false;
  }

  void kill_service() {
    auto manager = scm().open_manager(svc::kScManagerAllAccess).value();
    auto h = scm().open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
    const auto pid = scm().query_service_status(h).value().process_id;
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(wait_for_state(svc::kStopped));
  }

  // The three services of the recommended list, running, and a desktop asking for that mode.
  void recommended_services_stopped_by_a_game(std::unique_ptr<TestClient>& desktop) {
    ASSERT_NO_FATAL_FAILURE(add_service("WSearch", "delayed-auto"));
    ASSERT_NO_FATAL_FAILURE(add_service("Spooler", "auto"));
    ASSERT_NO_FATAL_FAILURE(add_service("CDPUserSvc_4f2a", "demand"));
    ASSERT_NO_FATAL_FAILURE(start());
    desktop = connected_desktop();
    ASSERT_NE(desktop, nullptr);
    send(*desktop, ipc::client::ServiceControl{ipc::ServiceControlMode::Recommended, {}});
    ASSERT_NO_FATAL_FAILURE(start_game());
    const std::vector<std::string> three = {"CDPUserSvc_4f2a", "Spooler", "WSearch"};
    ASSERT_TRUE(update_until(*desktop, [&](const auto& u) { return u.active && u.stopped == three; }))
        << seen_ << service_log();
  }

  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "bgc-e2e", .worker_threads = 2}};
  std::unique_ptr<platform::ChildProcess> game_;
  std::vector<std::string> services_;
  std::string seen_;  // the service-control updates read so far
};

TEST_F(BackgroundControlEndToEnd, RecommendedModeStopsTheListedServicesWhileAGameRunsAndPutsThemBack) {
  std::unique_ptr<TestClient> desktop;
  ASSERT_NO_FATAL_FAILURE(recommended_services_stopped_by_a_game(desktop));
  EXPECT_NE(start_type("WSearch").find("DEMAND_START"), std::string::npos) << start_type("WSearch");
  EXPECT_NE(start_type("Spooler").find("DEMAND_START"), std::string::npos) << start_type("Spooler");
  EXPECT_NE(start_type("CDPUserSvc_4f2a").find("DEMAND_START"), std::string::npos);
  for (const auto& name : services_) EXPECT_TRUE(service_state_becomes(name, "STOPPED")) << name;
  EXPECT_TRUE(ledger().starts_with("03")) << ledger();

  ASSERT_NO_FATAL_FAILURE(end_game());
  ASSERT_TRUE(update_until(*desktop, [](const auto& u) { return u.restored; })) << seen_ << service_log();
  EXPECT_NE(start_type("WSearch").find("AUTO_START  (DELAYED)"), std::string::npos) << start_type("WSearch");
  EXPECT_NE(start_type("Spooler").find("AUTO_START"), std::string::npos);
  EXPECT_EQ(start_type("Spooler").find("DELAYED"), std::string::npos);
  for (const auto& name : services_) EXPECT_TRUE(service_state_becomes(name, "RUNNING")) << name;
  EXPECT_EQ(ledger(), "");
}

TEST_F(BackgroundControlEndToEnd, ProtectedNamesOfACustomListAreSkippedAndAnOrdinaryOneIsStoppedAndPutBack) {
  ASSERT_NO_FATAL_FAILURE(add_service("Winmgmt", "auto"));
  ASSERT_NO_FATAL_FAILURE(add_service("Fax", "demand"));
  ASSERT_NO_FATAL_FAILURE(start());
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  send(*desktop, ipc::client::ServiceControl{ipc::ServiceControlMode::Custom, {"VEXAService", " winmgmt", "Fax"}});
  ASSERT_NO_FATAL_FAILURE(start_game());
  ASSERT_TRUE(
      update_until(*desktop, [](const auto& u) { return u.active && u.stopped == std::vector<std::string>{"Fax"}; }))
      << seen_ << service_log();
  EXPECT_TRUE(wait_for_log("background_control: skipping protected service-control targets: VEXAService, Winmgmt"));
  EXPECT_NE(query("Winmgmt").find("RUNNING"), std::string::npos);
  EXPECT_EQ(state(), svc::kRunning);
  EXPECT_NE(start_type("Fax").find("DISABLED"), std::string::npos)
      << "a demand-start service is disabled while stopped";

  ASSERT_NO_FATAL_FAILURE(end_game());
  ASSERT_TRUE(update_until(*desktop, [](const auto& u) { return u.restored; })) << seen_ << service_log();
  EXPECT_TRUE(service_state_becomes("Fax", "RUNNING"));
  EXPECT_NE(start_type("Fax").find("DEMAND_START"), std::string::npos);
}

TEST_F(BackgroundControlEndToEnd, UnreadableDatabaseDegradesServiceControlAndStopsNothing) {
  ASSERT_NO_FATAL_FAILURE(add_service("Spooler", "auto"));
  std::filesystem::create_directories(product_folder() / "service.db");
  ASSERT_NO_FATAL_FAILURE(start());
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  send(*desktop, ipc::client::ServiceControl{ipc::ServiceControlMode::Recommended, {}});
  ASSERT_NO_FATAL_FAILURE(start_game());
  EXPECT_TRUE(update_until(*desktop, [](const auto& u) { return !u.active && u.restored_failed == 1; }));
  EXPECT_TRUE(wait_for_log(
      "background_control: service ledger unreadable at startup: Unavailable; service control is degraded"));
  EXPECT_TRUE(wait_for_log("background_control: service ledger remains unreadable: Unavailable"));
  EXPECT_NE(query("Spooler").find("RUNNING"), std::string::npos);
  EXPECT_NE(start_type("Spooler").find("AUTO_START"), std::string::npos);
}

TEST_F(BackgroundControlEndToEnd, KilledWhileServicesAreStoppedTheNextStartPutsThemBack) {
  std::unique_ptr<TestClient> desktop;
  ASSERT_NO_FATAL_FAILURE(recommended_services_stopped_by_a_game(desktop));
  desktop.reset();
  ASSERT_NO_FATAL_FAILURE(kill_service());
  ASSERT_NO_FATAL_FAILURE(start());  // no desktop: nothing asks for service control
  for (const auto& name : services_) EXPECT_TRUE(service_state_becomes(name, "RUNNING", 5s)) << name;
  EXPECT_NE(start_type("WSearch").find("AUTO_START  (DELAYED)"), std::string::npos) << start_type("WSearch");
  EXPECT_NE(start_type("Spooler").find("AUTO_START"), std::string::npos);
  EXPECT_NE(start_type("CDPUserSvc_4f2a").find("DEMAND_START"), std::string::npos);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!ledger().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ledger(), "");
}

TEST_F(BackgroundControlEndToEnd, KilledBetweenTheTypeChangeAndTheStopTheNextStartRestoresTheType) {
  ASSERT_NO_FATAL_FAILURE(add_service("WSearch", "delayed-auto"));
  ASSERT_NO_FATAL_FAILURE(start());
  host::FaultTable faults(root());
  ASSERT_TRUE(faults.set_hold("scm", "ChangeServiceConfig", host::kHoldAfter, "wsearch"));
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  send(*desktop, ipc::client::ServiceControl{ipc::ServiceControlMode::Recommended, {}});
  ASSERT_NO_FATAL_FAILURE(start_game());
  const auto held = root() / "faults" / "scm.ChangeServiceConfig.wsearch.held";
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(held)) << seen_ << service_log();
  EXPECT_NE(start_type("WSearch").find("DEMAND_START"), std::string::npos) << "the type was changed";
  EXPECT_NE(query("WSearch").find("RUNNING"), std::string::npos) << "and the service not yet stopped";

  desktop.reset();
  ASSERT_NO_FATAL_FAILURE(kill_service());
  faults.clear("scm", "ChangeServiceConfig", "wsearch");
  ASSERT_NO_FATAL_FAILURE(end_game());
  ASSERT_NO_FATAL_FAILURE(start());
  const auto restored = std::chrono::steady_clock::now() + 5s;
  while (start_type("WSearch").find("(DELAYED)") == std::string::npos && std::chrono::steady_clock::now() < restored)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(start_type("WSearch").find("AUTO_START  (DELAYED)"), std::string::npos) << start_type("WSearch");
  EXPECT_NE(query("WSearch").find("RUNNING"), std::string::npos);
}

}  // namespace
}  // namespace vexa::service
