// vexa_service.exe against local clients that misbehave on purpose, as any local account could:
// clients that connect and never finish opening the pipe, floods of requests (for areas that only
// have stand-ins yet, and for game masks on a process that is not the named game), a client that goes
// silent after its handshake, and a client that presents another schema. The desktop-side client must still be served
// and the service must keep running.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/client_message.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/handshake.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/debug_text.h"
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

class HostilePipeClients : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-pipe-hostile-e2e"));
    platform_ = host::make_platform(root());
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void TearDown() override { rt_.shutdown(); }

  std::unique_ptr<TestClient> open_client() {
    return TestClient::open_when_served(*platform_.pipes, rt_.executor(), platform_windows::kServicePipePath);
  }
  // Past the key exchange, a matching handshake, the system snapshot and the games registry.
  std::unique_ptr<TestClient> connected_client() {
    auto client = open_client();
    if (!client) return nullptr;
    client->key_exchange();
    client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
    if (!client->read_frame() || !client->read_frame() || !client->read_frame()) return nullptr;
    return client;
  }

  std::filesystem::path pipe_socket() const { return root() / "pipes" / "vexa-service-pipe"; }

  // A raw connection to the pipe's socket that sends `bytes` of the open request and then nothing.
  int half_open(std::string_view bytes) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = pipe_socket().string();
    if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  bool wait_for_pipe() const {
    for (int i = 0; i < 2000; ++i) {
      if (std::filesystem::exists(pipe_socket())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "pipe-hostile-e2e", .worker_threads = 2}};
};

std::vector<std::uint8_t> encoded(const ipc::ClientMessage& message) {
  return *ipc::encode_client_message_to_vec(message);
}

// Frames from a connected service, sorted by `ServerMessage` index, until `done` says enough or
// the pipe stays silent for 3 s.
struct Received {
  std::map<std::size_t, std::vector<ipc::ServerMessage>> by_index;
  std::size_t count(std::size_t index) const {
    auto it = by_index.find(index);
    return it == by_index.end() ? 0 : it->second.size();
  }
};
// Reads into `got` until `done` holds or nothing arrives for 3 s.
template <typename Done>
void read_into(TestClient& client, Received& got, Done done) {
  while (!done(got)) {
    auto frame = client.read_frame(3s);
    if (!frame) break;
    auto message = ipc::decode_server_message(*frame);
    EXPECT_TRUE(message.has_value());
    if (message) got.by_index[message->index()].push_back(std::move(*message));
  }
}

template <typename Done>
Received read_until(TestClient& client, Done done) {
  Received got;
  read_into(client, got, done);
  return got;
}

TEST_F(HostilePipeClients, FiftyHalfOpenConnectionsDoNotKeepTheDesktopOut) {
  ASSERT_TRUE(wait_for_pipe());
  std::vector<int> silent;
  for (int i = 0; i < 50; ++i) {
    const int fd = half_open("VXP1");  // 4 of the 5 bytes of the open request
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  const auto before = std::chrono::steady_clock::now();
  auto client = TestClient::open(*platform_.pipes, rt_.executor(), platform_windows::kServicePipePath);
  ASSERT_NE(client, nullptr);
  client->key_exchange();
  const auto served = std::chrono::steady_clock::now() - before;
  EXPECT_LT(served, 1s);
  client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));
  EXPECT_TRUE(client->read_frame().has_value());

  // Each silent client is closed once its own 2 s have passed, and at most a few of them are logged.
  for (const int fd : silent) {
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "a half-open client was not closed";
    ::close(fd);
  }
  EXPECT_TRUE(wait_for_log("sent 4 of 5 open-request bytes within 2000ms; closed"));
  const auto log = service_log();
  std::size_t lines = 0;
  for (auto at = log.find("open-request bytes"); at != std::string::npos; at = log.find("open-request bytes", at + 1))
    ++lines;
  EXPECT_EQ(lines, 5u) << log;
  EXPECT_EQ(state(), svc::kRunning);
  // The desktop-side client is still served.
  auto frame = client->read_frame();
  EXPECT_TRUE(frame.has_value());
}

