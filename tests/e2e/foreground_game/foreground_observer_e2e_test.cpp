// The foreground observer end to end: VEXA.exe on an installed host root whose service is
// stub_service.exe (it logs every ClientMessage it receives and announces one running recording,
// so foreground changes are sent), and this machine's desktop changed through desktop_tool.exe
// and the host's test handles.
#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/ipc/client_message.h"
#include "common/ipc/server_message.h"
#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/service_control.h"
#include "libs/platform/win_time.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/e2e/desktop/tray_handle.h"
#include "tests/e2e/desktop_pipe/stub_service_control.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

namespace host = platform::host;
constexpr auto kActivated = "pipe handler: handshake matched, activating connection";
constexpr std::uint32_t kGame = 4242;
constexpr std::uint32_t kStoreGame = 5151;
constexpr std::uint32_t kFrameHost = 3131;

struct Change {
  std::uint32_t pid;
  std::uint64_t qpc;
};

std::vector<std::uint8_t> unhex(const std::string& line) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(line);
  for (std::string byte; in >> byte;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

class ForegroundObserverE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-foreground-e2e"));
    ASSERT_NO_FATAL_FAILURE(use_stub());
  }
  void TearDown() override {
    program_.reset();  // killed and reaped
  }

  // stub_service.exe in the service's place, announcing one recording that runs.
  void use_stub() {
    ASSERT_NO_FATAL_FAILURE(use_stub_service(root_));
    ipc::server::RecordingProgress progress;
    progress.id = "6f1c2d3e-0000-4000-8000-000000000001";
    progress.process_filter = ipc::filter::Name{"game.exe"};
    progress.timestamp = 1'700'000'000;
    progress.started = 1;
    std::ofstream(stub_folder() / "script") << script_line(ipc::ServerMessage(progress));
  }
  std::filesystem::path stub_folder() const { return stub_service_folder(root_); }

  void start() {
    program_ = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{});
    ASSERT_TRUE(root_.wait_for_log(kActivated)) << root_.log();
  }

  // Every ForegroundChanged the stub received so far, in order.
  std::vector<Change> changes() const {
    std::vector<Change> out;
    std::ifstream in(stub_folder() / "received");
    for (std::string line; std::getline(in, line);) {
      auto bytes = unhex(line);
      auto message = ipc::decode_client_message(bytes);
      if (!message) continue;
      const auto* monitor = std::get_if<ipc::client::FrameMonitor>(&*message);
      if (monitor == nullptr) continue;
      if (const auto* c = std::get_if<ipc::frame_monitor::ForegroundChanged>(&monitor->request))
        out.push_back(Change{c->pid, c->qpc});
    }
    return out;
  }
  // Waits until `count` changes arrived; they are returned.
  std::vector<Change> wait_for_changes(std::size_t count, std::chrono::milliseconds limit = 30s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto seen = changes();
    while (seen.size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      seen = changes();
    }
    EXPECT_GE(seen.size(), count) << root_.log();
    return seen;
  }
  static std::vector<std::uint32_t> pids(const std::vector<Change>& changes) {
    std::vector<std::uint32_t> out;
    for (const auto& c : changes) out.push_back(c.pid);
    return out;
  }
  void tool(const std::string& args) {
    const auto run = root_.service().run(kBin + "/desktop_tool.exe " + args);
    ASSERT_EQ(run.exit_code, 0) << args << ": " << run.output;
  }
  std::uint64_t window(std::uint32_t pid, const std::string& class_name) {
    auto made = host::create_window(root_.root(), host::WindowSpec{.pid = pid, .class_name = class_name});
    EXPECT_TRUE(made);
    return made.value_or(0);
  }
  // The program's WinEvent hooks in the window table.
  std::size_t program_hooks() const {
    auto hooks = host::list_hooks(root_.root());
    if (!hooks) return 0;
    return static_cast<std::size_t>(std::count_if(hooks->begin(), hooks->end(), [&](const host::HookRow& h) {
      return h.pid == static_cast<std::uint32_t>(program_->pid());
    }));
  }
  bool wait_for_hooks(std::size_t count, std::chrono::milliseconds limit = 30s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (program_hooks() != count) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  DesktopRoot root_;
  std::unique_ptr<DesktopProcess> program_;
};

