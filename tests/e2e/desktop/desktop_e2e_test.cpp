// VEXA.exe end to end: the real program on a fresh installed host root, driven through its
// loopback bridge as the windows `main` and `vpn_tray`.
#include <sqlite3.h>

#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "libs/http/tests/fake_http_server.h"
#include "libs/json/reader.h"
#include "libs/platform/host/host_desktop.h"
#include "libs/runtime/store.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

// The log of one root collects the lines of several starts, so start() compares how often this
// line occurs instead of merely looking for it.
constexpr auto kSetupDone = "[VEXA::setup] setup: done";

// The fixture installs a fresh root for each test but leaves the launch to the test, so that
// seed() can fill the option database and the service can be started beforehand. Once start()
// returns, a test connects as a window through root_.window(), sends commands with invoke(), and
// checks the effects in the log, the stored options and the JSON records below the desktop folder.
// Dropping a window's client counts as its page going away, which several tests use to end or hold
// the program.
class DesktopE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(root_.install("vexa-desktop-e2e")); }

  // Starts the program and waits until its setup is done (the n-th time in this root).
  std::unique_ptr<DesktopProcess> start(std::vector<std::string> args = {}) {
    std::error_code ec;
    // A bridge file left by an earlier program in this root must not pass for the new one's. The
    // error code keeps a failed removal from throwing.
    std::filesystem::remove(root_.root() / "desktop" / "bridge.json", ec);
    // This has to be read before the launch. On a second start in the same root it is 1, and the
    // loop below waits for 2.
    const auto before = root_.count_in_log(kSetupDone);
    auto program = std::make_unique<DesktopProcess>(root_.root(), std::move(args));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (root_.count_in_log(kSetupDone) == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    // The ASSERT macros need a function that returns void, so a timeout is recorded here and the
    // caller still receives the program.
    EXPECT_GT(root_.count_in_log(kSetupDone), before) << root_.log();
    EXPECT_TRUE(root_.wait_for_bridge()) << root_.log();
    return program;
  }

  // Writes raw bytes straight into the option database, with a flag as a single byte 0 or 1. The
  // handle is closed on return, before the program opens the same file. The assertions leave only
  // this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void seed(const std::vector<std::pair<std::string, std::string>>& options) {
    auto db = store::Database::open(root_.database());
    ASSERT_TRUE(db.has_value());
    for (const auto& [k, v] : options) ASSERT_TRUE(db->default_tree().insert(k, v).has_value());
  }

  DesktopRoot root_;
};

TEST_F(DesktopE2e, MainWindowIsCreatedHiddenForTheFirstGeneration) {
  auto program = start();
  auto record = json::parse(read_file(root_.root() / "desktop" / "windows" / "main.json"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["visible"], false);
  auto endpoint = shell::read_bridge_endpoint(root_.root());
  ASSERT_TRUE(endpoint.has_value());
  // The page learns its window's generation from this script. The token from the bridge file goes
  // along in the query.
  auto page = shell::http_get(endpoint->url + "__vexa/bootstrap.js?label=main&token=" + endpoint->token);
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->body.find("window.__VEXA_MAIN_WINDOW_GENERATION__ = 1;"), std::string::npos)
      << page->body.substr(0, 2000);
}

