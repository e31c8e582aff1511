// Overlay control end to end: the real VEXA.exe started from a folder of its own, beside a
// vexa_overlay.exe that relays the overlay pipe to this test, which plays the overlay program's
// side of the protocol. Every process started here ends with the test.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iostream>
#include <random>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "libs/platform/host/host_named_pipes.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/e2e/overlay/overlay_client.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

using overlay::OverlayMessage;
namespace msg = overlay::message;

// InitializeStatistics with every default: background 0x7D000000, fonts 0xFFFFFFFF and 0xDCFFFFFF,
// enabled, (0, 0), height 24, horizontal, monitor 0.
const Bytes kInitialStatistics = {0x00, 0xFC, 0x00, 0x00, 0x00, 0x7D, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF, 0xFF,
                                  0xFF, 0xDC, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00};
const Bytes kStatisticsHotkey = {0x0F, 0x8A, 0x06, 0x59};                          // 69: Ctrl+Shift+Y
const Bytes kPipHotkey = {0x0F, 0xFC, 0xCA, 0x77, 0x01, 0x00, 0x06, 0x77};         // 48101: Ctrl+Shift+F8
const Bytes kGraphOverlayHotkey = {0x0F, 0xFC, 0x90, 0x7C, 0x01, 0x00, 0x06, 0x52};  // 48712: Ctrl+Shift+R

// A started vexa_overlay.exe of the test's folder (the second overlay of a run), killed and reaped
// when it goes.
class StartedPeer {
 public:
  StartedPeer(const std::filesystem::path& program, const std::filesystem::path& root,
              const std::filesystem::path& control) {
    std::vector<std::string> env = {"VEXA_HOST_ROOT=" + root.string(), "VEXA_OVERLAY_PEER_CONTROL=" + control.string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  }
  ~StartedPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

class OverlayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-overlay-e2e"));
    // VEXA.exe starts the overlay program from its own folder: a folder with both, as linked files
    // (same file system as the build) or copies.
    folder_ = std::filesystem::path(kBin).parent_path() / "e2e-overlay" / std::to_string(std::random_device{}());
    std::filesystem::create_directories(folder_);
    for (const auto& [from, to] : {std::pair{"VEXA.exe", "VEXA.exe"}, std::pair{"overlay_peer.exe", "vexa_overlay.exe"}}) {
      std::error_code ec;
      std::filesystem::create_hard_link(std::filesystem::path(kBin) / from, folder_ / to, ec);
      if (ec) std::filesystem::copy_file(std::filesystem::path(kBin) / from, folder_ / to);
    }
    control_.emplace(root_.root() / "peer.sock");
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& entry : std::filesystem::directory_iterator(root_.root()))
        if (entry.path().extension() == ".stderr") std::cerr << entry.path() << ":\n" << read_file(entry.path()) << "\n";
    }
    program_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  void start(const std::string& durations = "") {
    if (!durations.empty()) std::ofstream(root_.root() / "durations.json") << durations;
    program_ = std::make_unique<DesktopProcess>(
        root_.root(), std::vector<std::string>{}, -1,
        std::vector<std::string>{"VEXA_TEST_BRIDGE=1", "VEXA_OVERLAY_PEER_CONTROL=" + control_->path().string()},
        (folder_ / "VEXA.exe").string());
    ASSERT_TRUE(root_.wait_for_log("[VEXA::setup] setup: done")) << root_.log();
  }

  // The next relay, keys exchanged.
  std::unique_ptr<OverlayClient> accept_peer() {
    auto client = std::make_unique<OverlayClient>(control_->accept(20s));
    EXPECT_TRUE(client->valid()) << root_.log();
    if (!client->valid()) return client;
    EXPECT_TRUE(client->exchange_keys()) << root_.log();
    return client;
  }

  // Reads messages until one decodes to `Wanted`, returning the plain bytes read in order.
  template <typename Wanted>
  std::vector<Bytes> read_until(OverlayClient& client) {
    std::vector<Bytes> seen;
    while (auto message = client.next_message()) {
      seen.push_back(*message);
      auto decoded = overlay::decode_overlay_message(*message);
      EXPECT_TRUE(decoded.has_value());
      if (decoded && std::holds_alternative<Wanted>(*decoded)) return seen;
    }
    ADD_FAILURE() << "no " << Wanted::kTypeName << " before the stream ended\n" << root_.log();
    return seen;
  }

  DesktopRoot root_;
  std::filesystem::path folder_;
  std::optional<ControlSocket> control_;
  std::unique_ptr<DesktopProcess> program_;
};

