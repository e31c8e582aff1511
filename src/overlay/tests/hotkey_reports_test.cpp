/*
 * Tests how the overlay program's answers to hotkey registrations get back to the code waiting for
 * them. A scripted pipe feeds encoded reports to a running overlay actor, which shares a
 * HotkeyReports object with the waiting coroutine. Both coroutines run on one io_context, and the
 * waiting one cancels the actor once it has its answers. The remaining tests check the mapping
 * from error numbers to codes and the byte layout of a report.
 */
#include <gtest/gtest.h>

#include <array>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "libs/overlaylib/overlay_message.h"
#include "libs/runtime/channel.h"
#include "src/options/option_database.h"
#include "src/overlay/overlay_actor.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The overlay program's end of the pipe: it writes the frames given, then stays silent until the
// actor stops reading; what the actor writes is dropped.
class ScriptedPipe final : public platform::PipeStream {
 public:
  // Puts a four-byte length, highest byte first, before each payload: a 16-byte report is preceded
  // by 00 00 00 10. The report's own fields use the opposite byte order.
  explicit ScriptedPipe(const std::vector<Bytes>& frames) {
    for (const auto& payload : frames) {
      const auto size = static_cast<std::uint32_t>(payload.size());
      incoming_.insert(incoming_.end(), {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                         static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
      incoming_.insert(incoming_.end(), payload.begin(), payload.end());
    }
  }
  asio::awaitable<platform::WinResult<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    // Zero bytes mean the end of the stream, so returning at once would end the connection while
    // answers are still awaited. Nothing is ever sent on this channel, which keeps the read
    // pending.
    if (incoming_.empty()) {
      (void)co_await silence_.second.recv();
      co_return std::size_t{0};
    }
    // Hands out no more than the caller's buffer holds and keeps the rest, so one frame may take
    // several reads.
    const auto n = std::min(out.size(), incoming_.size());
    std::copy_n(incoming_.begin(), n, out.begin());
    incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(n));
    co_return n;
  }
  asio::awaitable<platform::WinResult<void>> write_all(std::span<const std::uint8_t>) override {
    co_return platform::WinResult<void>{};
  }
  void cancel() override {}
  void close() override {}

 private:
  Bytes incoming_;
  // Holding the sender next to the receiver keeps the channel open and empty for the pipe's whole
  // life.
  std::pair<runtime::Sender<int>, runtime::Receiver<int>> silence_ = runtime::make_channel<int>(1);
};

crypto::DirectionCipher cipher() {
  constexpr std::array<std::uint8_t, 32> kKey = {4, 5, 6};
  constexpr std::array<std::uint8_t, 16> kIv = {7};
  return crypto::DirectionCipher::from_key_and_iv(kKey, kIv).value();
}

