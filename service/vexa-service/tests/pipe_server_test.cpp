#include "service/vexa-service/src/platform/windows/pipe_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/ipc/client_message.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/handshake.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_harness.h"

namespace vexa::service::platform_windows {
namespace {

using namespace std::chrono_literals;
using testing::HarnessOptions;
using testing::LogFile;
using testing::PipeServerHarness;

std::vector<std::uint8_t> client_message(const ipc::ClientMessage& message) {
  return *ipc::encode_client_message_to_vec(message);
}

ipc::ServerMessage server_message(const std::vector<std::uint8_t>& frame) {
  auto decoded = ipc::decode_server_message(frame);
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().text());
  return decoded ? *decoded : ipc::ServerMessage{ipc::server::KeepAlive{}};
}

TEST(ServicePipeSecurity, DescriptorTextIsTheProtectedDaclWithInteractiveReadWrite) {
  EXPECT_EQ(service_pipe_sddl(), "O:SYG:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120083;;;IU)");
}

TEST(ServicePipeSecurity, RecreateBackoffDoublesUpTo750Milliseconds) {
  std::vector<long> waits;
  std::chrono::milliseconds backoff = 50ms;
  for (int i = 0; i < 7; ++i) {
    waits.push_back(backoff.count());
    backoff = next_recreate_backoff(backoff, 750ms);
  }
  EXPECT_EQ(waits, (std::vector<long>{50, 100, 200, 400, 750, 750, 750}));
}

TEST(PipeServer, ConnectedClientReceivesKeyEnvelopeSnapshotRegistryThenQueuedFrames) {
  PipeServerHarness h;
  h.start();
  auto client = h.open_client();
  ASSERT_NE(client, nullptr);
  client->key_exchange();
  client->send_frame(codec::encode_handshake_envelope(ipc::service_pipe_handshake_envelope()));

  auto reply = client->read_frame();
  ASSERT_TRUE(reply.has_value());
  const std::vector<std::uint8_t> head{0x56, 0x45, 0x58, 0x41, 0x48, 0x53, 0x48, 0x4B, 0x01};
  ASSERT_GE(reply->size(), head.size());
  EXPECT_EQ(std::vector<std::uint8_t>(reply->begin(), reply->begin() + 9), head);
  EXPECT_EQ(*codec::decode_handshake_envelope(*reply), ipc::service_pipe_handshake_envelope());

  auto snapshot = client->read_frame();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(server_message(*snapshot).index(), 0u);

  auto registry = client->read_frame();
  ASSERT_TRUE(registry.has_value());
  auto games = server_message(*registry);
  ASSERT_EQ(games.index(), 15u);
  const auto& map = std::get<ipc::server::GamesRegistry>(games).games;
  EXPECT_EQ(map.size(), 558u);
  EXPECT_EQ(map.at("quake3").title, "Quake III");

  // Keep-alives and actor frames reach the client through the loopback queue; the per-connection
  // telemetry queue feeds it too.
  ASSERT_TRUE(h.loopback_.try_send(OutboundFrame{0x06}));
  auto keep_alive = client->read_frame();
  ASSERT_TRUE(keep_alive.has_value());
  EXPECT_EQ(*keep_alive, (std::vector<std::uint8_t>{0x06}));
  ASSERT_TRUE(h.telemetry_tx_.has_value());
  ASSERT_TRUE(h.telemetry_tx_->try_send(OutboundFrame{0x12, 0x00}));
  EXPECT_EQ(*client->read_frame(), (std::vector<std::uint8_t>{0x12, 0x00}));

  EXPECT_TRUE(h.connected_.get());
  auto opened = h.connections_.try_recv();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, (ConnectionEvent{ConnectionEvent::Kind::Connected, 1}));
  // The optimizer host and the frame monitor learned the client before the flag went up.
  auto optimizer_notice = h.optimizer_.try_recv();
  ASSERT_TRUE(optimizer_notice.has_value());
  ASSERT_TRUE(std::holds_alternative<OptimizerNewClient>(*optimizer_notice));
  EXPECT_FALSE(std::get<OptimizerNewClient>(*optimizer_notice).identity->sid.empty());
  auto frame_notice = h.frame_monitor_.try_recv();
  ASSERT_TRUE(frame_notice.has_value());
  EXPECT_TRUE(std::holds_alternative<FrameMonitorClientConnected>(*frame_notice));
}

