// The receive loop of a served connection: which owner each client message reaches, the answers
// the connection gives itself when an owner's queue is full, the expiry of context-menu actions,
// how a failed hand-over ends the connection, and the keep-alive streak in the log.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ipc/client_message.h"
#include "common/ipc/server_message.h"
#include "libs/runtime/log.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/platform/windows/connection_receive.h"
#include "service/vexa-service/tests/pipe_test_harness.h"
#include "tests/support/channel_wait.h"

namespace vexa::service::platform_windows {
namespace {

using namespace std::chrono_literals;
using testing::HarnessOptions;
using testing::LogFile;
using testing::PipeServerHarness;
using testing::TestClient;

std::vector<std::uint8_t> encoded(const ipc::ClientMessage& message) {
  return *ipc::encode_client_message_to_vec(message);
}

ipc::ServerMessage decoded(const std::optional<std::vector<std::uint8_t>>& frame) {
  EXPECT_TRUE(frame.has_value()) << "no frame from the service";
  if (!frame) return ipc::ServerMessage{ipc::server::KeepAlive{}};
  auto message = ipc::decode_server_message(*frame);
  EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().text());
  return message ? *message : ipc::ServerMessage{ipc::server::KeepAlive{}};
}

// A client past the handshake with the snapshot and the games registry read.
std::unique_ptr<TestClient> session(PipeServerHarness& h) {
  auto client = h.connected_client();
  if (!client) return nullptr;
  if (!client->read_frame() || !client->read_frame()) return nullptr;
  return client;
}

// The next item of `channel`, waiting at most 5 s for the connection to hand it over.
template <typename T>
std::optional<T> next_item(runtime::Channel<T>& channel) {
  return recv_within(channel, 5s);
}

ipc::ClientMessage optimizer(ipc::OptimizerRequest request) { return ipc::client::Optimizer{std::move(request)}; }
ipc::ClientMessage vpn(ipc::VpnRequest request) { return ipc::client::Vpn{std::move(request)}; }

TEST(PipeDispatch, EachClientMessageReachesItsOwner) {
  PipeServerHarness h;
  h.start();
  auto client = session(h);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(next_item(h.optimizer_).has_value());      // the new-client notice
  ASSERT_TRUE(next_item(h.frame_monitor_).has_value());  // the client-connected notice

  client->send_frame(encoded(ipc::client::Pid{.pid = 300}));
  client->send_frame(encoded(ipc::client::FrameMonitor{ipc::FrameMonitorRequest{}}));
  client->send_frame(encoded(optimizer(ipc::optimizer::ListPrograms{})));
  client->send_frame(encoded(optimizer(ipc::optimizer::OptimizerPing{.token = "t-1"})));
  client->send_frame(encoded(vpn(ipc::vpn::Hello{})));
  client->send_frame(encoded(ipc::client::BackgroundService{.enabled = true}));
  client->send_frame(encoded(ipc::client::SetGameMask{.pid = 42, .mask = {}, .executable = "game.exe"}));
  client->send_frame(encoded(ipc::client::ServiceControl{}));
  client->send_frame(encoded(ipc::client::BackgroundIsolation{}));
  client->send_frame(encoded(ipc::client::RequestProcessSnapshot{}));
  client->send_frame(encoded(ipc::client::ClearProcessIsolation{.process_name = "game.exe", .request_id = 9}));
  client->send_frame(
      encoded(ipc::client::SetTrackedProcessKeys{.keys = {"  \"C:/Games/Big Game.exe\" ", "   ", "other"}}));

  auto frame_request = next_item(h.frame_monitor_);
  ASSERT_TRUE(frame_request.has_value());
  EXPECT_TRUE(std::holds_alternative<ipc::FrameMonitorRequest>(*frame_request));
  EXPECT_TRUE(next_item(h.program_updater_).has_value()) << "the program list goes to the updater";
  auto ping = next_item(h.optimizer_);
  ASSERT_TRUE(ping.has_value());
  ASSERT_TRUE(std::holds_alternative<ipc::OptimizerRequest>(*ping));
  EXPECT_TRUE(std::holds_alternative<ipc::optimizer::OptimizerPing>(std::get<ipc::OptimizerRequest>(*ping)))
      << "the program list request must not reach the optimizer host";
  auto hello = next_item(h.vpn_);
  ASSERT_TRUE(hello.has_value());
  EXPECT_TRUE(std::holds_alternative<ipc::vpn::Hello>(*hello));
  auto mask = next_item(h.coordinator_);
  ASSERT_TRUE(mask.has_value());
  ASSERT_TRUE(std::holds_alternative<process_masks::request::SetGameMask>(*mask));
  const auto& set = std::get<process_masks::request::SetGameMask>(*mask);
  EXPECT_EQ(set.connection_epoch, 1u);
  EXPECT_EQ(set.pid, 42u);
  EXPECT_EQ(set.operation_id, 0u) << "the plain form carries no operation id";
  EXPECT_TRUE(next_item(h.service_control_).has_value());
  EXPECT_TRUE(next_item(h.isolation_).has_value());
  EXPECT_TRUE(next_item(h.process_snapshot_).has_value());
  auto clear = next_item(h.clear_isolation_);
  ASSERT_TRUE(clear.has_value());
  EXPECT_EQ(clear->process_name, "game.exe");
  EXPECT_EQ(clear->request_id, 9u);
  auto keys = next_item(h.tracked_keys_);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->size(), 3u) << "the channel gets the list as sent";
  const auto tracked = h.tracked_watch_.get();
  ASSERT_NE(tracked, nullptr);
  EXPECT_EQ(*tracked, (std::set<std::string>{"big game", "other"})) << "process keys, as the monitor compares them";
  EXPECT_EQ(h.reconciled_within(1, 5s), std::vector<bool>{true});

