// Overlay control end to end: the real VEXA.exe started from a folder of its own, beside a
// vexa_overlay.exe that relays the overlay pipe to this test, which plays the overlay program's
// side of the protocol. Every process started here ends with the test.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <random>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "common/ipc/server_message.h"
#include "libs/platform/host/host_named_pipes.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/log.h"
#include "libs/runtime/store.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/e2e/desktop_pipe/stub_service_control.h"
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
const Bytes kStatisticsHotkey = {0x0F, 0x8A, 0x06, 0x59};                            // 69: Ctrl+Shift+Y
const Bytes kPipHotkey = {0x0F, 0xFC, 0xCA, 0x77, 0x01, 0x00, 0x06, 0x77};           // 48101: Ctrl+Shift+F8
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

// The next message that is not a value update (values may arrive at any time).
std::optional<OverlayMessage> next_change(OverlayClient& client) {
  while (auto bytes = client.next_message()) {
    auto decoded = overlay::decode_overlay_message(*bytes);
    if (!decoded) return std::nullopt;
    if (!std::holds_alternative<msg::UpdateItem>(*decoded)) return *decoded;
  }
  return std::nullopt;
}

class OverlayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-overlay-e2e"));
    // VEXA.exe starts the overlay program from its own folder: a folder with both, as linked files
    // (same file system as the build) or copies.
    folder_ = std::filesystem::path(kBin).parent_path() / "e2e-overlay" / std::to_string(std::random_device{}());
    std::filesystem::create_directories(folder_);
    for (const auto& [from, to] :
         {std::pair{"VEXA.exe", "VEXA.exe"}, std::pair{"overlay_peer.exe", "vexa_overlay.exe"}}) {
      std::error_code ec;
      std::filesystem::create_hard_link(std::filesystem::path(kBin) / from, folder_ / to, ec);
      if (ec) std::filesystem::copy_file(std::filesystem::path(kBin) / from, folder_ / to);
    }
    control_.emplace(root_.root() / "peer.sock");
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& entry : std::filesystem::directory_iterator(root_.root()))
        if (entry.path().extension() == ".stderr")
          std::cerr << entry.path() << ":\n" << read_file(entry.path()) << "\n";
    }
    program_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  void start(const std::string& durations = "", std::vector<std::string> env = {}) {
    if (!durations.empty()) std::ofstream(root_.root() / "durations.json") << durations;
    env.push_back("VEXA_TEST_BRIDGE=1");
    env.push_back("VEXA_OVERLAY_PEER_CONTROL=" + control_->path().string());
    program_ = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{}, -1, std::move(env),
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

  // Started, with an overlay program that has had its start-up messages, and the main window.
  struct Served {
    std::unique_ptr<OverlayClient> peer;
    std::unique_ptr<shell::BridgeClient> main;
  };
  Served start_served(const std::string& durations = "", std::vector<std::string> env = {}) {
    start(durations, std::move(env));
    Served s{accept_peer(), nullptr};
    if (!s.peer->valid() || !s.peer->handshake().has_value()) {
      ADD_FAILURE() << "no overlay session\n" << root_.log();
      return s;
    }
    (void)read_until<msg::AddItem>(*s.peer);
    s.main = root_.window("main");
    return s;
  }
  // stub_service.exe in the service's place, playing `script` (ServerMessages) at each connection.
  void use_stub_service(const std::vector<ipc::ServerMessage>& script) {
    std::string lines;
    for (const auto& m : script) lines += script_line(m);
    use_stub_service(lines);
  }
  void use_stub_service(const std::string& lines) {
    ASSERT_NO_FATAL_FAILURE(e2e::use_stub_service(root_));
    std::ofstream(stub_service_folder(root_) / "script") << lines;
  }
  // Lets a stub script held at "await NAME" go on.
  void release_stub(std::string_view name) { std::ofstream(stub_service_folder(root_) / std::string(name)) << "go\n"; }

  // After the program ended: its overlay program was stopped by the program's own stop step (in
  // time, without a failure), not left to the end of the program.
  void expect_overlay_stopped_by_the_program() {
    const std::string log = root_.log();
    EXPECT_EQ(log.find("failed to stop overlay"), std::string::npos) << log;
    const auto stalled = log.find("tasks still running after");
    if (stalled == std::string::npos) return;
    EXPECT_EQ(log.substr(stalled, log.find('\n', stalled) - stalled).find("overlay_sidecar_task"), std::string::npos)
        << log;
  }

  // Turns the graph overlay on and presses its hotkey: the overlay program is told about it and
  // the window `graph_overlay` opens. Its bridge, or none (failed).
  std::unique_ptr<shell::BridgeClient> open_graph_overlay(OverlayClient& peer, shell::BridgeClient& main) {
    auto enabled = main.invoke("plugin:store-sync|patch", {{"store", "graph_overlay"},
                                                           {"state", {{"settings", {{"graphOverlayEnabled", true}}}}}});
    EXPECT_TRUE(enabled.has_value());
    EXPECT_TRUE(peer.send_hotkey(48712));
    EXPECT_EQ(next_change(peer),
              OverlayMessage(msg::InitializeExternal{48712, true, 0.0f, 0.0f, 0, 500, 1000, std::nullopt,
                                                     overlay::CaptureStrategy::DwmThumbnail}));
    // The window record appears once the shell built the window.
    const auto until = std::chrono::steady_clock::now() + 20s;
    const auto record = root_.root() / "desktop" / "windows" / "graph_overlay.json";
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::exists(record)) << root_.log();
    if (!std::filesystem::exists(record)) return nullptr;
    return root_.window("graph_overlay");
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
      msg::AddItem{{{{9584672, "FPS", overlay::OverlayDataSource::Fps, 0}, std::nullopt},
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
  // The overlay programs are this test's: the desktop starts none again while it runs.
  ASSERT_NO_FATAL_FAILURE(start(R"({"overlay.handshake_deadline": 300, "overlay.restart_backoff_base": 600000})"));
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
  expect_overlay_stopped_by_the_program();
}

TEST_F(OverlayE2e, FrontEndCommandsChangeWhatTheOverlayProgramReceives) {
  // A German layout for every thread, and two monitors with one description.
  ASSERT_EQ(std::system(fmt::format("VEXA_HOST_ROOT='{}' '{}/desktop_tool.exe' keyboard-layout default 00000407",
                                    root_.root().string(), kBin)
                            .c_str()),
            0);
  std::filesystem::create_directories(root_.root() / "desktop");
  std::ofstream(root_.root() / "desktop" / "monitors.json") << R"([
    {"name": "\\\\.\\DISPLAY1", "x": 0, "y": 0, "width": 1920, "height": 1080, "scale": 1.0, "primary": true,
     "physicalMonitors": ["Monitor A"]},
    {"name": "\\\\.\\DISPLAY2", "x": 1920, "y": 0, "width": 1920, "height": 1080, "scale": 1.0,
     "physicalMonitors": ["  Monitor A ", ""]}])";
  auto served = start_served();
  ASSERT_TRUE(served.main);
  auto& peer = served.peer;
  auto& main = served.main;

  // Items: added at the end, refused twice, reordered.
  auto added = main->invoke("add_overlay_item",
                            {{"item", {{"id", 5}, {"label", "Load"}, {"data_source", "CpuLoad"}, {"index", 9}}}});
  ASSERT_TRUE(added.has_value()) << added.error().dump();
  EXPECT_EQ(*added, json::Value::parse(R"([{"id":9584672,"label":"FPS","data_source":"Fps","index":0},
    {"id":9484672,"label":"CPU %","data_source":"CpuLoad","index":1},{"id":5,"label":"Load","data_source":"CpuLoad","index":2}])"));
  auto change = next_change(*peer);
  ASSERT_TRUE(change.has_value()) << root_.log();
  const auto* add = std::get_if<msg::AddItem>(&*change);
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(add->entries.size(), 1u);
  EXPECT_EQ(add->entries[0].item, (overlay::OverlayItem{5, "Load", overlay::OverlayDataSource::CpuLoad, 2}));
  auto again = main->invoke("add_overlay_item",
                            {{"item", {{"id", 5}, {"label", "Load"}, {"data_source", "CpuLoad"}, {"index", 9}}}});
  EXPECT_EQ(again, std::unexpected(json::Value("overlay item ID already exists")));
  EXPECT_EQ(main->invoke("reorder_overlay_items", {{"ids", {5, 9584672}}}),
            std::unexpected(json::Value("reorder IDs must contain every overlay item exactly once")));
  ASSERT_TRUE(main->invoke("reorder_overlay_items", {{"ids", {5, 9584672, 9484672}}}).has_value());
  EXPECT_EQ(next_change(*peer), OverlayMessage(msg::ReorderItems{{{5, 0}, {9584672, 1}, {9484672, 2}}}));

  // A profile writes its look and re-sends the whole style in order; an unknown one writes nothing.
  EXPECT_EQ(main->invoke("set_overlay_profile", {{"profile", "custom"}}),
            std::unexpected(json::Value("unknown profile")));
  ASSERT_EQ(main->invoke("set_overlay_profile", {{"profile", "Minimal"}}), json::Value(nullptr));
  const std::vector<OverlayMessage> style = {
      msg::SetBackgroundColor{0x00000000}, msg::SetFontColor{0xFFFFFFFF, 0xDCFFFFFF},
      msg::Move{0.0f, 0.0f, overlay::OverlayTarget::statistics()},
      msg::SetMonitor{0, overlay::OverlayTarget::statistics()}, msg::SetFontHeight{20}};
  for (const auto& want : style) EXPECT_EQ(next_change(*peer), want);
  auto options = main->invoke("load_options", json::Value::object());
  ASSERT_TRUE(options.has_value()) << options.error().dump();
  EXPECT_EQ((*options)["overlayBackgroundColor"], 0);
  EXPECT_EQ((*options)["overlayFontHeight"], 20);

  // Hotkeys resolve in the foreground layout and are answered by the overlay program's report of
  // the registration; a repeated registration sends nothing and is answered from that report.
  auto registering = std::async(std::launch::async, [&] {
    return main->invoke("register_hotkey", {{"id", 7}, {"hotkey", "Ctrl+Shift+KeyY"}});
  });
  EXPECT_EQ(next_change(*peer), OverlayMessage(msg::SetHotKey{7, 6, 0x5A}));
  ASSERT_TRUE(peer->send_frame(overlay::encode_hotkey_report({7, 6, 0x5A, 0})));
  ASSERT_EQ(registering.get(), json::Value(nullptr));
  ASSERT_EQ(main->invoke("register_hotkey", {{"id", 7}, {"hotkey", "Ctrl+Shift+KeyY"}}), json::Value(nullptr));
  // A combination the overlay program could not register (another program holds it) is refused.
  auto refused = std::async(std::launch::async, [&] {
    return main->invoke("register_hotkey", {{"id", 8}, {"hotkey", "Ctrl+Shift+KeyU"}});
  });
  auto asked = next_change(*peer);
  ASSERT_TRUE(asked && std::holds_alternative<msg::SetHotKey>(*asked));
  const auto set = std::get<msg::SetHotKey>(*asked);
  EXPECT_EQ(set.id, 8);
  ASSERT_TRUE(peer->send_frame(overlay::encode_hotkey_report({8, set.modifiers, set.key, 1409})));
  EXPECT_EQ(refused.get(), std::unexpected(json::Value("hotkey_in_use")));
  ASSERT_EQ(main->invoke("unregister_hotkey", {{"id", 8}}), json::Value(nullptr));
  EXPECT_EQ(next_change(*peer), OverlayMessage(msg::UnsetHotKey{8}));
  EXPECT_EQ(main->invoke("validate_hotkey", {{"hotkey", "Ctrl+C"}}), std::unexpected(json::Value("reserved_shortcut")));
  ASSERT_EQ(main->invoke("unregister_hotkey", {{"id", 7}}), json::Value(nullptr));
  EXPECT_EQ(next_change(*peer), OverlayMessage(msg::UnsetHotKey{7}));

  EXPECT_EQ(main->invoke("get_monitor_names", json::Value::object()),
            json::Value::parse(R"j(["Monitor A", "Monitor A (2)"])j"));
  EXPECT_EQ(main->invoke("get_overlay_position", json::Value::object()), json::Value::parse("[0.0, 0.0]"));

  // The graph overlay: its hotkey initialises it and opens its window, the window asks for the
  // mirror, the next press hides it.
  auto graph = open_graph_overlay(*peer, *main);
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->invoke("external_overlay_show_path", {{"externalId", 48712}}), json::Value(nullptr)) << root_.log();
  auto attached = next_change(*peer);
  ASSERT_TRUE(attached.has_value());
  const auto* window = std::get_if<msg::SetExternalWindow>(&*attached);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->id, 48712u);
  EXPECT_NE(window->hwnd, 0u);
  EXPECT_EQ(next_change(*peer), OverlayMessage(msg::Show{true, overlay::OverlayTarget::external(48712)}));
  ASSERT_TRUE(peer->send_hotkey(48712));
  EXPECT_EQ(next_change(*peer), OverlayMessage(msg::Show{false, overlay::OverlayTarget::external(48712)}));
  EXPECT_TRUE(graph->wait_closed(20s).has_value());
  EXPECT_EQ(main->invoke("external_overlay_show_path", {{"externalId", 7}}),
            std::unexpected(json::Value("Unknown external overlay id 7")));
}