TEST_F(DesktopE2e, CommandsAnswerFromBothWindowsAndOptionChangesReachThem) {
  auto program = start();
  auto main = root_.window("main");
  auto tray = root_.window("vpn_tray");
  ASSERT_TRUE(main && tray);
  // Both windows subscribe before anything is written, so the first event each one reads is the
  // trayIcon change.
  ASSERT_TRUE(main->listen("option_changed").has_value());
  ASSERT_TRUE(tray->listen("option_changed").has_value());

  auto capabilities = main->invoke("get_capabilities", json::Value::object());
  ASSERT_TRUE(capabilities.has_value());
  std::vector<std::string> keys;
  for (auto it = capabilities->begin(); it != capabilities->end(); ++it) keys.push_back(it.key());
  // Comparing vectors checks the order of the members as well as their names.
  const std::vector<std::string> want = {"platform",       "serviceIpc",    "systemMonitor",  "latencyMonitor",
                                         "authentication", "frameAnalyzer", "processMonitor", "liveBoost",
                                         "optimizer",      "vpn",           "overlay",        "tray",
                                         "gameTools",      "diskUsage",     "personalize"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ((*capabilities)["platform"], "windows");

  // A key that was never written answers null, which a page can tell from a stored false.
  EXPECT_EQ(tray->invoke("get_flag", {{"key", "neverWritten"}}), json::Value(nullptr));
  EXPECT_EQ(main->invoke("Enable_VPN", json::Value::object()),
            std::unexpected(json::Value("Command Enable_VPN not found")));
  EXPECT_EQ(main->invoke("get_pip_click_through_status", json::Value::object()),
            json::Value({{"enabled", false}, {"display", nullptr}}));

  EXPECT_EQ(main->invoke("set_flag", {{"key", "trayIcon"}, {"flag", true}}), json::Value(nullptr));
  EXPECT_EQ(root_.stored_option("trayIcon"), std::string("\x01", 1));
  const json::Value announced = {{"key", "trayIcon"}, {"value", true}};
  // The window that made the change gets the event too, not just the other one.
  for (auto* window : {main.get(), tray.get()}) {
    auto event = window->next_event(10s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->event, "option_changed");
    EXPECT_EQ(event->payload, announced);
  }

  EXPECT_EQ(main->invoke("set_unsigned_int", {{"key", "probe"}, {"value", 16777216}}), json::Value(nullptr));
  // 16777216 is 0x01000000, stored with the lowest byte first as 00 00 00 01. The length 4 is
  // needed because the text begins with a zero byte.
  EXPECT_EQ(root_.stored_option("probe"), std::string("\x00\x00\x00\x01", 4));
  // The first stored byte is 0 and the last is 1, so this would answer false if the flag were
  // taken from the first byte alone.
  EXPECT_EQ(main->invoke("get_flag", {{"key", "probe"}}), json::Value(true));

  // Set-up stored the default items; a refused write leaves them as they are.
  const auto items = root_.stored_option("overlayItems");
  EXPECT_EQ(items, std::string(R"([{"id":9584672,"label":"FPS","data_source":"Fps","index":0},)"
                               R"({"id":9484672,"label":"CPU %","data_source":"CpuLoad","index":1}])"));
  EXPECT_EQ(main->invoke("set_value", {{"key", "overlayItems"}, {"value", "[]"}}),
            std::unexpected(json::Value("overlayItems must be mutated through dedicated overlay commands")));
  EXPECT_EQ(root_.stored_option("overlayItems"), items);
  // The refusal announced nothing: the next event each window sees is the later write's.
  ASSERT_EQ(main->next_event(10s)->payload["key"], "probe");
  EXPECT_EQ(main->invoke("set_flag", {{"key", "after"}, {"flag", false}}), json::Value(nullptr));
  // An event from the refused write would have to lie between `probe` and `after`. Reading `after`
  // directly behind `probe` shows that there was none.
  EXPECT_EQ(main->next_event(10s)->payload["key"], "after");
  EXPECT_TRUE(program->running());
}

TEST_F(DesktopE2e, SmallCommandsAnswerFromTheHostRootAndTheFrontEndLogsSafely) {
  // The host's language and boot time are set before the launch, so the first answers already have
  // to come from these values and not from the machine that runs the test.
  ASSERT_EQ(root_.service().run(kBin + "/vexa_host.exe ui-language de-DE").exit_code, 0);
  ASSERT_EQ(root_.service().run(kBin + "/vexa_host.exe boot-time 2026-12-15T08:12:03.456Z").exit_code, 0);
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->invoke("get_language", json::Value::object()), json::Value("de-DE"));
  EXPECT_EQ(main->invoke("get_system_boot_time", json::Value::object()), json::Value("2026-12-15T08:12:03.456Z"));
  // The language changes while the program runs, and the next answer follows it, so the value is
  // not kept from the start. A name that is no locale gives an error whose value is null, not a
  // message.
  ASSERT_EQ(root_.service().run(kBin + "/vexa_host.exe ui-language not_a_locale").exit_code, 0);
  EXPECT_EQ(main->invoke("get_language", json::Value::object()), std::unexpected(json::Value(nullptr)));
  auto qpc = main->invoke("get_qpc_timestamp", json::Value::object());
  ASSERT_TRUE(qpc.has_value() && qpc->is_array() && qpc->size() == 2u);
  EXPECT_EQ((*qpc)[1], 10000000);
  // The program connects to the service it starts; which answer comes first is a matter of time.
  EXPECT_TRUE(main->invoke("get_service_connection_status", json::Value::object())->is_boolean());
  EXPECT_EQ(main->invoke("load_profile_icon", json::Value::object()), json::Value(nullptr));
  // The message carries a real line break followed by text shaped like a log line of its own.
  EXPECT_EQ(main->invoke("log_message", {{"message", "line\n[0.000] ERROR [VEXA] forged"}}), json::Value(nullptr));
  EXPECT_TRUE(root_.wait_for_log("[VEXA] [webview]: line\\n[0.000] ERROR [VEXA] forged"));
  // The log holds the break as the two characters backslash and n. This search is for a real line
  // break, so a count above zero would mean that the message had opened a new line.
  EXPECT_EQ(root_.count_in_log("\n[0.000] ERROR"), 0u);
  EXPECT_EQ(main->invoke("get_flag", json::Value::object()),
            std::unexpected(
                json::Value("invalid args `key` for command `get_flag`: command get_flag missing required key key")));
}

TEST_F(DesktopE2e, PreUpdateStopsTheServiceAndRemovesTheTrayIconsOnce) {
  // The stored 1 for pipTray is what brings up the second tray icon checked below; without the
  // option there is only the main one.
  ASSERT_NO_FATAL_FAILURE(seed({{"pipTray", std::string("\x01", 1)}}));
  ASSERT_NO_FATAL_FAILURE(root_.service().start());
  auto program = start();
  EXPECT_TRUE(std::filesystem::exists(root_.root() / "desktop" / "trays" / "pip_tray_app.json"));
  {
    // The client lives only in this block. Its end is the last window closing, which the wait
    // below depends on.
    auto main = root_.window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->invoke("pre_update", json::Value::object()), json::Value(nullptr));
    EXPECT_TRUE(root_.service().wait_for_state(platform::svc::kStopped));
    EXPECT_FALSE(std::filesystem::exists(root_.root() / "desktop" / "trays" / "main_tray_app.json"));
    EXPECT_FALSE(std::filesystem::exists(root_.root() / "desktop" / "trays" / "pip_tray_app.json"));
    // With the service stopped and both icons gone, a second request finds nothing left to do and
    // still answers null.
    EXPECT_EQ(main->invoke("pre_update", json::Value::object()), json::Value(nullptr));
  }
  // No tray icon holds the exit back any more: the last window closing ends the program.
  EXPECT_EQ(program->wait(), 0) << root_.log();
}

