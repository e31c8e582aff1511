#include "service/vexa-service/src/platform/windows/connection_send_task.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/crypto/x25519.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/src/wiring/pipe_frames.h"
#include "service/vexa-service/tests/pipe_test_client.h"

namespace vexa::service::platform_windows {
namespace {

using namespace std::chrono_literals;
using testing::block_on;
using testing::TestClient;
using Result = std::expected<void, SendTaskError>;

// One connected pipe, keyed like a real connection, and a send task writing into it.
class SendTaskFixture {
 public:
  SendTaskFixture()
      : platform_(platform::host::make_platform(root_.path())),
        rt_(runtime::RuntimeOptions{.name = "send-test", .worker_threads = 2}) {
    server_ = std::move(create_service_pipe(*platform_.pipes, rt_.executor()).value());
    auto waiting = rt_.spawn(server_->wait_for_client());
    client_ = TestClient::open(*platform_.pipes, rt_.executor(), kServicePipePath);
    if (!client_) throw std::runtime_error("client open failed");
    (void)block_on(rt_.executor(), waiting.join());

    // The service writes its key first, then reads the client's.
    auto keys = crypto::X25519KeyPair::generate().value();
    auto mine = keys.public_key();
    (void)block_on(rt_.executor(), server_->write_all(mine));
    client_->key_exchange();
    std::array<std::uint8_t, 32> theirs{};
    (void)block_on(rt_.executor(), read_exact(*server_, theirs));
    auto session = crypto::derive_session_cipher(keys.shared_secret(theirs).value(), crypto::Role::Server).value();
    send_cipher_.emplace(std::move(session.send));
  }
  ~SendTaskFixture() {
    connection.cancel();
    if (task_.valid()) (void)block_on(rt_.executor(), task_.join());
    // The pipes' sockets belong to the runtime's I/O context: they go first.
    client_.reset();
    server_.reset();
    rt_.shutdown();
  }

  void start(OutboundFrame snapshot, codec::FrameFormat format = codec::kServiceToClientFrames,
             std::chrono::milliseconds write_deadline = 2500ms) {
    SendTaskInputs inputs{
        .system_snapshot = std::move(snapshot),
        .send_cipher = std::move(*send_cipher_),
        .loopback = loopback.receiver(),
        .frame_monitor = frame_monitor.receiver(),
        .telemetry = telemetry.receiver(),
        .connection = connection,
        .service = service,
        .pipe = server_.get(),
        .frame_write_deadline = write_deadline,
        .closing_write_deadline = 100ms,
        .last_replies = last_replies,
        .last_replies_limit = last_replies_limit,
        .format = format,
    };
    task_ = rt_.spawn(connection_send_task(std::move(inputs)));
  }
  std::optional<Result> result(std::chrono::milliseconds limit = 5s) {
    auto done = block_on(rt_.executor(), runtime::with_timeout(limit, task_.on_done()));
    if (!done || !*done) return std::nullopt;
    return std::move(**done);
  }
  TestClient& client() { return *client_; }

  runtime::Channel<OutboundFrame> loopback{kLoopbackQueueCapacity};
  runtime::Channel<OutboundFrame> frame_monitor{kFrameMonitorQueueCapacity};
  runtime::Channel<OutboundFrame> telemetry{kTelemetryQueueCapacity};
  runtime::CancellationToken service;
  runtime::CancellationToken connection = service.child();
  std::optional<runtime::CancellationToken> last_replies;  // set before start()
  std::chrono::milliseconds last_replies_limit = 30s;

