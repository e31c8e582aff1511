// Runs the real vexa_update_check.exe against a temporary host root and a local update server.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/http/tests/fake_http_server.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/toast.h"
#include "libs/platform/host/unique_fd.h"
#include "notifier/tests/notifier_fixture.h"

// POSIX leaves the declaration of this variable to the program. The Program constructor walks it
// to build the child's environment.
extern char** environ;

namespace vexa::notifier {
namespace {

using http::testing::FakeHttpServer;
using http::testing::FakeResponse;
using platform::host::ToastCenter;
using testing::snooze_bytes;
using namespace std::chrono_literals;

// The macro must expand to a string literal, because it is joined to the file name at compile
// time.
constexpr std::string_view kProgram = VEXA_BIN_DIR "/vexa_update_check.exe";

// Whole seconds of the system clock, so a value taken before the program starts is a lower bound
// for the timestamps it stores later.
std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The program started in the background; `wait` collects its exit code.
class Program {
 public:
  // Construction already starts the child, so files and server answers have to be set up before
  // it. Without `ssl_cert_file` the child gets no SSL_CERT_FILE at all, even if the test process
  // has one.
  Program(const testing::NotifierRoot& root, const std::string& update_url, std::vector<std::string> args,
          std::chrono::milliseconds toast_wait = 2000ms, std::optional<std::string> ssl_cert_file = std::nullopt)
      : stderr_path_(root.root() / "program.stderr") {
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      // Inherited settings are dropped before the test's own are appended, so the environment of
      // the test run cannot change the outcome and each of these names occurs once.
      if (entry.starts_with("VEXA_HOST_ROOT=") || entry.starts_with("VEXA_UPDATE_") ||
          entry.starts_with("SSL_CERT_FILE="))
        continue;
      env_texts.emplace_back(entry);
    }
    if (ssl_cert_file) env_texts.push_back("SSL_CERT_FILE=" + *ssl_cert_file);
    env_texts.push_back("VEXA_HOST_ROOT=" + root.root().string());
    env_texts.push_back("VEXA_UPDATE_URL=" + update_url);
    env_texts.push_back("VEXA_UPDATE_CHECK_TIMEOUT_MS=5000");
    env_texts.push_back("VEXA_UPDATE_CHECK_TOAST_WAIT_MS=" + std::to_string(toast_wait.count()));
    std::vector<char*> envp;
    // The pointers refer to the strings inside env_texts, so nothing may be appended to that
    // vector from here on: a reallocation would leave them dangling. The null pointer marks the
    // end of the list.
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawn wants pointers to mutable characters, hence the local copy of the path and the
    // by-value `args`. The first entry is the program itself.
    std::string program(kProgram);
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error goes to a file in the temporary root, so nobody has to drain a pipe while the
    // child runs. Truncation keeps the text of an earlier Program with the same root out of the
    // result.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. The check is non-fatal because gtest's fatal
    // assertions cannot be used in a constructor.
    EXPECT_EQ(rc, 0);
  }

