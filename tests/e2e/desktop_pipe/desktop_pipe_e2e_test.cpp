// VEXA.exe and vexa_service.exe against each other on one installed host root: the desktop starts
// the stopped service, connects, announces the connection to its windows, reconnects after the
// service dies, and exits with 69 when the service stops outside an update.
#include <signal.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/ipc/client_message.h"
#include "common/ipc/server_message.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/pending_shutdown.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/processes.h"
#include "libs/system/telemetry.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/e2e/desktop_pipe/stub_service_control.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

// Logged by the desktop when a pipe connection becomes active. The tests count this line to tell
// how many connections there have been: one after start-up, one more after a reconnection. The
// service's own log words it differently ("pipe server: ..."), so the two must not be mixed up.
constexpr auto kActivated = "pipe handler: handshake matched, activating connection";

// Fixture holding one freshly installed host root per test. The tests keep their DesktopProcess in
// a local variable, so the program is gone before `root_`, whose files it uses, is destroyed.
// Tests that need the stub or a fault file must put it in place before they start the program.
class DesktopPipeE2e : public ::testing::Test {
 protected:
  // The wrapper is needed because a fatal assertion inside `install` leaves just that function.
  // Seen here, it makes SetUp fail, and the test body is then not run on a half-installed root.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(root_.install("vexa-desktop-pipe-e2e")); }

  // Returns once the log shows an activated connection, so a test can go straight on to talk to
  // the service. The check is an EXPECT because the ASSERT macros cannot be used in a function
  // that returns a value. Tests in which no activation is expected, or in which earlier log lines
  // matter, construct DesktopProcess themselves.
  std::unique_ptr<DesktopProcess> start() {
    auto program = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{});
    EXPECT_TRUE(root_.wait_for_log(kActivated)) << root_.log();
    return program;
  }

  // Waits until the desktop's status command answers `wanted`.
  bool status_becomes(shell::BridgeClient& window, bool wanted, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // An `invoke` that ends in an error compares unequal to a plain value, so a failed command
      // counts as "not yet" and the loop goes on.
      if (window.invoke("get_service_connection_status", json::Value::object()) == json::Value(wanted)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The next `service_connection_changed` payload seen by `window`.
  std::optional<json::Value> next_connection_change(shell::BridgeClient& window) {
    // Events with other names are taken from the queue and dropped. The 20 seconds apply to a
    // single wait, not to the whole search. On a timeout the result is nullopt, which compares
    // unequal to the payload a test expects and so fails there.
    for (;;) {
      auto event = window.next_event(20s);
      if (!event) return std::nullopt;
      if (event->event == "service_connection_changed") return event->payload;
    }
  }

  // Ends the service with SIGKILL, so it has no chance to report an orderly stop. The desktop then
  // treats it as a failure and reconnects, while a stop through `sc` makes it exit with 69. The
  // connection that follows also picks up whatever script the test wrote before the kill.
  void kill_service() {
    namespace svc = platform::svc;
    auto& scm = root_.service().scm();
    auto manager = scm.open_manager(svc::kScManagerAllAccess).value();
    auto h = scm.open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
    const auto pid = scm.query_service_status(h).value().process_id;
    // A service that is not running has process id 0, and `kill(0, ...)` would signal the test's
    // own process group. The check must therefore stay ahead of the kill.
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  }

  // Puts stub_service.exe in the service's place, with its files.
  void use_stub(const std::vector<std::pair<std::string, std::string>>& files) {
    // Has to come before the files are written, because they go into the folder of the stub that
    // this call installs.
    ASSERT_NO_FATAL_FAILURE(use_stub_service(root_));
    for (const auto& [name, text] : files) std::ofstream(stub_folder() / name) << text;
  }
  std::filesystem::path stub_folder() const { return stub_service_folder(root_); }
  std::vector<std::string> stub_lines(const std::string& name) const {
    std::vector<std::string> lines;
    // A file the stub has not created yet simply gives an empty list, so the polling loops can
    // read it from the start without checking that it exists.
    std::ifstream in(stub_folder() / name);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Joins the contents of the `.stderr` files directly under the root. Directory order is
  // unspecified, so callers may search the result for a text but must not rely on which file comes
  // first.
  std::string desktop_stderr() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(root_.root()))
      if (entry.path().extension() == ".stderr") all += read_file(entry.path());
    return all;
  }
  std::optional<json::Value> next_event_named(shell::BridgeClient& window, const std::string& name) {
    // Events passed over on the way to `name` are lost. When a test expects several kinds of
    // event, it has to ask for them in the order in which they are sent.
    for (;;) {
      auto event = window.next_event(20s);
      if (!event) return std::nullopt;
      if (event->event == name) return event->payload;
    }
  }

  DesktopRoot root_;
};

