// vexa_service.exe against a temporary host root, started by the host's service control manager,
// with this test as its desktop client over \\.\pipe\vexa-service-pipe: key exchange, handshake,
// the first messages and keep-alives, connection-scoped failures, a schema mismatch of the desktop
// program that stops the service, the closing message at service stop, and the pipe name held
// against a squatter.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/client_message.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/scm_manager.h"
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
using e2e::ToolRun;

class PipeEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-pipe-e2e"));
    platform_ = host::make_platform(root());
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void TearDown() override { rt_.shutdown(); }

  std::unique_ptr<TestClient> open_client() {
    return TestClient::open_when_served(*platform_.pipes, rt_.executor(), platform_windows::kServicePipePath);
  }
  // A client past the key exchange and a matching handshake, with the service's reply read.
  std::unique_ptr<TestClient> connected_client() {
    auto client = open_client();
    if (!client) return nullptr;
    client->key_exchange();
    client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
    if (!client->read_frame()) return nullptr;
    return client;
  }

  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "pipe-e2e", .worker_threads = 2}};
};

// What a connected desktop receives unasked besides keep-alives: the system state (0) with the
// sensor worker's live telemetry and the CPU information (17) from the system monitor; the games
// snapshot (16) that the process monitor sends when a desktop connects and whenever the running
// games change, the latency report (12) that follows each games set, and the start and end records
// of tracked game processes (13), the service-control update (19) sent when a game starts or ends,
// and the background-isolation status (20) that the process-mask coordinator reports for each plan
// of background isolation (the first comes with the first games set). The process table is this machine's, so a game
// that another test runs is seen here too.
bool is_unasked_report(const std::vector<std::uint8_t>& frame) {
  return !frame.empty() && (frame[0] == 0 || frame[0] == 17 || frame[0] == 16 || frame[0] == 12 || frame[0] == 13 ||
                            frame[0] == 19 || frame[0] == 20);
}

// True when the service ends the connection, with nothing but keep-alives and unasked reports
// before the end (keep-alives flow every 250 ms while connected, so a silent pipe has ended).
bool ends_after_keep_alives(TestClient& client) {
  for (int i = 0; i < 100; ++i) {
    auto frame = client.read_frame(5s);
    if (!frame) return true;
    if (*frame != std::vector<std::uint8_t>{0x06} && !is_unasked_report(*frame)) return false;
  }
  return false;
}

ipc::ServerMessage decoded(const std::vector<std::uint8_t>& frame) {
  auto message = ipc::decode_server_message(frame);
  EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().text());
  return message ? *message : ipc::ServerMessage{ipc::server::KeepAlive{}};
}

TEST_F(PipeEndToEnd, ClientGetsKeyEnvelopeSnapshotRegistryThenKeepAlives) {
  auto client = open_client();
  ASSERT_NE(client, nullptr);
  const auto server_key = client->key_exchange();  // the service writes its 32-byte key first
  EXPECT_NE(server_key, (std::array<std::uint8_t, 32>{}));
  client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));

  auto reply = client->read_frame();
  ASSERT_TRUE(reply.has_value());
  const std::vector<std::uint8_t> head{0x56, 0x45, 0x58, 0x41, 0x48, 0x53, 0x48, 0x4B, 0x01};
  ASSERT_GE(reply->size(), head.size());
  EXPECT_EQ(std::vector<std::uint8_t>(reply->begin(), reply->begin() + 9), head);

  auto snapshot = client->read_frame();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(decoded(*snapshot).index(), 0u);
  auto registry = client->read_frame();
  ASSERT_TRUE(registry.has_value());
  const auto games = decoded(*registry);
  ASSERT_EQ(games.index(), 15u);
  EXPECT_EQ(std::get<ipc::server::GamesRegistry>(games).games.size(), 558u);

  // Keep-alives, one about every 250 ms: ten of them take between 1.5 and 10 seconds. The process
  // monitor sends the games snapshot as soon as the desktop is connected; the system monitor
  // forwards the sensor worker's telemetry (every second while a desktop is connected) and the CPU
  // information once the worker has started, which a loaded machine can take several seconds to do:
  // reading goes on past the tenth keep-alive until both have come, for up to a minute.
  const auto first = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> ten_keep_alives;
  bool games_snapshot = false;
  int live_telemetry = 0;
  bool cpu_info = false;
  for (int i = 0; !ten_keep_alives || live_telemetry == 0 || !cpu_info || !games_snapshot;) {
    if (std::chrono::steady_clock::now() - first > 60s) break;
    auto frame = client->read_frame(3s);
    ASSERT_TRUE(frame.has_value()) << "keep-alive " << i;
    if (!frame->empty() && (*frame)[0] == 0x00) {
      const auto message = decoded(*frame);
      const auto& update = std::get<ipc::server::SystemUpdate>(message).system;
      if (!update.is_snapshot() && update.telemetry().live.ram.total > 0.0) ++live_telemetry;
      continue;
    }
    if (!frame->empty() && (*frame)[0] == 0x11) {
      const auto message = decoded(*frame);
      cpu_info = cpu_info || !std::get<ipc::server::CpuInfo>(message).info.logical_processor_names.empty();
      continue;
    }
    if (is_unasked_report(*frame)) {
      games_snapshot = games_snapshot || decoded(*frame).index() == 16;
      continue;
    }
    EXPECT_EQ(*frame, (std::vector<std::uint8_t>{0x06}));
    if (++i == 10) ten_keep_alives = std::chrono::steady_clock::now() - first;
  }
  ASSERT_TRUE(ten_keep_alives.has_value());
  EXPECT_GE(*ten_keep_alives, 1500ms);
  EXPECT_LE(*ten_keep_alives, 10s);
  EXPECT_TRUE(games_snapshot);
  EXPECT_GE(live_telemetry, 1);
  EXPECT_TRUE(cpu_info);
  EXPECT_EQ(state(), svc::kRunning);
}