TEST(PipeServer, RandomFirstFrameGetsNoReplyAndTheNextClientIsServed) {
  PipeServerHarness h;
  h.start();
  auto first = h.open_client();
  ASSERT_NE(first, nullptr);
  first->key_exchange();
  first->send_frame({0x13, 0x37, 0xde, 0xad, 0xbe, 0xef, 0x00, 0x42});
  EXPECT_TRUE(first->sees_end());

  auto second = h.connected_client();
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(h.shutdown.is_cancelled());
  // Both connections took an epoch; the first was closed again.
  std::vector<ConnectionEvent> events;
  while (auto event = h.connections_.try_recv()) events.push_back(*event);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], (ConnectionEvent{ConnectionEvent::Kind::Connected, 1}));
  EXPECT_EQ(events[1], (ConnectionEvent{ConnectionEvent::Kind::Disconnected, 1}));
  EXPECT_EQ(events[2], (ConnectionEvent{ConnectionEvent::Kind::Connected, 2}));
}

TEST(PipeServer, DesktopProgramsMismatchGetsTheServiceEnvelopeAndStopsTheService) {
  PipeServerHarness h;
  h.desktop_client = true;
  h.start();
  auto client = h.open_client();
  ASSERT_NE(client, nullptr);
  client->key_exchange();
  auto envelope = ipc::service_pipe_handshake_envelope();
  envelope.secondary_to_primary_signature = std::string(64, '0');
  client->send_frame(codec::encode_handshake_envelope(envelope));

  auto reply = client->read_frame();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*codec::decode_handshake_envelope(*reply), ipc::service_pipe_handshake_envelope());
  EXPECT_TRUE(h.wait_server().has_value());
  EXPECT_TRUE(h.shutdown.is_cancelled());
  EXPECT_FALSE(h.connected_.get());
  EXPECT_EQ(h.desktop_asked_for.load(), static_cast<std::uint32_t>(::getpid()));
}

// Any other local process that presents another schema learns nothing and ends only its own
// connection, whichever fingerprint differs.
TEST(PipeServer, OtherClientsMismatchEndsOnlyItsConnectionWithoutAReply) {
  struct Case {
    std::string_view name;
    void (*spoil)(codec::HandshakeEnvelope&);
    std::string_view logged;
  };
  const Case cases[] = {
      {"magic", [](codec::HandshakeEnvelope& e) { e.magic ^= 1; }, "handshake magic mismatch"},
      {"version", [](codec::HandshakeEnvelope& e) { e.version += 1; }, "handshake version mismatch"},
      {"client signature", [](codec::HandshakeEnvelope& e) { e.primary_to_secondary_signature = "x"; },
       "client-message signature mismatch"},
      {"server signature", [](codec::HandshakeEnvelope& e) { e.secondary_to_primary_signature = "x"; },
       "server-message signature mismatch"},
  };
  LogFile log_file;
  PipeServerHarness h;
  h.start();
  const auto pid = static_cast<std::uint32_t>(::getpid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = h.open_client();
    ASSERT_NE(client, nullptr);
    client->key_exchange();
    auto envelope = ipc::service_pipe_handshake_envelope();
    c.spoil(envelope);
    client->send_frame(codec::encode_handshake_envelope(envelope));
    EXPECT_TRUE(client->sees_end()) << "the client was sent something";
    EXPECT_TRUE(
        log_file.wait_for(fmt::format("WARN [vexa_service::platform::windows::pipe_server] pipe server: {} "
                                      "from client pid {}, which is not the VEXA desktop program",
                                      c.logged, pid)));
    EXPECT_EQ(h.desktop_asked_for.load(), pid);
  }
  EXPECT_FALSE(h.server_finished());
  EXPECT_FALSE(h.shutdown.is_cancelled());
  EXPECT_NE(h.connected_client(), nullptr);
  EXPECT_EQ(log_file.count("sigs(client="), 0u) << "a stranger's mismatch logged the fingerprints";
}

