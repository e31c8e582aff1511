// scripts/run as people use it, with this build's programs (VEXA_BIN) and a temporary host root:
// whichever way the script ends (Ctrl-C, SIGTERM, a closed terminal, a reader that stops reading
// its output), the service and the desktop program it started are stopped, and so are the web
// windows its opener showed (the sign-in page) for this run; a desktop program that replaced the
// one it started (an in-app update's restart) is stopped as well. A second start never builds over
// programs running from its build folder (it asks the build first, and starts when nothing would
// be written), and scripts/build makes
// the front-end's export again only when what it is made from changed.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/tests/xvfb.h"
#include "libs/platform/service_control.h"
#include "tests/support/proc_files.h"
#include "tests/support/root_processes.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;
namespace svc = platform::svc;

enum class Ending { OutputClosed, Interrupt, Terminate, HangUp };

struct ServiceState {
  std::uint32_t state = 0;
  std::uint32_t pid = 0;
};

ServiceState service_state(const std::filesystem::path& root) {
  auto scm = platform::host::HostServiceControlManager::open(root);
  if (!scm) return {};
  auto manager = (*scm)->open_manager(svc::kScManagerConnect);
  if (!manager) return {};
  auto service = (*scm)->open_service(*manager, "VEXAService", svc::kServiceQueryStatus);
  if (!service) return {};
  auto status = (*scm)->query_service_status(*service);
  if (!status) return {};
  return {status->status.current_state, status->process_id};
}