TEST_F(DesktopPipeE2e, StartsTheStoppedServiceConnectsAndReconnectsAfterItDies) {
  // Without this check, the running state seen after the start would not prove that the desktop
  // was the one to start the service.
  ASSERT_EQ(root_.service().state(), platform::svc::kStopped);
  auto program = start();
  EXPECT_EQ(root_.service().state(), platform::svc::kRunning);
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(status_becomes(*main, true));
  // Registered before the kill, since the loss of the connection is announced soon after it and
  // would otherwise be missed.
  ASSERT_TRUE(main->listen("service_connection_changed").has_value());

  // The first failure of the program's life restarts at once.
  ASSERT_NO_FATAL_FAILURE(kill_service());
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", false}}));
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", true}}))
      << root_.log() << root_.service().service_log();
  EXPECT_TRUE(status_becomes(*main, true));
  // The immediate restart must leave no back-off line. The second failure below does log one, and
  // its text counts both failures: attempt 2, total restarts 2.
  EXPECT_EQ(root_.count_in_log("service failed, applying exponential backoff"), 0u);

  // The second one waits the first step of the back-off.
  ASSERT_NO_FATAL_FAILURE(kill_service());
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", false}}));
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", true}}));
  EXPECT_TRUE(root_.wait_for_log("service failed, applying exponential backoff: 1s (attempt 2, total restarts 2)"))
      << root_.log();
  // The log is written by its own thread, a moment after the event went out.
  const auto logged = std::chrono::steady_clock::now() + 10s;
  // Three activations are expected: the first connection and one after each of the two kills. The
  // loop ends at three or after ten seconds, and the exact comparison below then fails on too few
  // as well as on a fourth already logged.
  while (root_.count_in_log(kActivated) < 3 && std::chrono::steady_clock::now() < logged)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(root_.count_in_log(kActivated), 3u);
  EXPECT_TRUE(program->running());

  // The program's own process id is accepted and 0 is refused. For names, letter case does not
  // matter but the extension does: "VEXA.EXE" passes and "vexa" does not.
  EXPECT_EQ(main->invoke("validate_pid", {{"pid", program->pid()}}), json::Value(true));
  EXPECT_EQ(main->invoke("validate_pid", {{"pid", 0}}), json::Value(false));
  EXPECT_EQ(main->invoke("validate_process_name", {{"name", "VEXA.EXE"}}), json::Value(true));
  EXPECT_EQ(main->invoke("validate_process_name", {{"name", "vexa"}}), json::Value(false));

  // Clearing a process's isolation goes to the service and comes back with its result; a name
  // longer than a short string's inline room is carried as it is.
  const std::string name = "a-process-with-a-long-name.exe";
  // This exercises a full round trip through the real service: the command returns the service's
  // result, here completed with no process that failed to clear. On failure both logs are printed,
  // since either side may be the cause.
  const auto cleared = main->invoke("clear_process_isolation", {{"processName", name}});
  ASSERT_TRUE(cleared.has_value()) << cleared.error().dump() << root_.log() << root_.service().service_log();
  EXPECT_EQ(*cleared, json::Value({{"status", "completed"}, {"clearedFailed", 0}}));
  EXPECT_TRUE(program->running());

  // A restart in a minute is left with the machine's shutdown tool, and taken back.
  const auto asked = std::chrono::system_clock::now();
  // `asked` is taken before this call, so the due time cannot lie earlier than about 60 seconds
  // after it.
  EXPECT_EQ(main->invoke("restart_system", {{"delaySeconds", 60}}), json::Value(nullptr));
  const auto pending = platform::host::read_pending_shutdown(root_.root());
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->kind, "restart");
  EXPECT_EQ(pending->delay_seconds, 60u);
  const auto asked_unix = std::chrono::duration_cast<std::chrono::seconds>(asked.time_since_epoch()).count();
  // `asked_unix` is cut to whole seconds, so the lower bound leaves one second for rounding: asked
  // at 100.9 counts as 100, and a due time of 159 or later passes. The upper bound leaves a slow
  // machine a further minute.
  EXPECT_GE(pending->due_unix_seconds, asked_unix + 59);
  EXPECT_LE(pending->due_unix_seconds, asked_unix + 120);
  EXPECT_EQ(main->invoke("abort_system_restart", json::Value::object()), json::Value(nullptr));
  // The record must be gone after the abort. Otherwise the restart would still count as pending on
  // this host.
  EXPECT_FALSE(platform::host::read_pending_shutdown(root_.root()).has_value());

  // The last connection's first messages reach the service in activation order.
  const auto in_order = [&] {
    // The log is read once per call, so the positions found below all refer to the same text even
    // while the service goes on writing.
    const std::string log = root_.service().service_log();
    // Searching from the end picks the latest connection. The earlier ones logged the same
    // sequence and would satisfy the check too soon.
    std::size_t at = log.rfind("pipe server: handshake matched, activating connection");
    for (const char* kind :
         {"vpn.hello", "pid", "service_control", "background_isolation", "set_tracked_process_keys"}) {
      if (at == std::string::npos) return false;
      // Every search starts where the previous one matched, so a message that came too early is
      // not found and the result stays npos. Other messages may lie in between. The space after
      // the kind keeps a short one such as "pid" from matching the start of a longer word.
      at = log.find(std::string("pipe server handling ") + kind + " ", at);
    }
    return at != std::string::npos;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!in_order() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(in_order()) << root_.service().service_log();
}

TEST_F(DesktopPipeE2e, HundredBusyResultsRestartTheServiceAndTheNextOpenConnects) {
  // An ofstream does not create folders, and without this one the fault file would silently not be
  // written. It has to exist before the program starts, because the program's first attempts to
  // open the pipe are the ones meant to fail.
  std::filesystem::create_directories(root_.root() / "faults");
  std::ofstream(root_.root() / "faults" / "pipe.open.vexa-service-pipe") << "231 100\n";
  DesktopProcess program(root_.root(), {});
  // The program is started directly and not through `start()`, as this line comes before any
  // activation. A hundred failed opens take a while, hence the longer limit.
  EXPECT_TRUE(root_.wait_for_log("Detected stuck pipe (error 231 x100), attempting service restart", 40s))
      << root_.log();
  EXPECT_TRUE(root_.wait_for_log(kActivated)) << root_.log();
  // The failed opens are not logged one by one under this number: after a hundred of them, exactly
  // one line carries it.
  EXPECT_EQ(root_.count_in_log("failed to open pipe [0]: "), 1u);
  EXPECT_TRUE(program.running());
}

TEST_F(DesktopPipeE2e, ServiceStoppedOutsideAnUpdateEndsTheProgramWith69) {
  auto program = start();
  // An orderly stop requested from outside, unlike `kill_service`. The desktop must not restart
  // the service here but end itself.
  const auto stopped = root_.service().sc("stop VEXAService");
  ASSERT_EQ(stopped.exit_code, 0) << stopped.output;
  EXPECT_EQ(program->wait(), 69);
  EXPECT_TRUE(root_.wait_for_log("service shut down externally, shutting down app")) << root_.log();
}

TEST_F(DesktopPipeE2e, ServiceStoppedDuringAnUpdateKeepsTheProgramRunning) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  // pre_update stops the service itself.
  ASSERT_TRUE(main->invoke("pre_update", json::Value::object()).has_value());
  // The desktop must recognise this stop as part of the update it was told about. The process is
  // checked last, after the log line and the lost connection have been seen, so that a wrong exit
  // has had time to happen.
  EXPECT_TRUE(root_.wait_for_log("service stopped during update")) << root_.log();
  EXPECT_TRUE(status_becomes(*main, false));
  EXPECT_TRUE(program->running());
}

TEST_F(DesktopPipeE2e, AnotherClientFingerprintEndsTheProgramWith69WithoutRestart) {
  ASSERT_NO_FATAL_FAILURE(use_stub({{"client_fingerprint", std::string(64, '0')}}));
  // No connection is activated in this test, so `start()` would sit out its wait and report a
  // failure. The program's end is awaited directly instead.
  DesktopProcess program(root_.root(), {});
  EXPECT_EQ(program.wait(), 69);
  EXPECT_NE(desktop_stderr().find("=== VEXA IPC SIGNATURE MISMATCH ==="), std::string::npos) << desktop_stderr();
  EXPECT_NE(root_.log().find("pipe handler: client-message signature mismatch — local="), std::string::npos);
  // A mismatch must not pass as an ordinary connection failure, because those lead to another
  // attempt. The single first frame counted below confirms that the desktop connected once and
  // then gave up.
  EXPECT_EQ(root_.count_in_log("pipe handler failed"), 0u);
  EXPECT_EQ(stub_lines("first_frame").size(), 1u);
}