// The idle limit runs on the server's clock from the moment the receive loop waits again; any whole
// frame, a keep-alive too, starts it over.
// A server on a manual clock with one client connected past the snapshot and registry frames the
// server opens with, its receive loop waiting with its idle timer (the only wait on this clock).
class PipeServerIdleLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    client = h.connected_client();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->read_frame().has_value());  // snapshot
    ASSERT_TRUE(client->read_frame().has_value());  // registry
    receive_loop_waits();
  }
  void receive_loop_waits() { testing::block_on(h.executor(), clock.until_waiting()); }

  LogFile log_file;
  PipeServerHarness h{HarnessOptions{.manual_clock = true}};
  runtime::ManualClock& clock = *h.manual_clock;
  std::unique_ptr<testing::TestClient> client;
};

TEST_F(PipeServerIdleLimit, SilentConnectionEndsAtTheIdleLimitAndTheNextClientIsServed) {
  // A context-menu action is always answered, so its answer shows the frame was taken.
  std::uint64_t request_id = 0;
  auto answered = [&] {
    client->send_frame(client_message(
        ipc::client::ContextMenuAction{.request_id = ++request_id, .issued_at_ms = h.tick_ms.load(), .action = {}}));
    auto reply = client->read_frame();
    return reply && server_message(*reply).index() == 26u;
  };
  clock.advance(9s);
  ASSERT_TRUE(answered());
  receive_loop_waits();

  clock.advance(5s);
  client->send_frames(client_message(ipc::client::KeepAlive{}), 6000);
  ASSERT_TRUE(log_file.wait_for("pipe server at kas=6000"));
  clock.advance(9s);  // 14 s after the action, 9 s after the keep-alives
  ASSERT_TRUE(answered()) << "keep-alives did not count as activity";
  receive_loop_waits();

  clock.advance(10s - 1ms);
  EXPECT_FALSE(client->read_frame(100ms).has_value());
  EXPECT_EQ(log_file.count("nothing received"), 0u);
  clock.advance(1ms);
  EXPECT_TRUE(client->sees_end());
  EXPECT_TRUE(log_file.wait_for(
      fmt::format("ending the connection of client pid {}: nothing received for 10000ms", ::getpid())));
  EXPECT_EQ(log_file.count("nothing received"), 1u);
  EXPECT_FALSE(h.shutdown.is_cancelled());
  EXPECT_NE(h.connected_client(), nullptr);
}

// The idle limit's timer is not moved by each frame: it fires at the limit counted from an earlier
// wait and is then set for the rest. A frame the loop is in the middle of reading then is read on,
// not started over (its first bytes are already taken from the pipe).
TEST_F(PipeServerIdleLimit, AFrameHalfReadWhenTheIdleTimerFiresEarlyIsReadWhole) {
  auto action = [&](std::uint64_t request_id) {
    return client->frame_bytes(client_message(
        ipc::client::ContextMenuAction{.request_id = request_id, .issued_at_ms = h.tick_ms.load(), .action = {}}));
  };
  auto answered = [&] {
    auto reply = client->read_frame();
    return reply && server_message(*reply).index() == 26u;
  };

  // One write: a whole action, then the length and the first bytes of a second one. The answer to
  // the first shows the loop has taken both from the pipe and reads the second.
  clock.advance(9s);
  auto bytes = action(1);
  const auto second = action(2);
  const std::size_t first_part = 6;
  ASSERT_GT(second.size(), first_part);
  bytes.insert(bytes.end(), second.begin(), second.begin() + first_part);
  client->write_raw(std::move(bytes));
  ASSERT_TRUE(answered());
  receive_loop_waits();

  clock.advance(5s);  // 14 s after the start, 5 s after the first action
  receive_loop_waits();
  client->write_raw(std::vector<std::uint8_t>(second.begin() + first_part, second.end()));
  EXPECT_TRUE(answered()) << "the second action was lost across the early idle timer";
  EXPECT_EQ(log_file.count("nothing received"), 0u);
  EXPECT_EQ(log_file.count("failed to"), 0u);
}