TEST(HotkeyReports, TheOverlayProgramsRefusalReachesTheWaitingRegistrationAsHotkeyInUse) {
  TempFolder folder{"vexa-hotkey-reports"};
  auto db = open_option_database(folder.path() / "vexa.db");
  ASSERT_TRUE(db.has_value()) << db.error();
  auto pipe = std::make_shared<ScriptedPipe>(std::vector<Bytes>{
      overlay::encode_hotkey_report({5, 6, 0x4F, platform::kErrorHotkeyAlreadyRegistered}),
      overlay::encode_hotkey_report({7, 6, 0x50, 0}),
  });
  OverlayTransport transport(pipe, crypto::SessionCipher{cipher(), cipher()});
  auto [messages_tx, messages_rx] = runtime::make_channel<overlay::OverlayMessage>(8);
  auto [hotkeys_tx, hotkeys_rx] = runtime::make_watch<HotkeyMap>({});
  OverlayChannels channels{std::move(messages_rx), std::move(hotkeys_rx)};
  auto reports = std::make_shared<HotkeyReports>();
  OverlayActorInputs in;
  in.options = db->tree;
  // The actor and the waiting coroutine share this object; it is the only route from the pipe to
  // wait_for.
  in.reports = reports;
  runtime::CancellationToken stop;

  asio::io_context io;
  auto actor = asio::co_spawn(io, overlay_actor(transport, channels, stop, {}, std::move(in)), asio::use_future);
  auto clock = runtime::steady_clock();
  struct Answers {
    std::optional<std::uint32_t> refused, held, other_combination;
  };
  auto answers = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Answers> {
        Answers got;
        // Ten seconds is only an upper bound, as the wait ends when the matching report arrives.
        got.refused = co_await reports->wait_for(5, {6, 0x4F}, std::chrono::seconds(10), *clock);
        got.held = co_await reports->wait_for(7, {6, 0x50}, std::chrono::seconds(10), *clock);
        // A report for another combination under the same id is no answer.
        got.other_combination = co_await reports->wait_for(5, {6, 0x50}, std::chrono::milliseconds(0), *clock);
        // Without this the actor would stay in its silent read and io.run() would not return.
        stop.cancel();
        co_return got;
      },
      asio::use_future);
  // Runs both coroutines on this thread until they finish, so the futures below are ready and
  // get() does not block.
  io.run();

  ASSERT_TRUE(actor.get().has_value());
  const auto got = answers.get();
  // Has to be an ASSERT, because the next line dereferences the value.
  ASSERT_EQ(got.refused, platform::kErrorHotkeyAlreadyRegistered);
  EXPECT_EQ(hotkey_error_code(refused_registration_kind(*got.refused)), "hotkey_in_use");
  // Zero is a real answer, a registration that succeeded; no answer at all would be an empty
  // optional.
  EXPECT_EQ(got.held, 0u);
  EXPECT_EQ(got.other_combination, std::nullopt);
  // The connection is over: what it reported answers nothing any more.
  io.restart();
  auto after =
      asio::co_spawn(io, reports->wait_for(7, {6, 0x50}, std::chrono::milliseconds(0), *clock), asio::use_future);
  io.run();
  EXPECT_EQ(after.get(), std::nullopt);
}

// An unavailable combination and a rejected parameter must give different codes, so that callers
// can tell the two apart.
TEST(HotkeyReports, ARefusedRegistrationAnswersTheCodeOfItsWindowsError) {
  struct Case {
    std::uint32_t error;
    std::string_view code;
  };
  const Case kCases[] = {
      {platform::kErrorHotkeyAlreadyRegistered, "hotkey_in_use"},
      {87, "invalid_hotkey"},  // a parameter RegisterHotKey rejects
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(hotkey_error_code(refused_registration_kind(c.error)), json::Value(std::string(c.code)));
  }
}

// The report is four 32-bit fields. The id -2 is stored in two's complement as FE FF FF FF, 0x4006
// becomes 06 40 00 00, and 1409, which is 0x581, becomes 81 05 00 00.
TEST(HotkeyReports, TheWireReportIsSixteenLittleEndianBytesAndOtherSizesAreNone) {
  const overlay::HotkeyReport report{-2, 0x4006, 0x70, 1409};
  const Bytes bytes = overlay::encode_hotkey_report(report);
  EXPECT_EQ(bytes, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x06, 0x40, 0, 0, 0x70, 0, 0, 0, 0x81, 0x05, 0, 0}));
  EXPECT_EQ(overlay::decode_hotkey_report(bytes), report);
  // The length tells the message kinds apart: four bytes are a press, so the report decoder must
  // turn them down.
  EXPECT_EQ(overlay::decode_hotkey_report(Bytes{0x05, 0, 0, 0}), std::nullopt) << "a hotkey press";
  EXPECT_EQ(overlay::decode_hotkey_report(Bytes(15)), std::nullopt);
  EXPECT_EQ(overlay::decode_hotkey_report(Bytes(17)), std::nullopt);
}

}  // namespace
}  // namespace vexa::app