TEST_F(DesktopE2e, SelectedBranchReachesTheFileAndTheUpdateCheck) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->invoke("set_value", {{"key", "selectedBranch"}, {"value", "nightly"}}), json::Value(nullptr));
  // The file is written by a background task after the command has answered, so the test polls for
  // it instead of reading it once.
  const auto file = root_.maker_folder() / "selected_branch";
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (read_file(file) != "nightly" && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(file), "nightly");
  // Seven bytes are exactly the letters of `nightly`, so no line break or terminator follows the
  // name.
  EXPECT_EQ(std::filesystem::file_size(file), 7u);

  http::testing::FakeHttpServer server;
  // The update check is a program of its own. It is pointed at the fake server through its
  // environment and learns the branch from what VEXA.exe left behind, not from an argument.
  const auto checked =
      root_.service().run("VEXA_UPDATE_URL=" + server.base_url() + " VEXA_UPDATE_CHECK_TOAST_WAIT_MS=0 " + kBin +
                          "/vexa_update_check.exe --version 1.2.3");
  const auto requests = server.requests();
  // This must be fatal, because the next line reads the first request.
  ASSERT_EQ(requests.size(), 1u) << checked.output;
  EXPECT_EQ(requests[0].header("x-branch"), "nightly");
}

TEST_F(DesktopE2e, LegacyOptionsAreMigratedAtStartWithoutAnnouncement) {
  // Two old keys are seeded beside a current one. nightlyUpdates with the value 1 turns into
  // selectedBranch `nightly`, overlay_fps_x is dropped, and overlayFontColor has to survive
  // although its name also begins with `overlay`.
  ASSERT_NO_FATAL_FAILURE(
      seed({{"nightlyUpdates", std::string("\x01", 1)}, {"overlay_fps_x", "1"}, {"overlayFontColor", "#ffffff"}}));
  auto program = start();
  EXPECT_EQ(root_.stored_option("selectedBranch"), "nightly");
  EXPECT_EQ(root_.stored_option("overlayFontColor"), "#ffffff");
  EXPECT_EQ(root_.stored_option("nightlyUpdates"), std::nullopt);
  EXPECT_EQ(root_.stored_option("overlay_fps_x"), std::nullopt);
  // The migration changes stored options, but the log must show no sign of the event that a change
  // by a page sets off.
  EXPECT_EQ(root_.count_in_log("option_changed"), 0u);
}

TEST_F(DesktopE2e, CorruptDatabaseIsMovedAsideAndAFreshOneUsed) {
  // The program has not run yet in this root, so the folder for the broken database has to be made
  // by hand.
  std::filesystem::create_directories(root_.maker_folder());
  { std::ofstream(root_.database(), std::ios::binary) << std::string(4096, 'x'); }
  auto program = start();
  // Only the front part of the new name is compared, since the test does not know what follows it.
  bool moved = false;
  for (const auto& entry : std::filesystem::directory_iterator(root_.maker_folder()))
    moved = moved || entry.path().filename().string().starts_with("vexa.db.corrupt-");
  EXPECT_TRUE(moved) << root_.log();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  // A write that can be read back shows that the replacement database really works and that the
  // program did not merely survive the broken one.
  EXPECT_EQ(main->invoke("set_flag", {{"key", "k"}, {"flag", true}}), json::Value(nullptr));
  EXPECT_EQ(root_.stored_option("k"), std::string("\x01", 1));
}

// A page's store whose document was replaced by a folder: the page's load answers the empty
// store (not "access denied" on every load), the folder is moved aside with what it holds, the
// warning says why, and the page's next change is written as the store's document.
TEST_F(DesktopE2e, FolderInPlaceOfAStoreDocumentIsMovedAsideAndTheStoreWrittenAnew) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  auto collection = main->invoke("plugin:store-sync|get_store_collection_path", json::Value::object());
  ASSERT_TRUE(collection.has_value()) << collection.error();
  // The program answers with a Windows path. Without its `C:\` and with forward slashes it becomes
  // a path below drives/C of the host root.
  std::string relative = collection->get<std::string>();
  ASSERT_TRUE(relative.starts_with("C:\\")) << relative;
  relative = relative.substr(3);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const auto folder = root_.root() / "drives" / "C" / relative;
  // This makes a folder under the very name that the store's document would have. The file inside
  // it serves to show later that the content was moved and not deleted.
  std::filesystem::create_directories(folder / "e2e_notes.json");
  { std::ofstream(folder / "e2e_notes.json" / "inside.txt") << "kept"; }

  EXPECT_EQ(main->invoke("plugin:store-sync|load", {{"store", "e2e_notes"}}), json::Value::object()) << root_.log();
  // patch changes the store's state and save writes it out, so the document is looked for only
  // after both have answered.
  EXPECT_EQ(main->invoke("plugin:store-sync|patch", {{"store", "e2e_notes"}, {"state", {{"note", "hello"}}}}),
            json::Value(nullptr));
  EXPECT_EQ(main->invoke("plugin:store-sync|save", {{"store", "e2e_notes"}}), json::Value(nullptr));

  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("e2e_notes.json.corrupt-")) aside.push_back(entry.path());
  // Exactly one is expected: the load moves the folder aside, and neither the patch nor the save
  // may do so again. Being fatal, it also guards the access to the first element below.
  ASSERT_EQ(aside.size(), 1u) << root_.log();
  EXPECT_EQ(read_file(aside[0] / "inside.txt"), "kept");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "e2e_notes.json"));
  EXPECT_NE(read_file(folder / "e2e_notes.json").find(R"("note":"hello")"), std::string::npos);
  EXPECT_TRUE(root_.wait_for_log("store e2e_notes was unreadable (a folder is in the document's place); moved aside"))
      << root_.log();
}