TEST_F(OverlayE2e, NewItemsCarryTheLiveBoostValuesTheServiceReported) {
  // The service's end played by stub_service.exe: 3 isolated processes, 1 stopped service.
  ipc::BackgroundIsolationUpdatePayload isolation;
  isolation.isolated = {"a.exe", "b.exe", "c.exe"};
  ipc::ServiceControlUpdatePayload control;
  control.stopped = {"SysMain"};
  ASSERT_NO_FATAL_FAILURE(use_stub_service(
      {ipc::server::BackgroundIsolationUpdate{isolation}, ipc::server::ServiceControlUpdate{control}}));
  auto served = start_served();
  ASSERT_TRUE(served.main);
  auto& peer = served.peer;
  auto& main = served.main;
  // The reports may land after the first upsert: upserting again re-sends the items with the values
  // of that moment, until both reports are in.
  const OverlayMessage want =
      msg::AddItem{{{{11, "BG", overlay::OverlayDataSource::BackgroundControl, 2},
                     overlay::OverlayValue(overlay::value::BackgroundControl{overlay::BackgroundControlSummary{3, 1}})},
                    {{12, "LB", overlay::OverlayDataSource::LiveBoostIndicator, 3},
                     overlay::OverlayValue(overlay::value::LiveBoost{overlay::LiveBoostStatus::Releasing})}}};
  const auto items = json::Value::parse(R"([{"id":11,"label":"BG","data_source":"BackgroundControl","index":0},
                                            {"id":12,"label":"LB","data_source":"LiveBoostIndicator","index":0}])");
  std::optional<OverlayMessage> last;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (last != want && std::chrono::steady_clock::now() < until) {
    auto upserted = main->invoke("upsert_overlay_items", {{"items", items}});
    ASSERT_TRUE(upserted.has_value()) << upserted.error().dump();
    last = next_change(*peer);
    ASSERT_TRUE(last.has_value()) << root_.log();
  }
  EXPECT_EQ(last, want) << root_.log();
}