TEST_F(DesktopPipeE2e, FirstFrameIsTheEncipheredHandshakeAndActivationMessagesFollowInOrder) {
  ASSERT_NO_FATAL_FAILURE(use_stub({}));
  auto program = start();
  // Hello (02 00), pid (06 + varint), then service control (08), isolation (09), tracked keys (0C);
  // the optimizer registration (00 ...), ticks (07) and the core director's boost snapshot of the new
  // connection (01 06 ...) may come in between.
  const auto kinds_received = [&] {
    // Reduces the received messages to their leading byte, read afresh on every call because the
    // stub keeps adding lines. A line "06 ..." gives "06".
    std::vector<std::string> kinds;
    for (const auto& line : stub_lines("received")) {
      // A tick is compared as a whole line because it is a single byte, while the other two carry
      // further bytes and are matched by their start. They are skipped because they may fall
      // anywhere among the five activation messages.
      if (line == "07" || line.starts_with("00 ") || line.starts_with("01 06")) continue;
      kinds.push_back(line.substr(0, 2));
    }
    return kinds;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (kinds_received().size() < 5 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  const auto first = stub_lines("first_frame");
  ASSERT_EQ(first.size(), 1u);
  // The frame opens with a four-byte length, most significant byte first: 00 00 00 91 is 145.
  EXPECT_TRUE(first[0].starts_with("00 00 00 91 ")) << first[0];
  // Each byte is written as two digits, with one space between bytes, so n bytes take 3n - 1
  // characters. The expected 149 bytes (4 of length and 145 of content) make a line of 446, and
  // (446 + 1) / 3 gives 149 again.
  EXPECT_EQ((first[0].size() + 1) / 3, 4u + 145u);

  const auto kinds = kinds_received();
  // Must be fatal: the wait above may have run out of time, and the comparison below would then
  // step past the end of the vector.
  ASSERT_GE(kinds.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 5),
            (std::vector<std::string>{"02", "06", "08", "09", "0C"}));
}

TEST_F(DesktopPipeE2e, ARefusedOptimizerRegistrationIsSentAgainAfterItsPauseAndNotAfterItIsAccepted) {
  // Tells the stub to refuse the first two registrations, so the third is the first it can accept.
  ASSERT_NO_FATAL_FAILURE(use_stub({{"ping_refusals", "2"}}));
  auto program = start();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (stub_lines("pings").size() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  const auto pings = stub_lines("pings");
  ASSERT_EQ(pings.size(), 3u);
  std::vector<long long> at;
  // A ping line starts with its time in milliseconds, ended by a space, and its last character
  // tells whether the stub accepted it (1) or refused it (0).
  for (const auto& line : pings) at.push_back(std::stoll(line.substr(0, line.find(' '))));
  EXPECT_EQ(pings[0].back(), '0');
  EXPECT_EQ(pings[1].back(), '0');
  EXPECT_EQ(pings[2].back(), '1');
  // Each refusal holds the next registration back by 250 ms from its answer.
  EXPECT_GE(at[1] - at[0], 250);
  EXPECT_GE(at[2] - at[1], 250);

  // Once accepted, the registration is not sent again: forty more client ticks (two seconds of
  // them) come and no fourth registration with them.
  const auto ticks = [&] {
    // Counts the lines that are exactly one tick byte. The file only grows during the test, so
    // differences between two calls measure elapsed client ticks.
    std::size_t n = 0;
    for (const auto& line : stub_lines("received")) n += line == "07" ? 1 : 0;
    return n;
  };
  // Taken after the third ping was seen, so the forty ticks counted from here lie behind the
  // acceptance. Waiting for ticks and not for a fixed time shows that the client kept running and
  // still sent no registration.
  const auto after_accept = ticks();
  while (ticks() < after_accept + 40 && std::chrono::steady_clock::now() < until + 20s)
    std::this_thread::sleep_for(10ms);
  // Confirms that the loop ended because the ticks came and not because time ran out. Without it,
  // the absence of a fourth registration would prove nothing.
  ASSERT_GE(ticks(), after_accept + 40);
  EXPECT_EQ(stub_lines("pings").size(), 3u);
  std::size_t registrations = 0;
  // Checks the `pings` file against the raw traffic. The refused registrations count here too, so
  // two refusals and one acceptance make three.
  for (const auto& line : stub_lines("received")) registrations += line.starts_with("00 0E ") ? 1 : 0;
  EXPECT_EQ(registrations, 3u);
}

TEST_F(DesktopPipeE2e, VpnHandshakeReachesTheWindowsAndTrailingBytesEndTheConnection) {
  ASSERT_NO_FATAL_FAILURE(use_stub({}));
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("vpn_state_changed").has_value());
  ASSERT_TRUE(main->listen("vpn_message").has_value());

  // The next connection is sent a VPN handshake, a network change, a clean-up request, then a
  // keep-alive with one byte too many.
  { std::ofstream(stub_folder() / "script") << "0E 05\n0E 0F\n0E 12 01 78\n06 00\n"; }
  // The script is played to a new connection, so it has to be on disk before the kill brings one
  // about. The connection `start()` waited for was opened without a script.
  ASSERT_NO_FATAL_FAILURE(kill_service());
  auto state = next_event_named(*main, "vpn_state_changed");
  // The activation's own refresh comes first; the handshake marks the state active.
  while (state && !(state->contains("active") && (*state)["active"] == json::Value(true)))
    state = next_event_named(*main, "vpn_state_changed");
  // The loop above ends either with an active state or with nullopt after a timeout. This tells
  // the two apart before the messages are checked.
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(next_event_named(*main, "vpn_message"), json::Value("handshake_established"));
  EXPECT_EQ(next_event_named(*main, "vpn_message"), json::Value("network_changed"));
  EXPECT_EQ(next_event_named(*main, "vpn_message"), json::Value("cleanup_required"));
  // The text travels in the script's third line: after 0E 12 come the length 01 and the byte 78,
  // an "x", which the desktop repeats in its log.
  EXPECT_TRUE(root_.wait_for_log("VpnResponse::CleanupRequired x")) << root_.log();
  EXPECT_TRUE(root_.wait_for_log("VpnResponse::HandshakeEstablished - connection active")) << root_.log();
  // The keep-alive is the single byte 06, and the 00 after it is what makes the message invalid.
  // The desktop must drop the connection for that but keep running.
  EXPECT_TRUE(root_.wait_for_log("pipe handler failed: server message contains trailing bytes")) << root_.log();
  const auto until = std::chrono::steady_clock::now() + 20s;
  // The three activations are the one before the kill, the one that was sent the script, and the
  // one after the invalid message. The script stays in place and can end later connections in the
  // same way, so the final check asks for at least three and not exactly three.
  while (root_.count_in_log(kActivated) < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(root_.count_in_log(kActivated), 3u);
  EXPECT_TRUE(program->running());
}

TEST_F(DesktopPipeE2e, ServiceEventsReachTheWindowsInTheirFrontEndForms) {
  ASSERT_NO_FATAL_FAILURE(use_stub({}));
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  for (const char* event : {"programs_update", "_finished", "probe"}) ASSERT_TRUE(main->listen(event).has_value());

  // Programs b, a, a; a task with an empty name finished; an event whose text looks like JSON.
  { std::ofstream(stub_folder() / "script") << "02 03 01 62 01 61 01 61\n08 00\n04 05 70 72 6F 62 65 03 7B 31 7D\n"; }
  // The three events are read below in the order of the script lines, because a search for one
  // name throws away whatever comes before it.
  ASSERT_NO_FATAL_FAILURE(kill_service());
  // The list arrives as b, a, a and is shown sorted with its duplicate kept. In the script, 02 is
  // the kind, 03 the number of names, and each name is preceded by its length: 01 62 is "b".
  EXPECT_EQ(next_event_named(*main, "programs_update"), json::Value({"a", "a", "b"})) << root_.log();
  // The event is named after the task with "_finished" appended, so an empty task name leaves just
  // the suffix, with an empty text as payload.
  EXPECT_EQ(next_event_named(*main, "_finished"), json::Value(""));
  // The text "{1}" must arrive as a string. It is not valid JSON, and the desktop passes it on
  // without trying to parse it.
  EXPECT_EQ(next_event_named(*main, "probe"), json::Value("{1}"));
  EXPECT_TRUE(program->running());
}

TEST_F(DesktopPipeE2e, TheServicesExplorerRestartActsOnlyForTheDesktopsOwnSession) {
  auto host = platform::host::make_platform(root_.root());
  // The test process's own session stands for the desktop's, since the test starts the desktop.
  // Adding 1 to it below gives a session that cannot be the same.
  const auto own = host.processes->session_id(host.processes->current_process_id());
  ASSERT_TRUE(own.has_value());
  ASSERT_NO_FATAL_FAILURE(use_stub({}));
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("probe").has_value());
  auto explorer_pids = [&] { return root_.explorer_pids(); };
  // The stand-ins started here end with the test.
  struct EndExplorers {
    const DesktopRoot& root;
    ~EndExplorers() { root.end_explorers(); }
  } end_explorers{root_};

  // Another session's request, the desktop's own, then an event: the messages are handled in order.
  {
    std::ofstream(stub_folder() / "script")
        << script_line(ipc::server::RestartExplorer{*own + 1}) << script_line(ipc::server::RestartExplorer{*own})
        << "04 05 70 72 6F 62 65 02 6F 6B\n";
  }
  ASSERT_NO_FATAL_FAILURE(kill_service());
  // Messages are handled in order, so once "ok" arrives both restart requests have been dealt
  // with. What remains to wait for is the new process itself.
  EXPECT_EQ(next_event_named(*main, "probe"), json::Value("ok")) << root_.log();
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (explorer_pids().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(explorer_pids().size(), 1u) << root_.log();
  EXPECT_EQ(root_.count_in_log("Explorer restart skipped"), 0u) << root_.log();
  EXPECT_TRUE(program->running());
}

TEST_F(DesktopPipeE2e, SystemMessagesAreMergedForMainAndKeptForGetSystemState) {
  ASSERT_NO_FATAL_FAILURE(use_stub({}));
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("system_update").has_value());
  ASSERT_TRUE(main->listen("system_change").has_value());
  // Before the first system message the command answers null and not an empty record.
  EXPECT_EQ(main->invoke("get_system_state", json::Value::object()), json::Value(nullptr));

  // A snapshot, then telemetry that leaves the static facts and details out: the window is told the
  // record once, then only what changed.
  system::System full;
  full.motherboard.name = "B650";
  full.cpu.name = "Eight Core";
  full.cpu.current_load = 10.0;
  full.details.name = "DESKTOP-1";
  // `live` starts as a copy and then loses its inventory and details, leaving telemetry with a
  // changed load, 20 in place of 10. If the desktop replaced its record with this message and did
  // not merge it, the names checked at the end would be gone.
  system::System live = full;
  (void)system::split_inventory(live);
  live.details = {};
  live.cpu.current_load = 20.0;
  {
    std::ofstream(stub_folder() / "script")
        << script_line(ipc::ServerMessage{ipc::server::SystemUpdate{system::IncomingSystem{full}}})
        << script_line(ipc::ServerMessage{ipc::server::SystemUpdate{
               system::IncomingSystem{system::IncomingTelemetry{live, std::nullopt, std::nullopt}}}});
  }
  ASSERT_NO_FATAL_FAILURE(kill_service());
  auto first = next_event_named(*main, "system_update");
  ASSERT_TRUE(first) << root_.log();
  EXPECT_EQ((*first)["cpu"]["current_load"], json::Value(10.0));
  ASSERT_TRUE(first->contains("changeSeq")) << first->dump();
  auto change = next_event_named(*main, "system_change");
  ASSERT_TRUE(change) << root_.log();
  // Changes are numbered on from the full record: if `changeSeq` is 7, the first change carries 8.
  // A window can thus tell whether it missed one between the record and the change.
  EXPECT_EQ((*change)["seq"], json::Value((*first)["changeSeq"].get<std::int64_t>() + 1)) << change->dump();
  ASSERT_TRUE((*change)["ops"].is_array()) << change->dump();
  bool load_replaced = false;
  for (const auto& op : (*change)["ops"]) {
    // `rfind` with start position 0 is a test for a prefix: it gives 0 when the path begins with
    // "/cpu/name" and npos otherwise. The telemetry left the name out, and that must show up
    // neither as a new value nor as a removal.
    EXPECT_NE(op["path"].get<std::string>().rfind("/cpu/name", 0), 0u) << "a kept fact is not sent again";
    if (op["path"] == "/cpu/current_load") load_replaced = op["value"] == json::Value(20.0);
  }
  EXPECT_TRUE(load_replaced) << change->dump();
  // Reads the merged record the desktop keeps. The names and details come from the snapshot and
  // the load from the later telemetry.
  auto state = main->invoke("get_system_state", json::Value::object());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["cpu"]["name"], json::Value("Eight Core"));
  EXPECT_EQ((*state)["motherboard"]["name"], json::Value("B650"));
  EXPECT_EQ((*state)["details"]["name"], json::Value("DESKTOP-1"));
  EXPECT_EQ((*state)["cpu"]["current_load"], json::Value(20.0));
  EXPECT_TRUE(program->running());
}