TEST_F(DesktopE2e, DatabaseLockedThroughEveryAttemptStopsTheStartAndStaysIntact) {
  // The option is written first, so that there is content whose survival can be checked at the
  // end.
  ASSERT_NO_FATAL_FAILURE(seed({{"keep", "me"}}));
  // Another process's exclusive lock keeps every reader out until it ends.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(root_.database().c_str(), &holder), SQLITE_OK);
  // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first access and
  // leave the program free to open the database.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // start() would be wrong here: it waits for the end of the set-up, which this launch must never
  // reach.
  DesktopProcess program(root_.root(), {});
  const auto code = program.wait(60s);
  // The lock has to go before stored_option() below reads the same database.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(code, 101) << root_.log();
  EXPECT_NE(root_.log().find("failed to open option database"), std::string::npos);
  // A locked database must not be treated like a corrupt one: the option is still in place, not
  // moved aside with the file.
  EXPECT_EQ(root_.stored_option("keep"), "me");
}

TEST_F(DesktopE2e, ArgumentModesDoTheirOneJob) {
  // With 0 as the process to watch, the program ends at once with success. No log file exists
  // afterwards, which shows that the normal start was not entered.
  DesktopProcess zero(root_.root(), {"--pip-watchdog", "0"});
  EXPECT_EQ(zero.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.maker_folder() / "vexa.log"));

  // The copy inherits the launcher's standard input.
  int input[2];
  // The read end becomes the launcher's standard input and is then closed here. The write end
  // stays with the test, which later sends the release line through it.
  ASSERT_EQ(::pipe(input), 0);
  DesktopProcess launch(root_.root(), {"--pip-watchdog-launch", std::to_string(::getpid())}, input[0]);
  ::close(input[0]);
  EXPECT_EQ(launch.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.maker_folder() / "vexa.log"));
  // The copy it started watches this test process.
  bool found = false;
  // Linux separates the arguments in /proc/<pid>/cmdline with zero bytes. For process 4711 the
  // text is `--pip-watchdog`, a zero byte, then `4711`. The launcher's own option does not match,
  // because `-launch` stands where the zero byte is expected.
  const std::string wanted = std::string("--pip-watchdog") + '\0' + std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto cmdline = read_file(entry.path() / "cmdline");
    if (cmdline.find(wanted) != std::string::npos && cmdline.find("VEXA.exe") != std::string::npos &&
        cmdline.find("launch") == std::string::npos) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // The watchdog outlives a closed input; the release line ends it.
  EXPECT_EQ(::write(input[1], "release\n", 8), 8);
  ::close(input[1]);

  // `abc` is no process number, so the watchdog mode does not apply and the program starts as
  // usual. The count of 1 also confirms that none of the runs above wrote a start line.
  auto normal = start({"--pip-watchdog", "abc"});
  EXPECT_EQ(root_.count_in_log("VEXA starting - pid: "), 1u);
  // The program's own name counts as an argument: one name and two options make 3.
  EXPECT_NE(root_.log().find("argument_count: 3"), std::string::npos);
}

TEST_F(DesktopE2e, SecondStartHandsItsArgumentsOverAndExits) {
  auto program = start();
  // The second process is made directly, because it never reaches the end of a set-up for start()
  // to wait for.
  DesktopProcess second(root_.root(), {"--some-argument"});
  EXPECT_EQ(second.wait(), 0);
  // The second process writes its start line before it hands over and exits, so the shared log
  // holds two.
  EXPECT_EQ(root_.count_in_log("VEXA starting - pid: "), 2u);
  // The running program reports what it was handed: the program name and `--some-argument`, hence
  // 2.
  EXPECT_TRUE(root_.wait_for_log("event=unrecognized argument_count=2"));
  EXPECT_TRUE(program->running());
}

TEST_F(DesktopE2e, ClosingTheLastWindowsIsHeldBackByTheTrayIconUntilAShutdownStart) {
  // The length 1 stores a real zero byte, which means off; a plain "\x00" literal would give an
  // empty string.
  ASSERT_NO_FATAL_FAILURE(seed({{"backgroundService", std::string("\x00", 1)}}));
  ASSERT_NO_FATAL_FAILURE(root_.service().start());
  auto program = start();
  EXPECT_TRUE(std::filesystem::exists(root_.root() / "desktop" / "trays" / "main_tray_app.json"));
  EXPECT_FALSE(std::filesystem::exists(root_.root() / "desktop" / "trays" / "pip_tray_app.json"));
  {
    auto main = root_.window("main");
    auto tray = root_.window("vpn_tray");
    ASSERT_TRUE(main && tray);
    // trayIcon was never stored, yet the main icon exists above, so a missing value counts as on
    // for the icon.
    ASSERT_EQ(main->invoke("get_flag", {{"key", "trayIcon"}}), json::Value(nullptr));
  }
  // Both clients ended with the block. The program notes the exit request with no code and goes on
  // running, because the tray icon holds it.
  EXPECT_TRUE(root_.wait_for_log("[VEXA] exit, code: None main_window_exists=false"));
  auto again = root_.window("main");
  ASSERT_TRUE(again);
  // 15 is the number of members listed in CommandsAnswerFromBothWindowsAndOptionChangesReachThem,
  // so the program still answers in full.
  EXPECT_EQ(again->invoke("get_capabilities", json::Value::object())->size(), 15u);
  EXPECT_TRUE(program->running());

  // The process with --shutdown only passes the request on and ends with 0. The running program is
  // the one that ends with 69, and this time the tray icon does not hold it.
  DesktopProcess shutdown(root_.root(), {"--shutdown"});
  EXPECT_EQ(shutdown.wait(), 0);
  EXPECT_EQ(program->wait(), 69) << root_.log();
  EXPECT_TRUE(root_.service().wait_for_state(platform::svc::kStopped));
  const auto query = root_.service().sc("query VEXAService");
  EXPECT_NE(query.output.find("STOPPED"), std::string::npos) << query.output;
  EXPECT_TRUE(lines_in_order(root_.log(), {"exit, code: Some(69) main_window_exists=", "shutdown: begin",
                                           "shutdown: VEXAService stopped", "shutdown: done"}));
  // The program's own end is not taken for a lost connection or a service gone.
  EXPECT_TRUE(lines_in_order(root_.log(), {"shutdown: begin", "pipe handler shut down internally"})) << root_.log();
  EXPECT_EQ(root_.count_in_log("pipe handler sender task exited unexpectedly"), 0u) << root_.log();
  EXPECT_EQ(root_.count_in_log("service shut down externally"), 0u) << root_.log();
}