ipc::ServerMessage system_update(double cpu_load) {
  system::System snapshot;
  snapshot.cpu.current_load = cpu_load;
  return ipc::server::SystemUpdate{system::IncomingSystem{snapshot}};
}

TEST_F(OverlayE2e, TheGraphOverlayFollowsTheServicesValuesAndGamesWhileItsWindowIsOpen) {
  // Held until the window is open: three system updates, a game with one FPS value, then no game.
  ipc::server::GamesUpdate one_game;
  one_game.games["a.exe"] = ipc::GameEntry{"A", std::nullopt};
  ipc::game_metric::GameFps fps;
  fps.fps["a.exe"] = 60.0f;
  std::string script = "await graph-open\n";
  for (const auto& m :
       std::vector<ipc::ServerMessage>{system_update(10), system_update(20), system_update(30), one_game,
                                       ipc::server::LatencyOrFps{ipc::LatencyOrFps{fps}}, ipc::server::GamesUpdate{}})
    script += script_line(m);
  ASSERT_NO_FATAL_FAILURE(use_stub_service(script));
  auto served = start_served();
  ASSERT_TRUE(served.main);
  auto graph = open_graph_overlay(*served.peer, *served.main);
  ASSERT_TRUE(graph);
  ASSERT_TRUE(graph->invoke("plugin:store-sync|allow_sync", {{"stores", {"graph_overlay_no_persist"}}}).has_value());
  ASSERT_TRUE(graph->listen("store-sync://change").has_value());
  // An item bound to a game that is not running.
  ASSERT_EQ(
      served.main->invoke("set_graph_overlay_item_game", {{"id", 1}, {"game", "gone.exe"}, {"dataSource", "Fps"}}),
      json::Value(nullptr));
  release_stub("graph-open");

  // Each store's states in the order the window was told them, until the association map is
  // empty again after having followed the running game (the last games update).
  std::vector<json::Value> runtime_states;
  std::vector<json::Value> association_states;
  const auto until = std::chrono::steady_clock::now() + 60s;
  auto done = [&] {
    return association_states.size() >= 2 && association_states.back()["associatedGames"] == json::Value::object() &&
           std::any_of(association_states.begin(), association_states.end(), [](const json::Value& s) {
             return s["associatedGames"] == json::Value{{"1", "a.exe"}};
           });
  };
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    ASSERT_GT(left.count(), 0) << root_.log();
    auto event = graph->next_event(left);
    ASSERT_TRUE(event.has_value()) << root_.log();
    if (event->payload["store"] == "graph_overlay_no_persist") runtime_states.push_back(event->payload["state"]);
    if (event->payload["store"] == "graph_overlay_associations_no_persist")
      association_states.push_back(event->payload["state"]);
  }
  ASSERT_FALSE(runtime_states.empty());
  // The series grew with every update; the game's series came and went with the game.
  const json::Value& last = runtime_states.back();
  EXPECT_EQ(last["systemMetrics"]["CpuLoad"], json::Value::parse("[10.0, 20.0, 30.0]")) << last.dump();
  EXPECT_EQ(last["systemMetrics"].size(), 9u);
  EXPECT_EQ(last["gameMetrics"], json::Value::object()) << last.dump();
  EXPECT_TRUE(std::any_of(runtime_states.begin(), runtime_states.end(), [](const json::Value& s) {
    return s["gameMetrics"] == json::Value::parse(R"({"a.exe": {"fps": [60.0], "latency": []}})");
  }));

  // An item added now carries the CPU load the service reported last, as digits.
  auto added = served.main->invoke(
      "add_overlay_item", {{"item", {{"id", 5}, {"label", "Load"}, {"data_source", "CpuLoad"}, {"index", 9}}}});
  ASSERT_TRUE(added.has_value()) << added.error().dump();
  // The game's coming and going reset the FPS item's line (AddItem without a value) before.
  const msg::AddItem* add = nullptr;
  std::optional<OverlayMessage> change;
  while (add == nullptr || add->entries.empty() || add->entries[0].item.id != 5) {
    change = next_change(*served.peer);
    ASSERT_TRUE(change.has_value()) << root_.log();
    add = std::get_if<msg::AddItem>(&*change);
    ASSERT_NE(add, nullptr);
    if (!add->entries.empty() && add->entries[0].item.id != 5) {
      EXPECT_EQ(add->entries[0].item.data_source, overlay::OverlayDataSource::Fps);
      EXPECT_EQ(add->entries[0].value, std::nullopt);
    }
  }
  ASSERT_EQ(add->entries.size(), 1u);
  EXPECT_EQ(add->entries[0].value, overlay::OverlayValue(overlay::value::String{"30"}));
}

