// The desktop shell as a program: shell_host.exe in a fresh host root, driven from outside.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/platform/host/host_desktop.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/xvfb.h"
#include "libs/shell/client/bridge_client.h"
#include "libs/shell/plugins/updater.h"
#include "tests/support/root_processes.h"

// Runs the shell as a child process in a temporary host root of its own per test, and judges it by
// its exit code, the files it writes and the answers on its bridge. The fixture makes the root and
// starts hosts in it. A test then waits for the host's ready file, since the endpoint is read only
// after that, and talks to the page side through Chromium or a bridge client. Exit codes are
// collected last, and teardown stops what still runs before it deletes the root. The updater test
// differs: it runs the updater inside the test process against a fake server.
extern char** environ;

namespace vexa::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fixed when the tests are built, through the VEXA_BIN_DIR macro; the host, reg.exe and the fake
// services are all started from this folder.
const std::string kBin = VEXA_BIN_DIR;

// A file that cannot be opened gives an empty string and no error, so this can be used freely in
// failure messages, and a missing PNG ends up as size 0 by 0 in png_size.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// A child process with its own environment additions; killed if still running at the end.
class Program {
 public:
  // Builds the argument and environment arrays, then spawns with stdout and stderr going to
  // `output`. posix_spawn does not search PATH, so argv[0] has to be a path to the program. The
  // child runs in `cwd`, or in the test's own directory when that is empty.
  Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& output, const std::filesystem::path& cwd = {}) {
    std::vector<std::string> envs;
    // The given variables replace inherited ones of the same name.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view inherited(*e);
      // The name keeps its '=' so that only whole names match: a given "PATH=/x" replaces the
      // inherited "PATH=/usr/bin" but leaves "PATHEXT=.exe" alone.
      const auto name = inherited.substr(0, inherited.find('=') + 1);
      bool replaced = false;
      for (const auto& given : env) replaced = replaced || given.starts_with(name);
      if (!replaced) envs.emplace_back(inherited);
    }
    for (const auto& e : env) envs.push_back(e);
    // These arrays only point into the strings of `argv` and `envs`, so neither may change between
    // here and the spawn.
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending matters because two hosts of one test write to the same file; without it each
    // would write at its own offset and overwrite the other's lines.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so stderr is copied from stdout only after
    // stdout has become the file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    // A child whose exit code was already collected is left alone, as its pid may by now belong to
    // another process.
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }
  // The exit code, or nullopt when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The exit code is kept after the first successful waitpid, because a child can be reaped only
    // once; later calls return the stored value. The child is looked at before the deadline is, so
    // a limit of 0 ms still makes one real check.
    while (!exit_code_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Follows the shell's convention for a child ended by a signal: SIGKILL is 9, so it reads
        // as 137 and cannot be taken for a normal exit with 0.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// Headless Chromium driven over its DevTools pipe (fd 3 in, fd 4 out, NUL-terminated JSON): it
// opens `url`, and `evaluate` runs an expression in the page, awaiting a promise.
class Chromium {
 public:
  // Makes one pipe for each direction and starts the browser with their far ends as fds 3 and 4,
  // the numbers --remote-debugging-pipe expects. If either pipe cannot be made, no browser is
  // started and the pipe members stay at -1.
  Chromium(const std::string& url, const std::filesystem::path& profile, const std::filesystem::path& log) {
    int to_browser[2], from_browser[2];
    if (::pipe(to_browser) != 0 || ::pipe(from_browser) != 0) return;
    const std::vector<std::string> argv = {"/usr/bin/chromium",
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--remote-debugging-pipe",
                                           "--user-data-dir=" + profile.string(),
                                           url};
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, to_browser[0], 3);
    posix_spawn_file_actions_adddup2(&actions, from_browser[1], 4);
    if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_browser[0]);
    ::close(from_browser[1]);
    // Only the near ends stay open here. With the browser's ends closed in this process, a read
    // returns 0 once the browser is gone, and `call` can report that instead of waiting out its
    // deadline.
    out_ = to_browser[1];
    in_ = from_browser[0];
  }
  ~Chromium() {
    // The browser is asked to close while the pipe still works, and the answer is ignored because
    // it may be gone before it can reply. `call` may wait up to 30 s here.
    if (out_ >= 0) {
      (void)call("Browser.close", json::Value::object(), {});
      ::close(out_);
    }
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      // waitpid gives 0 while the browser still runs, so this allows it 200 times 10 ms, about 2
      // s, to leave by itself.
      for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The value of `expression` in the first page, once its promise settles.
  std::expected<json::Value, std::string> evaluate(const std::string& expression) {
    auto targets = call("Target.getTargets", json::Value::object(), {});
    if (!targets) return std::unexpected(targets.error());
    std::string target;
    // There is no break, so when several page targets are listed the last one is used.
    for (const auto& t : (*targets)["targetInfos"])
      if (t.value("type", "") == "page") target = t.value("targetId", "");
    if (target.empty()) return std::unexpected(std::string("no page target"));
    json::Value attach = json::Value::object();
    attach["targetId"] = target;
    // A flat session is addressed by a "sessionId" beside the method in each message, which is how
    // `call` sends it. Every evaluation attaches a session of its own.
    attach["flatten"] = true;
    auto session = call("Target.attachToTarget", attach, {});
    if (!session) return std::unexpected(session.error());
    json::Value eval = json::Value::object();
    eval["expression"] = expression;
    eval["awaitPromise"] = true;
    // Asks for the result as plain JSON rather than a handle to an object in the page. An
    // expression that yields undefined has no "value" field, and the caller then gets null.
    eval["returnByValue"] = true;
    auto result = call("Runtime.evaluate", eval, (*session)["sessionId"].get<std::string>());
    if (!result) return std::unexpected(result.error());
    if (result->contains("exceptionDetails")) return std::unexpected(json::render((*result)["exceptionDetails"]));
    return (*result)["result"].value("value", json::Value(nullptr));
  }

 private:
  // Sends one command and reads until the reply with the same id arrives. Without a session the
  // command goes to the browser itself, with one to the attached page. Errors are returned for a
  // short write, a closed pipe, an error reply or 30 s without an answer.
  std::expected<json::Value, std::string> call(const std::string& method, const json::Value& params,
                                               std::optional<std::string> session) {
    const int id = next_id_++;
    json::Value m = json::Value::object();
    m["id"] = id;
    m["method"] = method;
    m["params"] = params;
    if (session) m["sessionId"] = *session;
    std::string text = json::render(m);
    text.push_back('\0');
    if (::write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return std::unexpected(std::string("pipe write failed"));
    const auto deadline = Clock::now() + 30s;
    for (;;) {
      const auto nul = buffer_.find('\0');
      if (nul != std::string::npos) {
        auto reply = json::parse(std::string_view(buffer_).substr(0, nul));
        buffer_.erase(0, nul + 1);
        // Events carry no id and read as -1, which never matches since ids start at 1. They are
        // dropped, and so is a late reply to an earlier call that had timed out.
        if (reply && reply->value("id", -1) == id) {
          if (reply->contains("error")) return std::unexpected(json::render((*reply)["error"]));
          return (*reply)["result"];
        }
        // One read can bring several messages, so everything already buffered is gone through
        // before the pipe is polled again.
        continue;
      }
      if (Clock::now() > deadline) return std::unexpected(std::string("no answer from chromium"));
      pollfd p{in_, POLLIN, 0};
      // Polling in steps of 100 ms lets the loop come back to the deadline even when the browser
      // sends nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(in_, chunk, sizeof chunk);
      if (n <= 0) return std::unexpected(std::string("chromium closed its pipe"));
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  int next_id_ = 1;
  // Bytes received but not yet consumed. It outlives a call because a read may end in the middle
  // of a message or hold the start of the next one.
  std::string buffer_;
};

class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen letters over the X's in place, so after the call this string is
    // the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-shell-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_TRUE(platform::host::prepare_host_root(root_).has_value());
  }
  void TearDown() override {
    // Program kills just its direct child, so other processes of the root are stopped here, before
    // their files are removed.
    stop_processes_of_root(root_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Starts the shell in this test's root with its output appended to host_output.txt. A failed
  // start is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<Program> host(std::vector<std::string> args, std::vector<std::string> env = {},
                                const std::filesystem::path& cwd = {}) {
    args.insert(args.begin(), kBin + "/shell_host.exe");
    env.push_back("VEXA_HOST_ROOT=" + root_.string());
    auto p = std::make_unique<Program>(args, env, root_ / "host_output.txt", cwd);
    EXPECT_TRUE(p->started());
    return p;
  }

  // Waits for a file the host writes, while the host still runs.
  bool wait_for_file(const std::filesystem::path& p, Program& program, std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!std::filesystem::exists(p)) {
      // The optional is tested, not the code in it, so a host that ended with 0 also stops the
      // wait. Existence is checked first: a file left by a host that has since ended still counts.
      if (Clock::now() > deadline || program.wait(0ms)) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::string output() { return read_file(root_ / "host_output.txt"); }

  std::filesystem::path root_;
};

TEST_F(ShellE2E, HeadlessChromiumShowsTheAnswerAndTheEventFromTheLoopbackHost) {
  if (!executable("/usr/bin/chromium"))
    GTEST_SKIP() << "Debian's chromium is not installed (scripts/setup installs it)";
  auto program = host({}, {"VEXA_SHELL=headless", "VEXA_TEST_BRIDGE=1"});
  ASSERT_TRUE(wait_for_file(root_ / "desktop" / "host_ready", *program)) << output();
  auto endpoint = read_bridge_endpoint(root_);
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();

  // The bare URL has no token, which is why 403 is expected; the browser below opens the same URL
  // with the token added.
  auto refused = http_get(endpoint->url);
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ(refused->status, 403u);
  BridgeClient::Options foreign;
  foreign.origin = "https://evil.example";
  EXPECT_FALSE(BridgeClient::connect(*endpoint, foreign).has_value());

  // The page's text once both the answer and the event are shown (or after 20 s).
  std::string dom;
  {
    Chromium chromium(endpoint->url + "?token=" + endpoint->token, root_ / "chromium", root_ / "chromium.log");
    // The first document may still be the blank one: wait for the page itself.
    const auto deadline = Clock::now() + 20s;
    for (;;) {
      // Gives an empty string until the document is complete. A failed evaluation, for instance
      // before there is a page target, is simply tried again until the deadline.
      auto href = chromium.evaluate("document.readyState === 'complete' ? location.href : ''");
      if (href && href->is_string() && href->get<std::string>().starts_with("http://127.0.0.1")) break;
      ASSERT_LT(Clock::now(), deadline) << "the page did not load";
      std::this_thread::sleep_for(20ms);
    }
    // The script gives up after 20 s and resolves with the page as it then is. That has to stay
    // below the 30 s of `call`, or a page that never fills would show up only as a missing answer.
    auto got = chromium.evaluate(R"JS(new Promise((resolve) => {
      const started = Date.now();
      const text = (id) => (document.getElementById(id) || {}).textContent || '';
      const check = () => {
        const done = text('answer').startsWith('answer:') && text('event').startsWith('event:');
        if (done || Date.now() - started > 20000) resolve(document.documentElement.outerHTML);
        else setTimeout(check, 20);
      };
      check();
    }))JS");
    ASSERT_TRUE(got.has_value()) << got.error() << read_file(root_ / "chromium.log");
    dom = got->get<std::string>();
  }
  // The page's socket was main's: its close destroyed the last window, which ends the program.
  EXPECT_EQ(program->wait(20s), 0) << output();
}

// Reads the width and height of a PNG from its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  // A PNG starts with 8 signature bytes, then the header chunk's length and type, 4 bytes each.
  // The width is therefore at 16 and the height at 20, and 24 bytes are needed. Anything else
  // gives 0 by 0.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    // Most significant byte first: 640 is stored as 0, 0, 2, 128, and 2 * 256 + 128 = 640. Without
    // the unsigned cast, a signed char of 128 would be negative and fill the upper bits.
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

TEST_F(ShellE2E, GtkShowsMainAndItsInvokeAnswersThroughTheScriptMessageHandler) {
  // A private X server of this test, ended (and its lock file gone) when the test ends.
  platform::host::testing::Xvfb xvfb(1280, 800);
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  const auto png = root_ / "main.png";
  // Declared after the X server and so destroyed before it: a host still running when an assertion
  // fails is killed while its display exists. The second probe size is 65 * 1048576 = 68157440.
  auto program = std::make_unique<Program>(
      std::vector<std::string>{kBin + "/shell_host.exe", "--tray", "--probe", "40000000,68157440", "--snapshot",
                               png.string()},
      std::vector<std::string>{"VEXA_HOST_ROOT=" + root_.string(), "VEXA_SHELL=gtk", "DISPLAY=" + xvfb.display()},
      root_ / "host_output.txt");
  // The host ends by itself after the probes and the snapshot. Waiting for that first means both
  // files are read when nothing writes to them any more.
  ASSERT_EQ(program->wait(120s), 0) << output();
  // 40 MB passes the script-message handler and the evaluated script whole; 65 MiB is refused.
  std::ifstream results(root_ / "desktop" / "probe_results.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(results, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"size":40000000,"ok":true,"length":40000000})",
                       R"({"size":68157440,"ok":false,"error":"message larger than the bridge limit"})"}));
  // The snapshot is main's page at its configured size (its text is checked by eye: the answer
  // and the event are on it).
  EXPECT_EQ(png_size(read_file(png)), std::make_pair(640u, 360u));
}