// A tool that acts as a window the moment the bridge file appears meets a program whose set-up is
// done: its tray icon holds the program when that page goes.
TEST_F(DesktopE2e, BridgeAppearsOnceSetUpIsDoneSoAnEarlyPageCannotEndTheProgram) {
  const auto bridge = root_.root() / "desktop" / "bridge.json";
  const auto tray = root_.root() / "desktop" / "trays" / "main_tray_app.json";
  std::error_code ec;
  std::filesystem::remove(bridge, ec);
  // start() is avoided on purpose: it waits for the set-up line in the log and would hide a bridge
  // file that appeared too early.
  auto program = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{});
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Polling each millisecond catches the file soon after it appears. A program that ends early
  // also ends the loop instead of using up the 20 s.
  while (!std::filesystem::exists(bridge) && program->running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(std::filesystem::exists(bridge)) << program->error_output() << root_.log();
  // This has to come straight after the bridge is seen, since any delay would give a late tray
  // icon time to appear.
  EXPECT_TRUE(std::filesystem::exists(tray)) << "the bridge was published before the tray icon existed";
  {
    // The early page connects, asks one thing and goes at the end of the block, which is the last
    // window closing.
    auto early = root_.window("main");
    ASSERT_TRUE(early);
    EXPECT_TRUE(early->invoke("get_capabilities", json::Value::object()).has_value());
  }
  EXPECT_TRUE(root_.wait_for_log("[VEXA] exit, code: None main_window_exists=false")) << root_.log();
  auto later = root_.window("main");
  ASSERT_TRUE(later) << root_.log();
  EXPECT_EQ(later->invoke("get_capabilities", json::Value::object())->size(), 15u);
  EXPECT_TRUE(program->running());
}

TEST_F(DesktopE2e, WithoutTrayIconTheLastWindowEndsTheProgramInOrderAndStopsTheService) {
  // With trayIcon stored as 0 there is no icon to hold the program, and with backgroundService
  // stored as 0 the service is expected to stop along with it.
  ASSERT_NO_FATAL_FAILURE(seed({{"trayIcon", std::string("\x00", 1)}, {"backgroundService", std::string("\x00", 1)}}));
  ASSERT_NO_FATAL_FAILURE(root_.service().start());
  auto program = start();
  {
    auto main = root_.window("main");
    ASSERT_TRUE(main);
  }
  // Closing the last window gives exit code 0, while an end requested with --shutdown gives 69.
  EXPECT_EQ(program->wait(), 0);
  EXPECT_TRUE(root_.service().wait_for_state(platform::svc::kStopped));
  const auto query = root_.service().sc("query VEXAService");
  EXPECT_NE(query.output.find("STOPPED"), std::string::npos) << query.output;
  // The order matters more than the lines themselves. The tasks start before the set-up counts as
  // done, and on the way out the cancellation comes first, then the end of the tasks, then the
  // service, so that no task is left working against a stopped service.
  EXPECT_TRUE(lines_in_order(
      root_.log(),
      {"VEXA starting - pid: ", "setup: opening the option database", "setup: start-up clean-ups",
       "setup: tray icons and main window", "task publish_selected_branch started",
       "task pipe_handler_supervisor started", "task ui_heartbeat_task started", "setup: done",
       "exit, code: None main_window_exists=false", "shutdown: begin", "shutdown: cancellation token cancelled",
       "tasks ended", "shutdown: VEXAService stopped", "shutdown: done"}));
}

}  // namespace
}  // namespace vexa::e2e

namespace vexa::e2e {
namespace {

// Returns the member names in the object's own order, so comparing two results also compares the
// order.
std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(DesktopE2e, LoadOptionsAnswersEveryMemberWithItsDefaultOrItsStoredValue) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  auto fresh = main->invoke("load_options", json::Value::object());
  ASSERT_TRUE(fresh.has_value()) << fresh.error().dump();
  const auto keys = keys_of(*fresh);
  // Fatal, because the fixed position 27 is read below. That position, the first and the last
  // together show that the order has not shifted.
  ASSERT_EQ(keys.size(), 57u);
  EXPECT_EQ(keys.front(), "windowsStartup");
  EXPECT_EQ(keys[27], "overlayItems");
  EXPECT_EQ(keys.back(), "frameChartDataPoints");
  EXPECT_EQ((*fresh)["captureTime"], 20.0);
  EXPECT_EQ((*fresh)["lastOptimized"], nullptr);
  // The suffix is needed because the value lies above 2147483647, the largest signed 32-bit
  // number.
  EXPECT_EQ((*fresh)["overlayFontColor2"], 3707764735u);
  EXPECT_EQ((*fresh)["serviceState"]["securityAndMaintenance"], "skip");