TEST_F(OverlayE2e, AGameWithFramesChangesTheOverlaysFpsLine) {
  // Held until the overlay program is served: a game starts, then two frame rates of it.
  ipc::server::GamesUpdate one_game;
  one_game.games["a.exe"] = ipc::GameEntry{"A", std::nullopt};
  ipc::game_metric::GameFps first;
  first.fps["a.exe"] = 59.6f;
  ipc::game_metric::GameFps second;
  second.fps["a.exe"] = 120.2f;
  std::string script = "await served\n";
  for (const auto& m : std::vector<ipc::ServerMessage>{one_game, ipc::server::LatencyOrFps{ipc::LatencyOrFps{first}},
                                                       ipc::server::LatencyOrFps{ipc::LatencyOrFps{second}}})
    script += script_line(m);
  ASSERT_NO_FATAL_FAILURE(use_stub_service(script));
  auto served = start_served();
  ASSERT_TRUE(served.main);
  release_stub("served");

  // The default FPS item follows the running game: its line shows each rate as it comes.
  constexpr std::int32_t kFpsItem = 9584672;
  std::vector<std::string> shown;
  while (shown.empty() || shown.back() != "120") {
    auto bytes = served.peer->next_message();
    ASSERT_TRUE(bytes.has_value()) << "shown so far: " << shown.size() << "\n" << root_.log();
    auto decoded = overlay::decode_overlay_message(*bytes);
    ASSERT_TRUE(decoded.has_value());
    if (const auto* update = std::get_if<msg::UpdateItem>(&*decoded)) {
      for (const auto& [id, value] : update->updates)
        if (id == kFpsItem) shown.push_back(std::get<overlay::value::String>(value).text);
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"60", "120"})) << root_.log();
}