// VPN requests of an idle host, requests for the areas that have only stand-ins so far, and game-mask requests the
// coordinator refuses, far more than any of their queues holds, in one connection: each is answered or dropped at once,
// so the connection and the service stay.
TEST_F(HostilePipeClients, FloodsOfRequestsKeepTheConnectionAndTheService) {
  auto client = connected_client();
  ASSERT_NE(client, nullptr);
  const auto keys = encoded(ipc::client::SetTrackedProcessKeys{.keys = {"C:\\Games\\a.exe", " b.exe "}});
  client->send_frames(keys, 300);
  const std::vector<ipc::VpnRequest> vpn = {ipc::vpn::Hello{}, ipc::vpn::RemoveInterface{},
                                            ipc::vpn::RequestInterfaceDetails{}, ipc::vpn::RequestRecoveryReadback{}};
  // Bursts of 100 requests, read between bursts as the desktop reads: the service's queue of answers
  // to one connection is bounded, so a client that never reads would lose answers however fast the
  // service is.
  Received got;
  for (int i = 0; i < 300; ++i) {
    if (i % 5 == 4) {
      client->send_frame(encoded(ipc::client::Vpn{ipc::vpn::UpdateSplitTunnel{.request_id = 1000u + i}}));
    } else {
      client->send_frame(encoded(ipc::client::Vpn{vpn[i % 5]}));
    }
    if (i % 100 == 99) read_into(*client, got, [&](const Received& r) { return r.count(14) >= std::size_t(i) + 1; });
  }
  for (std::uint64_t i = 0; i < 40; ++i) {
    client->send_frame(encoded(ipc::client::ClearProcessIsolation{.process_name = "a.exe", .request_id = 7000 + i}));
    client->send_frame(
        encoded(ipc::client::Optimizer{ipc::optimizer::OptimizerPing{.token = "t" + std::to_string(i)}}));
    // This test's own process, which is not a.exe: refused without touching it.
    client->send_frame(encoded(ipc::client::SetGameMaskForIdentity{.operation_id = 9000 + i,
                                                                   .pid = static_cast<std::uint32_t>(::getpid()),
                                                                   .mask = {ipc::MaskKind::Affinity, 0x1},
                                                                   .executable = "a.exe"}));
  }

  read_into(*client, got, [](const Received& r) {
    return r.count(14) >= 300 && r.count(22) >= 40 && r.count(29) >= 40 && r.count(23) >= 40 && r.count(6) >= 8;
  });
  ASSERT_EQ(got.count(14), 300u);
  // The VPN host answers each request of an idle host: its state, nothing to remove or read back,
  // and each split-tunnel update with its own id.
  std::size_t split_tunnel_answers = 0;
  for (const auto& message : got.by_index.at(14)) {
    const auto& response = std::get<ipc::server::Vpn>(message).response;
    namespace resp = ipc::vpn_response;
    if (std::holds_alternative<resp::SplitTunnelUpdateSuccess>(response) ||
        std::holds_alternative<resp::SplitTunnelUpdateError>(response)) {
      ++split_tunnel_answers;
    } else {
      EXPECT_TRUE(std::holds_alternative<resp::HelloStateSync>(response) ||
                  std::holds_alternative<resp::RemoveNotFound>(response) ||
                  std::holds_alternative<resp::InterfaceDataNotFound>(response))
          << debug::debug_string(response);
    }
  }
  EXPECT_EQ(split_tunnel_answers, 60u);
  ASSERT_EQ(got.count(22), 40u);
  EXPECT_EQ(std::get<ipc::server::BackgroundIsolationClearResult>(got.by_index.at(22).back()).result.request_id, 7039u);
  ASSERT_EQ(got.count(29), 40u);
  EXPECT_TRUE(
      std::get<ipc::server::OptimizerRequestAck>(got.by_index.at(29).front()).ready);  // the optimizer host serves them
  ASSERT_EQ(got.count(23), 40u);
  for (std::uint64_t i = 0; i < 40; ++i) {
    const auto& mask = std::get<ipc::server::MaskOperationResult>(got.by_index.at(23).at(i)).result;
    SCOPED_TRACE(mask.operation_id);
    EXPECT_EQ(mask.operation_id, 9000u + i);
    EXPECT_EQ(mask.status, ipc::MaskOperationStatus::Failed);
    ASSERT_TRUE(mask.error.has_value());
    EXPECT_EQ(mask.error->reason, ipc::CpuMaskErrorReason::PidRecycled);
    EXPECT_EQ(mask.error->pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(mask.error->message.rfind("pid_recycled: expected a.exe, found ", 0), 0u) << mask.error->message;
  }
  EXPECT_GE(got.count(6), 8u);  // keep-alives kept coming

  // Still the same connection, still served.
  client->send_frame(encoded(ipc::client::Vpn{ipc::vpn::Hello{}}));
  const auto after = read_until(*client, [](const Received& r) { return r.count(14) >= 1; });
  EXPECT_EQ(after.count(14), 1u);
  EXPECT_EQ(state(), svc::kRunning);
  const auto log = service_log();
  EXPECT_EQ(log.find("failed to forward"), std::string::npos) << log;
}

// The VPN host's queue holds 128 requests; a remove request that meets it full must not end the service.
TEST_F(HostilePipeClients, RemoveInterfaceFloodLeavesTheServiceRunning) {
  auto client = connected_client();
  ASSERT_NE(client, nullptr);
  client->send_frames(encoded(ipc::client::Vpn{ipc::vpn::RemoveInterface{}}), 129);
  const auto got = read_until(*client, [](const Received& r) { return r.count(14) >= 129 && r.count(6) >= 4; });
  EXPECT_EQ(got.count(14), 129u);
  EXPECT_GE(got.count(6), 4u);
  EXPECT_EQ(state(), svc::kRunning);
  client->close();
  EXPECT_NE(connected_client(), nullptr) << "the service no longer serves";
}

// A client that completes its handshake and then sends nothing holds the connection: every other
// client but the desktop program is closed at once, as busy, until the idle limit (10 s) ends that
// connection.
TEST_F(HostilePipeClients, SilentHandshakenClientIsDroppedAtTheIdleLimitAndTheNextIsServed) {
  auto silent = connected_client();
  ASSERT_NE(silent, nullptr);
  const auto since = std::chrono::steady_clock::now();
  auto second = open_client();
  ASSERT_NE(second, nullptr) << "no instance listens beside the connection";
  EXPECT_TRUE(second->sees_end()) << "a second client was served while the first held the connection";
  EXPECT_TRUE(wait_for_log("pipe busy: closing the connection of client pid " + std::to_string(::getpid()) +
                           " while client pid " + std::to_string(::getpid()) + " is served"));

  // It reads what the service sends (keep-alives) and never writes, until its pipe ends.
  while (silent->read_frame(20s)) {}
  const auto held = std::chrono::steady_clock::now() - since;
  EXPECT_GE(held, 9s);
  ASSERT_LT(held, 15s) << "the silent connection was not ended\n" << service_log();
  EXPECT_TRUE(wait_for_log("ending the connection of client pid " + std::to_string(::getpid()) +
                           ": nothing received for 10000ms"));

  EXPECT_NE(connected_client(), nullptr) << "the next client was not served";
  EXPECT_EQ(state(), svc::kRunning);
}

// Only the product's own desktop program (VEXA.exe beside the service) can stop the service with
// another schema; this test process is not it.
TEST_F(HostilePipeClients, MismatchFromAProcessThatIsNotTheDesktopEndsOnlyItsConnection) {
  auto stranger = open_client();
  ASSERT_NE(stranger, nullptr);
  stranger->key_exchange();
  auto envelope = ipc::service_pipe_handshake_envelope();
  envelope.secondary_to_primary_signature = std::string(64, '0');
  stranger->send_frame(codec::encode_handshake_envelope(envelope));
  EXPECT_TRUE(stranger->sees_end()) << "the stranger was sent something (the service's fingerprints?)";
  EXPECT_TRUE(wait_for_log("server-message signature mismatch from client pid " + std::to_string(::getpid()) +
                           ", which is not the VEXA desktop program"));

  EXPECT_NE(connected_client(), nullptr) << "the service no longer serves";
  EXPECT_EQ(state(), svc::kRunning);
  EXPECT_EQ(service_log().find("protocol mismatch"), std::string::npos);
}

}  // namespace
}  // namespace vexa::service