// A flood of connections costs a few lines a minute; the next minute starts with one summary line.
TEST(PipeServer, ConnectionLinesAreRateLimitedWithOneSummaryLine) {
  LogFile log_file;
  PipeServerHarness h(HarnessOptions{.manual_clock = true});
  h.start();
  // The notices each connection hands to the optimizer host and the frame monitor are taken away,
  // as those actors would.
  auto drain_notices = [&] {
    while (h.optimizer_.try_recv()) {}
    while (h.frame_monitor_.try_recv()) {}
  };
  for (int i = 0; i < 40; ++i) {
    auto client = h.connected_client();
    ASSERT_NE(client, nullptr) << i;
    client->close();
    drain_notices();
  }
  ASSERT_NE(h.connected_client(), nullptr);  // the 41st: the 40th connection has ended
  const auto flooded = log_file.text();
  const std::size_t matched = log_file.count("handshake matched");
  EXPECT_GE(matched, 4u);
  EXPECT_LT(matched, 10u) << flooded;
  const std::size_t lines = static_cast<std::size_t>(std::count(flooded.begin(), flooded.end(), '\n'));
  EXPECT_LE(lines, kConnectionLogLinesPerWindow + 10u) << flooded;
  EXPECT_EQ(log_file.count("suppressed"), 0u);

  drain_notices();
  h.manual_clock->advance(60s);
  auto next = h.connected_client();
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(log_file.wait_for("log lines (at most 30 per 60s)"));
  EXPECT_EQ(log_file.count("suppressed"), 1u);
  const auto text = log_file.text();
  EXPECT_NE(text.find("WARN [vexa_service::platform::windows::pipe_server] suppressed "), std::string::npos) << text;
  EXPECT_NE(text.find(" pipe connection log lines (at most 30 per 60s)"), std::string::npos) << text;
  EXPECT_GT(log_file.count("handshake matched"), matched) << "the new minute's connection was not logged";
}

TEST(PipeServer, TrailingBytesEndOnlyThatConnection) {
  PipeServerHarness h;
  h.start();
  auto client = h.connected_client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->read_frame().has_value());  // snapshot
  ASSERT_TRUE(client->read_frame().has_value());  // registry
  client->send_frame({0x07, 0x00});
  EXPECT_TRUE(client->sees_end());
  EXPECT_FALSE(h.shutdown.is_cancelled());
  EXPECT_NE(h.connected_client(), nullptr);
}

TEST(PipeServer, SilentOrOversizedFirstFrameEndsOnlyThatConnection) {
  PipeServerHarness h;
  h.durations.key_exchange_limit = 200ms;
  h.durations.handshake_limit = 200ms;
  h.start();
  {
    auto silent = h.open_client();  // connects and never answers the key
    ASSERT_NE(silent, nullptr);
    ASSERT_TRUE(silent->read_raw(32).has_value());
    EXPECT_TRUE(silent->sees_end(2s));
  }
  {
    auto quiet = h.open_client();  // exchanges keys, then sends no handshake
    ASSERT_NE(quiet, nullptr);
    quiet->key_exchange();
    EXPECT_TRUE(quiet->sees_end(2s));
  }
  {
    auto oversized = h.open_client();  // announces one byte more than 1 MiB
    ASSERT_NE(oversized, nullptr);
    oversized->key_exchange();
    oversized->write_raw({0x00, 0x10, 0x00, 0x01});
    EXPECT_TRUE(oversized->sees_end(2s));
  }
  EXPECT_FALSE(h.shutdown.is_cancelled());
  EXPECT_NE(h.connected_client(), nullptr);
}

TEST(PipeServer, ClosingMessageOnlyWhenTheServiceShutsDown) {
  PipeServerHarness h;
  h.start();
  {
    auto client = h.connected_client();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->read_frame().has_value());
    ASSERT_TRUE(client->read_frame().has_value());
    client->close();  // a client going away gets nothing and the server waits for the next one
  }
  auto client = h.connected_client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->read_frame().has_value());
  ASSERT_TRUE(client->read_frame().has_value());
  h.shutdown.cancel();
  auto closing = client->read_frame();
  ASSERT_TRUE(closing.has_value());
  EXPECT_EQ(*closing, (std::vector<std::uint8_t>{0x05}));
  EXPECT_FALSE(client->read_frame(2s).has_value()) << "a frame followed the closing message";
  EXPECT_TRUE(h.wait_server().has_value());
}