TEST_F(OverlayE2e, LiveBoostReportsUpdateTheItemsTheOverlayAlreadyShows) {
  ipc::BackgroundIsolationUpdatePayload isolation;
  isolation.isolated = {"a.exe", "b.exe", "c.exe"};
  ipc::ServiceControlUpdatePayload control;
  control.stopped = {"SysMain"};
  ASSERT_NO_FATAL_FAILURE(use_stub_service("await items-shown\n" +
                                           script_line(ipc::server::BackgroundIsolationUpdate{isolation}) +
                                           script_line(ipc::server::ServiceControlUpdate{control})));
  auto served = start_served();
  ASSERT_TRUE(served.main);
  auto& peer = served.peer;
  // Before any report: nothing isolated or stopped, live boost off.
  const auto items = json::Value::parse(R"([{"id":11,"label":"BG","data_source":"BackgroundControl","index":0},
                                            {"id":12,"label":"LB","data_source":"LiveBoostIndicator","index":0}])");
  ASSERT_TRUE(served.main->invoke("upsert_overlay_items", {{"items", items}}).has_value());
  const OverlayMessage shown =
      msg::AddItem{{{{11, "BG", overlay::OverlayDataSource::BackgroundControl, 2},
                     overlay::OverlayValue(overlay::value::BackgroundControl{overlay::BackgroundControlSummary{0, 0}})},
                    {{12, "LB", overlay::OverlayDataSource::LiveBoostIndicator, 3},
                     overlay::OverlayValue(overlay::value::LiveBoost{overlay::LiveBoostStatus::Disabled})}}};
  EXPECT_EQ(next_change(*peer), shown) << root_.log();
  release_stub("items-shown");

  // The reports reach the overlay as value updates of those items.
  const overlay::OverlayValue counts(overlay::value::BackgroundControl{overlay::BackgroundControlSummary{3, 1}});
  const overlay::OverlayValue releasing(overlay::value::LiveBoost{overlay::LiveBoostStatus::Releasing});
  std::map<std::int32_t, overlay::OverlayValue> latest;
  while (!(latest.contains(11) && latest.at(11) == counts && latest.contains(12) && latest.at(12) == releasing)) {
    auto bytes = peer->next_message(30s);
    ASSERT_TRUE(bytes.has_value()) << root_.log();
    auto decoded = overlay::decode_overlay_message(*bytes);
    ASSERT_TRUE(decoded.has_value());
    if (const auto* update = std::get_if<msg::UpdateItem>(&*decoded))
      for (const auto& [id, value] : update->updates) latest.insert_or_assign(id, value);
  }
}