TEST_F(DesktopPipeE2e, LiveBoostReportsReachTheWindowsAndTheStateCommandsAndTheMasksEndWithTheConnection) {
  ASSERT_NO_FATAL_FAILURE(use_stub({}));
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("service_control_update").has_value());
  ASSERT_TRUE(main->listen("background_isolation_update").has_value());
  // Before any report the command gives a complete inactive record and not null, so a window can
  // show it as it is.
  EXPECT_EQ(main->invoke("get_service_control_state", json::Value::object()),
            json::Value::parse(R"({"active":false,"stopped":[],"restored":false,"restoredFailed":0})"));

  // The values differ from the inactive defaults where they can, so a field that was dropped or
  // mixed up on the way would show in the comparison.
  const ipc::ServiceControlUpdatePayload control{
      .active = true, .stopped = {"SysMain", "WSearch"}, .restored = false, .restored_failed = 1};
  const ipc::BackgroundIsolationUpdatePayload isolation{
      .active = true,
      .isolated = {"discord.exe"},
      .cpu_set_masks = {"ff00"},
      .service_cpu_set_masks = {"f000"},
      .cleared = false,
      .cleared_failed = 0,
      .unresolved_count = 2,
      .preset = ipc::BackgroundIsolationPreset::Creator,
      .layout_constraint =
          ipc::BackgroundIsolationLayoutConstraint{ipc::BackgroundIsolationLayoutConstraintReason::SharingSmt, 8, 4}};
  {
    std::ofstream(stub_folder() / "script")
        << script_line(ipc::ServerMessage{ipc::server::ServiceControlUpdate{control}})
        << script_line(ipc::ServerMessage{ipc::server::BackgroundIsolationUpdate{isolation}});
  }
  ASSERT_NO_FATAL_FAILURE(kill_service());
  const auto control_json =
      json::Value::parse(R"({"active":true,"stopped":["SysMain","WSearch"],"restored":false,"restoredFailed":1})");
  EXPECT_EQ(next_event_named(*main, "service_control_update"), control_json) << root_.log();
  const auto isolation_json = json::Value::parse(
      R"({"active":true,"isolated":["discord.exe"],"cpuSetMasks":["ff00"],"serviceCpuSetMasks":["f000"],)"
      R"("cleared":false,"clearedFailed":0,"unresolvedCount":2,"preset":"creator",)"
      R"("layoutConstraint":{"reason":"sharing_smt","physicalCoreCount":8,"selectedLogicalCount":4}})");
  EXPECT_EQ(next_event_named(*main, "background_isolation_update"), isolation_json) << root_.log();
  // The state commands must repeat what the events carried, so that a window opened later sees the
  // same as one that was listening.
  EXPECT_EQ(main->invoke("get_service_control_state", json::Value::object()), control_json);
  EXPECT_EQ(main->invoke("get_background_isolation_state", json::Value::object()), isolation_json);

  // The reports outlive the connection; the masks belong to the service's run and go with it.
  std::filesystem::remove(stub_folder() / "script");
  // The script was removed first, so the next connection brings no report that could fill the
  // masks again. Listening starts only now, which keeps the earlier connection changes out of the
  // queue.
  ASSERT_TRUE(main->listen("service_connection_changed").has_value());
  ASSERT_NO_FATAL_FAILURE(kill_service());
  EXPECT_EQ(next_event_named(*main, "service_connection_changed"), json::Value({{"connected", false}}));
  // The expected record differs from the last report in the two mask lists alone. For example,
  // `active` and the unresolved count of 2 must survive the lost connection.
  auto without_masks = isolation_json;
  without_masks["cpuSetMasks"] = json::Value::array();
  without_masks["serviceCpuSetMasks"] = json::Value::array();
  EXPECT_EQ(main->invoke("get_background_isolation_state", json::Value::object()), without_masks);
  EXPECT_EQ(main->invoke("get_service_control_state", json::Value::object()), control_json);
}