TEST_F(ForegroundObserverE2e, ForegroundMinimiseLockAndSecureDesktopChangesReachTheServiceAtTheirOwnTimes) {
  const auto game = window(kGame, "GameWindow");
  const auto other = window(7070, "Other");
  ASSERT_NO_FATAL_FAILURE(start());
  // Listening starts with the foreground as it is: nothing in front.
  ASSERT_EQ(pids(wait_for_changes(1)), (std::vector<std::uint32_t>{0}));

  const auto before = platform::tick_count_ms();
  ASSERT_NO_FATAL_FAILURE(tool(fmt::format("foreground {}", game)));
  const auto after = platform::tick_count_ms();
  auto seen = wait_for_changes(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].pid, kGame);
  // The change's own moment (its event time in milliseconds), converted to counter ticks; the
  // counter and the tick count are read one after the other, so a millisecond either way.
  EXPECT_GE(seen[1].qpc, (before - 1) * 10'000);
  EXPECT_LT(seen[1].qpc, (after + 2) * 10'000);

  ASSERT_NO_FATAL_FAILURE(tool(fmt::format("foreground {}", game)));  // already in front
  ASSERT_NO_FATAL_FAILURE(tool(fmt::format("minimize {}", other)));   // not the one in front
  ASSERT_NO_FATAL_FAILURE(tool(fmt::format("minimize {}", game)));
  ASSERT_NO_FATAL_FAILURE(tool(fmt::format("restore {}", game)));
  ASSERT_NO_FATAL_FAILURE(tool("lock"));
  ASSERT_EQ(pids(wait_for_changes(5)), (std::vector<std::uint32_t>{0, kGame, 0, kGame, 0}));
  ASSERT_NO_FATAL_FAILURE(tool("unlock"));
  // The program judges an unlock by the state it finds when it handles it, so the secure desktop
  // is entered only once the game was seen in front again (entered earlier, the two would be one
  // unchanged "nothing in front").
  ASSERT_EQ(pids(wait_for_changes(6)), (std::vector<std::uint32_t>{0, kGame, 0, kGame, 0, kGame}));
  ASSERT_NO_FATAL_FAILURE(tool("secure-desktop enter"));
  ASSERT_EQ(pids(wait_for_changes(7)), (std::vector<std::uint32_t>{0, kGame, 0, kGame, 0, kGame, 0}));
  ASSERT_NO_FATAL_FAILURE(tool("secure-desktop leave"));
  seen = wait_for_changes(8);
  EXPECT_EQ(pids(seen), (std::vector<std::uint32_t>{0, kGame, 0, kGame, 0, kGame, 0, kGame}));
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].qpc, seen[i - 1].qpc);
}

TEST_F(ForegroundObserverE2e, AStoreGameIsRecognisedWhenItsContentWindowAppearsAndNotOtherwise) {
  const auto game = window(kGame, "GameWindow");
  ASSERT_TRUE(host::set_foreground_window(root_.root(), game));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(pids(wait_for_changes(1)), (std::vector<std::uint32_t>{kGame}));

  // The content window of another process comes 300 ms after the frame.
  ASSERT_NO_FATAL_FAILURE(
      tool(fmt::format("store-frame --pid {} --content-pid {} --delay-ms 300", kFrameHost, kStoreGame)));
  EXPECT_EQ(pids(wait_for_changes(3)), (std::vector<std::uint32_t>{kGame, 0, kStoreGame}));

  // Two visible content windows: the frame stays 0 through its retries; the next change is the game's.
  ASSERT_NO_FATAL_FAILURE(
      tool(fmt::format("store-frame --pid {} --content-pid {} --content-windows 2", kFrameHost, kStoreGame)));
  ASSERT_EQ(pids(wait_for_changes(4)).back(), 0u);
  const auto two_windows = host::session_state(root_.root()).value().foreground;

  // A frame whose content comes only after it left the front: nothing more for it.
  // Its first line comes once the frame is in front and its event raised.
  const auto command = fmt::format(
      "VEXA_HOST_ROOT='{}' {}/desktop_tool.exe store-frame --pid {} --content-pid 6161"
      " --delay-ms 1500",
      root_.root().string(), kBin, kFrameHost);
  FILE* late = ::popen(command.c_str(), "r");
  ASSERT_NE(late, nullptr);
  char line[256] = {};
  const bool in_front = std::fgets(line, sizeof line, late) != nullptr;
  if (in_front) {
    ASSERT_NO_FATAL_FAILURE(tool(fmt::format("foreground {}", game)));
  }
  while (std::fgets(line, sizeof line, late) != nullptr) {}
  EXPECT_EQ(::pclose(late), 0);  // its content window is there now
  ASSERT_TRUE(in_front);
  EXPECT_NE(host::session_state(root_.root()).value().foreground, two_windows);
  ASSERT_NO_FATAL_FAILURE(tool(fmt::format("minimize {}", game)));
  EXPECT_EQ(pids(wait_for_changes(6)), (std::vector<std::uint32_t>{kGame, 0, kStoreGame, 0, kGame, 0}));
}

