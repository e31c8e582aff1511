// The overlay program's session against a test server that plays the desktop program's side of
// the overlay pipe (raw keys, enciphered envelopes, enciphered messages; raw 4-byte frames back),
// with the real host window system and hotkey window thread under a temporary host root.
#include "overlay/pipe_session.h"

#include <array>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/ipc/overlay_schema.h"
#include "common/ipc/pipe_frames.h"
#include "libs/codec/frame.h"
#include "libs/codec/handshake.h"
#include "libs/crypto/session_cipher.h"
#include "libs/crypto/x25519.h"
#include "libs/overlaylib/overlay_message.h"
#include "libs/platform/forwarding_window_system.h"
#include "libs/platform/host/host_drawing.h"
#include "libs/platform/host/host_named_pipes.h"
#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/task.h"
#include "overlay/hotkey_window.h"
#include "overlay/log_targets.h"
#include "overlay/tests/watched_windows.h"

namespace vexa::overlay_program {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using overlay::OverlayMessage;
namespace msg = overlay::message;

template <typename T>
T run(runtime::Runtime& rt, asio::awaitable<T> body) {
  std::promise<T> done;
  auto future = done.get_future();
  auto task = rt.spawn([](asio::awaitable<T> b, std::promise<T>* d) -> asio::awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(b);
      d->set_value();
    } else {
      d->set_value(co_await std::move(b));
    }
  }(std::move(body), &done));
  return future.get();
}

// The desktop program's end of one connection.
struct TestServer {
  std::unique_ptr<platform::PipeServer> pipe;
  std::optional<crypto::SessionCipher> cipher;

  asio::awaitable<bool> accept(std::uint32_t envelope_version = 1) {
    if (!co_await pipe->wait_for_client()) co_return false;
    auto keys = crypto::X25519KeyPair::generate();
    if (!keys) co_return false;
    const auto mine = keys->public_key();
    if (!co_await pipe->write_all(mine)) co_return false;
    std::array<std::uint8_t, crypto::kX25519KeySize> theirs{};
    if (!co_await ipc::read_exact(*pipe, theirs)) co_return false;
    auto secret = keys->shared_secret(theirs);
    auto session = crypto::derive_session_cipher(*secret, crypto::Role::Server);
    if (!session) co_return false;
    cipher.emplace(std::move(*session));
    auto local = ipc::desktop_overlay_handshake_envelope();
    local.version = envelope_version;
    Bytes envelope = codec::encode_handshake_envelope(local);
    codec::PayloadCipherRef<crypto::DirectionCipher> send(cipher->send);
    if (!co_await ipc::write_pipe_frame(*pipe, codec::kOverlayFrames, envelope, &send)) co_return false;
    codec::PayloadCipherRef<crypto::DirectionCipher> receive(cipher->receive);
    auto theirs_envelope = co_await ipc::read_pipe_frame(*pipe, codec::kOverlayFrames, &receive);
    co_return theirs_envelope&&* theirs_envelope&& codec::decode_handshake_envelope(**theirs_envelope).has_value();
  }
  asio::awaitable<bool> send_payload(Bytes payload) {
    codec::PayloadCipherRef<crypto::DirectionCipher> send(cipher->send);
    co_return (co_await ipc::write_pipe_frame(*pipe, codec::kOverlayFrames, payload, &send)).has_value();
  }
  asio::awaitable<bool> send(const OverlayMessage& message) {
    co_return co_await send_payload(overlay::encode_overlay_message(message));
  }
  // The next frame as it is on the pipe: the 4-byte length, then the payload.
  asio::awaitable<std::optional<Bytes>> next_frame() {
    auto frame = co_await ipc::read_pipe_frame(*pipe, codec::kOverlayFrames, nullptr);
    if (!frame || !*frame) co_return std::nullopt;
    Bytes wire = {0, 0, 0, static_cast<std::uint8_t>((*frame)->size())};
    wire.insert(wire.end(), (*frame)->begin(), (*frame)->end());
    co_return wire;
  }
  // Frames until one that is not the heartbeat.
  asio::awaitable<std::optional<Bytes>> next_hotkey_frame() {
    for (;;) {
      auto frame = co_await next_frame();
      if (!frame || *frame != Bytes{0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF}) co_return frame;
    }
  }
};

class PipeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    log_file_ = root_.path() / "overlay.log";
    log::init(log::Config{.file = log_file_, .max_level = log::Level::Warn});
    pipe_name_ = fmt::format("\\\\.\\pipe\\vexa-overlay-test-{}", std::random_device{}());
    counting_ = std::make_shared<testing::WatchedWindows>(platform::host::make_window_system(root_.path()));
    windows_ = counting_;
    pipes_ = platform::host::make_named_pipes(root_.path());
    auto [hotkey_tx, hotkey_rx] = runtime::make_channel<std::int32_t>(kHotkeyQueueCapacity);
    hotkey_rx_.emplace(std::move(hotkey_rx));
    auto [id_tx, id_rx] = runtime::make_channel<std::uint32_t>(4);
    auto [window_tx, window_rx] = runtime::make_channel<platform::Hwnd>(1);
    hotkey_thread_ = std::thread([windows = windows_, id_tx = std::move(id_tx), window_tx = std::move(window_tx),
                                  context = std::make_shared<HotkeyContext>(std::move(hotkey_tx))]() mutable {
      run_hotkey_window_thread(windows, std::move(id_tx), std::move(window_tx), std::move(context));
    });
    hotkey_tid_ = run(rt_, id_rx.recv()).value_or(0);
    hotkey_window_ = run(rt_, window_rx.recv()).value_or(0);
    ASSERT_NE(hotkey_window_, 0u);
  }
  void TearDown() override {
    if (hotkey_window_ != 0) windows_->send_message(hotkey_window_, platform::kWmClose, 0, 0);
    (void)windows_->post_thread_message(hotkey_tid_, platform::kWmQuit, 0, 0);
    if (hotkey_thread_.joinable()) hotkey_thread_.join();
    log::shutdown();
  }

  PipeSessionInputs inputs() {
    PipeSessionInputs in;
    in.pipes = pipes_;
    in.windows = windows_;
    in.drawing = platform::host::make_drawing(root_.path());
    in.accept_server = [](std::uint32_t) { return true; };
    in.durations.open_deadline = 200ms;
    in.durations.handshake = 300ms;
    in.durations.heartbeat = 60s;
    return in;
  }
  // Starts the session; the server's pipe instance exists before.
  runtime::TaskHandle<std::expected<void, std::string>> start(TestServer& server, PipeSessionInputs in) {
    auto created = pipes_->create(rt_.executor(), pipe_name_, platform::PipeCreateOptions{});
    EXPECT_TRUE(created);
    server.pipe = std::move(*created);
    return rt_.spawn(pipe_handler(pipe_name_, hotkey_window_, std::move(*hotkey_rx_), std::move(in)));
  }
  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(log_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<platform::host::WindowState> statistics_windows() {
    std::vector<platform::host::WindowState> out;
    auto rows = platform::host::list_window_states(root_.path());
    if (rows)
      for (auto& r : *rows)
        if (r.spec.class_name == "vexaStatisticsOverlay") out.push_back(r);
    return out;
  }

  platform::host::testing::TempRoot root_;
  std::filesystem::path log_file_;
  std::string pipe_name_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "overlay-test", .worker_threads = 3}};
  std::shared_ptr<testing::WatchedWindows> counting_;
  std::shared_ptr<platform::WindowSystem> windows_;
  std::shared_ptr<platform::NamedPipes> pipes_;
  std::optional<runtime::Receiver<std::int32_t>> hotkey_rx_;
  std::thread hotkey_thread_;
  std::uint32_t hotkey_tid_ = 0;
  platform::Hwnd hotkey_window_ = 0;
};

msg::InitializeStatistics default_statistics(bool enabled = true) {
  msg::InitializeStatistics m;
  m.background_color = 0x7D000000;
  m.font_color = 0xFFFFFFFF;
  m.font_color2 = 0xDCFFFFFF;
  m.enabled = enabled;
  m.font_height = 24;
  return m;
}

TEST_F(PipeSession, NoServerFailsAfterTheOpenDeadlineWithTheErrorLine) {
  auto in = inputs();
  auto outcome = run(rt_, pipe_handler(pipe_name_, hotkey_window_, std::move(*hotkey_rx_), std::move(in)));
  ASSERT_FALSE(outcome);
  const auto text = log_text();
  EXPECT_NE(
      text.find(fmt::format("] ERROR [vexa_overlay_x86_64_pc_windows_msvc] failed to open named pipe pipe_name={} "
                            "elapsed=",
                            pipe_name_)),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("INFO"), std::string::npos);
}