// After a reconnection the service's state report decides the VPN record; the adapter's interface
// data reaches both VPN windows without its preshared key.
TEST_F(DesktopPipeE2e, AfterAReconnectionTheHelloDecidesTheVpnAndInterfaceDataReachesBothVpnWindows) {
  ASSERT_NO_FATAL_FAILURE(use_stub({}));
  auto program = start();
  auto main = root_.window("main");
  auto tray = root_.window("vpn_tray");
  ASSERT_TRUE(main && tray);
  ASSERT_TRUE(main->listen("vpn_message").has_value());
  ASSERT_TRUE(main->listen("interface_data").has_value());
  ASSERT_TRUE(tray->listen("interface_data").has_value());

  ipc::VpnHelloState hello{true, std::nullopt, true, ipc::SplitTunnelMode::Exclude, 2, std::nullopt, 1};
  ipc::Host host;
  host.listen_port = 51820;
  ipc::WireGuardPeer peer;
  // A simple pattern makes the key's text form predictable: 32 bytes of 01 are the Base64 text
  // used below to look up the peer, in which three bytes 01 01 01 become "AQEB".
  peer.public_key.bytes.fill(1);
  peer.preshared_key = ipc::WireGuardKey{};
  // Filled with a value of its own, so that the key would be visible in the window's data if it
  // were passed on.
  peer.preshared_key->bytes.fill(0x77);
  peer.endpoint = ipc::socket_addr::V4{{198, 51, 100, 9}, 51820};
  host.peers.emplace(peer.public_key, peer);
  {
    std::ofstream(stub_folder() / "script")
        << script_line(ipc::server::Vpn{ipc::VpnResponse(ipc::vpn_response::HelloStateSync{hello})})
        << script_line(ipc::server::Vpn{ipc::VpnResponse(ipc::vpn_response::InterfaceData{host})});
  }
  ASSERT_NO_FATAL_FAILURE(kill_service());
  // The script contains no handshake message. The service's state report alone makes the desktop
  // announce the tunnel as established.
  EXPECT_EQ(next_event_named(*main, "vpn_message"), json::Value("handshake_established")) << root_.log();
  // Each window has its own event queue, so both are read to show that the data went to the two of
  // them.
  for (auto* window : {main.get(), tray.get()}) {
    auto data = next_event_named(*window, "interface_data");
    ASSERT_TRUE(data.has_value()) << root_.log();
    EXPECT_EQ((*data)["listen_port"], json::Value(51820));
    const auto& entry = (*data)["peers"]["AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="];
    EXPECT_EQ(entry["preshared_key"], json::Value(nullptr));
    EXPECT_EQ(entry["endpoint"], json::Value("198.51.100.9:51820"));
  }
  EXPECT_TRUE(program->running());
}

// Writes a message in the form of the stub's `received` lines, so a line can be compared with it
// as a whole: the bytes 02 and 03 become "02 03". The encoding must have at least one byte,
// because removing the last space from an empty text is undefined.
std::string hex_line(const ipc::ClientMessage& message) {
  const auto bytes = ipc::encode_client_message_to_vec(message).value();
  std::string line;
  for (const auto byte : bytes) line += fmt::format("{:02X} ", byte);
  line.pop_back();
  return line;
}

