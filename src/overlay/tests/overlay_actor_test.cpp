#include <gtest/gtest.h>

#include <array>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "libs/platform/win_error.h"
#include "libs/runtime/channel.h"
#include "src/options/option_database.h"
#include "src/overlay/overlay_actor.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

// The overlay program's end of the pipe once it has gone: what the actor writes at the start goes
// through, the stream then ends, and every write after that fails with `after_end`.
class EndingPipe final : public platform::PipeStream {
 public:
  explicit EndingPipe(std::uint32_t after_end) : after_end_(after_end) {}
  asio::awaitable<platform::WinResult<std::size_t>> read_some(std::span<std::uint8_t>) override {
    ended_ = true;
    co_return std::size_t{0};
  }
  asio::awaitable<platform::WinResult<void>> write_all(std::span<const std::uint8_t>) override {
    if (ended_) co_return std::unexpected(platform::WinError{after_end_});
    co_return platform::WinResult<void>{};
  }
  void cancel() override {}
  void close() override {}

 private:
  std::uint32_t after_end_;
  bool ended_ = false;
};

crypto::DirectionCipher cipher() {
  constexpr std::array<std::uint8_t, 32> kKey = {1, 2, 3};
  constexpr std::array<std::uint8_t, 16> kIv = {9};
  return crypto::DirectionCipher::from_key_and_iv(kKey, kIv).value();
}

TEST(OverlayActor, AQuitThatFindsTheOverlaysEndClosedIsNoFailure) {
  struct Case {
    std::uint32_t after_end;
    bool fails;
  };
  const Case kCases[] = {
      {platform::win::kNoData, false},      // the pipe is being closed
      {platform::win::kBrokenPipe, false},  // the pipe has been ended
      {121, true},                          // the write timed out: the overlay may still run
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.after_end);
    TempFolder folder{"vexa-overlay-actor"};
    auto db = open_option_database(folder.path() / "vexa.db");
    ASSERT_TRUE(db.has_value()) << db.error();
    OverlayTransport transport(std::make_shared<EndingPipe>(c.after_end), crypto::SessionCipher{cipher(), cipher()});
    auto [messages_tx, messages_rx] = runtime::make_channel<overlay::OverlayMessage>(8);
    auto [hotkeys_tx, hotkeys_rx] = runtime::make_watch<HotkeyMap>({});
    OverlayChannels channels{std::move(messages_rx), std::move(hotkeys_rx)};
    OverlayActorInputs in;
    in.options = db->tree;
    runtime::CancellationToken stop;

    asio::io_context io;
    auto actor = asio::co_spawn(io, overlay_actor(transport, channels, stop, {}, std::move(in)), asio::use_future);
    io.run();
    const auto ended = actor.get();
    EXPECT_EQ(!ended.has_value(), c.fails) << (ended ? std::string("no error") : ended.error());
  }
}

}  // namespace
}  // namespace vexa::app