  // The write is accepted although `abc` is no number; only load_options notices and answers the
  // default of 20 again.
  EXPECT_EQ(main->invoke("set_value", {{"key", "captureTime"}, {"value", "abc"}}), json::Value(nullptr));
  // One member is written in capitals on purpose: OPTIMIZED has to come back as `optimized`.
  EXPECT_EQ(main->invoke("set_value",
                         {{"key", "serviceState"},
                          {"value", R"({"applicationAndSystemSupport":"skip","multiMediaAndUserExperience":"skip",)"
                                    R"("networkAndConnectivity":"OPTIMIZED","securityAndMaintenance":"skip",)"
                                    R"("systemAndDeviceManagement":"skip"})"}}),
            json::Value(nullptr));
  // A negative number checks that the sign survives storing and loading.
  EXPECT_EQ(main->invoke("set_signed_int", {{"key", "overlayFontHeight"}, {"value", -3}}), json::Value(nullptr));
  auto stored_options = main->invoke("load_options", json::Value::object());
  ASSERT_TRUE(stored_options.has_value());
  EXPECT_EQ((*stored_options)["captureTime"], 20.0);
  EXPECT_EQ((*stored_options)["serviceState"]["networkAndConnectivity"], "optimized");
  EXPECT_EQ((*stored_options)["overlayFontHeight"], -3);
  EXPECT_EQ(keys_of(*stored_options), keys);
}

TEST_F(DesktopE2e, MainWindowCommandsFollowTheGenerationOfTheMainWindow) {
  auto program = start();
  auto tray = root_.window("vpn_tray");
  auto main = root_.window("main");
  ASSERT_TRUE(main && tray);
  // On a busy machine the tray window may not serve commands yet right after set-up: its answers
  // below are only meaningful once it does.
  std::expected<json::Value, json::Value> served = std::unexpected(json::Value("not asked"));
  const auto serving_until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < serving_until) {
    served = tray->invoke("get_capabilities", json::Value::object(), 5s);
    if (served) break;
    std::this_thread::sleep_for(50ms);
    // A client whose attempt failed is replaced by a new connection before the next attempt.
    tray = root_.window("vpn_tray");
    ASSERT_TRUE(tray);
  }
  ASSERT_TRUE(served.has_value()) << served.error().dump() << root_.log();
  EXPECT_EQ(
      tray->invoke("open_main_window", json::Value::object()),
      std::unexpected(json::Value(
          "invalid args `route` for command `open_main_window`: command open_main_window missing required key route")));
  EXPECT_EQ(tray->invoke("prepare_main_window", {{"generation", 1}}),
            std::unexpected(json::Value("only the main window can complete its preparation")));
  // -1 fails already when the arguments are read, so the answer is an error. 0 is a valid number
  // that matches no current generation, so it gets a plain false.
  EXPECT_TRUE(main->invoke("prepare_main_window", {{"generation", -1}})
                  .error()
                  .get<std::string>()
                  .starts_with("invalid args `generation` for command `prepare_main_window`: "));
  EXPECT_EQ(main->invoke("prepare_main_window", {{"generation", 0}}), json::Value(false));
  EXPECT_EQ(main->invoke("reveal_main_window", {{"generation", 1}}), json::Value(nullptr));
  // The start-up window was created without a reveal request: preparing it shows it directly.
  EXPECT_EQ(main->invoke("prepare_main_window", {{"generation", 1}}), json::Value(false));
  auto record = json::parse(read_file(root_.root() / "desktop" / "windows" / "main.json"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["visible"], true);
  // WindowsAndCommandsFollowTheBuiltInTable finds the same window at 1600 by 1200 before it is
  // prepared. Once it is shown, the height in the record is 972.
  EXPECT_EQ((*record)["width"], 1600);
  EXPECT_EQ((*record)["height"], 972);

  // The page must be listening before the tray asks for the route, or the event could be missed.
  ASSERT_TRUE(main->listen("navigate_to_route").has_value());
  EXPECT_EQ(tray->invoke("open_main_window", {{"route", "/vpn"}}), json::Value(nullptr));
  auto event = main->next_event(10s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->event, "navigate_to_route");
  EXPECT_EQ(event->payload, "/vpn");
  EXPECT_TRUE(root_.wait_for_log("[VEXA::tray::shared] window restore focus returned: label=main"));

  // The main window's last page goes: its generation ends; the next request creates generation 2,
  // whose page is asked for the reveal.
  main.reset();
  const auto gone_until = std::chrono::steady_clock::now() + 10s;
  // The record disappears with the window. Without this wait the next request could still reach
  // the window of generation 1.
  while (std::filesystem::exists(root_.root() / "desktop" / "windows" / "main.json") &&
         std::chrono::steady_clock::now() < gone_until)
    std::this_thread::sleep_for(10ms);
  // The request is answered only after the new page has reported itself, and this thread has to
  // play that page. A direct call would therefore wait for something that could never happen.
  auto opened = std::async(std::launch::async, [&] {
    return tray->invoke("open_main_window", {{"route", "/settings"}});
  });
  const auto created_until = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(root_.root() / "desktop" / "windows" / "main.json") &&
         std::chrono::steady_clock::now() < created_until)
    std::this_thread::sleep_for(10ms);
  auto endpoint = shell::read_bridge_endpoint(root_.root());
  ASSERT_TRUE(endpoint.has_value());
  auto page = shell::http_get(endpoint->url + "__vexa/bootstrap.js?label=main&token=" + endpoint->token);
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->body.find("window.__VEXA_MAIN_WINDOW_GENERATION__ = 2;"), std::string::npos);
  auto second = root_.window("main");
  ASSERT_TRUE(second);
  // The subscription comes before navigation_loaded, because that event lets the waiting request
  // send the route.
  ASSERT_TRUE(second->listen("navigate_to_route").has_value());
  ASSERT_TRUE(second->emit("navigation_loaded", "").has_value());
  EXPECT_EQ(opened.get(), json::Value(nullptr));
  auto routed = second->next_event(10s);
  ASSERT_TRUE(routed.has_value());
  EXPECT_EQ(routed->payload, "/settings");
  // This time the answer is true, since the window was made for a request that wants it revealed.
  // Generation 1 had no such request and got false.
  EXPECT_EQ(second->invoke("prepare_main_window", {{"generation", 2}}), json::Value(true));
  EXPECT_EQ(second->invoke("reveal_main_window", {{"generation", 2}}), json::Value(nullptr));
  EXPECT_EQ(json::parse(read_file(root_.root() / "desktop" / "windows" / "main.json")).value()["visible"], true);
}

}  // namespace
}  // namespace vexa::e2e