TEST_F(OverlayE2e, ServesItsOwnOverlayProgramAndActsOnHotkeys) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto peer = accept_peer();
  ASSERT_TRUE(peer->valid());
  auto theirs = peer->handshake();
  ASSERT_TRUE(theirs.has_value()) << root_.log();
  EXPECT_EQ(theirs->package_version, "1.2.3");

  // Start-up: the initial state, the three built-in hotkeys, then the two default items without values.
  auto first = read_until<msg::AddItem>(*peer);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0], kInitialStatistics);
  EXPECT_EQ(first[1], kStatisticsHotkey);
  EXPECT_EQ(first[2], kPipHotkey);
  EXPECT_EQ(first[3], kGraphOverlayHotkey);
  const OverlayMessage items =
      msg::AddItem{{{{9584672, "", overlay::OverlayDataSource::Fps, 0}, std::nullopt},
                    {{9484672, "CPU %", overlay::OverlayDataSource::CpuLoad, 1}, std::nullopt}}};
  EXPECT_EQ(overlay::decode_overlay_message(first[4]), items);

  // Presses: a malformed frame and a heartbeat do nothing; the next press reaches every window.
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("hotkey-5").has_value());
  ASSERT_TRUE(main->listen("hotkey-6").has_value());
  ASSERT_TRUE(peer->send_frame({0x05, 0x00, 0x00}));
  ASSERT_TRUE(peer->send_frame({0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(peer->send_hotkey(5));
  auto event = main->next_event(20s);
  ASSERT_TRUE(event.has_value()) << root_.log();
  EXPECT_EQ(event->event, "hotkey-5");
  ASSERT_TRUE(peer->send_frame({0x06, 0x00, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(peer->send_hotkey(6));
  event = main->next_event(20s);
  ASSERT_TRUE(event.has_value()) << root_.log();
  EXPECT_EQ(event->event, "hotkey-6") << "the 5-byte frame emitted nothing";

  // A client from another program (this test) is refused; the overlay program is still served.
  {
    asio::io_context io;
    platform::host::HostNamedPipes pipes(root_.root());
    auto stranger = pipes.open(io.get_executor(), "\\\\.\\pipe\\vexa-overlay-pipe", {});
    ASSERT_TRUE(stranger.has_value()) << stranger.error().code;
    EXPECT_TRUE(root_.wait_for_log("refusing overlay client pid=" + std::to_string(::getpid()))) << root_.log();
  }
  ASSERT_TRUE(peer->send_hotkey(5));
  event = main->next_event(20s);
  ASSERT_TRUE(event.has_value()) << root_.log();
  EXPECT_EQ(event->event, "hotkey-5");

  // A second overlay program replaces the first, which is told to quit.
  StartedPeer second_process(folder_ / "vexa_overlay.exe", root_.root(), control_->path());
  auto second = accept_peer();
  ASSERT_TRUE(second->valid());
  ASSERT_TRUE(second->handshake().has_value()) << root_.log();
  auto before_quit = read_until<msg::Quit>(*peer);
  ASSERT_FALSE(before_quit.empty());
  EXPECT_EQ(before_quit.back(), Bytes{0x02});
  EXPECT_TRUE(peer->ended(20s));
  auto replaced = second->next_message();
  ASSERT_TRUE(replaced.has_value()) << root_.log();
  EXPECT_EQ(*replaced, kInitialStatistics);
  EXPECT_TRUE(root_.wait_for_log("2nd overlay connected (stopping 1st)")) << root_.log();
  EXPECT_EQ(root_.log().find("disconnecting unresponsive overlay"), std::string::npos);
}

TEST_F(OverlayE2e, RefusesIncompatibleOrSilentOverlaysAndStopsTheOverlayAtExit) {
  ASSERT_NO_FATAL_FAILURE(start(R"({"overlay.handshake_deadline": 300})"));
  // The launched overlay program speaks another protocol version.
  {
    auto peer = accept_peer();
    ASSERT_TRUE(peer->valid());
    auto envelope = ipc::overlay_program_handshake_envelope();
    envelope.version = 2;
    (void)peer->handshake(envelope, 5s);
    EXPECT_TRUE(peer->ended(20s));
    EXPECT_TRUE(root_.wait_for_log(
        "ERROR [VEXA::overlay::windows] overlay actor rejected incompatible handshake: overlay protocol mismatch: "
        "VersionMismatch { local: 1, remote: 2 } [local_pkg=1.2.3, remote_pkg=0.10.0]"))
        << root_.log();
  }
  // A second one exchanges keys and then says nothing.
  {
    StartedPeer silent_process(folder_ / "vexa_overlay.exe", root_.root(), control_->path());
    auto silent = accept_peer();
    ASSERT_TRUE(silent->valid());
    EXPECT_TRUE(silent->ended(20s));
    EXPECT_TRUE(root_.wait_for_log(
        "ERROR [VEXA::overlay::windows] overlay actor failed to establish transport: overlay handshake timeout"))
        << root_.log();
  }
  // A third one is served, and gets Quit when the program exits.
  StartedPeer served_process(folder_ / "vexa_overlay.exe", root_.root(), control_->path());
  auto served = accept_peer();
  ASSERT_TRUE(served->valid());
  ASSERT_TRUE(served->handshake().has_value()) << root_.log();
  (void)read_until<msg::AddItem>(*served);
  DesktopProcess shutdown(root_.root(), {"--shutdown"});
  EXPECT_EQ(shutdown.wait(), 0);
  auto at_exit = read_until<msg::Quit>(*served);
  ASSERT_FALSE(at_exit.empty());
  EXPECT_EQ(at_exit.back(), Bytes{0x02});
  EXPECT_TRUE(served->ended(20s));
  EXPECT_TRUE(program_->wait(30s).has_value()) << root_.log();
  EXPECT_EQ(root_.log().find("failed to stop overlay"), std::string::npos) << root_.log();
}

}  // namespace
}  // namespace vexa::e2e