TEST_F(PipeEndToEnd, RandomFirstFrameGetsNoReplyAndTheNextClientIsServed) {
  auto first = open_client();
  ASSERT_NE(first, nullptr);
  first->key_exchange();
  first->send_frame({0x9c, 0x11, 0x42, 0xf0, 0x00, 0x7e, 0x33, 0xd1, 0x08, 0x5a, 0xee, 0x01});
  EXPECT_FALSE(first->read_frame(3s).has_value()) << "the service answered a malformed handshake";

  auto second = connected_client();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(decoded(*second->read_frame()).index(), 0u);
  EXPECT_EQ(state(), svc::kRunning);
  EXPECT_TRUE(wait_for_log("reported malformed handshake"));
}

TEST_F(PipeEndToEnd, TrailingBytesEndOnlyThatConnection) {
  auto client = connected_client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->read_frame().has_value());  // snapshot
  ASSERT_TRUE(client->read_frame().has_value());  // games registry
  client->send_frame({0x07, 0x00});
  EXPECT_TRUE(ends_after_keep_alives(*client));
  EXPECT_TRUE(wait_for_log("failed to decode message: client message contains trailing bytes"));
  EXPECT_EQ(state(), svc::kRunning);
  EXPECT_NE(connected_client(), nullptr);
}

TEST_F(PipeEndToEnd, ServiceStopSendsTheClosingMessage) {
  auto client = connected_client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->read_frame().has_value());  // snapshot
  ASSERT_TRUE(client->read_frame().has_value());  // games registry
  const auto stopped = sc("stop VEXAService");
  ASSERT_EQ(stopped.exit_code, 0) << stopped.output;

  bool closing = false;
  for (int i = 0; i < 100 && !closing; ++i) {
    auto frame = client->read_frame(5s);
    ASSERT_TRUE(frame.has_value()) << "the pipe ended without the closing message";
    if (*frame == std::vector<std::uint8_t>{0x05}) {
      closing = true;
    } else if (!is_unasked_report(*frame)) {
      EXPECT_EQ(*frame, (std::vector<std::uint8_t>{0x06}));
    }
  }
  EXPECT_TRUE(closing);
  EXPECT_TRUE(wait_for_state(svc::kStopped));
}