TEST_F(ForegroundObserverE2e, SetUpFailuresAtStartAreRetriedQuietlyOrReportedOnce) {
  ASSERT_NO_FATAL_FAILURE(tool("fail-session-notifications 3 1702"));
  ASSERT_NO_FATAL_FAILURE(start());
  // Waits of 250, 500 and 1000 ms, then the fourth set-up holds its three hooks and publishes the
  // foreground (nothing in front), which the listening recording hears.
  ASSERT_EQ(pids(wait_for_changes(1)), (std::vector<std::uint32_t>{0}));
  ASSERT_TRUE(wait_for_hooks(3)) << root_.log();
  EXPECT_EQ(root_.count_in_log("WARN [VEXA::foreground_game::windows]"), 0u) << root_.log();
  EXPECT_TRUE(program_->running());
}

TEST_F(ForegroundObserverE2e, AnotherSetUpErrorIsLoggedOnceAndTheProgramRunsWithoutObserving) {
  const auto game = window(kGame, "GameWindow");
  ASSERT_NO_FATAL_FAILURE(tool("fail-session-notifications 1 5"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(root_.wait_for_log(
      "WARN [VEXA::foreground_game::windows] Unable to observe the foreground process: Access is denied. "
      "(0x80070005)"))
      << root_.log();
  EXPECT_EQ(program_hooks(), 0u);
  ASSERT_TRUE(host::set_foreground_window(root_.root(), game));
  ASSERT_NO_FATAL_FAILURE(tool("lock"));
  EXPECT_TRUE(program_->running());
  EXPECT_TRUE(changes().empty());  // nothing observed, so nothing published
  EXPECT_EQ(root_.count_in_log("Unable to observe the foreground process"), 1u);
}

TEST_F(ForegroundObserverE2e, AtExitTheObserverIsReleasedBeforeTheTokenIsCancelled) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for_hooks(3));
  ASSERT_TRUE(root_.wait_for_bridge()) << root_.log();
  auto endpoint = shell::read_bridge_endpoint(root_.root());
  ASSERT_TRUE(endpoint.has_value());
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!tray_record(root_.root(), "main_tray_app")) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << root_.log();
    std::this_thread::sleep_for(10ms);
  }
  (void)send_tray_event(*endpoint, menu_choice("main_tray_app", "quit_vexa"));
  EXPECT_TRUE(program_->wait(30s).has_value());
  const auto log = root_.log();
  const auto released = log.find("shutdown: foreground observer released");
  const auto cancelled = log.find("shutdown: cancellation token cancelled");
  ASSERT_NE(released, std::string::npos) << log;
  EXPECT_LT(released, cancelled);
  EXPECT_EQ(host::list_hooks(root_.root())->size(), 0u);
  auto windows = host::list_window_states(root_.root());
  ASSERT_TRUE(windows);
  EXPECT_TRUE(
      std::none_of(windows->begin(), windows->end(), [](const host::WindowState& w) { return w.message_only; }));
}

}  // namespace
}  // namespace vexa::e2e