// A recording the service announces is shown to `main` and tracked; while the connection is down
// a start is refused and a load is kept, and the next connection is told to load both.
TEST_F(DesktopPipeE2e, RecordingsAreAnnouncedAndALoadWithoutConnectionReachesTheNextOne) {
  namespace fm = ipc::frame_monitor;
  // The two ids take different paths: the service announces the first, while the second is known
  // only from the load command. The test ends when the service has been asked to load both.
  const std::string announced = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string loaded = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  ASSERT_NO_FATAL_FAILURE(use_stub({}));
  {
    // Here the script is written before the program starts, so the first connection already gets
    // the announcement and no kill is needed to bring it about.
    std::ofstream(stub_folder() / "script") << script_line(ipc::server::RecordingProgress{
        announced, ipc::filter::Name{"quake3.exe"}, 300'000'000, 1'766'000'000, 5'000, std::nullopt, 42});
  }
  // A back-off long enough for the two commands below on a loaded machine.
  std::ofstream(root_.root() / "durations.json") << R"({"pipe.backoff_unit": 5000})";
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("service_connection_changed").has_value());
  ASSERT_TRUE(main->listen("recording_update").has_value());
  // The announcement reached the map; update_recordings shows it to every window.
  std::optional<json::Value> update;
  // `start()` waits for the activation, not for the messages after it, so the first answers may
  // still lack the recording. The command is repeated until it appears, at most 200 times.
  for (int i = 0; i < 200 && !(update && update->contains(announced)); ++i) {
    ASSERT_EQ(main->invoke("update_recordings", json::Value::object()), json::Value(nullptr));
    update = next_event_named(*main, "recording_update");
  }
  ASSERT_TRUE(update && update->contains(announced));
  EXPECT_EQ((*update)[announced]["length"], 42);
  EXPECT_EQ((*update)[announced]["executable"], "quake3.exe");
  // The announcement names no title, and the executable's name is shown in its place.
  EXPECT_EQ((*update)[announced]["title"], "quake3.exe");

  // The first failure reconnects at once.
  ASSERT_NO_FATAL_FAILURE(kill_service());
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", false}}));
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", true}}));
  // The second failure waits one back-off unit: no connection meanwhile.
  ASSERT_NO_FATAL_FAILURE(kill_service());
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", false}}));
  // The two commands differ without a connection: a start is refused at once with an error, while
  // a load is accepted and kept. Both must run before the back-off ends, or they would meet a live
  // connection.
  EXPECT_EQ(main->invoke("start_recording", {{"id", loaded}, {"delay", 0}}),
            std::unexpected(json::Value("service not connected")));
  EXPECT_EQ(main->invoke("load_recording", {{"id", loaded}, {"detailsOnly", false}}), json::Value(nullptr));
  EXPECT_EQ(next_connection_change(*main), json::Value({{"connected", true}}));

  auto platform = platform::host::make_platform(root_.root());
  // The load message carries the folder of the recordings, so the test has to build the same path
  // as the desktop for the bytes to match.
  const std::string folder = platform.known_folders->get(platform::KnownFolder::LocalAppData)
                                 .value()
                                 .join("VexaDigital")
                                 .join("FrameMonitor")
                                 .text();
  const auto load_of = [&](const std::string& id) {
    return hex_line(ipc::client::FrameMonitor{fm::Load{id, folder, false}});
  };
  // Looks for both messages in either order, comparing complete lines, so a load with another
  // folder or another flag does not count.
  const auto received_both = [&] {
    const auto lines = stub_lines("received");
    return std::find(lines.begin(), lines.end(), load_of(loaded)) != lines.end() &&
           std::find(lines.begin(), lines.end(), load_of(announced)) != lines.end();
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!received_both() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(received_both()) << load_of(loaded);
}

// ---- VPN control ------------------------------------------------------------------------------

// The split-tunnel updates among the messages the stub received, decoded.
std::vector<ipc::vpn::UpdateSplitTunnel> split_tunnel_updates(const std::vector<std::string>& lines) {
  std::vector<ipc::vpn::UpdateSplitTunnel> out;
  for (const auto& line : lines) {
    // A quick filter on the leading bytes. The line is still decoded below, and one that does not
    // decode to this request is left out of the result.
    if (!line.starts_with("02 05")) continue;
    std::vector<std::uint8_t> bytes;
    // A byte takes three characters, two digits and a space, so the digits start at 0, 3, 6 and so
    // on. For "02 05", five characters long, the loop reads at 0 and 3 and stops at 6.
    for (std::size_t at = 0; at + 1 < line.size(); at += 3)
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
    auto message = ipc::decode_client_message(bytes);
    if (!message) continue;
    if (auto* vpn = std::get_if<ipc::client::Vpn>(&*message))
      if (auto* update = std::get_if<ipc::vpn::UpdateSplitTunnel>(&vpn->request)) out.push_back(*update);
  }
  return out;
}

json::Value split_tunnel_config(bool active, std::string_view mode, json::Value apps, json::Value routes) {
  // The outer "config" is the name of the command's argument, and the settings, apps and routes
  // sit inside it. `apps` and `routes` must be JSON arrays, also when they are empty.
  return json::Value{{"config",
                      {{"settings", {{"active", active}, {"mode", mode}, {"dns_mode", "VpnOnly"}}},
                       {"apps", std::move(apps)},
                       {"network_routes", std::move(routes)}}}};
}

std::uint64_t unix_micros_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