TEST_F(OverlayE2e, BindingsAreResolvedAgainWhenTheForegroundLayoutChanges) {
  auto served = start_served(R"({"overlay.hotkey_resolve_interval": 100})");
  ASSERT_TRUE(served.main);
  auto& peer = served.peer;
  auto registering = std::async(std::launch::async, [&] {
    return served.main->invoke("register_hotkey", {{"id", 7}, {"hotkey", "Ctrl+Shift+KeyY"}});
  });
  EXPECT_EQ(next_change(*peer), OverlayMessage(msg::SetHotKey{7, 6, 0x59}));
  ASSERT_TRUE(peer->send_frame(overlay::encode_hotkey_report({7, 6, 0x59, 0})));
  ASSERT_EQ(registering.get(), json::Value(nullptr));
  // The same physical key is another character on a German keyboard: the next resolution moves it.
  ASSERT_EQ(std::system(fmt::format("VEXA_HOST_ROOT='{}' '{}/desktop_tool.exe' keyboard-layout default 00000407",
                                    root_.root().string(), kBin)
                            .c_str()),
            0);
  EXPECT_EQ(next_change(*peer), OverlayMessage(msg::UnsetHotKey{7})) << root_.log();
  EXPECT_EQ(next_change(*peer), OverlayMessage(msg::SetHotKey{7, 6, 0x5A})) << root_.log();
}