  ~Program() {
    // A positive pid_ means the child has not been collected. `wait` resets it after collecting,
    // so the signal cannot hit an unrelated process that was given the same number.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code, or -1 when the program did not end within `limit`.
  int wait(std::chrono::milliseconds limit = 30s) {
    // The process descriptor turns readable when the program ends.
    const platform::host::UniqueFd ended(platform::host::pidfd_open(pid_));
    if (!ended.valid()) return -1;
    pollfd watched{ended.get(), POLLIN, 0};
    // Zero means the limit passed and -1 means an error; both give -1. pid_ keeps its value then,
    // so the destructor still ends and collects the child.
    if (::poll(&watched, 1, static_cast<int>(limit.count())) != 1) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    // Death by a signal is mapped above 128, as shells do: signal 9 gives 137, which no test here
    // takes for a normal exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string stderr_text() const { return testing::read_host_file(stderr_path_).value_or(""); }

 private:
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
};

// Blocks until the child ends and drops its standard error. Tests that need that text, or act
// while the child runs, hold a Program themselves.
int run_program(const testing::NotifierRoot& root, const std::string& url, std::vector<std::string> args) {
  Program program(root, url, std::move(args));
  return program.wait();
}

// The value comes back as the last path segment that the tests expect in the request.
const std::vector<std::string> kVersionArgs = {"--version", "1.2.3"};

TEST(UpdateCheckProgram, NoNewerVersionAsksWithPathAgentAndBranchAndLeavesTheCooldown) {
  struct Case {
    std::string_view name;
    std::string selected_branch;
    std::string_view want_branch;
  };
  // Only the first value consists of permitted characters once its ends are trimmed. The other two
  // keep a line break or a blank inside, so the whole value is replaced by the default instead of
  // being cut short.
  const Case cases[] = {
      {"trimmed_beta", " beta\r\n", "beta"},
      {"unsafe_value", "beta\r\nx-evil: 1", "stable"},
      {"inner_blank", "be ta", "stable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root and server for each case keep the request count at one and the state folder free
    // of earlier files.
    testing::NotifierRoot root;
    FakeHttpServer server;
    server.respond(FakeResponse{.status = 204});
    testing::write_host_file(root.host_file("selected_branch"), c.selected_branch);
    // Stored 90,000 seconds ago with a length of 86,400, the cooldown ended 3,600 seconds ago, so
    // the run gets past it and asks the server.
    const std::string expired = snooze_bytes(unix_now() - 90'000, 86400);
    testing::write_host_file(root.host_file("snooze.u"), expired);

    EXPECT_EQ(run_program(root, server.base_url(), kVersionArgs), 0);
    const auto seen = server.requests();
    // Fatal, because the lines below index the first request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/windows/x86_64/1.2.3");
    EXPECT_EQ(seen[0].header("User-Agent"), "VEXA-Updater/0.2.0");
    EXPECT_EQ(seen[0].header("x-branch"), c.want_branch);
    EXPECT_EQ(seen[0].header("x-evil"), std::nullopt);
    // Identical bytes show that a 204 answer ends the run before the reminder is written.
    EXPECT_EQ(root.snooze(), expired);
  }
}

TEST(UpdateCheckProgram, ServerErrorEndsWithTwoAndReplacesTheLastRunsLog) {
  testing::NotifierRoot root;
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 500});
  testing::write_host_file(root.host_file("update_check.log"), "a line of an earlier run\n");

  EXPECT_EQ(run_program(root, server.base_url(), kVersionArgs), 2);
  const std::string log = testing::read_host_file(root.host_file("update_check.log")).value_or("");
  // The search starts at the closing bracket because the text before it differs from run to run.
  EXPECT_NE(log.find("] ERROR [vexa_update_check] update check failed: unexpected HTTP status code: 500\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("earlier run"), std::string::npos);
  EXPECT_EQ(log.front(), '[');
  EXPECT_EQ(root.snooze(), std::nullopt);
}

TEST(UpdateCheckProgram, NewerVersionShowsTheToastAndAUserDismissalSnoozesThreeDays) {
  testing::NotifierRoot root;
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 200});
  const std::uint64_t started = unix_now();
  // The toast wait has to outlast the time this test needs to find the toast and dismiss it, since
  // the dismissal is handled by the running program.
  Program program(root, server.base_url(), kVersionArgs, 3000ms);

  ToastCenter center(root.root());
  std::optional<platform::host::ToastRecord> toast;
  // Polls for roughly ten seconds at least before giving up. A failed listing counts as no toast
  // yet, and the first toast found ends the loop.
  for (int i = 0; i < 2000 && !toast; ++i) {
    if (auto list = center.list(); list && !list->empty()) toast = list->front();
    if (!toast) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(toast.has_value()) << program.stderr_text();
  EXPECT_EQ(toast->app_id, "com.vexa-digital-llc.vexa");
  EXPECT_EQ(toast->tag, "update-available");
  EXPECT_EQ(toast->group, "vexa-updater");
  EXPECT_NE(toast->xml.find(R"(launch="vexa://update-available")"), std::string::npos);

  // The reminder is stored before the toast shows.
  const auto reminder = root.snooze();
  ASSERT_TRUE(reminder.has_value());
  const auto stored =
      decode_snooze_state(std::span(reinterpret_cast<const std::uint8_t*>(reminder->data()), reminder->size()));
  ASSERT_TRUE(stored.has_value());
  // One day, the cooldown of the reminder; the dismissal below replaces it with 259200 seconds,
  // which is three days.
  EXPECT_EQ(stored->cooldown, 86400u);
  EXPECT_GE(stored->timestamp, started);

  ASSERT_EQ(center.dismiss(toast->id, platform::ToastDismissalReason::UserCanceled), true);
  EXPECT_EQ(program.wait(), 0) << program.stderr_text();
  const auto after = root.snooze();
  ASSERT_TRUE(after.has_value());
  const auto dismissed =
      decode_snooze_state(std::span(reinterpret_cast<const std::uint8_t*>(after->data()), after->size()));
  ASSERT_TRUE(dismissed.has_value());
  EXPECT_EQ(dismissed->cooldown, 259200u);
  // The dismissal is stamped with a fresh clock reading, so it lies between the reminder's time
  // and the present.
  EXPECT_GE(dismissed->timestamp, stored->timestamp);
  EXPECT_LE(dismissed->timestamp, unix_now());
  EXPECT_TRUE(center.list()->front().delivered);
}

TEST(UpdateCheckProgram, SecondInstanceWhileTheLockIsHeldEndsAtOnceWithoutAsking) {
  testing::NotifierRoot root;
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 204});
  // The lock file lives in the state folder, which the program has not created yet. `held` must
  // stay in scope until the program has ended.
  ASSERT_TRUE(root.files().create_directories(root.state_folder()).has_value());
  auto held = root.files().open_lock_file(root.state_folder().join("update-check.lock"));
  ASSERT_TRUE(held.has_value());
  testing::write_host_file(root.host_file("update_check.log"), "kept\n");

  Program program(root, server.base_url(), kVersionArgs);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_EQ(program.stderr_text(), "");
  EXPECT_TRUE(server.requests().empty());
  // The log is opened only after the lock is taken, so a run that loses the lock leaves the
  // holder's log untouched.
  EXPECT_EQ(testing::read_host_file(root.host_file("update_check.log")), "kept\n");
}

TEST(UpdateCheckProgram, AnUnusableStateFolderIsReportedOnStandardErrorAndEndsWithTwo) {
  testing::NotifierRoot root;
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 204});
  // A file where the state folder belongs: the folder can be neither created nor used.
  testing::write_host_file(root.state_host(), "not a folder");

  Program program(root, server.base_url(), kVersionArgs);
  EXPECT_EQ(program.wait(), 2);
  // No log exists at this point of the run, which is why the message goes to standard error.
  EXPECT_TRUE(program.stderr_text().starts_with("failed to acquire update-check lock: ")) << program.stderr_text();
  EXPECT_TRUE(program.stderr_text().ends_with("\n"));
  EXPECT_TRUE(server.requests().empty());
}

TEST(UpdateCheckProgram, ALogThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
  testing::NotifierRoot root;
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 500});
  // A folder in the log file's place cannot be opened for writing, even by an administrator.
  std::filesystem::create_directories(root.host_file("update_check.log"));