namespace vexa::e2e {
namespace {

TEST_F(DesktopE2e, ProcessSnapshotFromTheConnectedServiceListsTheDesktopProgram) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  // The service connects in its own time, so the status is polled for up to 30 s. It is asserted
  // again afterwards because the loop also ends on a timeout.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (main->invoke("get_service_connection_status", json::Value::object()) != json::Value(true) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(main->invoke("get_service_connection_status", json::Value::object()), json::Value(true)) << root_.log();
  // The service's process monitor answers within the command's 2 s on a quiet machine; a loaded
  // one may need another request.
  auto processes = main->invoke("request_process_snapshot", json::Value::object());
  // Only the timeout error leads to another request, at most ten times; a different error ends the
  // loop and fails the test at once.
  for (int attempt = 0; attempt < 10 && !processes && processes.error() == json::Value("process snapshot timed out");
       ++attempt)
    processes = main->invoke("request_process_snapshot", json::Value::object());
  ASSERT_TRUE(processes.has_value()) << processes.error().dump();
  ASSERT_TRUE(processes->is_array());
  std::optional<json::Value> own;
  for (const auto& p : *processes) {
    const std::vector<std::string> keys = {"name", "pid", "working_set_bytes", "executable_path",
                                           "average_cpu_percent"};
    std::vector<std::string> got;
    for (auto it = p.begin(); it != p.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);
    // The test knows the program's process number from having started it, so its own entry can be
    // picked out reliably among all processes.
    if (p["pid"] == program->pid()) own = p;
  }
  ASSERT_TRUE(own.has_value()) << processes->dump().substr(0, 2000);
  EXPECT_TRUE((*own)["executable_path"].get<std::string>().ends_with("\\VEXA.exe")) << own->dump();
  EXPECT_EQ(main->invoke("get_system_state", json::Value::object()).has_value(), true);
  // `yes` is no boolean and is refused while the arguments are read. rfind with position 0 can
  // match only at the front, so 0 means that the text begins this way.
  EXPECT_EQ(main->invoke("background_service_control", {{"run", "yes"}})
                .error()
                .get<std::string>()
                .rfind("invalid args `run` for command `background_service_control`: ", 0),
            0u);
  EXPECT_EQ(main->invoke("background_service_control", {{"run", true}}), json::Value(nullptr));
  // No such picture is made in this test; the answer is about the type that the name ends in.
  EXPECT_EQ(main->invoke("new_profile_icon", {{"path", "C:\\photo.jpe"}}),
            std::unexpected(json::Value("invalid file type")));
  // A failed export answers its reason.
  const auto exported = main->invoke("export_debug_info", {{"path", "C:\\no such folder\\debug.zip"}});
  ASSERT_FALSE(exported.has_value());
  ASSERT_TRUE(exported.error().is_string()) << exported.error().dump();
  // Windows uses error 3 for a path that cannot be found, which is the missing folder here.
  EXPECT_NE(exported.error().get<std::string>().find("os error 3"), std::string::npos) << exported.error().dump();
  EXPECT_EQ(main->invoke("generate_debug_log_for_support", json::Value::object()),
            std::unexpected(json::Value("not authenticated")));
  // `+` has no digits and counts as an unknown window, while `0` is a number and is answered as a
  // window that is closed.
  EXPECT_EQ(main->invoke("resize_pip_window", {{"hwnd", "+"}, {"width", 1}, {"height", 1}}),
            std::unexpected(json::Value("pip_unknown_window")));
  EXPECT_EQ(main->invoke("resize_pip_window", {{"hwnd", "0"}, {"width", 1}, {"height", 1}}),
            std::unexpected(json::Value("pip_window_closed")));
  EXPECT_EQ(main->invoke("list_pip_windows", json::Value::object()), json::Value::array());
}

// A file on the Desktop that is a second name of the option database, named as the destination
// of every command that writes where a page says: each is refused, and after a restart the
// options are still the user's, none back at its default.
TEST_F(DesktopE2e, AHardLinkedDesktopFileNeverReachesTheOptionDatabase) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_EQ(main->invoke("set_flag", {{"key", "trayIcon"}, {"flag", true}}), json::Value(nullptr));
  // The program's folder lies three levels below the user's own, so three steps up lead to the
  // folder that holds the Desktop.
  const auto user = root_.maker_folder().parent_path().parent_path().parent_path();
  std::filesystem::create_directories(user / "Desktop");
  const auto linked = user / "Desktop" / "options backup.db";
  // A hard link is the same file under another name, so comparing paths would not reveal the
  // database. The link needs an existing file, hence the start and the write above.
  std::filesystem::create_hard_link(root_.database(), linked);
  const std::string target = "C:\\Users\\" + user.filename().string() + "\\Desktop\\options backup.db";
  const std::vector<std::pair<std::string, json::Value>> commands = {
      {"export_debug_info", {{"path", target}}},
      {"build_bat_file", {{"game", "bdo"}, {"gamePath", "C:\\Games\\BDO"}, {"outputPath", target}}},
      {"save_recording", {{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"path", target}}},
  };
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE(command);
    const auto answer = main->invoke(command, args);
    EXPECT_FALSE(answer.has_value()) << "written: " << (answer ? answer->dump() : "");
    // Reading error() from a successful answer is undefined, so a command that was wrongly
    // accepted is reported and then skipped.
    if (answer) continue;
    ASSERT_TRUE(answer.error().is_string()) << answer.error().dump();
    EXPECT_TRUE(answer.error().get<std::string>().starts_with("refusing to write into the program's own data ("))
        << answer.error().dump();
  }
  // Both names still lead to one file, so no command replaced either of them with a new one.
  EXPECT_TRUE(std::filesystem::equivalent(linked, root_.database()));

  main.reset();
  // The first program must be gone before the next start; otherwise the new process would hand its
  // arguments over and exit, as SecondStartHandsItsArgumentsOverAndExits shows.
  program.reset();
  program = start();
  main = root_.window("main");
  ASSERT_TRUE(main);
  // A lost option would answer null here, as an unset trayIcon does in other tests.
  EXPECT_EQ(main->invoke("get_flag", {{"key", "trayIcon"}}), json::Value(true)) << root_.log();
  EXPECT_EQ(root_.stored_option("trayIcon"), std::string("\x01", 1));
}

