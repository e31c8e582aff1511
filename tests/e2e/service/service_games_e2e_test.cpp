// vexa_service.exe under the host's service control manager, with this test as its desktop client,
// while a known game runs: a renamed real program started as C:\Games\quake3.exe is found by the
// service's process monitor, which announces it and sends the games snapshot to the desktop and
// the games set to the latency monitor, whose latency report follows; the game's end is reported
// the same way, and the service still stops in order with its whole status history.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;
using platform_windows::testing::TestClient;

const std::string kBin = VEXA_BIN_DIR;

class ServiceGamesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-games-e2e-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ASSERT_EQ(run(kBin + "/vexa_host.exe install --service-binary " + kBin + "/vexa_service.exe"), 0);
    scm_ = std::move(host::HostServiceControlManager::open(root_).value());
    platform_ = host::make_platform(root_);
    std::filesystem::create_directories(root_ / "drives" / "C" / "Games");
    std::filesystem::copy_file("/bin/sleep", root_ / "drives" / "C" / "Games" / "quake3.exe");
    ASSERT_EQ(run(kBin + "/sc.exe start VEXAService"), 0);
    ASSERT_TRUE(wait_for_state(svc::kRunning));
  }
  void TearDown() override {
    if (game_) (void)game_->terminate(1);
    auto manager = scm_->open_manager(svc::kScManagerAllAccess);
    if (manager) {
      if (auto h = scm_->open_service(*manager, "VEXAService", svc::kServiceAllAccess)) {
        auto status = scm_->query_service_status(*h);
        if (status && status->process_id != 0) ::kill(static_cast<pid_t>(status->process_id), SIGKILL);
      }
    }
    game_.reset();
    rt_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  int run(const std::string& command) {
    const std::string line = "VEXA_HOST_ROOT='" + root_.string() + "' " + command + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string service_log() const {
    std::ifstream in(root_ / "drives" / "C" / "ProgramData" / "VEXA" / "service.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::uint32_t state() {
    auto manager = scm_->open_manager(svc::kScManagerAllAccess).value();
    auto h = scm_->open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
    return scm_->query_service_status(h).value().status.current_state;
  }
  bool wait_for_state(std::uint32_t wanted, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (state() == wanted) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The desktop's connection: key exchange, handshake, then the system snapshot and the games
  // registry that every connection starts with.
  std::unique_ptr<TestClient> connected_desktop() {
    std::unique_ptr<TestClient> client;
    for (int attempt = 0; attempt < 1000 && !client; ++attempt) {
      client = TestClient::open(*platform_.pipes, rt_.executor(), platform_windows::kServicePipePath);
      if (!client) std::this_thread::sleep_for(10ms);
    }
    if (!client) return nullptr;
    client->key_exchange();
    client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
    if (!client->read_frame()) return nullptr;
    for (int first = 0; first < 2; ++first)
      if (!client->read_frame()) return nullptr;
    return client;
  }

  // Reads messages, keep-alives skipped, until `done` has seen what it waits for; false when the
  // pipe ends or `limit` passes first.
  static bool read_until(TestClient& client, const std::function<bool(const ipc::ServerMessage&)>& done,
                         std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto frame = client.read_frame(5s);
      if (!frame) return false;
      auto message = ipc::decode_server_message(*frame);
      EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().text());
      if (message && done(*message)) return true;
    }
    return false;
  }

  std::filesystem::path root_;
  std::unique_ptr<host::HostServiceControlManager> scm_;
  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "games-e2e", .worker_threads = 2}};
  std::unique_ptr<platform::ChildProcess> game_;
};