  // Nothing ended the session: a queued frame still reaches the client.
  ASSERT_TRUE(h.loopback_.try_send(OutboundFrame{0x06}));
  EXPECT_EQ(*client->read_frame(), std::vector<std::uint8_t>{0x06});
}

TEST(PipeDispatch, FullOwnerQueuesAreAnsweredByTheConnectionAndNeverStopTheService) {
  // The optimizer host's single slot holds the new-client notice; the VPN host's is filled by a
  // hello below, so every later request finds its owner's queue full.
  PipeServerHarness h(HarnessOptions{.optimizer_capacity = 1, .vpn_capacity = 1});
  h.start();
  auto client = session(h);
  ASSERT_NE(client, nullptr);
  client->send_frame(encoded(vpn(ipc::vpn::Hello{})));

  // Create, switch and remove requests are refused with "receiver full", so the desktop asks again.
  for (const ipc::VpnRequest& request :
       {ipc::VpnRequest{ipc::vpn::CreateInterface{}}, ipc::VpnRequest{ipc::vpn::SwitchInterface{}},
        ipc::VpnRequest{ipc::vpn::RemoveInterface{}}}) {
    SCOPED_TRACE(request.index());
    client->send_frame(encoded(vpn(request)));
    auto refused = decoded(client->read_frame());
    ASSERT_TRUE(std::holds_alternative<ipc::server::Vpn>(refused));
    EXPECT_EQ(std::get<ipc::server::Vpn>(refused).response,
              ipc::VpnResponse{ipc::vpn_response::Error{"receiver full"}});
  }

  client->send_frame(encoded(vpn(ipc::vpn::UpdateSplitTunnel{.request_id = 77, .config = {}})));
  auto split = decoded(client->read_frame());
  ASSERT_TRUE(std::holds_alternative<ipc::server::Vpn>(split));
  EXPECT_EQ(std::get<ipc::server::Vpn>(split).response, split_tunnel_queue_full_response(77));

  client->send_frame(encoded(optimizer(ipc::optimizer::ContractVerification{.request_id = 5, .contract = {}})));
  auto verify = decoded(client->read_frame());
  ASSERT_TRUE(std::holds_alternative<ipc::server::VerificationReply>(verify));
  const auto& reply = std::get<ipc::server::VerificationReply>(verify);
  EXPECT_EQ(reply.request_id, 5u);
  EXPECT_EQ(
      reply.result,
      (ipc::VerificationResult{ipc::verification_result::Err{ipc::OptimizerVerificationTransportError::ServiceBusy}}));

  // A non-critical request is dropped without an answer and the session goes on.
  client->send_frame(encoded(vpn(ipc::vpn::RequestRecoveryReadback{})));
  EXPECT_FALSE(client->read_frame(200ms).has_value());
  EXPECT_FALSE(h.server_finished());

  // 129 removals against the full queue: each is refused, and the connection and the service stay.
  client->send_frames(encoded(vpn(ipc::vpn::RemoveInterface{})), 129);
  for (int i = 0; i < 129; ++i) {
    auto refused = decoded(client->read_frame());
    ASSERT_TRUE(std::holds_alternative<ipc::server::Vpn>(refused)) << i;
  }
  EXPECT_FALSE(h.server_finished());
  EXPECT_FALSE(h.shutdown.is_cancelled());
  ASSERT_TRUE(h.loopback_.try_send(OutboundFrame{0x06}));
  EXPECT_EQ(*client->read_frame(), std::vector<std::uint8_t>{0x06});
}

