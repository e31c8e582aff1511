// The desktop's sender task on the service pipe: its keep-alives go out on its own clock, whatever
// the connection's loop is doing, and the loop's messages keep their order between them.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/ipc/client_message.h"
#include "libs/codec/frame.h"
#include "src/pipe_handler/pipe_client.h"

namespace vexa::app::pipe_handler {
namespace {

using namespace std::chrono_literals;

// Keeps every frame written; never blocks.
class RecordingPipe final : public platform::PipeStream {
 public:
  asio::awaitable<platform::WinResult<std::size_t>> read_some(std::span<std::uint8_t>) override {
    co_return std::unexpected(platform::WinError{995});
  }
  asio::awaitable<platform::WinResult<void>> write_all(std::span<const std::uint8_t> bytes) override {
    frames.emplace_back(bytes.begin(), bytes.end());
    co_return platform::WinResult<void>{};
  }
  void cancel() override {}
  void close() override {}
  std::vector<std::vector<std::uint8_t>> frames;
};

crypto::DirectionCipher test_cipher() {
  const std::array<std::uint8_t, crypto::kSessionKeySize> key{7};
  const std::array<std::uint8_t, crypto::kSessionIvSize> iv{9};
  return *crypto::DirectionCipher::from_key_and_iv(key, iv);
}

// Deciphers the frames in order (4-byte length prefix, then the payload) with the peer's cipher,
// which goes on from frame to frame, and decodes them.
std::vector<ipc::ClientMessage> decoded(crypto::DirectionCipher& cipher,
                                        const std::vector<std::vector<std::uint8_t>>& frames) {
  std::vector<ipc::ClientMessage> out;
  for (auto frame : frames) {
    std::span<std::uint8_t> payload(frame.data() + codec::kClientToServiceFrames.prefix_bytes,
                                    frame.size() - codec::kClientToServiceFrames.prefix_bytes);
    cipher.apply(payload);
    auto message = ipc::decode_client_message(payload);
    EXPECT_TRUE(message.has_value());
    if (message) out.push_back(std::move(*message));
  }
  return out;
}

std::size_t keep_alives(const std::vector<ipc::ClientMessage>& messages) {
  std::size_t n = 0;
  for (const auto& m : messages) n += std::holds_alternative<ipc::client::KeepAlive>(m) ? 1 : 0;
  return n;
}

TEST(PipeClientSender, KeepAlivesGoOutOnTheSendersOwnClockWhileNothingElseIsQueued) {
  auto clock = std::make_shared<runtime::ManualClock>();
  asio::io_context io;
  auto pipe = std::make_shared<RecordingPipe>();
  auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(kSenderQueueCapacity);
  runtime::CancellationToken token;
  std::optional<std::optional<std::string>> ended;
  asio::co_spawn(
      io,
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        ended = co_await client_sender_task(pipe, test_cipher(), std::move(rx), token, clock, 50ms);
      },
      asio::detached);
  io.poll();
  // Nobody queues anything (the connection's loop is busy elsewhere): 10 s pass in 50 ms steps.
  for (int i = 0; i < 200; ++i) {
    clock->advance(50ms);
    io.poll();
  }
  auto peer = test_cipher();
  auto messages = decoded(peer, pipe->frames);
  EXPECT_EQ(keep_alives(messages), 201u) << "one at the start, then one every 50 ms";
  EXPECT_EQ(messages.size(), 201u);

  // Queued messages go out in their order between the keep-alives.
  pipe->frames.clear();
  ASSERT_TRUE(tx.try_send(ipc::ClientMessage(ipc::client::Pid{41})));
  ASSERT_TRUE(tx.try_send(ipc::ClientMessage(ipc::client::Pid{42})));
  io.poll();
  clock->advance(50ms);
  io.poll();
  messages = decoded(peer, pipe->frames);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(std::get<ipc::client::Pid>(messages[0]).pid, 41u);
  EXPECT_EQ(std::get<ipc::client::Pid>(messages[1]).pid, 42u);
  EXPECT_TRUE(std::holds_alternative<ipc::client::KeepAlive>(messages[2]));

  token.cancel();
  io.poll();
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(ended->has_value()) << "a cancelled sender ends quietly";
}

}  // namespace
}  // namespace vexa::app::pipe_handler