TEST_F(ServiceGamesEndToEnd, RunningGameReachesTheDesktopAndTheLatencyMonitorAndTheServiceStopsInOrder) {
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);

  auto child = platform_.processes->spawn(
      rt_.executor(), {.image = platform::WinPath("C:\\Games\\quake3.exe"), .arguments = {"60"}});
  ASSERT_TRUE(child);
  game_ = std::move(*child);
  const std::uint32_t pid = game_->pid();

  bool announced = false;  // 13: the tracked process started
  bool snapshot = false;   // 16: the games snapshot holds the game
  bool latency = false;    // 12: the latency monitor got the games set and reports the game
  ASSERT_TRUE(read_until(*desktop, [&](const ipc::ServerMessage& message) {
    if (const auto* update = std::get_if<ipc::server::GameMaskStopped>(&message)) {
      if (update->update.pid == pid) {
        EXPECT_EQ(update->update.key, "quake3");
        EXPECT_EQ(update->update.title, "Quake III");
        EXPECT_EQ(update->update.process_key, "quake3");
        EXPECT_FALSE(update->update.stopped);
        EXPECT_FALSE(update->update.inherited);
        announced = true;
      }
    } else if (const auto* games = std::get_if<ipc::server::GamesUpdate>(&message)) {
      if (auto found = games->games.find("quake3"); found != games->games.end()) {
        EXPECT_EQ(found->second.title, "Quake III");
        EXPECT_TRUE(found->second.creation_time.has_value());
        snapshot = true;
      }
    } else if (const auto* metrics = std::get_if<ipc::server::LatencyOrFps>(&message)) {
      if (const auto* rtt = std::get_if<ipc::game_metric::GameLatency>(&metrics->metrics)) {
        // No connection to a known game server: tracked, with no value yet.
        if (auto found = rtt->latency_ms.find("quake3"); found != rtt->latency_ms.end()) {
          EXPECT_FALSE(found->second.has_value());
          latency = true;
        }
      }
    }
    return announced && snapshot && latency;
  })) << "announced=" << announced << " snapshot=" << snapshot << " latency=" << latency;

  // The game ends: its end record, a snapshot and a latency report without it.
  ASSERT_TRUE(game_->terminate(1));
  ASSERT_TRUE(game_->wait(5s).value());  // reaped, so its pid leaves the process table
  (void)game_->exit_code();
  bool ended = false;
  bool snapshot_empty = false;
  bool latency_empty = false;
  EXPECT_TRUE(read_until(*desktop, [&](const ipc::ServerMessage& message) {
    if (const auto* update = std::get_if<ipc::server::GameMaskStopped>(&message)) {
      if (update->update.pid == pid && update->update.stopped) ended = true;
    } else if (const auto* games = std::get_if<ipc::server::GamesUpdate>(&message)) {
      snapshot_empty = !games->games.contains("quake3");
    } else if (const auto* metrics = std::get_if<ipc::server::LatencyOrFps>(&message)) {
      if (const auto* rtt = std::get_if<ipc::game_metric::GameLatency>(&metrics->metrics))
        latency_empty = !rtt->latency_ms.contains("quake3");
    }
    return ended && snapshot_empty && latency_empty;
  })) << "ended=" << ended << " snapshot_empty=" << snapshot_empty << " latency_empty=" << latency_empty;

  ASSERT_EQ(run(kBin + "/sc.exe stop VEXAService"), 0);
  EXPECT_TRUE(read_until(*desktop, [](const ipc::ServerMessage& message) { return message.index() == 5; }))
      << "the pipe ended without the closing message";
  ASSERT_TRUE(wait_for_state(svc::kStopped));

  const auto log = service_log();
  const std::vector<std::string> in_order = {
      "INFO [vexa_service] process monitor exited",
      "INFO [vexa_service] main future ended, updating service status",
      "INFO [vexa_service] joined frame monitor handle",
      "INFO [vexa_service] joined latency-handle",
      "INFO [vexa_service] joined process-mask coordinator",
      "INFO [vexa_service] cleanup finished successfully",
      "INFO [vexa_service] service exiting",
  };
  std::size_t at = 0;
  for (const auto& line : in_order) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    at = found + line.size();
  }

  // Status history: RUNNING, STOP_PENDING with checkpoints 1 to 9, STOPPED with exit code 0.
  auto history = scm_->status_history("VEXAService").value();
  std::vector<platform::ServiceStatus> reported;
  for (const auto& entry : history)
    if (entry.source == "service") reported.push_back(entry.status);
  const auto running = std::find_if(reported.begin(), reported.end(),
                                    [](const auto& s) { return s.current_state == svc::kRunning; });
  ASSERT_NE(running, reported.end());
  std::uint32_t checkpoint = 0;
  for (auto it = running + 1; it != reported.end() && it->current_state == svc::kStopPending; ++it)
    EXPECT_EQ(it->check_point, ++checkpoint);
  EXPECT_EQ(checkpoint, 9u);
  EXPECT_EQ(reported.back().current_state, svc::kStopped);
  EXPECT_EQ(reported.back().win32_exit_code, 0u);
}

}  // namespace
}  // namespace vexa::service