TEST_F(DesktopE2e, WindowsAndCommandsFollowTheBuiltInTable) {
  auto program = start();
  auto main = root_.window("main");
  auto tray = root_.window("vpn_tray");
  ASSERT_TRUE(main && tray);

  // A window's record is written when the window is made, which may come after its page connected.
  auto record = [&](const std::string& label) {
    const auto path = root_.root() / "desktop" / "windows" / (label + ".json");
    const auto until = std::chrono::steady_clock::now() + 20s;
    auto v = json::parse(read_file(path));
    while (!v && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      v = json::parse(read_file(path));
    }
    EXPECT_TRUE(v.has_value()) << label;
    return v ? *v : json::Value(nullptr);
  };
  // The minimum sizes are JSON values and not numbers, so that null can stand for a window without
  // a minimum.
  struct Want {
    std::string label;
    int width, height;
    json::Value min_width, min_height;
    bool resizable, always_on_top, skip_taskbar;
  };
  const Want kWindows[] = {
      {"main", 1600, 1200, 900, 700, true, false, false},
      {"vpn_tray", 300, 460, nullptr, nullptr, false, true, true},
  };
  for (const auto& w : kWindows) {
    SCOPED_TRACE(w.label);
    const auto r = record(w.label);
    EXPECT_EQ(r["visible"], false);
    EXPECT_EQ(r["decorations"], false);
    EXPECT_EQ(r["width"], w.width);
    EXPECT_EQ(r["height"], w.height);
    EXPECT_EQ(r["minWidth"], w.min_width);
    EXPECT_EQ(r["minHeight"], w.min_height);
    EXPECT_EQ(r["resizable"], w.resizable);
    EXPECT_EQ(r["alwaysOnTop"], w.always_on_top);
    EXPECT_EQ(r["skipTaskbar"], w.skip_taskbar);
  }

  // Only what the table grants reaches a handler, and only from the four windows.
  EXPECT_EQ(main->invoke("plugin:window|set_always_on_top", {{"value", true}}),
            std::unexpected(json::Value("Command plugin:window|set_always_on_top not allowed by ACL")));
  EXPECT_EQ(main->invoke("plugin:updater|download_and_install", json::Value::object()),
            std::unexpected(json::Value("Command plugin:updater|download_and_install not allowed by ACL")));
  // A page with an unknown label may connect. The window command is refused to it, but the plain
  // command get_capabilities is still answered.
  auto other = root_.window("other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->invoke("plugin:window|show", json::Value::object()),
            std::unexpected(json::Value("Command plugin:window|show not allowed by ACL")));
  EXPECT_TRUE(other->invoke("get_capabilities", json::Value::object()).has_value());
  EXPECT_EQ(main->invoke("plugin:app|version", json::Value::object()), json::Value("1.2.3"));

  // The opener opens the web and mail, never a local file.
  EXPECT_EQ(main->invoke("plugin:opener|open_url", {{"url", "https://example.invalid/x"}}), json::Value(nullptr));
  EXPECT_EQ(main->invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            std::unexpected(json::Value("Not allowed to open url file:///etc/passwd")));
  // The list holds the web address alone, so the refused file address never got as far as being
  // opened.
  EXPECT_EQ(platform::host::opened_items(root_.root()),
            (std::vector<std::string>{R"({"op":"open_url","url":"https://example.invalid/x"})"}));

  // Pages carry the script policy, scripts none.
  auto endpoint = shell::read_bridge_endpoint(root_.root());
  ASSERT_TRUE(endpoint.has_value());
  // The same query fetches a page here and a script below, so the difference in headers comes from
  // the kind of document and not from the way it was requested.
  auto page = shell::http_get(endpoint->url + "index.html?label=main&token=" + endpoint->token);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200u);
  const std::string policy = page->headers["Content-Security-Policy"];
  EXPECT_TRUE(policy.starts_with("script-src 'self' 'sha256-")) << policy;
  EXPECT_NE(policy.find("; object-src 'none'; base-uri 'none'"), std::string::npos) << policy;
  auto bootstrap = shell::http_get(endpoint->url + "__vexa/bootstrap.js?label=main&token=" + endpoint->token);
  ASSERT_TRUE(bootstrap.has_value());
  EXPECT_EQ(bootstrap->status, 200u);
  EXPECT_EQ(bootstrap->headers.count("Content-Security-Policy"), 0u);
}

}  // namespace
}  // namespace vexa::e2e
