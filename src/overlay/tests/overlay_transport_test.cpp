#include "src/overlay/overlay_transport.h"

#include <gtest/gtest.h>

#include <array>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/keyboard_layouts.h"
#include "libs/platform/host/tests/temp_root.h"
#include "src/overlay/overlay_actor.h"

namespace vexa::app {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace msg = overlay::message;

constexpr std::array<std::uint8_t, 32> kKey = {1, 2, 3};
constexpr std::array<std::uint8_t, 16> kIv = {9};

crypto::DirectionCipher cipher() { return crypto::DirectionCipher::from_key_and_iv(kKey, kIv).value(); }

// A pipe end that keeps what is written to it.
class RecordingPipe final : public platform::PipeStream {
 public:
  asio::awaitable<platform::WinResult<std::size_t>> read_some(std::span<std::uint8_t>) override {
    co_return std::size_t{0};
  }
  asio::awaitable<platform::WinResult<void>> write_all(std::span<const std::uint8_t> bytes) override {
    written.insert(written.end(), bytes.begin(), bytes.end());
    co_return platform::WinResult<void>{};
  }
  void cancel() override {}
  void close() override {}
  Bytes written;
};

class OverlayTransportTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
    io_.restart();
    io_.run();
    return future.get();
  }
  // The frames written so far, deciphered in order as the overlay program reads them.
  std::vector<Bytes> frames() {
    std::vector<Bytes> out;
    auto reader = cipher();
    for (std::size_t at = 0; at + 4 <= pipe_->written.size();) {
      const std::size_t size = (std::size_t{pipe_->written[at]} << 24) | (std::size_t{pipe_->written[at + 1]} << 16) |
                               (std::size_t{pipe_->written[at + 2]} << 8) | pipe_->written[at + 3];
      Bytes payload(pipe_->written.begin() + static_cast<std::ptrdiff_t>(at + 4),
                    pipe_->written.begin() + static_cast<std::ptrdiff_t>(at + 4 + size));
      reader.apply(payload);
      out.push_back(std::move(payload));
      at += 4 + size;
    }
    return out;
  }

  asio::io_context io_;
  std::shared_ptr<RecordingPipe> pipe_ = std::make_shared<RecordingPipe>();
  OverlayTransport transport_{pipe_, crypto::SessionCipher{cipher(), cipher()}};
};

TEST_F(OverlayTransportTest, OversizedMessageIsDroppedBeforeItUsesKeystream) {
  msg::AddItem huge;
  huge.entries.push_back(
      overlay::OverlayItemEntry{{1, std::string(1'048'576, 'x'), overlay::OverlayDataSource::Fps, 0}, std::nullopt});
  auto dropped = run(transport_.send(huge));
  EXPECT_TRUE(dropped.has_value()) << "a dropped message counts as sent";
  EXPECT_TRUE(pipe_->written.empty());
  ASSERT_TRUE(run(transport_.send(msg::SetFontHeight{24})).has_value());
  EXPECT_EQ(frames(), (std::vector<Bytes>{{0x07, 0x30}}));
}

TEST_F(OverlayTransportTest, DescribesWhyAMessageWasNotSent) {
  EXPECT_EQ(describe_overlay_send_error({.kind = OverlaySendError::Kind::TooLarge, .encoded = 1048580}),
            "overlay message encodes to 1048580 bytes, over the 1048576-byte frame limit");
  EXPECT_EQ(describe_overlay_send_error({.kind = OverlaySendError::Kind::Encode, .encode_text = "bad"}),
            "failed to encode overlay message: bad");
}

TEST_F(OverlayTransportTest, HotkeySyncUnsetsWhatWentOrChangedBeforeSettingWhatCame) {
  ResolvedHotkeyMap registered;
  ASSERT_TRUE(run(sync_overlay_hotkeys(transport_, registered, {{69, {6, 0x59}}, {5, {2, 0x41}}})).has_value());
  ASSERT_TRUE(run(sync_overlay_hotkeys(transport_, registered, {{69, {6, 0x59}}, {5, {2, 0x41}}})).has_value());
  ASSERT_TRUE(run(sync_overlay_hotkeys(transport_, registered, {{69, {6, 0x5A}}, {7, {1, 0x42}}})).has_value());
  EXPECT_EQ(frames(), (std::vector<Bytes>{
                          {0x0F, 0x0A, 0x02, 0x41},  // SetHotKey 5
                          {0x0F, 0x8A, 0x06, 0x59},  // SetHotKey 69
                                                     // the second pass: nothing changed, nothing sent
                          {0x10, 0x0A},              // UnsetHotKey 5
                          {0x10, 0x8A},              // UnsetHotKey 69 (changed)
                          {0x0F, 0x0E, 0x01, 0x42},  // SetHotKey 7
                          {0x0F, 0x8A, 0x06, 0x5A},  // SetHotKey 69
                      }));
  EXPECT_EQ(registered, (ResolvedHotkeyMap{{69, {6, 0x5A}}, {7, {1, 0x42}}}));
}