TEST_F(DesktopPipeE2e, VpnStateAndADisconnectTheServiceFindsNothingToRemove) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(status_becomes(*main, true));
  auto fresh = main->invoke("get_vpn_state", json::Value::object());
  ASSERT_TRUE(fresh.has_value());
  // Comparing the printed text checks the order and presence of the fields as well as their
  // values. An unset value appears as null and is not left out.
  EXPECT_EQ(fresh->dump(), R"({"active":false,"applied_local_network_access":null,"changing":false,"switching":false,)"
                           R"("is_reconnecting":false,"cleanup_required":false,"public_ip":null,"private_ip":null,)"
                           R"("split_tunnel_active":false,"split_tunnel_mode":null,"split_tunnel_app_count":0,)"
                           R"("split_tunnel_single_app_path":null,"split_tunnel_route_count":0,"network_event":null,)"
                           R"("split_tunnel_fallback":null})");

  ASSERT_TRUE(main->listen("vpn_state_changed").has_value());
  // The next state event matching `wanted` (earlier ones of the connection may still be on the way).
  const auto state_until = [&](const std::function<bool(const json::Value&)>& wanted) -> std::optional<json::Value> {
    // Takes events until one fits and drops the others, so successive calls check that the states
    // came in that order. It gives nullopt when no event comes within one wait.
    for (auto state = next_event_named(*main, "vpn_state_changed"); state;
         state = next_event_named(*main, "vpn_state_changed"))
      if (wanted(*state)) return state;
    return std::nullopt;
  };
  // A plain disconnect: changing until the service answers that there is no tunnel.
  EXPECT_EQ(main->invoke("disable_vpn", json::Value::object()), json::Value(nullptr));
  // No tunnel exists here, yet the state must still pass through changing and back, driven by the
  // service's answer that there was nothing to remove.
  EXPECT_TRUE(state_until([](const json::Value& s) { return s["changing"] == true; }));
  EXPECT_TRUE(root_.wait_for_log("VpnResponse::RemoveNotFound received: reconnecting=false")) << root_.log();
  EXPECT_TRUE(state_until([](const json::Value& s) { return s["changing"] == false; })) << root_.log();

  // The first half of a reconnect: after the answer the state stays changing for the connect that
  // follows, no longer reconnecting.
  EXPECT_EQ(main->invoke("disable_vpn", {{"isReconnecting", true}}), json::Value(nullptr));
  EXPECT_TRUE(state_until([](const json::Value& s) { return s["changing"] == true && s["is_reconnecting"] == true; }));
  EXPECT_TRUE(state_until([](const json::Value& s) { return s["is_reconnecting"] == false; })) << root_.log();
  auto after = main->invoke("get_vpn_state", json::Value::object());
  ASSERT_TRUE(after.has_value());
  // This is where the reconnect differs from the plain disconnect above: the same answer ends the
  // reconnecting mark but leaves the change open.
  EXPECT_EQ((*after)["changing"], true);
  EXPECT_EQ((*after)["active"], false);
  EXPECT_TRUE(root_.wait_for_log("VpnResponse::RemoveNotFound received: reconnecting=true")) << root_.log();
  EXPECT_TRUE(program->running());
}

TEST_F(DesktopPipeE2e, SplitTunnelUpdatesAreCheckedNumberedAndAnsweredByTheService) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(status_becomes(*main, true));
  ASSERT_TRUE(main->listen("split_tunnel_updated").has_value());
  ASSERT_TRUE(main->listen("split_tunnel_error").has_value());

  const auto route = [](std::string_view type, std::string_view name) {
    return json::Value{{"name", name}, {"route_type", type}, {"active", true}, {"system", false}};
  };
  const auto app = [](std::string_view path, bool active) {
    return json::Value{{"name", "App"}, {"full_path", path}, {"active", active}};
  };
  // With a prefix of 8 bits the lower 24 have to be zero, and this network has its last bit set.
  // The log names the rejected route by its position, counted from 0.
  EXPECT_EQ(main->invoke("update_split_tunnel",
                         split_tunnel_config(false, "Exclude", json::Value::array(), {route("Network", "10.0.0.1/8")})),
            std::unexpected(json::Value("split_tunnel_invalid_route")));
  EXPECT_TRUE(root_.wait_for_log("update_split_tunnel rejected route 0: network has host bits set")) << root_.log();
  auto many = json::Value::array();
  // 513 apps are too many even though none is active and they share one path, so the number of
  // entries alone decides.
  for (int i = 0; i < 513; ++i) many.push_back(app("C:\\Games\\game.exe", false));
  EXPECT_EQ(main->invoke("update_split_tunnel", split_tunnel_config(false, "Exclude", many, json::Value::array())),
            std::unexpected(json::Value("split_tunnel_too_many_apps")));
  // The service's own program is recognised by its file name, whatever its folder, letter case or
  // kind of slash.
  EXPECT_EQ(
      main->invoke("update_split_tunnel", split_tunnel_config(true, "Exclude", {app("C:/tools/Vexa_Service.exe", true)},
                                                              json::Value::array())),
      std::unexpected(json::Value("invalid_app_vexa_service")));
  // An argument of the wrong shape fails before any of these checks, and the error names both the
  // argument and the command.
  auto shape = main->invoke("update_split_tunnel", {{"config", "not a record"}});
  ASSERT_FALSE(shape.has_value());
  EXPECT_NE(shape.error().dump().find("invalid args `config` for command `update_split_tunnel`"), std::string::npos);

  // Two accepted edits: rising ids above the clock; the service answers each.
  const auto before_us = unix_micros_now();
  auto first = main->invoke("update_split_tunnel", split_tunnel_config(false, "Exclude", json::Value::array(),
                                                                       {route("Hostname", "game.example")}));
  ASSERT_TRUE(first.has_value()) << first.error().dump();
  auto second = main->invoke("update_split_tunnel", split_tunnel_config(false, "Include", json::Value::array(),
                                                                        {route("Network", "192.168.1.0/24")}));
  ASSERT_TRUE(second.has_value()) << second.error().dump();
  const auto n = first->get<std::uint64_t>();
  EXPECT_GT(n, before_us);
  // The second id is the first plus one, although more than a microsecond passes between the two
  // commands. The ids are therefore counted on and not read from the clock each time.
  EXPECT_EQ(second->get<std::uint64_t>(), n + 1);
  std::set<std::uint64_t> answered;
  for (int i = 0; i < 2; ++i) {
    // Takes whatever event comes next, so a `split_tunnel_error` would fail the test and not be
    // skipped. The ids are collected in a set because the check does not depend on the order of
    // the two answers.
    auto event = main->next_event(20s);
    ASSERT_TRUE(event) << root_.log() << root_.service().service_log();
    EXPECT_EQ(event->event, "split_tunnel_updated") << event->payload.dump();
    answered.insert(event->payload["request_id"].get<std::uint64_t>());
  }
  EXPECT_EQ(answered, (std::set<std::uint64_t>{n, n + 1}));
  // Nothing left waiting: ending the connection reports no unanswered edit.
  ASSERT_NO_FATAL_FAILURE(kill_service());
  EXPECT_TRUE(status_becomes(*main, true));
  EXPECT_EQ(root_.count_in_log("unanswered when the service connection closed"), 0u);
}

