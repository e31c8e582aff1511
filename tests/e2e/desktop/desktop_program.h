#pragma once
// VEXA.exe started for real on a temporary, installed host root with the loopback bridge
// (VEXA_TEST_BRIDGE=1), so that a test can act as windows of given labels; its log and option
// database are read from the root. The program is killed and reaped when the test ends.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/runtime/store.h"
#include "libs/shell/client/bridge_client.h"
#include "tests/e2e/support/installed_service.h"

extern char** environ;

namespace vexa::e2e {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A line for each thread of process `pid`: its id, name, state, what it waits in and the
// system call it is in (number and arguments); then the stacks, where gdb is installed.
inline std::string threads_of(pid_t pid) {
  const auto first_line = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
  };
  std::string out;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    const auto stat = first_line(task.path() / "stat");
    const auto name_end = stat.rfind(')');
    const std::string state = name_end == std::string::npos ? "?" : stat.substr(name_end + 2, 1);
    out += "  " + task.path().filename().string() + " " + first_line(task.path() / "comm") + " state=" + state +
           " wchan=" + first_line(task.path() / "wchan") + " syscall=" + first_line(task.path() / "syscall") + "\n";
  }
  if (std::system("command -v gdb >/dev/null 2>&1") == 0) {
    const std::string command = "timeout 120 gdb -p " + std::to_string(pid) +
                                " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2>&1";
    if (FILE* gdb = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, gdb)) > 0;) out.append(buffer, n);
      ::pclose(gdb);
    }
  }
  return out;
}

// One started VEXA.exe.
class DesktopProcess {
 public:
  // `stdin_fd` < 0: standard input reads /dev/null. `program`: another path of VEXA.exe (a link in
  // a folder of its own), "" for the build's.
  DesktopProcess(const std::filesystem::path& root, std::vector<std::string> args, int stdin_fd = -1,
                 std::vector<std::string> extra_env = {"VEXA_TEST_BRIDGE=1"}, std::string program = "") {
    std::vector<std::string> env;
    // A variable the test sets replaces the inherited one (getenv would find the first).
    auto set_by_test = [&](std::string_view entry) {
      const auto name = entry.substr(0, entry.find('=') + 1);
      for (const auto& e : extra_env)
        if (e.starts_with(name)) return true;
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("VEXA_HOST_ROOT=") || entry.starts_with("VEXA_TEST_BRIDGE=") || set_by_test(entry))
        continue;
      env.emplace_back(entry);
    }
    env.push_back("VEXA_HOST_ROOT=" + root.string());
    for (auto& e : extra_env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (program.empty()) program = kBin + "/VEXA.exe";
    std::vector<std::string> all = {program};
    for (auto& a : args) all.push_back(a);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    stderr_path_ = root / ("vexa-" + std::to_string(++count_) + ".stderr");
    const std::string err = stderr_path_.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stdin_fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DesktopProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code, or nullopt when it has not ended within `limit` (the threads it still runs are
  // then written to standard error, for the test's report).
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds{20}) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!running()) return exit_code_;
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    std::fprintf(stderr, "VEXA.exe (process %d) has not ended within %lld ms; its threads:\n%s", pid_,
                 static_cast<long long>(limit.count()), threads_of(pid_).c_str());
    return std::nullopt;
  }
  // False once the program has ended; it is then reaped (its id is not used again) and its exit
  // code kept for `exit_code`.
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // The exit code (128 + signal) of an ended program.
  std::optional<int> exit_code() const { return exit_code_; }
  // What the program wrote to its standard error.
  std::string error_output() const { return read_file(stderr_path_); }

 private:
  static inline int count_ = 0;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::filesystem::path stderr_path_;
};