// One client that floods a full VPN queue for a minute adds a bounded amount of log: the "(full)"
// lines share the per-message limit, so the minute's log stays under 1 MB an hour's share.
TEST(PipeDispatch, AFloodAgainstAFullQueueAddsABoundedLog) {
  LogFile log_file;
  PipeServerHarness h(HarnessOptions{.vpn_capacity = 1, .manual_clock = true});
  h.start();
  auto client = session(h);
  ASSERT_NE(client, nullptr);
  client->send_frame(encoded(vpn(ipc::vpn::Hello{})));
  constexpr int kFlood = 240;  // within the loopback queue, so every refusal is answered
  client->send_frames(encoded(vpn(ipc::vpn::RemoveInterface{})), kFlood);
  for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(client->read_frame().has_value()) << i;
  const auto text = log_file.text();
  EXPECT_LE(log_file.count("to vpn host (full)"), kMessageLogLinesPerWindow);
  constexpr std::size_t kMegabytePerHourPerMinute = 1'048'576 / 60;
  EXPECT_LT(text.size(), kMegabytePerHourPerMinute) << "a minute's flood wrote " << text.size() << " bytes";
}

// A client that sends without reading fills its loopback queue; each answer then dropped writes
// its WARN within the connection's per-message limit, not once per message.
TEST(PipeDispatch, AnswersDroppedAtAFullLoopbackQueueShareTheMessageLimit) {
  LogFile log_file;
  auto [loopback, receiver] = runtime::make_channel<OutboundFrame>(1);
  ASSERT_TRUE(loopback.try_send(OutboundFrame{0x01}));
  auto clock = std::make_shared<runtime::ManualClock>();
  auto lines = make_message_log(clock);
  codec::ServerEncodeBuffer buffer;
  const ipc::ServerMessage answer{ipc::server::Vpn{ipc::VpnResponse{ipc::vpn_response::Error{"receiver full"}}}};
  constexpr int kDropped = 1'000;
  for (int i = 0; i < kDropped; ++i) queue_process_monitor_update(loopback, buffer, answer, "vpn remove reply", *lines);
  EXPECT_EQ(log_file.count("loopback outbound queue full; dropping vpn remove reply"), kMessageLogLinesPerWindow);
  clock->advance(log::LogRateLimiter::kDefaultWindow);
  queue_process_monitor_update(loopback, buffer, answer, "vpn remove reply", *lines);
  EXPECT_EQ(log_file.count("suppressed " + std::to_string(kDropped - kMessageLogLinesPerWindow) + " pipe message"), 1u);
}