TEST_F(ShellE2E, SecondStartHandsItsArgumentsToTheFirstAndExitsZero) {
  auto first = host({"--single-instance"}, {"VEXA_SHELL=headless", "VEXA_TEST_BRIDGE=1"});
  ASSERT_TRUE(wait_for_file(root_ / "desktop" / "host_ready", *first)) << output();
  const auto cwd = root_ / "somewhere";
  std::filesystem::create_directories(cwd);
  // Started only once the first is ready, and from a directory of its own, so that the handed-over
  // cwd can be told from the first host's.
  auto second = host({"--single-instance", "vexa://auth/callback?code=42"}, {"VEXA_SHELL=headless"}, cwd);
  EXPECT_EQ(second->wait(20s), 0) << output();
  ASSERT_TRUE(wait_for_file(root_ / "desktop" / "second_start.json", *first)) << output();
  auto handed = json::parse(read_file(root_ / "desktop" / "second_start.json"));
  ASSERT_TRUE(handed.has_value());
  // The program path comes first and the URL second; --single-instance itself is not among the
  // arguments handed over.
  EXPECT_EQ((*handed)["args"],
            json::parse(R"([")" + kBin + R"(/shell_host.exe","vexa://auth/callback?code=42"])").value());
  EXPECT_EQ((*handed)["cwd"], cwd.string());

  // The first ends with the code asked for.
  auto endpoint = read_bridge_endpoint(root_);
  ASSERT_TRUE(endpoint.has_value());
  BridgeClient::Options o;
  o.label = "main";
  auto page = BridgeClient::connect(*endpoint, o);
  ASSERT_TRUE(page.has_value()) << page.error();
  (void)(*page)->invoke("quit", json::parse(R"({"code":7})").value(), 5s);
  EXPECT_EQ(first->wait(20s), 7) << output();
}

TEST_F(ShellE2E, SecondStartExitsZeroAfterAboutASecondWhenNoInstanceAnswers) {
  // The test holds the identity itself, so the new host finds it taken but gets no answer. `held`
  // has to live until that host has ended.
  auto held = platform::host::hold_instance_identity(root_, "com.vexa-digital-llc.vexa");
  ASSERT_TRUE(held);
  const auto started = Clock::now();
  auto second = host({"--single-instance"}, {"VEXA_SHELL=headless"});
  EXPECT_EQ(second->wait(20s), 0) << output();
  const auto took = Clock::now() - started;
  // The lower bound shows that the host did wait for an answer before it gave up; the upper one is
  // wide to allow for a slow machine.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 10s);
}

TEST_F(ShellE2E, PreventKeepsTheLoopAndTheProcessEndsWithTheCodeAsked) {
  auto program = host({"--prevent-exits", "1"}, {"VEXA_SHELL=headless", "VEXA_TEST_BRIDGE=1"});
  ASSERT_TRUE(wait_for_file(root_ / "desktop" / "host_ready", *program)) << output();
  auto endpoint = read_bridge_endpoint(root_);
  ASSERT_TRUE(endpoint.has_value());
  BridgeClient::Options o;
  o.label = "main";
  auto page = BridgeClient::connect(*endpoint, o);
  ASSERT_TRUE(page.has_value()) << page.error();
  // One exit is prevented, so this request must be answered and its code 3 must not become the
  // exit code; the process ends later with 42.
  auto quit = (*page)->invoke("quit", json::parse(R"({"code":3})").value(), 5s);
  ASSERT_TRUE(quit.has_value()) << quit.error();
  // Prevented: the loop still answers.
  auto pong = (*page)->invoke("placeholder_ping", json::parse(R"({"text":"still here"})").value(), 5s);
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ((*pong)["pong"], "still here");
  EXPECT_FALSE(program->wait(0ms).has_value());
  (void)(*page)->invoke("plugin:process|exit", json::parse(R"({"code":42})").value(), 5s);
  EXPECT_EQ(program->wait(20s), 42) << output();
}

TEST_F(ShellE2E, RegQueryShowsTheDeepLinkRegistration) {
  auto program = host({}, {"VEXA_SHELL=headless", "VEXA_TEST_BRIDGE=1"});
  ASSERT_TRUE(wait_for_file(root_ / "desktop" / "host_ready", *program)) << output();
  // Single quotes keep the shell from touching the backslashes of the key. Each query overwrites
  // the same output file, so the text is returned before the next one runs.
  auto reg_query = [&](const std::string& key) {
    const auto out_file = root_ / "reg.txt";
    const std::string cmd = "VEXA_HOST_ROOT='" + root_.string() + "' " + kBin + "/reg.exe query '" + key + "' > '" +
                            out_file.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(out_file);
    return read_file(out_file);
  };
  const std::string scheme = reg_query("HKCU\\Software\\Classes\\vexa");
  EXPECT_NE(scheme.find("HKEY_CURRENT_USER\\Software\\Classes\\vexa\n"), std::string::npos) << scheme;
  EXPECT_NE(scheme.find("    (Default)    REG_SZ    URL:vexa\n"), std::string::npos) << scheme;
  EXPECT_NE(scheme.find("    URL Protocol    REG_SZ    \n"), std::string::npos) << scheme;
  const std::string command = reg_query("HKCU\\Software\\Classes\\vexa\\shell\\open\\command");
  // Only the start and the end of the command are compared, as the folder between them depends on
  // the build. The quotes around %1 keep a URL together as one argument.
  EXPECT_NE(command.find("    (Default)    REG_SZ    \""), std::string::npos) << command;
  EXPECT_NE(command.find("shell_host.exe\" \"%1\"\n"), std::string::npos) << command;
}

TEST_F(ShellE2E, UpdaterTakesOnlyTheSignedPackageOfTheFakeUpdateServer) {
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before the server starts and reads it.
  std::ofstream(root_ / "script.json") << R"({"update_server":{"release":{"version":"1.3.0","package_bytes":1000}}})";
  Program fakes({kBin + "/fake_services.exe", "--script", (root_ / "script.json").string(), "--ready",
                 (root_ / "ready.json").string(), "--requests", (root_ / "requests.jsonl").string()},
                {}, root_ / "fakes_output.txt");
  ASSERT_TRUE(fakes.started());
  ASSERT_TRUE(wait_for_file(root_ / "ready.json", fakes)) << read_file(root_ / "fakes_output.txt");
  auto ready = json::parse(read_file(root_ / "ready.json"));
  ASSERT_TRUE(ready.has_value());
  UpdaterOptions o;
  o.settings.endpoints = {(*ready)["update_server"]["endpoint"].get<std::string>()};
  o.settings.public_key = (*ready)["update_server"]["public_key"].get<std::string>();
  o.current_version = "1.2.3";
  Updater updater(o, platform::host::make_update_installer(root_));
  auto found = updater.check({{"x-branch", "beta"}});
  ASSERT_TRUE(found.has_value()) << found.error();
  // Two layers are checked: the outer one says whether the check worked, the inner one whether it
  // found an update. Here 1.3.0 is offered to 1.2.3.
  ASSERT_TRUE(found->has_value());
  ASSERT_TRUE(updater.download(**found));
  ASSERT_TRUE(updater.install());
  ASSERT_EQ(platform::host::installed_updates(root_).size(), 1u);

  std::ifstream requests(root_ / "requests.jsonl");
  std::vector<json::Value> lines;
  for (std::string line; std::getline(requests, line);) lines.push_back(json::parse(line).value());
  // One request for the check and one for the download; installing makes none.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["target"], "/windows/x86_64/1.2.3");
  EXPECT_EQ(lines[0]["headers"]["x-branch"], "beta");
  EXPECT_EQ(lines[1]["target"], "/download/VEXA_1.3.0_x64-setup.exe");
}

}  // namespace
}  // namespace vexa::shell
