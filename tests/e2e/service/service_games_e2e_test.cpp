// vexa_service.exe under the host's service control manager, with this test as its desktop client,
// while a known game runs: a renamed real program started as C:\Games\quake3.exe is found by the
// service's process monitor, which announces it and sends the games snapshot to the desktop and
// the games set to the latency monitor, whose latency report follows; the game's end is reported
// the same way, and the service still stops in order with its whole status history.

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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
#include "tests/e2e/support/installed_service.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;
using platform_windows::testing::TestClient;

using e2e::kBin;

class ServiceGamesEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-games-e2e"));
    platform_ = host::make_platform(root());
    std::filesystem::create_directories(root() / "drives" / "C" / "Games");
    std::filesystem::copy_file("/bin/sleep", root() / "drives" / "C" / "Games" / "quake3.exe");
    if (const std::string durations = service_durations(); !durations.empty())
      std::ofstream(root() / "durations.json") << durations;
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void TearDown() override {
    if (game_) (void)game_->terminate(1);
    game_.reset();
    rt_.shutdown();
  }

  // The service's "durations.json", empty for none.
  virtual std::string service_durations() const { return {}; }

  // The desktop's connection: key exchange, handshake, then the system snapshot and the games
  // registry that every connection starts with.
  std::unique_ptr<TestClient> connected_desktop() {
    auto client = TestClient::open_when_served(*platform_.pipes, rt_.executor(), platform_windows::kServicePipePath);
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
      // The whole time that is left: a quiet spell of a few seconds under load is no end.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      auto frame = client.read_frame(std::max(left, std::chrono::milliseconds(1)));
      if (!frame) return false;
      auto message = ipc::decode_server_message(*frame);
      EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().text());
      if (message && done(*message)) return true;
    }
    return false;
  }

  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "games-e2e", .worker_threads = 2}};
  std::unique_ptr<platform::ChildProcess> game_;
};

TEST_F(ServiceGamesEndToEnd, RunningGameReachesTheDesktopAndTheLatencyMonitorAndTheServiceStopsInOrder) {
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);

  auto child = platform_.processes->spawn(rt_.executor(),
                                          {.image = platform::WinPath("C:\\Games\\quake3.exe"), .arguments = {"60"}});
  ASSERT_TRUE(child);
  game_ = std::move(*child);
  const std::uint32_t pid = game_->pid();

  bool announced = false;  // 13: the tracked process started
  bool snapshot = false;   // 16: the games snapshot holds the game
  bool latency = false;    // 12: the latency monitor got the games set and reports the game
  ASSERT_TRUE(read_until(*desktop,
                         [&](const ipc::ServerMessage& message) {
                           if (const auto* update = std::get_if<ipc::server::GameMaskChanged>(&message)) {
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
                         }))
      << "announced=" << announced << " snapshot=" << snapshot << " latency=" << latency;

  // The game ends: its end record, a snapshot and a latency report without it.
  ASSERT_TRUE(game_->terminate(1));
  ASSERT_TRUE(game_->wait(5s).value());  // reaped, so its pid leaves the process table
  (void)game_->exit_code();
  bool ended = false;
  bool snapshot_empty = false;
  bool latency_empty = false;
  EXPECT_TRUE(read_until(*desktop,
                         [&](const ipc::ServerMessage& message) {
                           if (const auto* update = std::get_if<ipc::server::GameMaskChanged>(&message)) {
                             if (update->update.pid == pid && update->update.stopped) ended = true;
                           } else if (const auto* games = std::get_if<ipc::server::GamesUpdate>(&message)) {
                             snapshot_empty = !games->games.contains("quake3");
                           } else if (const auto* metrics = std::get_if<ipc::server::LatencyOrFps>(&message)) {
                             if (const auto* rtt = std::get_if<ipc::game_metric::GameLatency>(&metrics->metrics))
                               latency_empty = !rtt->latency_ms.contains("quake3");
                           }
                           return ended && snapshot_empty && latency_empty;
                         }))
      << "ended=" << ended << " snapshot_empty=" << snapshot_empty << " latency_empty=" << latency_empty;

  ASSERT_EQ(sc("stop VEXAService").exit_code, 0);
  EXPECT_TRUE(read_until(*desktop, [](const ipc::ServerMessage& message) { return message.index() == 5; }))
      << "the pipe ended without the closing message";
  ASSERT_TRUE(wait_for_state(svc::kStopped));
  // The service reports STOPPED before its last line is written.
  ASSERT_TRUE(wait_for_log("service exiting"));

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
  ASSERT_TRUE(e2e::lines_in_order(log, in_order));

  // Status history: RUNNING, STOP_PENDING with checkpoints 1 to 9, STOPPED with exit code 0.
  const auto reported = reported_statuses();
  const auto running =
      std::find_if(reported.begin(), reported.end(), [](const auto& s) { return s.current_state == svc::kRunning; });
  ASSERT_NE(running, reported.end());
  std::uint32_t checkpoint = 0;
  for (auto it = running + 1; it != reported.end() && it->current_state == svc::kStopPending; ++it)
    EXPECT_EQ(it->check_point, ++checkpoint);
  EXPECT_EQ(checkpoint, 9u);
  EXPECT_EQ(reported.back().current_state, svc::kStopped);
  EXPECT_EQ(reported.back().win32_exit_code, 0u);
}