TEST_F(PipeSession, HeartbeatComesAtOnceAndAnInvalidFrameKeepsTheKeystream) {
  TestServer server;
  auto in = inputs();
  auto session = start(server, std::move(in));
  run(rt_, [&]() -> asio::awaitable<void> {
    {
      const bool ok = co_await server.accept();
      EXPECT_TRUE(ok);
    }
    const auto first = co_await server.next_frame();
    const Bytes heartbeat = {0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(first, heartbeat);
    {
      const bool ok = co_await server.send(default_statistics(false));
      EXPECT_TRUE(ok);
    }
    {
      Bytes unknown_variant = {0x12, 0x00};
      const bool ok = co_await server.send_payload(std::move(unknown_variant));
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(msg::SetFontHeight{300});
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(msg::Quit{});
      EXPECT_TRUE(ok);
    }
    {
      const bool more = (co_await server.next_frame()).has_value();
      EXPECT_FALSE(more);  // the session ended and closed its end
    }
  }());
  auto outcome = run(rt_, session.join());
  ASSERT_TRUE(outcome && *outcome);
  const auto text = log_text();
  const auto invalid = text.find("WARN [vexa_overlay_x86_64_pc_windows_msvc] received invalid message");
  const auto clamped = text.find("WARN [vexa_overlay_x86_64_pc_windows_msvc] SetFontHeight clamped from 300 to 256");
  ASSERT_NE(invalid, std::string::npos) << text;
  ASSERT_NE(clamped, std::string::npos) << text;
  EXPECT_LT(invalid, clamped);
}

TEST_F(PipeSession, MismatchedEnvelopeFailsTheSession) {
  TestServer server;
  auto session = start(server, inputs());
  run(rt_, [&]() -> asio::awaitable<void> { (void)co_await server.accept(2); }());
  auto outcome = run(rt_, session.join());
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_NE(outcome->error().find("protocol mismatch: VersionMismatch"), std::string::npos) << outcome->error();
  EXPECT_NE(outcome->error().find("local_pkg=0.10.0, remote_pkg=1.2.3"), std::string::npos) << outcome->error();
}

TEST_F(PipeSession, ServerOfAnotherProgramIsRefused) {
  TestServer server;
  auto in = inputs();
  in.accept_server = [](std::uint32_t) { return false; };
  auto session = start(server, std::move(in));
  auto outcome = run(rt_, session.join());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_NE(log_text().find(fmt::format(
                "ERROR [vexa_overlay_x86_64_pc_windows_msvc] refusing overlay pipe server pid={}", ::getpid())),
            std::string::npos);
}

TEST_F(PipeSession, HotkeysAreSentExceptTheLocalToggle) {
  TestServer server;
  auto session = start(server, inputs());
  run(rt_, [&]() -> asio::awaitable<void> {
    {
      const bool ok = co_await server.accept();
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(default_statistics());
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(msg::SetHotKey{5, platform::kModAlt | platform::kModControl, 0x70});
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(msg::SetHotKey{69, platform::kModControl | platform::kModShift, 0x59});
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(msg::SetHotKey{-1, 0, 0x41});
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(msg::Show{true, overlay::OverlayTarget::statistics()});
      EXPECT_TRUE(ok);
    }
    counting_->wait_for_registrations(2);
    EXPECT_TRUE(platform::host::press_hotkey(root_.path(), 6, 0x59));  // toggles: hidden, nothing sent
    EXPECT_TRUE(platform::host::press_hotkey(root_.path(), 3, 0x70));
    {
      const auto got = co_await server.next_hotkey_frame();
      EXPECT_EQ(got, (Bytes{0, 0, 0, 4, 5, 0, 0, 0}));
    }
    {
      const bool ok = co_await server.send(msg::Quit{});
      EXPECT_TRUE(ok);
    }
  }());
  auto outcome = run(rt_, session.join());
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_NE(log_text().find("SetHotKey received with negative id -1; ignoring"), std::string::npos);
  EXPECT_TRUE(statistics_windows().empty());
}

// Turning an overlay off and on again, as the overlay page's switch does, keeps the session: each
// overlay is shown again and the session ends only when asked to.
TEST_F(PipeSession, OverlaysTurnedOffAndOnAgainStayServed) {
  TestServer server;
  auto session = start(server, inputs());
  run(rt_, [&]() -> asio::awaitable<void> {
    {
      const bool ok = co_await server.accept();
      EXPECT_TRUE(ok);
    }
    std::vector<OverlayMessage> messages;
    messages.emplace_back(default_statistics());
    msg::InitializeExternal external;
    external.id = 1;
    external.enabled = true;
    external.width = 320;
    external.height = 180;
    messages.emplace_back(external);
    for (const auto target : {overlay::OverlayTarget::statistics(), overlay::OverlayTarget::external(1)})
      for (const bool enabled : {false, true, false, true}) messages.emplace_back(msg::Enable{enabled, target});
    messages.emplace_back(msg::Show{true, overlay::OverlayTarget::statistics()});
    messages.emplace_back(msg::Quit{});
    for (const auto& message : messages) {
      const bool ok = co_await server.send(message);
      EXPECT_TRUE(ok);
    }
    {
      const bool more = (co_await server.next_hotkey_frame()).has_value();
      EXPECT_FALSE(more);  // the session ended at the Quit and closed its end
    }
  }());
  auto outcome = run(rt_, session.join());
  ASSERT_TRUE(outcome) << outcome.error().text;
  ASSERT_TRUE(*outcome) << outcome->error();
  const auto text = log_text();
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

// A window system whose showing of a window panics, as a fault in handling a message would.
class PanickingShow final : public platform::ForwardingWindowSystem {
 public:
  using ForwardingWindowSystem::ForwardingWindowSystem;
  bool show_window(platform::Hwnd w, std::int32_t command) override {
    if (command != platform::kSwHide) panic("showing window {} failed", w);
    return inner_->show_window(w, command);
  }
};

// A message whose handling panics ends the session as a failed pipe does: its overlay windows are
// closed and the session reports the failure, so that the program ends and is started again.
TEST_F(PipeSession, AMessageThatPanicsEndsTheSessionWithItsWindowsClosed) {
  TestServer server;
  auto in = inputs();
  in.windows = std::make_shared<PanickingShow>(windows_);
  auto session = start(server, std::move(in));
  run(rt_, [&]() -> asio::awaitable<void> {
    {
      const bool ok = co_await server.accept();
      EXPECT_TRUE(ok);
    }
    for (const OverlayMessage& message : {OverlayMessage(default_statistics()),
                                          OverlayMessage(msg::Show{true, overlay::OverlayTarget::statistics()})}) {
      const bool ok = co_await server.send(message);
      EXPECT_TRUE(ok);
    }
    {
      const bool more = (co_await server.next_hotkey_frame()).has_value();
      EXPECT_FALSE(more);  // the session closed its end
    }
  }());
  auto outcome = run(rt_, session.join());
  ASSERT_TRUE(outcome) << outcome.error().text;
  ASSERT_FALSE(*outcome);
  EXPECT_NE(outcome->error().find("handling an overlay message panicked: showing window"), std::string::npos)
      << outcome->error();
  auto rows = platform::host::list_window_states(root_.path());
  ASSERT_TRUE(rows);
  for (const auto& r : *rows) EXPECT_EQ(r.spec.class_name, "vexaHotkey");
}

TEST_F(PipeSession, QuitClosesEveryWindowAReplacedOverlayIncluded) {
  TestServer server;
  auto session = start(server, inputs());
  run(rt_, [&]() -> asio::awaitable<void> {
    {
      const bool ok = co_await server.accept();
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(default_statistics());
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(default_statistics());
      EXPECT_TRUE(ok);
    }
    msg::InitializeExternal external;
    external.enabled = true;
    external.width = 320;
    external.height = 180;
    for (std::uint64_t id = 1; id <= 2; ++id) {
      external.id = id;
      {
        const bool ok = co_await server.send(external);
        EXPECT_TRUE(ok);
      }
    }
    {
      const bool ok = co_await server.send(msg::Show{true, overlay::OverlayTarget::statistics()});
      EXPECT_TRUE(ok);
    }
    msg::AddItem add;
    add.entries.push_back(
        overlay::OverlayItemEntry{overlay::OverlayItem{1, "FPS", overlay::OverlayDataSource::Fps, 0}, std::nullopt});
    {
      const bool ok = co_await server.send(add);
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(msg::SetExternalWindow{9, 123456});
      EXPECT_TRUE(ok);
    }
    {
      const bool ok = co_await server.send(msg::Quit{});
      EXPECT_TRUE(ok);
    }
  }());
  auto outcome = run(rt_, session.join());
  ASSERT_TRUE(outcome && *outcome);
  auto rows = platform::host::list_window_states(root_.path());
  ASSERT_TRUE(rows);
  for (const auto& r : *rows) EXPECT_EQ(r.spec.class_name, "vexaHotkey");
  EXPECT_NE(log_text().find("received invalid external HWND 123456; ignoring"), std::string::npos);
}

}  // namespace
}  // namespace vexa::overlay_program