// An installed root (service registered) with the maker folder, and the paths the desktop uses.
class DesktopRoot {
 public:
  void install(const std::string& prefix) { ASSERT_NO_FATAL_FAILURE(service_.install(prefix)); }
  InstalledService& service() { return service_; }
  const std::filesystem::path& root() const { return service_.root(); }
  std::filesystem::path maker_folder() const {
    for (const auto& user : std::filesystem::directory_iterator(root() / "drives" / "C" / "Users")) {
      auto folder = user.path() / "AppData" / "Local" / "VexaDigital";
      if (std::filesystem::exists(folder)) return folder;
    }
    return {};
  }
  std::filesystem::path database() const { return maker_folder() / "vexa.db"; }
  // The stored bytes of one option (nullopt: absent), read through a second connection.
  std::optional<std::string> stored_option(const std::string& key) const {
    auto db = store::Database::open(database());
    EXPECT_TRUE(db.has_value());
    if (!db) return std::nullopt;
    auto value = db->default_tree().get(key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  // Every start of the Explorer stand-in on this root, oldest first (each records its process id).
  std::vector<pid_t> explorer_pids() const {
    std::vector<pid_t> pids;
    std::ifstream in(root() / "shell" / "explorer.log");
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }
  // Ends the Explorer stand-ins of this root that still run. An id in the log whose process has
  // ended may belong to any other process of the machine by now, so only a process whose
  // environment names this root is ended.
  void end_explorers() const {
    const std::string own = "VEXA_HOST_ROOT=" + root().string();
    for (const pid_t pid : explorer_pids()) {
      std::istringstream environment(read_file("/proc/" + std::to_string(pid) + "/environ"));
      for (std::string entry; std::getline(environment, entry, '\0');) {
        if (entry != own) continue;
        ::kill(pid, SIGKILL);
        break;
      }
    }
  }
  std::string log() const { return read_file(maker_folder() / "vexa.log"); }
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds{20}) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return false;
  }
  std::size_t count_in_log(const std::string& text) const {
    const auto log_text = log();
    std::size_t n = 0;
    for (auto at = log_text.find(text); at != std::string::npos; at = log_text.find(text, at + 1)) ++n;
    return n;
  }
  // Waits (`limit` at most) until the running program has published its bridge, which it does
  // once its set-up is done (just after the set-up's last log line); false when it has not.
  bool wait_for_bridge(std::chrono::milliseconds limit = std::chrono::seconds{20}) const {
    const auto file = root() / "desktop" / "bridge.json";
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(file)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return true;
  }
  // Waits (`limit` at most) until `count` programs have finished their set-up on this root.
  bool wait_for_setups(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds{30}) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (count_in_log("[VEXA::setup] setup: done") < count) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return true;
  }
  // Starts VEXA.exe on this root and waits (20 s at most) until its setup is done and its bridge
  // is published.
  std::unique_ptr<DesktopProcess> start_program() {
    constexpr auto kSetupDone = "[VEXA::setup] setup: done";
    const auto before = count_in_log(kSetupDone);
    auto program = std::make_unique<DesktopProcess>(root(), std::vector<std::string>{});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    while (count_in_log(kSetupDone) == before && program->running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    EXPECT_GT(count_in_log(kSetupDone), before)
        << (program->running() ? "" : "VEXA.exe ended during its set-up: " + program->error_output()) << log();
    if (program->running()) {
      EXPECT_TRUE(wait_for_bridge()) << log();
    }
    return program;
  }
  // Waits (20 s at most) until the tray actor of the program set up last has answered its first
  // update (before or after that program's "setup: done"; always after the set-up step that
  // starts the actor). Until then the actor may still close a `vpn_tray` page that a signed-out
  // start cannot have; afterwards it closes one only when the sign-in state or the `vpnTray`
  // option changes.
  bool wait_tray_first_update(std::chrono::milliseconds limit = std::chrono::seconds{20}) const {
    constexpr std::string_view kTrayStep = "[VEXA::setup] setup: tray icons and main window";
    constexpr std::string_view kFirstUpdate = "[VEXA::tray::windows::actor] tray: first update applied";
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto text = log();
      const auto step = text.rfind(kTrayStep);
      if (step != std::string::npos && text.find(kFirstUpdate, step) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
  }
  // A page of window `label` on the running program's loopback host (20 s at most); a `vpn_tray`
  // page once the tray actor can no longer close it on its own. A program that was killed leaves
  // its bridge file behind until the next program publishes its own, so an endpoint that refuses
  // the connection is read again until the running program's answers.
  std::unique_ptr<shell::BridgeClient> window(const std::string& label) {
    if (label == "vpn_tray") {
      EXPECT_TRUE(wait_tray_first_update()) << log();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    std::string last_error;
    for (;;) {
      if (auto endpoint = shell::read_bridge_endpoint(root()); !endpoint) {
        last_error = endpoint.error();
      } else if (auto client = shell::BridgeClient::connect(*endpoint, shell::BridgeClient::Options{label})) {
        return std::move(*client);
      } else {
        last_error = client.error();
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    ADD_FAILURE() << "no window " << label << ": " << last_error << "\n" << log();
    return nullptr;
  }

 private:
  InstalledService service_;
};

}  // namespace vexa::e2e