TEST_F(DesktopPipeE2e, IncludeModeSendsTheEchoHostsAndUnreadableConfigsSendNothing) {
  ASSERT_NO_FATAL_FAILURE(use_stub({}));
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(status_becomes(*main, true));
  // Two ways to be unreadable: a config that is a number, and a route whose type is not known.
  // Both must fail before anything is sent.
  for (auto bad :
       {json::Value{{"config", 5}}, split_tunnel_config(true, "Include", json::Value::array(),
                                                        {{{"name", "x"}, {"route_type", "Subnet"}, {"active", true}}})})
    EXPECT_FALSE(main->invoke("update_split_tunnel", bad).has_value());
  auto id = main->invoke("update_split_tunnel",
                         split_tunnel_config(true, "Include", json::Value::array(), json::Value::array()));
  ASSERT_TRUE(id.has_value()) << id.error().dump();
  std::vector<ipc::vpn::UpdateSplitTunnel> updates;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while ((updates = split_tunnel_updates(stub_lines("received"))).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  // Exactly one update shows that the two unreadable configs above sent nothing.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].request_id, id->get<std::uint64_t>());
  EXPECT_TRUE(updates[0].config.enabled);
  EXPECT_EQ(updates[0].config.mode, ipc::SplitTunnelMode::Include);
  std::vector<std::string> hosts;
  // The request listed no routes, so the ones found here were added by the desktop. They are
  // marked as system routes to tell them from the user's own.
  for (const auto& r : updates[0].config.routes) {
    EXPECT_EQ(r.route_type, ipc::RouteType::Hostname);
    EXPECT_TRUE(r.system && r.active);
    hosts.push_back(r.value);
  }
  EXPECT_EQ(hosts,
            (std::vector<std::string>{"ip-echo-1.vexa.invalid", "ip-echo-2.vexa.invalid", "ip-echo-3.vexa.invalid"}));
}

TEST_F(DesktopPipeE2e, TheWatchdogResendsAStuckDisconnectStopsTheServiceAndSendsTheRemovalAfterReconnecting) {
  ASSERT_NO_FATAL_FAILURE(use_stub({{"script", "0E 05\n"}}));
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("vpn_state_changed").has_value());
  // Asked after the listener is in place: the handshake is then either in this answer or still to
  // come as an event, and cannot fall between the two.
  auto active = main->invoke("get_vpn_state", json::Value::object());
  while (active && (*active)["active"] != json::Value(true)) {
    auto event = next_event_named(*main, "vpn_state_changed");
    ASSERT_TRUE(event) << root_.log();
    active = *event;
  }
  // Later connections hear nothing: the tunnel stays up in the desktop's view.
  { std::ofstream(stub_folder() / "script", std::ios::trunc); }
  const auto removals = [&] {
    // Counts the requests to remove the interface, which are the two bytes 02 03 and nothing more.
    // The file grows across connections, so the count covers the whole test.
    std::size_t n = 0;
    for (const auto& line : stub_lines("received")) n += line == "02 03" ? 1 : 0;
    return n;
  };
  const auto wait_removals = [&](std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (removals() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    // Returns a fresh count and not a yes or no, so the caller can compare it and a failure shows
    // how many came.
    return removals();
  };
  // Taken before the command, so the delays measured from it include the whole of the watchdog's
  // wait.
  const auto sent_at = std::chrono::steady_clock::now();
  EXPECT_EQ(main->invoke("disable_vpn", json::Value::object()), json::Value(nullptr));
  // The first removal goes out at once and must be alone when it is seen. The next one is the
  // watchdog's, about a second later, and the lower bound of 900 ms leaves a little room for
  // timing.
  EXPECT_EQ(wait_removals(1), 1u);
  EXPECT_GE(wait_removals(2), 2u) << root_.log();
  EXPECT_GE(std::chrono::steady_clock::now() - sent_at, 900ms);
  EXPECT_TRUE(root_.wait_for_log("[VPN Watchdog] Retrying pending disconnect")) << root_.log();
  EXPECT_TRUE(root_.wait_for_log("[VPN Watchdog] Disconnect still pending; stopping VEXAService", 30s)) << root_.log();
  // The service is stopped only after the repeated removal has gone unanswered as well, near two
  // seconds after the command.
  EXPECT_GE(std::chrono::steady_clock::now() - sent_at, 1900ms);
  EXPECT_TRUE(root_.wait_for_log("Service reconnected \u2014 sending deferred RemoveInterface", 30s)) << root_.log();
  // The third removal shows that the request outlived the stopped service and was sent on the new
  // connection.
  EXPECT_GE(wait_removals(3), 3u) << root_.log();

  // Only a stop control makes the service report STOP_PENDING (a killed one goes straight to STOPPED).
  bool stop_requested = false;
  // The state may have passed through STOP_PENDING too quickly for polling to catch, so the
  // recorded history is searched.
  const auto history = root_.service().scm().status_history("VEXAService").value();
  for (const auto& entry : history)
    stop_requested = stop_requested || entry.status.current_state == platform::svc::kStopPending;
  EXPECT_TRUE(stop_requested);
  EXPECT_TRUE(program->running());
  // The watchdog's own stop must not count as one from outside, which would have ended the program
  // with 69.
  EXPECT_EQ(root_.count_in_log("service shut down externally"), 0u);
}

TEST_F(DesktopPipeE2e, TheHighestPollerIsAnnouncedAndADestroyedWindowEndsItsRegistrations) {
  auto program = start();
  auto main = root_.window("main");
  auto tray = root_.window("vpn_tray");
  ASSERT_TRUE(main && tray);
  ASSERT_TRUE(tray->listen("vpn_polling_changed").has_value());
  // A page's messages are handled in order: once this answers, the tray listens.
  EXPECT_EQ(tray->invoke("get_vpn_poller_generation", {{"componentId", "tray"}}), json::Value(0));
  EXPECT_EQ(main->invoke("register_vpn_poller", {{"componentId", "main"}, {"generation", 0}}), json::Value(nullptr));
  EXPECT_EQ(next_event_named(*tray, "vpn_polling_changed"), json::Value("main"));
  // Registering the second poller announces "main" again: it ranks above "tray", whichever
  // registered last.
  EXPECT_EQ(tray->invoke("register_vpn_poller", {{"componentId", "tray"}, {"generation", 0}}), json::Value(nullptr));
  EXPECT_EQ(next_event_named(*tray, "vpn_polling_changed"), json::Value("main"));

  main.reset();  // the window's last page: the window is destroyed
  EXPECT_EQ(next_event_named(*tray, "vpn_polling_changed"), json::Value("tray")) << root_.log();
  auto again = root_.window("main");
  ASSERT_TRUE(again);
  // Destroying the window raised the generation from 0 to 1. A late registration from the old page
  // still carries 0 and is refused, so it cannot bring back a poller that no longer exists.
  EXPECT_EQ(again->invoke("get_vpn_poller_generation", {{"componentId", "main"}}), json::Value(1));
  EXPECT_EQ(again->invoke("register_vpn_poller", {{"componentId", "main"}, {"generation", 0}}),
            std::unexpected(json::Value("VPN poller generation expired")));
  EXPECT_EQ(again->invoke("register_vpn_poller", {{"componentId", "main"}, {"generation", 1}}), json::Value(nullptr));
  EXPECT_EQ(next_event_named(*tray, "vpn_polling_changed"), json::Value("main"));
}

}  // namespace
}  // namespace vexa::e2e
