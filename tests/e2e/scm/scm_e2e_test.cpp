/*
 * Runs the built command-line tools and a test service as real processes inside a temporary host
 * root, then checks what they did. The tools learn of the root through an environment variable,
 * while the test process opens its own service control manager, and in one test the registry, on
 * the same folder. What one side writes there the other must be able to read: a service created by
 * sc.exe is opened here by name, and the controls it received are read from a file under the root.
 * The usual path is create, start, wait for RUNNING, act, stop, wait for STOPPED. The waits matter
 * because another process reaches those states at its own pace.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/scm_store.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/log.h"
#include "libs/runtime/log_file_cap.h"
#include "tests/support/proc_files.h"
#include "tests/support/root_processes.h"

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

const std::string kBin = VEXA_BIN_DIR;
// Must stay below kBin: namespace-scope objects of one source file that need run-time
// initialization are initialized in the order they are defined.
const std::string kServiceImage = kBin + "/scm_test_service.exe";

struct ToolRun {
  int exit_code;
  std::string output;
};

// Gives each test a new root with a manager opened on it, so service names such as VexaTestService
// can be used again by several tests without clashing.
class ScmEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a modifiable
    // string and is passed through data().
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-scm-e2e-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    scm_ = std::move(HostServiceControlManager::open(root_).value());
    manager_ = scm_->open_manager(svc::kScManagerAllAccess).value();
  }
  void TearDown() override {
    // Leave no service process behind, whatever the test did.
    if (auto names = scm_->service_names()) {
      for (const auto& name : *names) {
        auto h = scm_->open_service(manager_, name, svc::kServiceAllAccess);
        // A service that cannot be opened is passed over, because cleanup has to go on to the
        // remaining ones.
        if (!h) continue;
        auto status = scm_->query_service_status(*h);
        // The test for 0 is essential: kill(0, SIGKILL) would signal the whole process group of
        // the test program instead of one service.
        if (status && status->process_id != 0) ::kill(static_cast<pid_t>(status->process_id), SIGKILL);
      }
    }
    // Comes before the folder is removed, since a process that is still running could write new
    // files into the tree while it is being deleted.
    stop_processes_of_root(root_);
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing out of
    // TearDown.
    std::filesystem::remove_all(root_, ec);
  }

  // Runs a tool with this test's host root; standard error joins standard output.
  ToolRun run(const std::string& command, const std::string& input = "") {
    // An assignment in front of a command holds for that command alone, so the test program's own
    // environment stays as it was.
    std::string line = "VEXA_HOST_ROOT='" + root_.string() + "' " + command + " 2>&1";
    // printf turns escapes in the input into characters: the three characters n, backslash, n
    // reach the tool as the letter n and a line end. The tool stands last in the pipeline, so its
    // exit status is the one the shell returns.
    if (!input.empty()) line = "printf '" + input + "' | (" + line + ")";
    FILE* pipe = ::popen(line.c_str(), "r");
    std::string out;
    // Reading goes on until end of file, which comes when the last process holding the write end
    // closes it. A service started by a tool must therefore not keep that tool's output open, or
    // this call would last as long as the service does.
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose yields a wait status, not an exit code, hence the decoding below; -1 stands for a
    // shell that did not exit normally.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
  ToolRun sc(const std::string& args) { return run(kBin + "/sc.exe " + args); }
  // The arguments pass through two rounds of unescaping: HKLM\\\\Software in the C++ source is
  // HKLM\\Software for the shell and HKLM\Software for the tool. In unquoted arguments a backslash
  // must therefore be written four times.
  ToolRun reg(const std::string& args, const std::string& input = "") { return run(kBin + "/reg.exe " + args, input); }

  ServiceHandle open(const std::string& name) {
    return scm_->open_service(manager_, name, svc::kServiceAllAccess).value();
  }
  // Returns one "control=N event=M" line per recorded control, in order of arrival, or an empty
  // string when the file does not exist.
  std::string controls_seen(const std::string& name) {
    std::ifstream in(root_ / "scm" / (name + ".controls"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // True once no process of the root has "--name NAME" on its command line (false if one is left
  // after `limit`).
  bool no_process_named(const std::string& name, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The processes are scanned before the clock is looked at, so at least one scan is made even
    // with a limit of zero.
    for (;;) {
      bool found = false;
      for (const pid_t pid : processes_of_root(root_)) {
        const std::string line = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
        // Arguments in /proc/PID/cmdline are each ended by a NUL byte. The explicit length 7 keeps
        // the NUL after the six characters of "--name", where a plain literal would end. The NUL
        // after the name demands a whole match, so looking for "StarterA" does not find
        // "StarterAB".
        found = found || line.find(std::string("--name\0", 7) + name + '\0') != std::string::npos;
      }
      if (!found) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  std::filesystem::path root_;
  std::unique_ptr<HostServiceControlManager> scm_;
  // Declared after scm_ and therefore destroyed before it: the handle goes before the manager that
  // issued it.
  ScManagerHandle manager_;
};

// The install step registers VEXAService with the Windows path of the service program; the
// manager finds that image through the drive table, path with blanks included, and runs it.
TEST_F(ScmEndToEnd, InstalledServiceStartsFromItsWindowsImagePath) {
  const auto folder = root_ / "drives" / "C" / "Program Files" / "VEXA";
  std::filesystem::create_directories(folder);
  const auto image = folder / "vexa_service.exe";
  // A shell script takes the place of the service program. Its exec replaces the shell, so the
  // process that was launched becomes the service itself and keeps its process id. The stream is a
  // temporary closed at the end of the statement, which matters because Linux refuses to execute a
  // file that is still open for writing.
  std::ofstream(image) << "#!/bin/sh\nexec '" << kServiceImage << "' --name VEXAService \"$@\"\n";
  std::filesystem::permissions(image, std::filesystem::perms::owner_all);

  auto installed = run(kBin + "/vexa_host.exe install --user player --service-binary '" + image.string() + "'");
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  // The host path under drives/C comes back as a path on drive C:, which shows the translation
  // from host to Windows form.
  EXPECT_NE(installed.output.find("service VEXAService: C:\\Program Files\\VEXA\\vexa_service.exe\n"),
            std::string::npos)
      << installed.output;
  auto config = sc("qc VEXAService");
  EXPECT_NE(config.output.find("AUTO_START"), std::string::npos) << config.output;
  // The stored path keeps its quotation marks. Without them the blank in "Program Files" would
  // leave open where the program ends and its arguments begin.
  EXPECT_NE(config.output.find("\"C:\\Program Files\\VEXA\\vexa_service.exe\""), std::string::npos) << config.output;

  ASSERT_EQ(sc("start VEXAService").exit_code, 0);
  auto h = open("VEXAService");
  auto running = wait_for_service_state(*scm_, h, svc::kRunning, {10s, 5ms});
  ASSERT_TRUE(running);
  ASSERT_EQ(sc("stop VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kStopped, {10s, 5ms}));
  EXPECT_EQ(scm_->query_service_status(h)->status.win32_exit_code, 0u);

  // Installing again (the step is idempotent) keeps the one entry, beside Windows' own services.
  const auto before = scm_->service_names().value();
  ASSERT_EQ(run(kBin + "/vexa_host.exe install --user player --service-binary '" + image.string() + "'").exit_code, 0);
  const auto after = scm_->service_names().value();
  // Equal lists show that the second install neither added nor dropped an entry. The count then
  // rules out that both lists lack the service or both hold it twice.
  EXPECT_EQ(after, before);
  EXPECT_EQ(std::ranges::count(after, std::string("VEXAService")), 1);
}

// Follows one service through its whole life with sc.exe, while the manager in this process
// confirms the states and the process behind them.
TEST_F(ScmEndToEnd, ServiceCreatedWithScRunsAsARealProcessAndStopsOnStop) {
  auto created =
      sc("create VexaTestService binPath= " + kServiceImage + " start= demand DisplayName= \"Test Service\"");
  ASSERT_EQ(created.exit_code, 0) << created.output;
  EXPECT_EQ(created.output, "[SC] CreateService SUCCESS\n");

  auto started = sc("start VexaTestService");
  ASSERT_EQ(started.exit_code, 0) << started.output;
  EXPECT_NE(started.output.find("SERVICE_NAME: VexaTestService\n        TYPE               : 10  WIN32_OWN_PROCESS\n"),
            std::string::npos)
      << started.output;
  auto h = open("VexaTestService");
  auto running = wait_for_service_state(*scm_, h, svc::kRunning, {10s, 5ms});
  ASSERT_TRUE(running);
  // Kept from the RUNNING status so that, after the stop, the end of this very process can be
  // checked.
  const auto pid = static_cast<pid_t>(running->process_id);
  ASSERT_NE(pid, 0);
  EXPECT_NE(pid, ::getpid());
  EXPECT_TRUE(process_alive(pid, 0));

  // The name is given in lower case on purpose: service names are matched without regard to case.
  auto queried = sc("query vexatestservice");
  EXPECT_EQ(queried.exit_code, 0);
  EXPECT_NE(queried.output.find("        STATE              : 4  RUNNING\n"
                                "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\n"),
            std::string::npos)
      << queried.output;
  // Codes from 128 to 255 are left to services for their own use; this one must turn up in the
  // controls file below, ahead of the stop.
  EXPECT_EQ(sc("control VexaTestService 128").exit_code, 0);

  auto stopped = sc("stop VexaTestService");
  ASSERT_EQ(stopped.exit_code, 0) << stopped.output;
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kStopped, {10s, 5ms}));
  // The service reports STOPPED while its process is still running, so the process may outlive
  // that state for a moment. The loop allows 500 rounds of 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && process_alive(pid, 0); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_alive(pid, 0));
  EXPECT_EQ(controls_seen("VexaTestService"), "control=128 event=0\ncontrol=1 event=0\n");

  auto history = scm_->status_history("VexaTestService");
  ASSERT_TRUE(history);
  // Pairs of state and check point. The check point rises while a start or stop makes progress, as
  // in the two STOP_PENDING entries with 1 and 2, and is 0 again in RUNNING and STOPPED.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> states;
  for (const auto& e : *history) states.emplace_back(e.status.current_state, e.status.check_point);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {{svc::kStartPending, 0}, {svc::kStartPending, 1},
                                                                     {svc::kRunning, 0},      {svc::kStopPending, 1},
                                                                     {svc::kStopPending, 2},  {svc::kStopped, 0}};
  EXPECT_EQ(states, want);
  // Entry 2 is the RUNNING report in the sequence above, the third of six.
  EXPECT_EQ(history->at(2).process_id, static_cast<std::uint32_t>(pid));
  EXPECT_EQ(history->at(2).status.controls_accepted, 0x145u);
}

// Sends controls by two routes, as the system through send_system_control and as a user through
// sc.exe, and compares what the process recorded with what was sent.
TEST_F(ScmEndToEnd, PowerEventsAndUserCodesReachTheRunningProcess) {
  ASSERT_EQ(sc("create PowerSvc binPath= \"" + kServiceImage + " --name PowerSvc\"").exit_code, 0);
  auto h = open("PowerSvc");
  ASSERT_TRUE(scm_->start_service(h));
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kRunning, {10s, 5ms}));
  EXPECT_TRUE(scm_->send_system_control("PowerSvc", svc::kControlPowerEvent, svc::kPbtApmSuspend));
  EXPECT_TRUE(scm_->send_system_control("PowerSvc", svc::kControlPowerEvent, svc::kPbtApmResumeAutomatic));
  // This refused control has no line in the list expected at the end, while the two power events
  // before it do.
  EXPECT_EQ(scm_->send_system_control("PowerSvc", svc::kControlSessionChange, 1).error().code,
            win::kInvalidServiceControl);
  // Code 200 does reach the process, as its line below shows, and the service answers it with
  // error 120. That number fits an exit status, so sc.exe can return it unchanged.
  auto not_implemented = sc("control PowerSvc 200");
  EXPECT_EQ(not_implemented.exit_code, 120);
  EXPECT_NE(not_implemented.output.find("[SC] ControlService FAILED 120:"), std::string::npos);
  // Code 130 makes the test service end by itself: no stop is sent, yet STOPPED is awaited next
  // and the list below has no control=1 line.
  EXPECT_EQ(sc("control PowerSvc 130").exit_code, 0);
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kStopped, {10s, 5ms}));
  EXPECT_EQ(controls_seen("PowerSvc"),
            "control=13 event=4\ncontrol=13 event=18\ncontrol=200 event=0\ncontrol=130 event=0\n");
}

// Without a manager behind it the program has no controller to connect to, which Windows reports
// as error 1063. It must print that and end, not hang.
TEST_F(ScmEndToEnd, ProgramStartedFromAShellGets1063) {
  auto direct = run(kServiceImage);
  EXPECT_EQ(direct.exit_code, 1);
  EXPECT_EQ(direct.output, "Error: 1063\n");
}

TEST_F(ScmEndToEnd, ScReportsFailuresLikeWindows) {
  auto missing = sc("start Missing");
  EXPECT_EQ(missing.exit_code, 1);  // 1060 does not fit an exit status here
  EXPECT_EQ(missing.output,
            "[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service.\n\n");
  auto query_missing = sc("query Missing");
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // test that leaves the rest of the message open.
  EXPECT_EQ(query_missing.output.rfind("[SC] EnumQueryServicesStatus:OpenService FAILED 1060:", 0), 0u);

  ASSERT_EQ(sc("create Svc binPath= " + kServiceImage + " start= auto").exit_code, 0);
  // "svc" differs from the existing "Svc" only in case and must still count as a duplicate.
  EXPECT_EQ(sc("create svc binPath= " + kServiceImage).output,
            "[SC] CreateService FAILED 1073:\n\nThe specified service already exists.\n\n");
  EXPECT_EQ(sc("stop Svc").output, "[SC] ControlService FAILED 1062:\n\nThe service has not been started.\n\n");
  EXPECT_NE(sc("create NoPath start= demand").exit_code, 0);

  EXPECT_EQ(sc("config Svc start= disabled").output, "[SC] ChangeServiceConfig SUCCESS\n");
  EXPECT_NE(sc("qc Svc").output.find("        START_TYPE         : 4   DISABLED\n"), std::string::npos);
  // The start type was changed by an earlier sc.exe process, so the refusal also shows that the
  // new configuration was stored.
  auto disabled = sc("start Svc");
  EXPECT_EQ(disabled.output.rfind("[SC] StartService FAILED 1058:", 0), 0u) << disabled.output;
  ASSERT_EQ(sc("config Svc start= delayed-auto").exit_code, 0);
  // Delayed start is not a type of its own: the type is 2 as for any automatic service, with the
  // delay shown as an addition.
  EXPECT_NE(sc("qc Svc").output.find("        START_TYPE         : 2   AUTO_START  (DELAYED)\n"), std::string::npos);

  EXPECT_EQ(sc("delete Svc").output, "[SC] DeleteService SUCCESS\n");
  // On Windows a deleted service lingers until its last handle is closed. This test opens no
  // handle to Svc and never got it running, so the entry must be gone at once.
  EXPECT_EQ(sc("query Svc").exit_code, 1);
}

TEST_F(ScmEndToEnd, ToolsPrintTheirUsageWhenAskedAndSucceed) {
  struct Case {
    std::string command, shows;
  };
  // Each command is appended straight to kBin, so a new case has to begin with the slash.
  const Case cases[] = {
      {"/sc.exe /?", "USAGE:"},
      {"/sc.exe query /?", "USAGE:"},
      {"/reg.exe /?", "REG Operation [Parameter List]"},
      {"/reg.exe query /?", "REG QUERY KeyName"},
      {"/reg.exe add /?", "REG ADD KeyName"},
      {"/reg.exe delete /?", "REG DELETE KeyName"},
      {"/vexa_host.exe --help", "vexa_host.exe [--root DIR] install"},
      {"/pipe_tool.exe --help", "pipe_tool.exe serve NAME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto result = run(kBin + c.command);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find(c.shows), std::string::npos) << result.output;
  }
}

// sc.exe query without a name enumerates the services, running ones unless told otherwise.
TEST_F(ScmEndToEnd, ScQueryWithoutANameListsTheServices) {
  ASSERT_EQ(sc("create RunningSvc binPath= \"" + kServiceImage + " --name RunningSvc\" DisplayName= \"Running one\"")
                .exit_code,
            0);
  ASSERT_EQ(sc("create IdleSvc binPath= " + kServiceImage).exit_code, 0);
  ASSERT_EQ(sc("start RunningSvc").exit_code, 0);
  // The listing checked below must say RUNNING, and a query made too early could still show
  // START_PENDING.
  ASSERT_TRUE(wait_for_service_state(*scm_, open("RunningSvc"), svc::kRunning, {10s, 5ms}));

  const auto active = sc("query");
  EXPECT_EQ(active.exit_code, 0);
  EXPECT_NE(active.output.find("SERVICE_NAME: RunningSvc\nDISPLAY_NAME: Running one\n"
                               "        TYPE               : 10  WIN32_OWN_PROCESS\n"
                               "        STATE              : 4  RUNNING\n"),
            std::string::npos)
      << active.output;
  // IdleSvc was never started, so the plain query has to leave it out; only "state= all" shows
  // both services.
  EXPECT_EQ(active.output.find("IdleSvc"), std::string::npos) << active.output;
  const auto all = sc("query state= all");
  EXPECT_NE(all.output.find("SERVICE_NAME: IdleSvc\n"), std::string::npos) << all.output;
  EXPECT_NE(all.output.find("SERVICE_NAME: RunningSvc\n"), std::string::npos) << all.output;
  const auto inactive = sc("query state= inactive");
  EXPECT_NE(inactive.output.find("SERVICE_NAME: IdleSvc\n"), std::string::npos) << inactive.output;
  EXPECT_EQ(inactive.output.find("RunningSvc"), std::string::npos) << inactive.output;
  // An unknown state word is an error and must not fall back to the default listing.
  EXPECT_NE(sc("query state= sometimes").exit_code, 0);
}

// Only the installation step creates a host root; every other tool reports a mistyped one and
// leaves nothing behind.
TEST_F(ScmEndToEnd, ToolsRefuseAHostRootThatDoesNotExist) {
  const auto typo = root_ / "no-such-root";
  // run() puts its own VEXA_HOST_ROOT in front of this one. When a variable is assigned twice
  // before a command the later value counts, so the tool sees the mistyped root.
  const std::string with_typo = "VEXA_HOST_ROOT='" + typo.string() + "' ";
  const std::string commands[] = {
      "/sc.exe query VEXAService",
      "/sc.exe query",
      "/reg.exe query 'HKLM\\SOFTWARE'",
      "/pipe_tool.exe open some-pipe",
      "/vexa_host.exe host-path 'C:\\ProgramData'",
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    const auto result = run(with_typo + kBin + command);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.output.find("host root not found: " + typo.string()), std::string::npos) << result.output;
    // Checked after every command, so a tool that creates the folder is caught by name through the
    // trace and not blamed on a later one.
    EXPECT_FALSE(std::filesystem::exists(typo));
  }

  // A service binary that does not exist is refused before anything is made.
  const auto missing_binary =
      run(with_typo + kBin + "/vexa_host.exe install --service-binary /no/such/vexa_service.exe");
  EXPECT_EQ(missing_binary.exit_code, 2);
  EXPECT_NE(missing_binary.output.find("service binary not found or not executable: /no/such/vexa_service.exe"),
            std::string::npos)
      << missing_binary.output;
  EXPECT_FALSE(std::filesystem::exists(typo));

  // Has to come last, because it creates the folder whose absence the checks above rely on.
  const auto installed = run(with_typo + kBin + "/vexa_host.exe install --no-service");
  EXPECT_EQ(installed.exit_code, 0) << installed.output;
  EXPECT_TRUE(std::filesystem::is_directory(typo / "drives" / "C" / "ProgramData" / "VEXA"));
}

// SIGKILL cannot be caught, so the service has no chance to report STOPPED itself. The state and
// the error code must come from the manager noticing that the process is gone.
TEST_F(ScmEndToEnd, KilledServiceIsReportedStoppedWithProcessAborted) {
  ASSERT_EQ(sc("create Crashy binPath= \"" + kServiceImage + " --name Crashy\"").exit_code, 0);
  auto h = open("Crashy");
  ASSERT_TRUE(scm_->start_service(h));
  auto running = wait_for_service_state(*scm_, h, svc::kRunning, {10s, 5ms});
  ASSERT_TRUE(running);
  ::kill(static_cast<pid_t>(running->process_id), SIGKILL);
  auto stopped = wait_for_service_state(*scm_, h, svc::kStopped, {10s, 5ms});
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status.win32_exit_code, win::kProcessAborted);
  auto query = sc("query Crashy");
  // The same code as seen by a separate process, in decimal and hexadecimal: 1067 is 0x42b.
  EXPECT_NE(query.output.find("        WIN32_EXIT_CODE    : 1067  (0x42b)\n"), std::string::npos) << query.output;
  // It can be started again.
  ASSERT_TRUE(scm_->start_service(h));
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kRunning, {10s, 5ms}));
  ASSERT_TRUE(stop_service(*scm_, "Crashy"));
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kStopped, {10s, 5ms}));
}

TEST_F(ScmEndToEnd, DisabledServiceIsStartedOnceAndLeftDisabled) {
  ASSERT_EQ(sc("create VexaTestService binPath= " + kServiceImage + " start= disabled").exit_code, 0);
  ASSERT_TRUE(start_service_enabling_if_disabled(*scm_, "VexaTestService"));
  auto h = open("VexaTestService");
  auto running = wait_for_service_state(*scm_, h, svc::kRunning, {10s, 5ms});
  ASSERT_TRUE(running);
  EXPECT_TRUE(process_alive(static_cast<pid_t>(running->process_id), 0));
  // Read while the service is running: the start type must already be back at DISABLED then, not
  // only after the stop.
  EXPECT_NE(sc("qc VexaTestService").output.find("        START_TYPE         : 4   DISABLED\n"), std::string::npos);
  ASSERT_TRUE(stop_service(*scm_, "VexaTestService"));
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kStopped, {10s, 5ms}));
}

// Checks the path from process to process first, with each reg.exe call a process of its own, and
// then reads the same key inside the test process.
TEST_F(ScmEndToEnd, RegistryWritesOfOneProcessAreReadByAnother) {
  ASSERT_EQ(reg("add HKLM\\\\Software\\\\Vexa /v Level /t REG_DWORD /d 7 /f").exit_code, 0);
  ASSERT_EQ(reg("add HKLM\\\\Software\\\\Vexa /v Name /d \"two words\" /f").exit_code, 0);
  ASSERT_EQ(reg("add HKLM\\\\Software\\\\Vexa\\\\Child /f").exit_code, 0);
  auto query = reg("query HKLM\\\\Software\\\\Vexa");
  EXPECT_EQ(query.exit_code, 0);
  // The key's own values come first and the child key after them. Level was written as 7 and is
  // printed as 0x7; Name was added without a type and became REG_SZ.
  EXPECT_EQ(query.output,
            "\nHKEY_LOCAL_MACHINE\\Software\\Vexa\n    Level    REG_DWORD    0x7\n    Name    REG_SZ    two words\n"
            "\nHKEY_LOCAL_MACHINE\\Software\\Vexa\\Child\n");

  // And this process sees them through the registry interface.
  auto registry = HostRegistry::open(root_).value();
  // Key and value are looked up in another case than they were written in, which must make no
  // difference.
  auto key = registry->open_key(RegistryKey::predefined(PredefinedKey::LocalMachine), "SOFTWARE\\VEXA", reg::kKeyRead);
  ASSERT_TRUE(key);
  EXPECT_EQ(registry_value_as_dword(registry->query_value(*key, "level").value()), 7u);

  auto missing = reg("query HKLM\\\\Software\\\\Missing");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.output, "ERROR: The system was unable to find the specified registry key or value.\n");
  EXPECT_EQ(reg("query HKLM\\\\Software\\\\Vexa /v Nope").exit_code, 1);

  // Without /f reg.exe asks before it overwrites a value. The answer "n" ends with exit code 1 and
  // the answer "y" below writes the value, which then reads 0x9.
  EXPECT_EQ(reg("add HKLM\\\\Software\\\\Vexa /v Level /t REG_DWORD /d 8", "n\\n").exit_code, 1);
  EXPECT_EQ(reg("add HKLM\\\\Software\\\\Vexa /v Level /t REG_DWORD /d 9", "y\\n").exit_code, 0);
  EXPECT_NE(reg("query HKLM\\\\Software\\\\Vexa /v Level").output.find("    Level    REG_DWORD    0x9\n"),
            std::string::npos);
  // Deletes the key although it still has the subkey Child.
  EXPECT_EQ(reg("delete HKLM\\\\Software\\\\Vexa /f").exit_code, 0);
  EXPECT_EQ(reg("query HKLM\\\\Software\\\\Vexa").exit_code, 1);
}

// Writes through the 32-bit view and looks for the key from both sides. The native view finds it
// under WOW6432Node but not at the path that was given, while the 32-bit view finds it at that
// path.
TEST_F(ScmEndToEnd, RegThirtyTwoBitViewRedirects) {
  ASSERT_EQ(reg("add HKLM\\\\SOFTWARE\\\\Valve\\\\Steam /v InstallPath /d C:\\\\Steam /reg:32 /f").exit_code, 0);
  auto native = reg("query HKLM\\\\SOFTWARE\\\\WOW6432Node\\\\Valve\\\\Steam /v InstallPath");
  EXPECT_EQ(native.output,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam\n    InstallPath    REG_SZ    C:\\Steam\n\n");
  EXPECT_EQ(reg("query HKLM\\\\SOFTWARE\\\\Valve\\\\Steam").exit_code, 1);
  EXPECT_EQ(reg("query HKLM\\\\SOFTWARE\\\\Valve\\\\Steam /reg:32").exit_code, 0);
}

// The process that starts a service is killed at each step of the start: before the service's
// process exists, and after it exists but before the starter recorded it. Either way the service
// ends STOPPED or RUNNING (never START_PENDING with no process), and it can be started and
// stopped again.
TEST_F(ScmEndToEnd, StarterKilledAtAnyStepOfAStartLeavesNoServiceStartPending) {
  struct Case {
    std::string_view name;
    // Tells whether the launcher creates the service's process before the starter dies.
    bool spawn_first;
  };
  const Case cases[] = {{"before_the_process_exists", false}, {"before_the_process_is_recorded", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own service, StarterA or StarterB, so a process left over from the first
    // cannot disturb the second.
    const std::string name = "Starter" + std::string(c.spawn_first ? "B" : "A");
    ASSERT_EQ(sc("create " + name + " binPath= \"" + kServiceImage + " --name " + name + "\"").exit_code, 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      ScmOptions options;
      // Replaces the step that creates the process. The signal is raised before the function
      // returns, so the starter never learns the process id and cannot record it, even when the
      // process was really spawned.
      options.launcher = [&](const ServiceLaunch& launch) -> WinResult<pid_t> {
        if (c.spawn_first) (void)spawn_service_process(launch);
        ::raise(SIGKILL);
        return 0;
      };
      // The child opens a manager of its own on the shared root, because the special launcher is
      // set through the options given at opening.
      auto scm = HostServiceControlManager::open(root_, options);
      if (scm) {
        auto manager = (*scm)->open_manager(svc::kScManagerAllAccess);
        if (manager) {
          if (auto h = (*scm)->open_service(*manager, name, svc::kServiceAllAccess)) (void)(*scm)->start_service(*h);
        }
      }
      ::_exit(3);  // the launcher was never called
    }
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    // Death by signal proves that the launcher was reached. A normal exit, such as code 3, would
    // mean the start failed earlier and the case tested nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    auto h = open(name);
    // The spawned process either reaches its dispatcher (RUNNING) or is refused (STOPPED).
    std::optional<ServiceStatusProcess> settled;
    // Either final state is accepted here, so the loop polls by hand instead of waiting for one
    // particular state.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      auto now = scm_->query_service_status(h);
      ASSERT_TRUE(now);
      if (now->status.current_state == svc::kStopped || now->status.current_state == svc::kRunning) {
        settled = *now;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(settled) << "still " << scm_->query_service_status(h)->status.current_state;
    // With no process ever created only one outcome is possible: STOPPED with the code for an
    // aborted process.
    if (!c.spawn_first) {
      EXPECT_EQ(settled->status.current_state, svc::kStopped);
      EXPECT_EQ(settled->status.win32_exit_code, win::kProcessAborted);
    }
    // A spawned process that made it to RUNNING must be on record with its id, though the starter
    // died before recording it. After STOPPED the service is started anew, so both paths arrive at
    // the stop below with a running service.
    if (settled->status.current_state == svc::kRunning) {
      EXPECT_NE(settled->process_id, 0u);
    } else {
      ASSERT_TRUE(scm_->start_service(h));
      ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kRunning, {10s, 5ms}));
    }
    ASSERT_TRUE(stop_service(*scm_, name));
    ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kStopped, {10s, 5ms}));
    // The process of the abandoned start ran into its dispatcher too late (refused), or too late
    // for its RUNNING (refused, it ends), or it was the service that was just stopped: none of
    // the service's processes is left.
    EXPECT_TRUE(no_process_named(name, 10s)) << name << " still has a process";
  }
}

// The service process killed at each state of its start and stop: STOPPED with 1067 each time.
TEST_F(ScmEndToEnd, ServiceKilledInAnyStateIsStopped) {
  ASSERT_EQ(sc("create Victim binPath= \"" + kServiceImage + " --name Victim\"").exit_code, 0);
  auto h = open("Victim");
  // One service is used for all three rounds. Each round ends by waiting for STOPPED, which the
  // next start needs.
  for (const std::uint32_t state : {svc::kStartPending, svc::kRunning, svc::kStopPending}) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(scm_->start_service(h));
    std::uint32_t pid = 0;
    if (state == svc::kStopPending) {
      ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kRunning, {10s, 5ms}));
      auto stopping = scm_->control_service(h, svc::kControlStop);
      ASSERT_TRUE(stopping);
      auto now = scm_->query_service_status(h);
      ASSERT_TRUE(now);
      pid = now->process_id;
    } else {
      // START_PENDING is reported before RUNNING; the process is recorded from the start on.
      auto now = scm_->query_service_status(h);
      ASSERT_TRUE(now);
      pid = now->process_id;
      // The id is taken again once RUNNING is reached, so that the kill lands in the state this
      // round is about.
      if (state == svc::kRunning) pid = wait_for_service_state(*scm_, h, svc::kRunning, {10s, 5ms})->process_id;
    }
    // A stop may have ended before the kill could land: then there is no process left to kill.
    if (state != svc::kStopPending) {
      ASSERT_NE(pid, 0u);
    }
    // An id of 0 must not reach kill, where it would mean the test's own process group.
    if (pid != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    auto stopped = wait_for_service_state(*scm_, h, svc::kStopped, {10s, 5ms});
    ASSERT_TRUE(stopped);
    // Exit code 0 is accepted as well, because in the STOP_PENDING round the service may finish
    // its stop properly before the signal arrives.
    EXPECT_TRUE(stopped->status.win32_exit_code == win::kProcessAborted || stopped->status.win32_exit_code == 0);
  }
}

// The service's output log keeps the programs' cap: a start that finds it full moves it to
// "<name>.1" and starts a fresh one, so years of restarts cannot fill the disk.
TEST_F(ScmEndToEnd, AFullOutputLogIsMovedAsideWhenTheServiceStarts) {
  ASSERT_EQ(sc("create VexaTestService binPath= " + kServiceImage + " start= demand").exit_code, 0);
  const auto logs = root_ / "scm" / "logs";
  std::filesystem::create_directories(logs);
  const auto output = logs / "VexaTestService.log";
  // Exactly as long as the cap, the smallest size that has to count as full.
  const std::string full(vexa::log::kDefaultMaxFileBytes, 'x');
  std::ofstream(output, std::ios::binary) << full;
  ASSERT_EQ(sc("start VexaTestService").exit_code, 0);
  auto h = open("VexaTestService");
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kRunning, {10s, 5ms}));
  EXPECT_LT(std::filesystem::file_size(output), vexa::log::kDefaultMaxFileBytes);
  // The old log must arrive whole under its new name, while the file at the old path starts again
  // below the cap.
  EXPECT_EQ(std::filesystem::file_size(logs / "VexaTestService.log.1"), full.size());
  ASSERT_EQ(sc("stop VexaTestService").exit_code, 0);
  ASSERT_TRUE(wait_for_service_state(*scm_, h, svc::kStopped, {10s, 5ms}));
}

}  // namespace
}  // namespace vexa::platform::host