  Program program(root, server.base_url(), kVersionArgs);
  // The 2 comes from the server's 500 answer, not from the log; the single request shows that the
  // run went on.
  EXPECT_EQ(program.wait(), 2);
  EXPECT_TRUE(program.stderr_text().starts_with("Error writing log: ")) << program.stderr_text();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(UpdateCheckProgram, AsksOverHttpsTrustingOnlyTheCertificatesItIsGiven) {
  testing::NotifierRoot root;
  const auto tls = http::testing::make_self_signed_certificate(root.root());
  FakeHttpServer server(tls);
  server.respond(FakeResponse{.status = 204});
  ASSERT_TRUE(server.base_url().starts_with("https://"));

  // Without the certificate the TLS handshake fails before a request is sent, so the server
  // records nothing.
  Program untrusted(root, server.base_url(), kVersionArgs, 2000ms, std::nullopt);
  EXPECT_EQ(untrusted.wait(), 2);
  const std::string log = testing::read_host_file(root.host_file("update_check.log")).value_or("");
  EXPECT_NE(log.find("] ERROR [vexa_update_check] update check failed: "), std::string::npos) << log;
  EXPECT_TRUE(server.requests().empty());

  // Works in the same root because the first run has ended, releasing the lock, and stored no
  // cooldown. The request list covers both runs, so one entry belongs to this one.
  Program trusted(root, server.base_url(), kVersionArgs, 2000ms, tls.certificate_pem.string());
  EXPECT_EQ(trusted.wait(), 0) << trusted.stderr_text();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/windows/x86_64/1.2.3");
  EXPECT_EQ(root.snooze(), std::nullopt);
}

}  // namespace
}  // namespace vexa::notifier