TEST(PipeServer, AtShutdownTheConnectionSendsTheLastRepliesBeforeItsClosingMessage) {
  PipeServerHarness h;
  h.last_replies.emplace();
  h.start();
  auto client = h.connected_client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->read_frame().has_value());
  ASSERT_TRUE(client->read_frame().has_value());
  h.shutdown.cancel();
  ASSERT_TRUE(h.loopback_.try_send(OutboundFrame{0x31}));
  EXPECT_EQ(client->read_frame(), (OutboundFrame{0x31})) << "a reply made after the shutdown was not sent";
  ASSERT_TRUE(h.loopback_.try_send(OutboundFrame{0x32}));
  h.last_replies->cancel();
  EXPECT_EQ(client->read_frame(), (OutboundFrame{0x32}));
  EXPECT_EQ(client->read_frame(), (OutboundFrame{0x05}));
  EXPECT_TRUE(h.wait_server().has_value());
}

TEST(PipeServer, WithNoClientTheServerKeepsEmptyingTheQueueUntilTheLastRepliesAreMade) {
  PipeServerHarness h;
  h.last_replies.emplace();
  h.durations.last_replies_limit = std::chrono::seconds{30};
  h.start();
  h.shutdown.cancel();
  // Replies made meanwhile are taken off the queue while the server waits.
  for (int i = 0; i < 300; ++i) (void)h.loopback_.try_send(OutboundFrame{0x06});
  for (int i = 0; i < 400 && h.loopback_.size() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(h.loopback_.size(), 0u);
  EXPECT_FALSE(h.server_finished()) << "the server ended before the last replies were made";
  h.last_replies->cancel();
  EXPECT_TRUE(h.wait_server().has_value());
}

// While one client is served another instance listens: the desktop program that reaches it takes
// the pipe over from any other client; anyone else reaching it is closed after a short wait, as busy.
TEST(PipeServer, TheDesktopProgramTakesThePipeOverAndOthersAreTurnedAway) {
  LogFile log_file;
  PipeServerHarness h;
  h.start();
  auto stranger = h.connected_client();
  ASSERT_NE(stranger, nullptr);
  auto second = h.open_client();
  ASSERT_NE(second, nullptr) << "no instance listens beside the connection";
  EXPECT_TRUE(second->sees_end()) << "a second stranger was served";
  EXPECT_TRUE(stranger->read_frame().has_value()) << "the served stranger lost its connection";

  h.desktop_client = true;
  auto desktop = h.connected_client();
  ASSERT_NE(desktop, nullptr) << "the desktop program was not served";
  EXPECT_TRUE(log_file.wait_for(
      fmt::format("the VEXA desktop program (client pid {0}) takes the pipe over from client pid {0}", ::getpid())));
  // The stranger's connection ended there (its receive loop was cut off), not at the idle limit.
  EXPECT_TRUE(log_file.wait_for("message loop ended reconnect=true"));

  // A second desktop program does not take the pipe from the first.
  auto again = h.open_client();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->sees_end());
  EXPECT_TRUE(desktop->read_frame().has_value()) << "the served desktop program lost its connection";

  // Once it leaves, the listening instance serves the next client.
  desktop->close();
  h.desktop_client = false;
  EXPECT_NE(h.connected_client(), nullptr);
  EXPECT_FALSE(h.shutdown.is_cancelled());
}

// The descriptors this process holds open, how many of them are sockets, and what each one is
// (for the message of a failed check).
struct OpenFiles {
  std::size_t all = 0;
  std::size_t sockets = 0;
  std::vector<std::string> targets;
};
OpenFiles open_files() {
  OpenFiles open;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    if (link_ec) continue;  // the listing's own descriptor, closed meanwhile
    ++open.all;
    if (target.string().starts_with("socket:")) ++open.sockets;
    open.targets.push_back(target.string());
  }
  std::sort(open.targets.begin(), open.targets.end());
  return open;
}