TEST_F(PipeEndToEnd, BackgroundServiceSettingChangesTheServiceStartType) {
  auto client = connected_client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->read_frame().has_value());  // snapshot
  ASSERT_TRUE(client->read_frame().has_value());  // games registry
  auto start_type = [&] {
    auto manager = scm().open_manager(svc::kScManagerAllAccess).value();
    auto h = scm().open_service(manager, "VEXAService", svc::kServiceQueryConfig).value();
    return scm().query_service_config(h).value().start_type;
  };
  auto wait_for_start_type = [&](std::uint32_t wanted) {
    for (int i = 0; i < 2000; ++i) {
      if (start_type() == wanted) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  // The installation registers the service for automatic start.
  client->send_frame(*ipc::encode_client_message_to_vec(ipc::client::BackgroundService{.enabled = false}));
  EXPECT_TRUE(wait_for_start_type(svc::kDemandStart));
  EXPECT_TRUE(wait_for_log("Updated VEXAService background service startup mode"));
  client->send_frame(*ipc::encode_client_message_to_vec(ipc::client::BackgroundService{.enabled = true}));
  EXPECT_TRUE(wait_for_start_type(svc::kAutoStart));
  EXPECT_EQ(state(), svc::kRunning);
}

TEST_F(PipeEndToEnd, SecondProcessCannotCreateTheServicePipe) {
  // Held while the squatter tries: between connections the service closes its instance and creates
  // the next one, and a squatter that took the name in that gap would serve until killed.
  const auto client = open_client();
  ASSERT_NE(client, nullptr);
  // Bounded, so that a squatter that did get the name fails the test instead of holding it.
  const auto squatter = run("timeout 60 " + kBin + "/pipe_tool.exe serve vexa-service-pipe");
  EXPECT_NE(squatter.exit_code, 0);
  EXPECT_NE(squatter.output.find("create-error 5"), std::string::npos) << squatter.output;
  EXPECT_EQ(state(), svc::kRunning);
}

// A schema mismatch is the version skew between the two programs only when the client is the
// product's desktop program, VEXA.exe beside the service: then the client gets the service's
// envelope and the service stops. The service runs from a folder of its own, with the pipe client
// tool placed beside it as VEXA.exe.
class DesktopProgramMismatch : public ::testing::Test, protected e2e::InstalledService {};

TEST_F(DesktopProgramMismatch, GetsTheServiceEnvelopeAndTheServiceStops) {
  ASSERT_NO_FATAL_FAILURE(install("vexa-pipe-desktop-mismatch-e2e", true));
  ASSERT_NO_FATAL_FAILURE(place_in_installation_folder(kBin + "/pipe_client_tool.exe", "VEXA.exe"));
  ASSERT_NO_FATAL_FAILURE(start());

  const auto desktop = run((installation_folder() / "VEXA.exe").string() + " handshake --spoil-server-signature");
  EXPECT_EQ(desktop.exit_code, 0) << desktop.output;
  EXPECT_NE(desktop.output.find("reply=service-envelope"), std::string::npos) << desktop.output;
  ASSERT_TRUE(wait_for_state(svc::kStopped));
  const auto query = sc("query VEXAService");
  EXPECT_NE(query.output.find("STOPPED"), std::string::npos) << query.output;
  const auto log = service_log();
  EXPECT_NE(log.find("pipe server: server-message signature mismatch — local="), std::string::npos) << log;
  EXPECT_NE(log.find("reported protocol mismatch"), std::string::npos) << log;
  EXPECT_NE(log.find("service exiting"), std::string::npos) << log;
}

// The same tool under its own name is any local program: it learns nothing and the service runs on.
TEST_F(DesktopProgramMismatch, TheSameClientUnderAnotherNameEndsOnlyItsConnection) {
  ASSERT_NO_FATAL_FAILURE(install("vexa-pipe-stranger-mismatch-e2e", true));
  ASSERT_NO_FATAL_FAILURE(place_in_installation_folder(kBin + "/pipe_client_tool.exe", "pipe_client_tool.exe"));
  ASSERT_NO_FATAL_FAILURE(start());

  const auto stranger =
      run((installation_folder() / "pipe_client_tool.exe").string() + " handshake --spoil-server-signature");
  EXPECT_EQ(stranger.exit_code, 0) << stranger.output;
  EXPECT_NE(stranger.output.find("reply=none"), std::string::npos) << stranger.output;
  EXPECT_TRUE(wait_for_log("which is not the VEXA desktop program"));
  const auto matching = run((installation_folder() / "pipe_client_tool.exe").string() + " handshake");
  EXPECT_NE(matching.output.find("reply=service-envelope"), std::string::npos) << matching.output;
  EXPECT_EQ(state(), svc::kRunning);
}

// The milliseconds of " served-ms=N" in the tool's line, or -1.
long served_ms(const std::string& output) {
  const auto at = output.find("served-ms=");
  return at == std::string::npos ? -1 : std::strtol(output.c_str() + at + 10, nullptr, 10);
}

// A program named VEXA.exe that is not the installed one (a copy in another folder, one in a
// folder whose name differs from the installation folder's only in letter case) is any local
// program: its mismatch ends only its connection, and the desktop program beside the service is
// served at once after it.
TEST_F(DesktopProgramMismatch, ACopyOfTheDesktopProgramElsewhereEndsOnlyItsConnection) {
  ASSERT_NO_FATAL_FAILURE(install("vexa-pipe-copied-desktop-e2e", true));
  ASSERT_NO_FATAL_FAILURE(place_in_installation_folder(kBin + "/pipe_client_tool.exe", "VEXA.exe"));
  ASSERT_NO_FATAL_FAILURE(start());
  const std::filesystem::path copies[] = {root() / "Downloads", root() / "INSTALLED"};
  for (const auto& folder : copies) {
    SCOPED_TRACE(folder.string());
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kBin + "/pipe_client_tool.exe", folder / "VEXA.exe");
    const auto copy = run((folder / "VEXA.exe").string() + " handshake --spoil-server-signature");
    EXPECT_EQ(copy.exit_code, 0) << copy.output;
    EXPECT_NE(copy.output.find("reply=none"), std::string::npos) << copy.output;
    EXPECT_TRUE(wait_for_log("which is not the VEXA desktop program"));

    const auto desktop = run((installation_folder() / "VEXA.exe").string() + " handshake --time-served");
    EXPECT_NE(desktop.output.find("reply=service-envelope"), std::string::npos) << desktop.output;
    // How soon it is served is the flood benchmark's measure (bench/service); here: that it is.
    EXPECT_GE(served_ms(desktop.output), 0) << desktop.output;
    EXPECT_EQ(state(), svc::kRunning);
  }
  EXPECT_EQ(service_log().find("reported protocol mismatch"), std::string::npos) << service_log();
}

}  // namespace
}  // namespace vexa::service