TEST(PipeDispatch, ContextMenuActionsExpireAfter5000Milliseconds) {
  PipeServerHarness h;
  h.tick_ms = 100'000;
  h.start();
  auto client = session(h);
  ASSERT_NE(client, nullptr);
  struct Case {
    std::uint64_t issued_at_ms;
    std::optional<std::string> error_code;
  };
  const Case cases[] = {
      {100'000 - 5001, "service_timeout"},
      {100'000 - 5000, std::nullopt},  // the worker runs (and succeeds in this harness)
      {100'500, std::nullopt},         // a moment in the future counts as no age
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issued_at_ms);
    client->send_frame(
        encoded(ipc::client::ContextMenuAction{.request_id = ++id, .issued_at_ms = c.issued_at_ms, .action = {}}));
    auto answer = decoded(client->read_frame());
    ASSERT_TRUE(std::holds_alternative<ipc::server::ContextMenuResult>(answer));
    EXPECT_EQ(std::get<ipc::server::ContextMenuResult>(answer).request_id, id);
    EXPECT_EQ(std::get<ipc::server::ContextMenuResult>(answer).error_code, c.error_code);
  }
}

TEST(PipeDispatch, TimedOutForwardReconnectsButAGoneOwnerStopsTheService) {
  PipeServerHarness h(HarnessOptions{.actor_capacity = 1});
  h.start();
  {
    auto client = session(h);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(h.service_control_.sender().try_send(ipc::client::ServiceControl{}));  // full from now on
    client->send_frame(encoded(ipc::client::ServiceControl{}));
    EXPECT_TRUE(client->sees_end()) << "a forward that times out ends the connection";
  }
  EXPECT_FALSE(h.shutdown.is_cancelled());
  // The pipe server goes on with the next client.
  (void)h.optimizer_.try_recv();
  (void)h.frame_monitor_.try_recv();
  auto client = session(h);
  ASSERT_NE(client, nullptr);
  h.clear_isolation_.close();
  client->send_frame(encoded(ipc::client::ClearProcessIsolation{.process_name = "x.exe", .request_id = 1}));
  EXPECT_TRUE(client->sees_end());
  EXPECT_TRUE(h.wait_server().has_value());
  EXPECT_TRUE(h.shutdown.is_cancelled()) << "an owner that has gone ends the service";
}

TEST(PipeDispatch, KeepAlivesAreCountedAndOnlyEvery6000thIsLogged) {
  LogFile log_file;
  PipeServerHarness h;
  h.start();
  auto client = session(h);
  ASSERT_NE(client, nullptr);
  const auto keep_alive = encoded(ipc::client::KeepAlive{});
  const auto pid = encoded(ipc::client::Pid{.pid = 1});

  client->send_frames(keep_alive, 5999);
  client->send_frame(pid);
  ASSERT_TRUE(log_file.wait_for("pipe server handling pid [kas=5999]"));
  EXPECT_EQ(log_file.count("pipe server at kas="), 0u);

  // 6000 in a row log once; a quiet interface-details request still resets the streak.
  client->send_frames(keep_alive, 6000);
  client->send_frame(encoded(vpn(ipc::vpn::RequestInterfaceDetails{})));
  client->send_frame(pid);
  ASSERT_TRUE(log_file.wait_for("pipe server handling pid [kas=0]"));
  EXPECT_EQ(log_file.count("pipe server at kas=6000"), 1u);
  EXPECT_EQ(log_file.count("pipe server at kas="), 1u);
  EXPECT_EQ(log_file.count("pipe server handling vpn"), 0u);
  EXPECT_EQ(log_file.count("pipe server handling"), 2u);
  // Written once each of the three messages has been handled, so after the last one's handling line.
  ASSERT_TRUE(log_file.wait_for_count("pipe server waiting for message", 3u));
  EXPECT_EQ(log_file.count("pipe server waiting for message"), 3u);
}

// Clients flooding requests cost at most 40 per-message lines a minute; the next minute starts
// with one summary line.
TEST(PipeDispatch, PerMessageLinesAreRateLimitedWithOneSummaryLine) {
  LogFile log_file;
  PipeServerHarness h(HarnessOptions{.manual_clock = true});
  h.start();
  auto client = session(h);
  ASSERT_NE(client, nullptr);
  client->send_frames(encoded(ipc::client::Pid{.pid = 1}), 300);
  // Handled in order: once the clear request has arrived, every pid message before it has been.
  client->send_frame(encoded(ipc::client::ClearProcessIsolation{.process_name = "x.exe", .request_id = 1}));
  ASSERT_TRUE(next_item(h.clear_isolation_).has_value());
  EXPECT_EQ(log_file.count("pipe server handling pid"), kMessageLogLinesPerWindow / 2)
      << "each message writes its handling line and the waiting line";
  EXPECT_EQ(log_file.count("suppressed"), 0u);

  // The limit is the server's, not the connection's: the next minute's first line, on a new
  // connection (a minute of the manual clock would end this one as idle), brings the summary.
  client.reset();
  h.manual_clock->advance(60s);
  client = session(h);
  ASSERT_NE(client, nullptr);
  client->send_frame(encoded(ipc::client::Pid{.pid = 2}));
  ASSERT_TRUE(log_file.wait_for("pipe message log lines (at most 40 per 60s)"));
  ASSERT_TRUE(log_file.wait_for_count("pipe server handling pid", kMessageLogLinesPerWindow / 2 + 1));
  EXPECT_EQ(log_file.count("suppressed"), 1u);
  EXPECT_EQ(log_file.count("pipe server handling pid"), kMessageLogLinesPerWindow / 2 + 1);
}

}  // namespace
}  // namespace vexa::service::platform_windows