std::string targets_text(const OpenFiles& open) {
  std::string text;
  for (const auto& target : open.targets) text += (text.empty() ? "" : ", ") + target;
  return text;
}

// A take-over closes the served instance while its receive loop waits for the stranger's next
// frame. Every such close must give back what the connection held: at rest, with every client
// gone, the server holds its listening socket alone and no more descriptors than after the first
// take-over, however often the pipe changed hands.
TEST(PipeServer, EveryTakeOverGivesBackTheDescriptorsOfTheConnectionItEnds) {
  PipeServerHarness h;
  const std::size_t sockets_before = open_files().sockets;
  h.start();
  OpenFiles first;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    h.desktop_client = false;
    auto stranger = h.connected_client();
    ASSERT_NE(stranger, nullptr);
    h.desktop_client = true;
    auto desktop = h.connected_client();
    ASSERT_NE(desktop, nullptr) << "the desktop program was not served";
    // The stranger's frames up to its end: it was cut off.
    while (stranger->read_frame(2s)) {}
    desktop->close();
    desktop.reset();
    stranger.reset();
    // At rest once the connections' ends are through. The notices each connection hands to the
    // optimizer host and the frame monitor (each holds the client's identity, and the desktop
    // program's may come after its handshake reply) are taken away meanwhile, as those actors would.
    const auto until = std::chrono::steady_clock::now() + 5s;
    OpenFiles open;
    for (;;) {
      while (h.optimizer_.try_recv()) {}
      while (h.frame_monitor_.try_recv()) {}
      open = open_files();
      const bool at_rest = open.sockets == sockets_before + 1 && (round == 0 || open.all <= first.all);
      if (at_rest || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(open.sockets, sockets_before + 1) << "sockets left open after the take-over: " << targets_text(open);
    if (round == 0) first = open;
    ASSERT_LE(open.all, first.all) << "descriptors left open after the take-over: " << targets_text(open)
                                   << "; after the first: " << targets_text(first);
  }
  EXPECT_FALSE(h.shutdown.is_cancelled());
}

TEST(PipeServer, SecondServerOfTheNameIsRefusedWithAccessDenied) {
  PipeServerHarness h;
  h.start();
  ASSERT_NE(h.open_client(), nullptr);  // the server's instance exists
  auto second = create_service_pipe(*h.platform().pipes, h.executor());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, platform::win::kAccessDenied);
}

TEST(PipeServer, FirstInstanceFailureReturnsWithoutCancellingTheToken) {
  PipeServerHarness h;
  auto squatter = create_service_pipe(*h.platform().pipes, h.executor());
  ASSERT_TRUE(squatter.has_value());
  h.start();
  auto result = h.wait_server();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, PipeServerError::Kind::FirstInstance);
  EXPECT_EQ(result.error().os.code, platform::win::kAccessDenied);
  EXPECT_FALSE(h.shutdown.is_cancelled());
}

TEST(PipeServer, IdentificationOnlyClientIsRejectedAndTheNextIsServed) {
  PipeServerHarness h;
  h.start();
  auto client = h.open_client(platform::ImpersonationLevel::Identification);
  ASSERT_NE(client, nullptr);
  client->key_exchange();
  EXPECT_TRUE(client->sees_end());
  EXPECT_NE(h.connected_client(), nullptr);
}

TEST(PipeServer, LoopbackItemsAreDiscardedWhileNoClientIsConnected) {
  PipeServerHarness h;
  h.start();
  for (int i = 0; i < 300; ++i) (void)h.loopback_.try_send(OutboundFrame{0x06});
  for (int i = 0; i < 400 && h.loopback_.size() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(h.loopback_.size(), 0u);

  auto client = h.connected_client();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(server_message(*client->read_frame()).index(), 0u);
  EXPECT_EQ(server_message(*client->read_frame()).index(), 15u);
  EXPECT_FALSE(client->read_frame(100ms).has_value()) << "a discarded item reached the client";
}

}  // namespace
}  // namespace vexa::service::platform_windows