 private:
  platform::host::testing::TempRoot root_;
  platform::Platform platform_;
  runtime::Runtime rt_;
  std::unique_ptr<platform::PipeServer> server_;
  std::unique_ptr<TestClient> client_;
  std::optional<crypto::DirectionCipher> send_cipher_;
  runtime::TaskHandle<Result> task_;
};

OutboundFrame filled(std::size_t size, std::uint8_t value) { return OutboundFrame(size, value); }

TEST(ConnectionSendTask, ItemsOverTheFrameLimitAreDroppedWithoutConsumingKeystream) {
  SendTaskFixture f;
  // A 64-byte limit: the games registry and the 65-byte item are dropped, the 64-byte one is sent.
  f.start(OutboundFrame{0x00, 0x01, 0x02}, codec::FrameFormat{8, 64});
  ASSERT_TRUE(f.loopback.try_send(filled(65, 0xAA)));
  ASSERT_TRUE(f.loopback.try_send(filled(64, 0xBB)));
  ASSERT_TRUE(f.telemetry.try_send(OutboundFrame{0x06}));

  EXPECT_EQ(f.client().read_frame(), (OutboundFrame{0x00, 0x01, 0x02}));
  std::vector<OutboundFrame> rest;
  for (int i = 0; i < 2; ++i) {
    auto frame = f.client().read_frame();
    ASSERT_TRUE(frame.has_value());
    rest.push_back(*frame);
  }
  // Both sources are read in random rotation; each frame deciphers to exactly what was queued.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<OutboundFrame>{OutboundFrame{0x06}, filled(64, 0xBB)}));

  f.service.cancel();
  EXPECT_EQ(f.client().read_frame(), (OutboundFrame{0x05})) << "the service's shutdown is announced";
  auto result = f.result();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
}

TEST(ConnectionSendTask, ConnectionEndingAloneSendsNoClosingMessage) {
  SendTaskFixture f;
  f.start(OutboundFrame{0x00});
  EXPECT_EQ(f.client().read_frame(), (OutboundFrame{0x00}));
  ASSERT_TRUE(f.client().read_frame().has_value());  // games registry
  f.connection.cancel();
  auto result = f.result();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  EXPECT_FALSE(f.client().read_frame(200ms).has_value()) << "a frame followed the connection's end";
}

TEST(ConnectionSendTask, ClosedPerConnectionQueuesDoNotEndTheTaskButAClosedLoopbackDoes) {
  SendTaskFixture f;
  f.start(OutboundFrame{0x00});
  ASSERT_TRUE(f.client().read_frame().has_value());
  ASSERT_TRUE(f.client().read_frame().has_value());
  f.frame_monitor.close();  // as when the frame monitor and the telemetry let their senders go
  f.telemetry.close();
  ASSERT_TRUE(f.loopback.try_send(OutboundFrame{0x06}));
  EXPECT_EQ(f.client().read_frame(), (OutboundFrame{0x06}));
  EXPECT_FALSE(f.connection.is_cancelled());

  f.loopback.close();  // as when every loopback sender is gone
  auto result = f.result();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  EXPECT_TRUE(f.connection.is_cancelled()) << "the task cancels the connection token as it ends";
}

TEST(ConnectionSendTask, WriteThatMissesItsDeadlineEndsTheTaskTimedOut) {
  SendTaskFixture f;
  f.start(OutboundFrame{0x00}, codec::kServiceToClientFrames, 50ms);
  // The client reads nothing: a frame larger than the pipe can buffer cannot be written.
  ASSERT_TRUE(f.loopback.try_send(filled(16 * 1024 * 1024, 0x11)));
  auto result = f.result();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind, SendTaskError::Kind::TimedOut);
  EXPECT_EQ(result->error().text, "timed out sending frame");
  EXPECT_TRUE(f.connection.is_cancelled());
}

TEST(ConnectionSendTask, ShutdownDuringAStalledWriteAbandonsTheFrameAndSucceeds) {
  SendTaskFixture f;
  f.start(OutboundFrame{0x00}, codec::kServiceToClientFrames, 60s);
  ASSERT_TRUE(f.loopback.try_send(filled(16 * 1024 * 1024, 0x22)));
  EXPECT_FALSE(f.result(50ms).has_value()) << "the task ended while its write stalled";
  f.service.cancel();
  auto result = f.result(2s);
  ASSERT_TRUE(result.has_value()) << "the task did not give up the stalled frame";
  EXPECT_TRUE(result->has_value());
}

TEST(ConnectionSendTask, AtShutdownTheLastRepliesGoOutBeforeTheClosingMessage) {
  SendTaskFixture f;
  f.last_replies.emplace();
  f.start(OutboundFrame{0x00});
  ASSERT_TRUE(f.client().read_frame().has_value());
  ASSERT_TRUE(f.client().read_frame().has_value());
  f.service.cancel();  // the connection token with it
  ASSERT_TRUE(f.loopback.try_send(OutboundFrame{0x31}));
  EXPECT_EQ(f.client().read_frame(), (OutboundFrame{0x31}));
  // Telemetry is not a reply: only the loopback queue is still sent.
  ASSERT_TRUE(f.telemetry.try_send(OutboundFrame{0x07}));
  ASSERT_TRUE(f.loopback.try_send(OutboundFrame{0x32}));
  ASSERT_TRUE(f.loopback.try_send(OutboundFrame{0x33}));
  f.last_replies->cancel();
  EXPECT_EQ(f.client().read_frame(), (OutboundFrame{0x32}));
  EXPECT_EQ(f.client().read_frame(), (OutboundFrame{0x33}));
  EXPECT_EQ(f.client().read_frame(), (OutboundFrame{0x05}));
  auto result = f.result();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
}

TEST(ConnectionSendTask, LastRepliesStillOutstandingAtTheLimitAreGivenUp) {
  SendTaskFixture f;
  f.last_replies.emplace();
  f.last_replies_limit = 50ms;
  f.start(OutboundFrame{0x00});
  ASSERT_TRUE(f.client().read_frame().has_value());
  ASSERT_TRUE(f.client().read_frame().has_value());
  f.service.cancel();
  EXPECT_EQ(f.client().read_frame(), (OutboundFrame{0x05}));
  auto result = f.result();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
}

TEST(ConnectionSendTask, ConnectionEndingAloneWaitsForNoReplies) {
  SendTaskFixture f;
  f.last_replies.emplace();
  f.start(OutboundFrame{0x00});
  ASSERT_TRUE(f.client().read_frame().has_value());
  ASSERT_TRUE(f.client().read_frame().has_value());
  f.connection.cancel();  // a client going away, the service running on
  auto result = f.result(2s);
  ASSERT_TRUE(result.has_value()) << "the task waited for replies without a shutdown";
  EXPECT_TRUE(result->has_value());
}

}  // namespace
}  // namespace vexa::service::platform_windows