// True once `pid` has ended (a zombie that its new parent has not reaped yet has ended too), waiting
// for its exit up to `limit`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const platform::host::UniqueFd pidfd(platform::host::pidfd_open(pid));
  if (pidfd.get() < 0) return errno == ESRCH;
  pollfd p{pidfd.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// The desktop program's log, which the script names in its output.
std::filesystem::path desktop_log_path(const std::string& output) {
  constexpr std::string_view kLogIs = "its log: ";
  const auto at = output.find(kLogIs);
  if (at == std::string::npos) return {};
  const auto from = at + kLogIs.size();
  return output.substr(from, output.find('\n', from) - from);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int count_lines_ending(const std::string& text, std::string_view ending) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.ends_with(ending) ? 1 : 0;
  return count;
}

// The script started in its own process group (as a shell starts a foreground job), its
// standard output and error going into a pipe the test reads.
class RunScript {
 public:
  explicit RunScript(const std::filesystem::path& root) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(fds[1], STDERR_FILENO);
      ::setenv("VEXA_HOST_ROOT", root.c_str(), 1);
      ::setenv("VEXA_BIN", VEXA_BIN_DIR, 1);
      ::execl("/bin/bash", "bash", VEXA_RUN_SCRIPT, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    output_fd_ = fds[0];
  }
  ~RunScript() {
    close_output();
    if (pid_ > 0 && !ended_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads the script's output until `text` has appeared (false when the time runs out or the
  // output ends first).
  bool read_until(std::string_view text, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms || !read_some(left)) return false;
    }
    return true;
  }
  // Reads what is left until the script closes its end (or the time runs out).
  void drain(std::chrono::milliseconds limit) { read_until("\x01never printed\x01", limit); }

  void close_output() {
    if (output_fd_ >= 0) ::close(output_fd_);
    output_fd_ = -1;
  }
  void signal_group(int signal) const { ::kill(-pid_, signal); }
  void signal_script(int signal) const { ::kill(pid_, signal); }

  // Waits for the script to end; false when it has not ended in time.
  bool wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return ended_ = true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  [[nodiscard]] bool started() const { return pid_ > 0 && output_fd_ >= 0; }
  [[nodiscard]] const std::string& output() const { return output_; }

 private:
  bool read_some(std::chrono::milliseconds limit) {
    if (output_fd_ < 0) return false;
    pollfd p{output_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      close_output();
      return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int output_fd_ = -1;
  bool ended_ = false;
  std::string output_;
};

// True once `pid` runs `program` (its exec is done), waiting up to 10 s.
bool runs_program(pid_t pid, const std::filesystem::path& program) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A program started in a session of its own (no terminal, no process group of the test's) with
// the given environment, its output going nowhere. Killed and reaped by the test if it is still
// there.
class SessionProgram {
 public:
  SessionProgram(const std::filesystem::path& program, std::vector<std::string> arguments,
                 std::vector<std::string> environment)
      : program_(program) {
    std::string file = program.string();
    std::vector<char*> argv{file.data()};
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, file.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SessionProgram(const SessionProgram&) = delete;
  SessionProgram& operator=(const SessionProgram&) = delete;
  ~SessionProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // True once the process runs the program (its exec is done) and has not ended.
  [[nodiscard]] bool runs() const { return runs_program(pid_, program_); }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::filesystem::path program_;
};

// The product's web window as the opener starts it for a run (services/local/open-url): in a
// session of its own, with the run's host root in its environment, on `display`.
class OpenedWindow {
 public:
  OpenedWindow(const std::filesystem::path& root, const std::string& display)
      : window_(std::filesystem::path(VEXA_BIN_DIR) / "web_window.exe", {"--", "https://127.0.0.1:9/authorize"},
                // Its caches go into the root, which the test removes.
                {"DISPLAY=" + display, "VEXA_HOST_ROOT=" + root.string(), "PATH=/usr/bin:/bin",
                 "HOME=" + (root / "window-home").string()}) {}
  [[nodiscard]] bool shows() const { return window_.runs(); }
  [[nodiscard]] pid_t pid() const { return window_.pid(); }

 private:
  SessionProgram window_;
};

// The environment a running process started with, as its "NAME=value" entries.
std::vector<std::string> environment_of(pid_t pid) {
  std::vector<std::string> entries;
  const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/environ");
  std::istringstream in(text);
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  return entries;
}

// The running processes whose program file lies in `folder` (also one replaced since it started,
// which /proc shows as "deleted") and whose environment names exactly `root` as the host root, as
// "NAME (pid N)" lines. An ended process, reaped or not, has neither and does not count.
std::string programs_of(const std::filesystem::path& folder, const std::filesystem::path& root) {
  std::string found;
  const std::string root_entry = "VEXA_HOST_ROOT=" + root.string();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    std::string exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec).string();
    if (link_ec) continue;
    if (constexpr std::string_view kDeleted = " (deleted)"; exe.ends_with(kDeleted))
      exe.resize(exe.size() - kDeleted.size());
    if (std::filesystem::path(exe).parent_path() != folder) continue;
    const auto environment = environment_of(std::stoi(name));
    if (std::find(environment.begin(), environment.end(), root_entry) == environment.end()) continue;
    found += std::filesystem::path(exe).filename().string() + " (pid " + name + ")\n";
  }
  return found;
}

// Waits up to `limit` for `done` to hold, looking again every 20 ms; false when it never did.
bool holds_within(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class RunScriptEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-run-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (const auto left = service_state(root_); left.pid != 0) ::kill(static_cast<pid_t>(left.pid), SIGKILL);
    stop_processes_of_root(root_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
};

TEST_F(RunScriptEndToEnd, ServiceIsStoppedWhicheverWayTheScriptEnds) {
  struct Case {
    std::string_view name;
    Ending ending;
  };
  const Case cases[] = {
      {"reader_closes_the_output", Ending::OutputClosed},
      {"ctrl_c", Ending::Interrupt},
      {"sigterm_to_the_script_alone", Ending::Terminate},
      {"terminal_closed", Ending::HangUp},
  };
  const auto log = root_ / "drives" / "C" / "ProgramData" / "VEXA" / "service.log";
  int shutdowns = 0;
  const platform::host::testing::Xvfb display(800, 600);
  ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A line of an earlier run: the script shows only this run's part of the log, after a marker.
    const std::string earlier = "line of an earlier run\n";
    std::filesystem::create_directories(log.parent_path());
    std::ofstream(log, std::ios::trunc) << earlier;

    RunScript script(root_);
    ASSERT_TRUE(script.started());
    ASSERT_TRUE(script.read_until("VEXA Service starting", 120s)) << script.output();
    EXPECT_NE(
        script.output().find("----- service.log of this run (from byte " + std::to_string(earlier.size()) + ") -----"),
        std::string::npos)
        << script.output();
    EXPECT_EQ(script.output().find("line of an earlier run"), std::string::npos) << script.output();
    EXPECT_NE(script.output().find("  vexa_service.exe"), std::string::npos) << script.output();
    EXPECT_EQ(script.output().find("scm_test_service.exe"), std::string::npos) << script.output();
    const auto running = service_state(root_);
    ASSERT_EQ(running.state, svc::kRunning);
    constexpr std::string_view kDesktopStarted = "VEXA.exe started (pid ";
    const auto desktop_at = script.output().find(kDesktopStarted);
    ASSERT_NE(desktop_at, std::string::npos) << script.output();
    const pid_t desktop = std::stoi(script.output().substr(desktop_at + kDesktopStarted.size()));
    // The sign-in page the opener showed, and a window of another run's root beside it.
    const OpenedWindow signing_in(root_, display.display());
    const OpenedWindow other_run(root_ / "another", display.display());
    ASSERT_TRUE(signing_in.shows());
    ASSERT_TRUE(other_run.shows());

    switch (c.ending) {
      case Ending::OutputClosed: script.close_output(); break;
      case Ending::Interrupt: script.signal_group(SIGINT); break;
      case Ending::Terminate: script.signal_script(SIGTERM); break;
      case Ending::HangUp: script.signal_group(SIGHUP); break;
    }
    script.drain(60s);
    ASSERT_TRUE(script.wait(60s)) << script.output() << "\n----- the desktop program's log -----\n"
                                  << read_text(desktop_log_path(script.output()));
    // The local services stop what they started: nothing of theirs ends first and reports it.
    EXPECT_EQ(script.output().find("the identity provider ended"), std::string::npos) << script.output();
    const auto after = service_state(root_);
    EXPECT_EQ(after.state, svc::kStopped) << script.output();
    EXPECT_EQ(after.pid, 0u);
    // STOPPED is reported just before the process ends.
    EXPECT_TRUE(ends_within(static_cast<pid_t>(running.pid), 20s)) << "the service process is still there";
    // The desktop program was asked to quit and is gone. The script may end before it has reaped
    // it, and the zombie's new parent reaps it later, so its end is what counts.
    EXPECT_TRUE(ends_within(desktop, 20s)) << "the desktop program is still there\n" << script.output();
    EXPECT_TRUE(ends_within(signing_in.pid(), 20s)) << "the window the opener showed is still there";
    EXPECT_FALSE(ends_within(other_run.pid(), 0ms)) << "another run's window was closed";
    // It quit by itself, however early in its start the request came: one more orderly shutdown
    // in its log, which every case adds to.
    const auto desktop_log = read_text(desktop_log_path(script.output()));
    EXPECT_EQ(count_lines_ending(desktop_log, "shutdown: done"), ++shutdowns)
        << "the desktop program did not end by itself\n"
        << desktop_log;
  }
}

TEST_F(RunScriptEndToEnd, ADesktopProgramThatReplacedTheOneItStartedIsStoppedToo) {
  RunScript script(root_);
  ASSERT_TRUE(script.started());
  ASSERT_TRUE(script.read_until("VEXA Service starting", 120s)) << script.output();
  constexpr std::string_view kDesktopStarted = "VEXA.exe started (pid ";
  const auto desktop_at = script.output().find(kDesktopStarted);
  ASSERT_NE(desktop_at, std::string::npos) << script.output();
  const pid_t first = std::stoi(script.output().substr(desktop_at + kDesktopStarted.size()));
  const std::filesystem::path bin = VEXA_BIN_DIR;
  const auto desktop_log = desktop_log_path(script.output());
  const auto connections = [&] {
    return count_lines_ending(read_text(desktop_log), "pipe handler: handshake matched, activating connection");
  };
  ASSERT_TRUE(runs_program(first, bin / "VEXA.exe")) << script.output();
  ASSERT_TRUE(holds_within([&] { return connections() == 1; }, 120s)) << read_text(desktop_log);

  // An in-app update's restart: the installer ends the program and starts the new one from the
  // same folder with the environment the old one had.
  const auto environment = environment_of(first);
  ASSERT_NE(std::find(environment.begin(), environment.end(), "VEXA_HOST_ROOT=" + root_.string()), environment.end());
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(ends_within(first, 20s));
  const SessionProgram replacement(bin / "VEXA.exe", {}, environment);
  ASSERT_TRUE(replacement.runs());
  ASSERT_TRUE(holds_within([&] { return connections() == 2; }, 120s)) << read_text(desktop_log);
  // A program of another build folder on the same root (named as the desktop program, too): not
  // this run's.
  const auto other_build = root_ / "other-build";
  std::filesystem::create_directories(other_build);
  std::filesystem::copy_file("/bin/sleep", other_build / "VEXA.exe");
  const SessionProgram other_folder(other_build / "VEXA.exe", {"600"}, {"VEXA_HOST_ROOT=" + root_.string()});
  ASSERT_TRUE(other_folder.runs());
  const auto running = service_state(root_);
  ASSERT_EQ(running.state, svc::kRunning);

  script.signal_group(SIGINT);
  script.drain(60s);
  ASSERT_TRUE(script.wait(60s)) << script.output() << "\n----- the desktop program's log -----\n"
                                << read_text(desktop_log);
  EXPECT_EQ(service_state(root_).state, svc::kStopped) << script.output();
  EXPECT_TRUE(ends_within(static_cast<pid_t>(running.pid), 0ms)) << "the service process is still there";
  EXPECT_EQ(programs_of(bin, root_), "") << script.output() << "\n----- the desktop program's log -----\n"
                                         << read_text(desktop_log);
  // The stop's request reached the new program, which quit by itself: its orderly shutdown is the
  // only one, the first program having been killed.
  const auto log = read_text(desktop_log);
  EXPECT_NE(
      log.find("single-instance invocation received: pid=" + std::to_string(replacement.pid()) + " event=shutdown"),
      std::string::npos)
      << log;
  EXPECT_EQ(count_lines_ending(log, "shutdown: done"), 1) << log;
  EXPECT_FALSE(ends_within(other_folder.pid(), 0ms)) << "a program of another folder was ended";
}

// A command line run by bash with its standard error in its output: the output and exit status.
struct Ran {
  std::string output;
  int status = -1;
};
Ran run_shell(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen(("exec 2>&1; " + command).c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.output.append(buffer, n);
  const int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

void write_file(const std::filesystem::path& path, std::string_view text, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable) std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A copy of the repository's scripts in a folder of their own, so that what a script would run
// next (scripts/setup, the build) is a stand-in of the test.
class ScriptCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(repo_ / "scripts");
    std::filesystem::copy_file(VEXA_RUN_SCRIPT, repo_ / "scripts" / "run");
    std::filesystem::copy_file(VEXA_BUILD_SCRIPT, repo_ / "scripts" / "build");
  }
  TempFolder folder_{"vexa-scripts"};
  std::filesystem::path repo_ = folder_ / "repo";
};

// A program of the build folder, started as a run starts it, acting on host root `root`; ended
// (and reaped) by the test.
class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& program, const std::filesystem::path& root) : program_(program) {
    std::vector<std::string> environment{"VEXA_HOST_ROOT=" + root.string()};
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("VEXA_HOST_ROOT=")) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string file = program.string(), arg = "600";
    char* argv[] = {file.data(), arg.data(), nullptr};
    if (::posix_spawn(&pid_, file.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~RunningProgram() { end(); }
  // True once the process runs the program (its exec is done).
  bool runs_program() const { return e2e::runs_program(pid_, program_); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  std::filesystem::path program_;
  pid_t pid_ = -1;
};

TEST_F(ScriptCopy, AStartRefusesOnlyWhenItsBuildWouldWriteOverRunningPrograms) {
  // The set-up stand-in passes; the real scripts/build asks the real Ninja about a small build of
  // two programs (copies of sleep), while a cmake stand-in configures nothing and ends the start
  // where it would build.
  write_file(repo_ / "scripts" / "setup", "#!/bin/sh\necho 'set-up ran'\n", true);
  const auto tools = folder_ / "tools";
  write_file(tools / "cmake",
             "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --build ] && { echo 'build ran'; exit 4; }; done\nexit 0\n",
             true);
  const auto sources = repo_ / "programs";
  std::filesystem::create_directories(sources);
  std::filesystem::copy_file("/bin/sleep", sources / "vexa_service.exe");
  std::filesystem::copy_file("/bin/sleep", sources / "VEXA.exe");
  const auto build = repo_ / "build-release";
  write_file(build / "build.ninja",
             "rule copy\n  command = cp $in $out\n"
             "build bin/vexa_service.exe: copy ../programs/vexa_service.exe\n"
             "build bin/VEXA.exe: copy ../programs/VEXA.exe\n");
  ASSERT_EQ(run_shell("ninja -C '" + build.string() + "'").status, 0);
  const auto root = folder_ / "root";
  const std::string start = "env -u VEXA_BIN PATH='" + tools.string() + ":/usr/bin:/bin' VEXA_HOST_ROOT='" +
                            root.string() + "' bash '" + (repo_ / "scripts" / "run").string() + "'";

  // Another root's service runs from the build folder: with nothing to build, the start goes on.
  const auto other_root = folder_ / "other root";
  RunningProgram service(build / "bin" / "vexa_service.exe", other_root);
  ASSERT_TRUE(service.runs_program());
  Ran unchanged = run_shell(start);
  EXPECT_EQ(unchanged.status, 4) << unchanged.output;
  EXPECT_NE(unchanged.output.find("build ran"), std::string::npos) << unchanged.output;
  EXPECT_EQ(unchanged.output.find("would build over"), std::string::npos) << unchanged.output;

  // A program changed: the build would write VEXA.exe beside the running service, so the start
  // refuses before building, and names the root, the program and the way to start without a build.
  write_file(sources / "VEXA.exe", "#!/bin/sh\n", true);
  Ran changed = run_shell(start);
  EXPECT_EQ(changed.status, 1) << changed.output;
  EXPECT_EQ(changed.output.find("build ran"), std::string::npos) << changed.output;
  for (const std::string& want : {
           "This start would build over programs that are running from " + build.string() + "/bin.\n",
           std::string("The build would write: VEXA.exe\n"),
           "  host root " + other_root.string() + ":\n    vexa_service.exe (pid " + std::to_string(service.pid()) +
               ")\n",
           "  host root " + other_root.string() + ": no scripts/run follows it; stop its programs with\n",
           "  VEXA_BIN='" + repo_.string() + "/build-release/bin' VEXA_HOST_ROOT=<another folder> scripts/run\n",
       })
    EXPECT_NE(changed.output.find(want), std::string::npos) << "missing: " << want << "\n" << changed.output;
  EXPECT_EQ(changed.output.find("Ctrl-C"), std::string::npos) << changed.output;

  // Once it has ended, the same start builds.
  service.end();
  Ran later = run_shell(start);
  EXPECT_EQ(later.status, 4) << later.output;
  EXPECT_NE(later.output.find("build ran"), std::string::npos) << later.output;
  // The dry runs leave nothing in the build folder.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(build)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".ninja_log", "bin", "build.ninja"}));
}

TEST_F(ScriptCopy, ASecondStartOnARootWhoseRunGoesOnIsRefused) {
  // The first start holds in its set-up (a stand-in that waits for a byte on a FIFO) while the
  // others run.
  const auto marker = folder_ / "first start in set-up";
  const auto hold = folder_ / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  write_file(repo_ / "scripts" / "setup",
             "#!/bin/sh\necho 'set-up ran'\n[ -n \"${HOLD:-}\" ] && { : > \"$MARKER\"; timeout 30 head -c1 \"$HOLD\" "
             ">/dev/null; }\nexit 3\n",
             true);
  const auto start_on = [&](const std::filesystem::path& root, std::string_view extra = "") {
    return "env -u VEXA_BIN " + std::string(extra) + " VEXA_HOST_ROOT='" + root.string() + "' bash '" +
           (repo_ / "scripts" / "run").string() + "'";
  };
  const auto root = folder_ / "root";
  Ran first;
  std::thread first_start(
      [&] { first = run_shell(start_on(root, "HOLD='" + hold.string() + "' MARKER='" + marker.string() + "'")); });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  const bool held = std::filesystem::exists(marker);

  const Ran second = run_shell(start_on(root));
  const Ran elsewhere = run_shell(start_on(folder_ / "another root"));
  // One byte lets the held set-up go on, whenever it opens the FIFO (a writer is there already).
  const platform::host::UniqueFd release(::open(hold.c_str(), O_RDWR | O_NONBLOCK));
  EXPECT_EQ(::write(release.get(), "x", 1), 1);
  first_start.join();

  ASSERT_TRUE(held) << first.output;
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("VEXA is already running on host root " + root.string() + " (scripts/run, pid "),
            std::string::npos)
      << second.output;
  EXPECT_EQ(second.output.find("set-up ran"), std::string::npos) << second.output;
  EXPECT_EQ(elsewhere.status, 3) << elsewhere.output;
  EXPECT_EQ(first.status, 3) << first.output;
}

TEST_F(ScriptCopy, TheFrontEndIsExportedAgainOnlyWhenWhatItIsMadeFromChanged) {
  const auto frontend = repo_ / "frontend";
  write_file(frontend / "package.json", "{}");
  write_file(frontend / "package-lock.json", "{\"lockfileVersion\": 3}");
  write_file(frontend / "next.config.ts", "export default {};");
  write_file(frontend / "src" / "page.tsx", "first page");
  write_file(frontend / "src" / "page.test.tsx", "a test");
  write_file(frontend / "tests" / "browser" / "road.test.ts", "a browser test");
  std::filesystem::create_directories(frontend / "node_modules");
  // npm makes the export from the page (or fails when told to); cmake does nothing. Both note
  // each start.
  const auto tools = folder_ / "tools";
  const auto calls = folder_ / "calls.txt";
  write_file(
      tools / "npm",
      "#!/bin/sh\necho npm >> '" + calls.string() +
          "'\n[ -f ../npm-fails ] && exit 1\nmkdir -p out\n{ echo '<html>'; cat src/page.tsx; } > out/index.html\n",
      true);
  write_file(tools / "cmake", "#!/bin/sh\necho cmake >> '" + calls.string() + "'\n", true);
  const std::string build =
      "PATH='" + tools.string() + ":/usr/bin:/bin' bash '" + (repo_ / "scripts" / "build").string() + "' release";
  const auto exports = [&] {
    std::istringstream lines(read_text(calls));
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line == "npm" ? 1 : 0;
    return n;
  };

  struct Step {
    std::string_view name;
    std::function<void()> change;
    int exports_after;
    int status = 0;
  };
  const auto touch = [](const std::filesystem::path& p) {
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + 10s);
  };
  const Step steps[] = {
      {"the first build", [] {}, 1},
      {"nothing changed", [] {}, 1},
      {"a source touched, its contents the same", [&] { touch(frontend / "src" / "page.tsx"); }, 1},
      {"a test changed", [&] { write_file(frontend / "src" / "page.test.tsx", "another test"); }, 1},
      {"a browser test changed", [&] { write_file(frontend / "tests" / "browser" / "road.test.ts", "b"); }, 1},
      {"a source changed", [&] { write_file(frontend / "src" / "page.tsx", "second page"); }, 2},
      {"a source added", [&] { write_file(frontend / "src" / "other.tsx", "x"); }, 3},
      {"the package lock changed", [&] { write_file(frontend / "package-lock.json", "{}"); }, 4},
      {"the configuration changed", [&] { write_file(frontend / "next.config.ts", "export default {a: 1};"); }, 5},
      {"the export removed", [&] { std::filesystem::remove_all(frontend / "out"); }, 6},
      {"the export rewritten by hand", [&] { write_file(frontend / "out" / "index.html", "<html>mine"); }, 7},
      {"nothing changed again", [] {}, 7},
      {"an export that failed",
       [&] {
         write_file(frontend / "src" / "page.tsx", "third page");
         write_file(repo_ / "npm-fails", "");
       },
       8, 1},
      {"the next build makes it again", [&] { std::filesystem::remove(repo_ / "npm-fails"); }, 9},
      {"and then nothing changed", [] {}, 9},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const Ran ran = run_shell(build);
    EXPECT_EQ(ran.status, step.status) << ran.output;
    EXPECT_EQ(exports(), step.exports_after) << ran.output;
  }
  EXPECT_EQ(read_text(frontend / "out" / "index.html"), "<html>\nthird page");
}

}  // namespace
}  // namespace vexa::e2e