// The overlay resolves its hotkeys twice a second; the foreground window's layout is asked once a
// resolution, and only when a binding names a key by its position.
TEST(OverlayHotkeys, TheLayoutIsAskedOnceAndOnlyForBindingsByKeyPosition) {
  platform::host::testing::TempRoot root;
  auto windows = platform::host::make_window_manager(root.path());
  const hotkey::Hotkey y{6, {hotkey::HotkeyKey::Kind::Virtual, 0x59}};
  const hotkey::Hotkey y_key{6, {hotkey::HotkeyKey::Kind::Physical, 0x15}};  // where Y is on a US keyboard
  const hotkey::Hotkey z_key{6, {hotkey::HotkeyKey::Kind::Physical, 0x2C}};
  struct Case {
    HotkeyMap own;
    HotkeyMap registered;
    int asked;
    ResolvedHotkeyMap resolved;
  };
  const Case cases[] = {
      {{{1, y}}, {{2, y}}, 0, {{1, {6, 0x59}}, {2, {6, 0x59}}}},
      {{{1, y}}, {{2, std::nullopt}}, 0, {{1, {6, 0x59}}}},
      {{{1, y_key}}, {{2, z_key}}, 1, {{1, {6, 0x59}}, {2, {6, 0x5A}}}},
      {{{1, y}, {3, z_key}}, {}, 1, {{1, {6, 0x59}}, {3, {6, 0x5A}}}},
      {{}, {}, 0, {}},
  };
  for (const auto& c : cases) {
    int asked = 0;
    const auto out = resolve_overlay_hotkeys(c.own, c.registered, {}, *windows, [&] {
      ++asked;
      return hotkey::foreground_keyboard_layout(*windows);
    });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(out.resolved, c.resolved);
    EXPECT_TRUE(out.unavailable.empty());
  }
}

TEST(OverlayHotkeys, RegisteredEntriesOverrideOwnOnesAndFailuresAreReportedOnce) {
  platform::host::testing::TempRoot root;
  auto windows = platform::host::make_window_manager(root.path());
  ASSERT_TRUE(platform::host::set_default_keyboard_layout(root.path(), "0000040C").has_value());  // maps nothing
  const hotkey::Hotkey y{6, {hotkey::HotkeyKey::Kind::Virtual, 0x59}};
  const hotkey::Hotkey physical{6, {hotkey::HotkeyKey::Kind::Physical, 21}};
  const HotkeyMap own = {{69, y}, {48101, y}, {5, physical}};
  const HotkeyMap registered = {{69, std::nullopt}, {7, y}};
  auto first = resolve_overlay_hotkeys(own, registered, {}, *windows);
  EXPECT_EQ(first.resolved, (ResolvedHotkeyMap{{7, {6, 0x59}}, {48101, {6, 0x59}}})) << "69 removed, 5 unmapped";
  EXPECT_EQ(first.unavailable, (std::set<std::int32_t>{5}));
  auto again = resolve_overlay_hotkeys(own, registered, first.unavailable, *windows);
  EXPECT_EQ(again.unavailable, (std::set<std::int32_t>{5}));
  EXPECT_EQ(hotkey_error_code(hotkey_error_kind({hotkey::HotkeyError::Kind::UnmappedKey})), "unsupported_key");
  EXPECT_EQ(hotkey_error_code(hotkey_error_kind(hotkey::parse_hotkey("Ctrl+").error())), "invalid_hotkey");
  EXPECT_EQ(hotkey_error_code(hotkey_error_kind(hotkey::parse_hotkey("Meta+A").error())), "unsupported_key");
  EXPECT_EQ(hotkey_error_code(hotkey_error_kind(hotkey::parse_hotkey("Ctrl+C").error())), "reserved_shortcut");
  EXPECT_EQ(hotkey_error_code(HotkeyErrorCode::OverlayUnavailable), "overlay_unavailable");
}

}  // namespace
}  // namespace vexa::app