// A game that lives about 5 ms is still seen: its start (with its name and identity) and its end
// reach the desktop, because the start record is taken as the kernel reports it, not by a later
// look at the process table, where the process would already be gone.
TEST_F(ServiceGamesEndToEnd, AGameThatLivesFiveMillisecondsIsStillAnnouncedAndEnded) {
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  // Started after the event session is up: before it, only the process table could tell of it.
  ASSERT_TRUE(wait_for_log("ETW process session:")) << service_log();

  auto child = platform_.processes->spawn(
      rt_.executor(), {.image = platform::WinPath("C:\\Games\\quake3.exe"), .arguments = {"0.005"}});
  ASSERT_TRUE(child);
  game_ = std::move(*child);
  const std::uint32_t pid = game_->pid();
  // Reaped at once, so that nothing but the start and stop records can tell of it.
  ASSERT_TRUE(game_->wait(5s).value());
  (void)game_->exit_code();

  bool announced = false;
  bool ended = false;
  EXPECT_TRUE(read_until(*desktop,
                         [&](const ipc::ServerMessage& message) {
                           if (const auto* update = std::get_if<ipc::server::GameMaskChanged>(&message)) {
                             if (update->update.pid != pid) return false;
                             if (!update->update.stopped) {
                               EXPECT_EQ(update->update.key, "quake3");
                               EXPECT_EQ(update->update.process_key, "quake3");
                               announced = true;
                             } else {
                               EXPECT_TRUE(announced) << "the end came before the start";
                               ended = true;
                             }
                           }
                           return announced && ended;
                         }))
      << "announced=" << announced << " ended=" << ended << "\n"
      << service_log();
}

// With no full pass over the process table during the test, a game's end is seen from its stop
// record alone.
class ServiceGamesFromRecordsEndToEnd : public ServiceGamesEndToEnd {
 protected:
  std::string service_durations() const override { return R"({"process_monitor.inventory_period": 3600000})"; }
};

// A game whose launcher (here this test, without the host's process facility) has not reaped it
// after it ended: its stop record still ends it on the desktop, because the ended process keeps
// answering its identity until it is reaped, as a process kept by its launcher's handle does.
TEST_F(ServiceGamesFromRecordsEndToEnd, AnEndedGameItsLauncherHasNotReapedYetIsEndedOnTheDesktop) {
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  ASSERT_TRUE(wait_for_log("ETW process session:")) << service_log();
  std::filesystem::copy_file("/bin/sh", root() / "drives" / "C" / "Games" / "wow.exe");

  // The game runs until its standard input closes.
  struct Launched {
    int gate = -1;
    pid_t pid = 0;
    ~Launched() {
      if (gate >= 0) ::close(gate);
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, nullptr, 0);
      }
    }
  } game;
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  game.gate = gate[1];
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, gate[0], 0);
  const std::string image = (root() / "drives" / "C" / "Games" / "wow.exe").string();
  char arg0[] = "wow.exe";
  char arg1[] = "-c";
  char arg2[] = "read line";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  // It runs on the test's machine: its environment names the root.
  std::vector<std::string> env_text{"VEXA_HOST_ROOT=" + root().string()};
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("VEXA_HOST_ROOT=")) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int spawned = ::posix_spawn(&game.pid, image.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(gate[0]);
  ASSERT_EQ(spawned, 0);
  const auto pid = static_cast<std::uint32_t>(game.pid);

  auto update_of_game = [pid](const ipc::ServerMessage& message, bool stopped) {
    const auto* update = std::get_if<ipc::server::GameMaskChanged>(&message);
    return update != nullptr && update->update.pid == pid && update->update.stopped == stopped &&
           update->update.key == "wow";
  };
  ASSERT_TRUE(read_until(*desktop, [&](const ipc::ServerMessage& m) { return update_of_game(m, false); }))
      << service_log();

  // It ends and stays unreaped until the desktop has seen its end.
  ::close(std::exchange(game.gate, -1));
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(game.pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(read_until(*desktop, [&](const ipc::ServerMessage& m) { return update_of_game(m, true); }))
      << service_log();
  struct stat st {};
  EXPECT_EQ(::stat(fmt::format("/proc/{}", pid).c_str(), &st), 0) << "it was still unreaped";
}

}  // namespace
}  // namespace vexa::service