// The longest line of `log` and the first line that holds `text` (empty when none does).
struct LogLines {
  std::size_t longest = 0;
  std::string first_with(std::string_view text) const {
    for (const auto& line : lines)
      if (line.find(text) != std::string::npos) return line;
    return {};
  }
  std::vector<std::string> lines;
};
LogLines lines_of(const std::string& log) {
  LogLines out;
  std::size_t from = 0;
  while (from < log.size()) {
    const auto end = std::min(log.find('\n', from), log.size());
    out.lines.push_back(log.substr(from, end - from));
    out.longest = std::max(out.longest, end - from);
    from = end + 1;
  }
  return out;
}

// A page's text of a mebibyte, as a window would send it: a key text, a city, an item label. None
// of it reaches the log whole, the label is refused with a clear error, and the overlay program
// goes on getting the item changes that it can show.
TEST_F(OverlayE2e, AMebibyteOfPageTextIsNeitherLoggedNorKeptWhole) {
  auto served = start_served();
  ASSERT_TRUE(served.main);
  auto& peer = served.peer;
  auto& main = served.main;
  const std::string mebibyte(1 << 20, 'Q');

  EXPECT_EQ(main->invoke("register_hotkey", {{"id", 7}, {"hotkey", mebibyte}}),
            std::unexpected(json::Value("unsupported_key")));
  for (const char* command : {"enable_vpn", "switch_vpn"}) {
    SCOPED_TRACE(command);
    const json::Value group = {
        {"id", 7},          {"city", mebibyte},   {"nick", "far"},      {"ping_ip", "203.0.113.9"},
        {"nodes", nullptr}, {"wg_pubkey", "key"}, {"rtt_ping", nullptr}};
    auto answer = main->invoke(command, {{"group", group}, {"localNetworkAccess", false}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_LT(answer.error().dump().size(), 200u) << answer.error().dump().substr(0, 200);
  }

  const std::string refused = "overlay item label is 1048576 bytes, over the 256-byte limit";
  EXPECT_EQ(main->invoke("upsert_overlay_item",
                         {{"item", {{"id", 5}, {"label", mebibyte}, {"data_source", "CpuLoad"}, {"index", 2}}}}),
            std::unexpected(json::Value(refused)));
  EXPECT_EQ(main->invoke("update_overlay_item",
                         {{"item", {{"id", 9484672}, {"label", mebibyte}, {"data_source", "CpuLoad"}, {"index", 1}}}}),
            std::unexpected(json::Value(refused)));
  EXPECT_EQ(main->invoke("upsert_overlay_items",
                         {{"items",
                           {{{"id", 6}, {"label", "GPU"}, {"data_source", "GpuLoad"}, {"index", 2}},
                            {{"id", 5}, {"label", mebibyte}, {"data_source", "CpuLoad"}, {"index", 3}}}}}),
            std::unexpected(json::Value(refused)));
  // At the bound a label is kept, and the overlay program is told.
  const std::string widest(256, 'W');
  auto kept = main->invoke("upsert_overlay_item",
                           {{"item", {{"id", 5}, {"label", widest}, {"data_source", "CpuLoad"}, {"index", 2}}}});
  ASSERT_TRUE(kept.has_value()) << kept.error().dump().substr(0, 300);
  ASSERT_EQ(kept->size(), 3u);
  EXPECT_EQ((*kept)[2]["label"], widest);
  auto change = next_change(*peer);
  ASSERT_TRUE(change.has_value()) << root_.log().substr(0, 4000);
  const auto* add = std::get_if<msg::AddItem>(&*change);
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(add->entries.size(), 1u);
  EXPECT_EQ(add->entries[0].item, (overlay::OverlayItem{5, widest, overlay::OverlayDataSource::CpuLoad, 2}));

  const auto lines = lines_of(root_.log());
  EXPECT_LE(lines.longest, log::kMaxMessageBytes + 256);
  const auto hotkey = lines.first_with("failed to register hotkey");
  EXPECT_FALSE(hotkey.empty());
  EXPECT_LT(hotkey.size(), 1024u) << hotkey.substr(0, 1024);
  for (const char* command : {"enable_vpn command called", "switch_vpn command called"}) {
    const auto called = lines.first_with(command);
    EXPECT_FALSE(called.empty()) << command;
    EXPECT_LT(called.size(), 512u) << called.substr(0, 512);
  }
}

// A label of a mebibyte kept by an older build: the overlay program still gets every item at the
// start (that one shortened to what it can show), and the shortened list is what stays stored.
TEST_F(OverlayE2e, AnOverlongLabelStoredEarlierIsShortenedAndEveryItemReachesTheOverlay) {
  const std::string mebibyte(1 << 20, 'L');
  {
    auto db = store::Database::open(root_.database());
    ASSERT_TRUE(db.has_value());
    const std::string items = R"([{"id":1,"label":")" + mebibyte + R"(","data_source":"CpuLoad","index":0},)" +
                              R"({"id":2,"label":"GPU","data_source":"GpuLoad","index":1}])";
    ASSERT_TRUE(db->default_tree().insert("overlayItems", items).has_value());
  }
  start();
  auto peer = accept_peer();
  ASSERT_TRUE(peer->valid());
  ASSERT_TRUE(peer->handshake().has_value()) << root_.log().substr(0, 4000);
  // Value updates come every second whether or not the items arrived: wait for them a while only.
  std::optional<msg::AddItem> added;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!added && std::chrono::steady_clock::now() < until) {
    auto bytes = peer->next_message(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(until - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
    if (!bytes) break;
    auto decoded = overlay::decode_overlay_message(*bytes);
    if (decoded && std::holds_alternative<msg::AddItem>(*decoded)) added = std::get<msg::AddItem>(*decoded);
  }
  ASSERT_TRUE(added.has_value()) << "the items never reached the overlay\n" << root_.log().substr(0, 4000);
  const auto& entries = added->entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].item, (overlay::OverlayItem{1, std::string(256, 'L'), overlay::OverlayDataSource::CpuLoad, 0}));
  EXPECT_EQ(entries[1].item, (overlay::OverlayItem{2, "GPU", overlay::OverlayDataSource::GpuLoad, 1}));
  EXPECT_EQ(root_.count_in_log(
                "WARN [VEXA::overlay::persistence] overlay item 1 label is 1048576 bytes, over the 256-byte limit; "
                "shortened to 256 bytes"),
            1u)
      << root_.log().substr(0, 4000);

  auto main = root_.window("main");
  ASSERT_TRUE(main);
  auto items = main->invoke("upsert_overlay_item",
                            {{"item", {{"id", 2}, {"label", "GPU %"}, {"data_source", "GpuLoad"}, {"index", 1}}}});
  ASSERT_TRUE(items.has_value()) << items.error().dump().substr(0, 300);
  EXPECT_EQ(*items, json::Value::parse(R"([{"id":1,"label":")" + std::string(256, 'L') +
                                       R"(","data_source":"CpuLoad","index":0},)"
                                       R"({"id":2,"label":"GPU %","data_source":"GpuLoad","index":1}])"));
}

TEST_F(OverlayE2e, AnOverlayProgramThatStaysAfterQuitIsEndedAtExit) {
  // The launched overlay program keeps running after its pipe closed, until it is killed.
  auto served = start_served(R"({"overlay.exit_wait": 200})", {"VEXA_OVERLAY_PEER_LINGER=1"});
  ASSERT_TRUE(served.main);
  DesktopProcess shutdown(root_.root(), {"--shutdown"});
  EXPECT_EQ(shutdown.wait(), 0);
  auto at_exit = read_until<msg::Quit>(*served.peer);
  ASSERT_FALSE(at_exit.empty());
  EXPECT_EQ(at_exit.back(), Bytes{0x02});
  // Only the end of the process closes the relay's side.
  EXPECT_TRUE(served.peer->ended(30s)) << root_.log();
  EXPECT_TRUE(program_->wait(30s).has_value()) << root_.log();
  expect_overlay_stopped_by_the_program();
}

}  // namespace
}  // namespace vexa::e2e
