// Background control end to end: the real vexa_service.exe under the host's service control
// manager, this test as the desktop program, test services registered under the names of Windows
// services (scm_test_service.exe: a stop ends a real process, start types live in scm.db), a
// copy of /bin/sleep running as C:\Games\quake3.exe and another as C:\x\chrome.exe. The host
// poses as an 8-core, 16-thread part with two CCDs (CPU-set ids 256-271 for processors 0-15; "CCD
// 1" is processors 8-15); affinity is real, CPU sets are kept in the root and read with
// `vexa_host.exe cpu-binding`. The ledgers are read straight from service.db.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "common/ipc/client_message.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/store.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"
#include "tests/e2e/support/cpu_topologies.h"
#include "tests/e2e/support/desktop_on_pipe.h"
#include "tests/e2e/support/installed_service.h"
#include "tests/support/every_processor.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;
using e2e::kBin;
using platform_windows::testing::TestClient;

constexpr std::string_view kLedgerKey = "backgroundControlStoppedServices";
constexpr std::string_view kMaskLedgerKey = "processMaskCoordinatorLedgerV1";
constexpr std::string_view kTopologyWarning =
    "background_isolation: CPU-set topology unavailable or invalid; game-aware background isolation is disabled; "
    "query_error=Some(";

// Eight cores of two threads each, one L3 cache per four cores.
class BackgroundControlEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-bgc-e2e"));
    platform_ = host::make_platform(root());
    std::filesystem::create_directories(root() / "drives" / "C" / "Games");
    std::filesystem::copy_file("/bin/sleep", root() / "drives" / "C" / "Games" / "quake3.exe");
    std::filesystem::create_directories(root() / "drives" / "C" / "x");
    std::filesystem::copy_file("/bin/sleep", root() / "drives" / "C" / "x" / "chrome.exe");
    ASSERT_TRUE(host::write_topology_file(root(), e2e::two_ccd_part()).has_value());
  }
  void TearDown() override {
    if (game_) (void)game_->terminate(1);
    game_.reset();
    if (chrome_) (void)chrome_->terminate(1);
    chrome_.reset();
    (void)sc("stop VEXAService");
    (void)wait_for_state(svc::kStopped, 5s);
    for (const auto& name : services_) (void)sc("stop " + name);
    rt_.shutdown();
  }

  // A Windows service with `start_type`, started: the one the installation seeded, else a test
  // service created under its name.
  void add_service(const std::string& name, const std::string& start_type) {
    const bool seeded = sc("qc " + name).exit_code == 0;
    const auto made = seeded ? sc("config " + name + " start= " + start_type)
                             : sc("create " + name + " binPath= \"" + kBin + "/scm_test_service.exe --name " + name +
                                  "\" start= " + start_type);
    ASSERT_EQ(made.exit_code, 0) << made.output;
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

  std::string ledger(std::string_view key = kLedgerKey) const {
    auto db = store::Database::open(product_folder() / "service.db");
    if (!db) return "";
    auto value = db->default_tree().get(key);
    if (!value || !*value) return "";
    std::string out;
    for (auto b : **value) out += fmt::format("{:02x}", static_cast<std::uint8_t>(b));
    return out;
  }

  std::unique_ptr<platform::ChildProcess> spawn(const char* image) {
    auto child = testing::start_with_every_processor([&] {
      return platform_.processes->spawn(rt_.executor(), {.image = platform::WinPath(image), .arguments = {"120"}});
    });
    return child ? std::move(*child) : nullptr;
  }
  void start_game() {
    game_ = spawn("C:\\Games\\quake3.exe");
    ASSERT_NE(game_, nullptr);
  }
  void start_chrome() {
    chrome_ = spawn("C:\\x\\chrome.exe");
    ASSERT_NE(chrome_, nullptr);
  }
  // The game's CPU sets: processors 0-7 (ids 256-263), as the desktop's boost asks.
  void boost_game(TestClient& desktop) {
    send(desktop, ipc::client::SetGameMaskForIdentity{.operation_id = 1,
                                                      .pid = game_->pid(),
                                                      .mask = {ipc::MaskKind::CpuSet, 0xFF},
                                                      .executable = "quake3",
                                                      .creation_time = game_->creation_time().value()});
    ASSERT_TRUE(binding_becomes(game_->pid(), "cpu_sets=256,257,258,259,260,261,262,263 ")) << binding(game_->pid());
  }

  // "cpu_sets=IDS affinity=0xMASK system=0xMASK" of a process.
  std::string binding(std::uint32_t pid) const {
    auto out = run(kBin + "/vexa_host.exe cpu-binding " + std::to_string(pid)).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  bool binding_becomes(std::uint32_t pid, const std::string& prefix, std::chrono::milliseconds limit = 20s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (binding(pid).starts_with(prefix)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // No CPU sets, and an affinity that is the system's.
  bool unbound(std::uint32_t pid) const {
    const auto b = binding(pid);
    const auto system = b.find(" system=0x");
    return b.starts_with("cpu_sets= affinity=0x") && system != std::string::npos &&
           b.substr(21, system - 21) == b.substr(system + 10);
  }
  std::uint32_t service_pid(const std::string& name) {
    auto manager = scm().open_manager(svc::kScManagerAllAccess).value();
    auto h = scm().open_service(manager, name, svc::kServiceQueryStatus).value();
    return scm().query_service_status(h).value().process_id;
  }
  void end_game() {
    ASSERT_NE(game_, nullptr);
    ASSERT_TRUE(game_->terminate(1));
    ASSERT_TRUE(game_->wait(5s).value());
    (void)game_->exit_code();
  }

  std::unique_ptr<TestClient> connected_desktop() { return e2e::connected_desktop(*platform_.pipes, rt_.executor()); }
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
    const auto pid = service_pid("VEXAService");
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

  // The background-isolation messages (updates and clear results), until `done` accepts one; as
  // update_until, each kept in `seen_`.
  using IsolationMessage = std::variant<ipc::BackgroundIsolationUpdatePayload, ipc::BackgroundIsolationClearResult>;
  bool isolation_until(TestClient& client, const std::function<bool(const IsolationMessage&)>& done,
                       std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      send(client, ipc::client::KeepAlive{});
      auto frame = client.read_frame(1s);
      if (!frame) continue;
      auto message = ipc::decode_server_message(*frame);
      if (!message) continue;
      if (const auto* update = std::get_if<ipc::server::BackgroundIsolationUpdate>(&*message)) {
        const auto& u = update->state;
        seen_ +=
            fmt::format("isolation active={} isolated=[{}] masks=[{}] service_masks=[{}] cleared={} constraint={}\n",
                        u.active, fmt::join(u.isolated, ","), fmt::join(u.cpu_set_masks, ","),
                        fmt::join(u.service_cpu_set_masks, ","), u.cleared, u.layout_constraint.has_value());
        if (done(u)) return true;
      } else if (const auto* result = std::get_if<ipc::server::BackgroundIsolationClearResult>(&*message)) {
        seen_ += fmt::format("clear result id={} status={} failed={}\n", result->result.request_id,
                             static_cast<int>(result->result.status), result->result.cleared_failed);
        if (done(result->result)) return true;
      }
    }
    return false;
  }
  static bool isolates(const IsolationMessage& m, std::string_view executable) {
    const auto* u = std::get_if<ipc::BackgroundIsolationUpdatePayload>(&m);
    return u != nullptr && u->active &&
           std::find(u->isolated.begin(), u->isolated.end(), executable) != u->isolated.end();
  }

  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "bgc-e2e", .worker_threads = 2}};
  std::unique_ptr<platform::ChildProcess> game_;
  std::unique_ptr<platform::ChildProcess> chrome_;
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
  // A link to a folder where the database belongs: no database opens there, and a link is never
  // moved aside (a folder itself would be, and a fresh database made).
  std::filesystem::create_directories(product_folder() / "elsewhere");
  std::filesystem::create_directory_symlink(product_folder() / "elsewhere", product_folder() / "service.db");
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

TEST_F(BackgroundControlEndToEnd, IsolationConfinesChromeAndTheSearchHostToTheSecondCcdAwayFromTheBoostedGame) {
  ASSERT_NO_FATAL_FAILURE(add_service("WSearch", "delayed-auto"));
  ASSERT_NO_FATAL_FAILURE(start());
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  ASSERT_NO_FATAL_FAILURE(start_chrome());
  ASSERT_NO_FATAL_FAILURE(start_game());
  ASSERT_NO_FATAL_FAILURE(boost_game(*desktop));
  send(*desktop, ipc::client::BackgroundIsolation{ipc::BackgroundIsolationPreset::Standard, {}, {}, {}, {}});
  const auto search_host = service_pid("WSearch");
  // The service process as the service control manager started it: with the affinity of the
  // process that asked for the start (every processor on Windows, narrower under taskset).
  const auto search_host_before = binding(search_host);
  ASSERT_TRUE(isolation_until(*desktop,
                              [](const auto& m) {
                                const auto* u = std::get_if<ipc::BackgroundIsolationUpdatePayload>(&m);
                                return isolates(m, "chrome") && u->isolated.size() == 2 &&
                                       u->service_cpu_set_masks.size() == 1;
                              }))
      << seen_ << service_log();
  EXPECT_TRUE(binding_becomes(chrome_->pid(), "cpu_sets=268,269,270,271 ")) << binding(chrome_->pid());
  EXPECT_TRUE(binding_becomes(search_host, "cpu_sets=268,269,270,271 ")) << binding(search_host);
  EXPECT_NE(seen_.find("masks=[f000] service_masks=[f000] cleared=false constraint=false"), std::string::npos) << seen_;

  send(*desktop, ipc::client::ClearProcessIsolation{"C:\\x\\Chrome.EXE", 9});
  ASSERT_TRUE(isolation_until(*desktop, [](const auto& m) {
    const auto* r = std::get_if<ipc::BackgroundIsolationClearResult>(&m);
    return r != nullptr && r->request_id == 9;
  })) << seen_;
  EXPECT_NE(seen_.find("clear result id=9 status=0 failed=0"), std::string::npos) << seen_;
  EXPECT_TRUE(binding_becomes(chrome_->pid(), "cpu_sets= ")) << binding(chrome_->pid());
  send(*desktop, ipc::client::SetTrackedProcessKeys{{"quake3"}});  // one more plan after the clear
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(unbound(chrome_->pid())) << "a cleared process stays free: " << binding(chrome_->pid());

  send(*desktop, ipc::client::BackgroundIsolation{ipc::BackgroundIsolationPreset::Disabled, {}, {}, {}, {}});
  ASSERT_TRUE(isolation_until(*desktop, [](const auto& m) {
    const auto* u = std::get_if<ipc::BackgroundIsolationUpdatePayload>(&m);
    return u != nullptr && !u->active && u->cleared;
  })) << seen_;
  EXPECT_TRUE(binding_becomes(search_host, "cpu_sets= ")) << binding(search_host);
  EXPECT_EQ(binding(search_host), search_host_before);
}

TEST_F(BackgroundControlEndToEnd, KilledWhileServicesAreStoppedAndChromeIsConfinedTheNextStartUndoesEverything) {
  std::unique_ptr<TestClient> desktop;
  ASSERT_NO_FATAL_FAILURE(start_chrome());
  ASSERT_NO_FATAL_FAILURE(recommended_services_stopped_by_a_game(desktop));
  ASSERT_NO_FATAL_FAILURE(boost_game(*desktop));
  send(*desktop, ipc::client::BackgroundIsolation{ipc::BackgroundIsolationPreset::Standard, {}, {}, {}, {}});
  ASSERT_TRUE(isolation_until(*desktop, [](const auto& m) { return isolates(m, "chrome"); })) << seen_;
  ASSERT_TRUE(binding_becomes(chrome_->pid(), "cpu_sets=268,269,270,271 ")) << binding(chrome_->pid());

  desktop.reset();
  ASSERT_NO_FATAL_FAILURE(kill_service());
  ASSERT_NO_FATAL_FAILURE(start());  // no desktop
  for (const auto& name : services_) EXPECT_TRUE(service_state_becomes(name, "RUNNING", 5s)) << name;
  EXPECT_NE(start_type("WSearch").find("AUTO_START  (DELAYED)"), std::string::npos) << start_type("WSearch");
  EXPECT_TRUE(binding_becomes(chrome_->pid(), "cpu_sets= ", 5s)) << binding(chrome_->pid());
  EXPECT_TRUE(binding_becomes(game_->pid(), "cpu_sets= ", 5s)) << binding(game_->pid());
  EXPECT_TRUE(unbound(chrome_->pid())) << binding(chrome_->pid());
  EXPECT_TRUE(unbound(game_->pid())) << binding(game_->pid());
  const auto until = std::chrono::steady_clock::now() + 5s;
  while ((!ledger().empty() || ledger(kMaskLedgerKey) != "0200") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ledger(), "");
  EXPECT_EQ(ledger(kMaskLedgerKey), "0200");
}

TEST_F(BackgroundControlEndToEnd, UnreadableCpuSetsWarnOnceAndConfineNothing) {
  host::FaultTable faults(root());
  ASSERT_TRUE(faults.set("cpu_sets", "system_information", platform::win::kAccessDenied));
  ASSERT_NO_FATAL_FAILURE(start());
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  ASSERT_NO_FATAL_FAILURE(start_chrome());
  ASSERT_NO_FATAL_FAILURE(start_game());
  send(*desktop, ipc::client::BackgroundIsolation{ipc::BackgroundIsolationPreset::Standard, {}, {}, {}, {}});
  ASSERT_TRUE(wait_for_log(std::string(kTopologyWarning))) << service_log();
  for (const auto* keys : {"a", "b", "c"}) send(*desktop, ipc::client::SetTrackedProcessKeys{{keys}});
  EXPECT_FALSE(isolation_until(
      *desktop, [](const auto& m) { return isolates(m, "chrome"); }, 2s))
      << seen_;
  const auto log = service_log();
  EXPECT_EQ(log.find(kTopologyWarning), log.rfind(kTopologyWarning)) << "once per run";
  EXPECT_TRUE(unbound(chrome_->pid())) << binding(chrome_->pid());
}

}  // namespace
}  // namespace vexa::service
