// Which machine a process's environment names: the VEXA_HOST_ROOT entry found wherever it lies in
// the environment (first, after others, across the end of a read), none when no entry is named
// exactly so, nothing when the environment is empty; and a root named in another spelling of the
// same folder.

#include "libs/platform/host/process_machine.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/linux_process.h"

namespace vexa::platform::host {
namespace {

// /bin/sleep running with exactly `environment`, ended and reaped with the test.
struct Sleeper {
  pid_t pid = 0;
  explicit Sleeper(std::vector<std::string> environment) {
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "/bin/sleep";
    std::string seconds = "30";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // posix_spawn returns once the exec has begun, before the new program's environment is laid
    // out: the program sleeping is the sign that it is.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid > 0 && std::chrono::steady_clock::now() < until) {
      const auto fields = proc_stat_fields(static_cast<std::uint32_t>(pid));
      if (fields && (*fields)[0] == "S") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the program never slept";
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  ~Sleeper() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
  }
};

// An entry of `bytes` bytes with its terminator ("P=xxx...").
std::string padding(std::size_t bytes) { return "P=" + std::string(bytes - 3, 'x'); }

TEST(ProcessMachine, TheRootIsReadWhereverItLiesInTheEnvironment) {
  const std::string root = "/tmp/vexa-roots/" + std::string(40, 'r');
  const std::string entry = "VEXA_HOST_ROOT=" + root;
  // The first read of the environment takes 16 KiB.
  constexpr std::size_t kRead = 16384;
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"first", {entry, "PATH=/bin"}, root},
      {"last", {"PATH=/bin", "HOME=/", entry}, root},
      {"only", {entry}, root},
      {"none", {"PATH=/bin", "HOME=/"}, ""},
      {"names that only look like it",
       {"VEXA_HOST_ROOTS=/a", "XVEXA_HOST_ROOT=/b", "VEXA_HOST_ROO=/c", "vexa_host_root=/d"},
       ""},
      {"an empty value", {"VEXA_HOST_ROOT=", "PATH=/bin"}, ""},
      {"the first of two", {entry, "VEXA_HOST_ROOT=/other"}, root},
      {"after 20 KB", {padding(20000), entry}, root},
      {"its name cut by the end of the first read", {padding(kRead - 5), entry, "PATH=/bin"}, root},
      {"its value cut by the end of the first read", {padding(kRead - 30), entry, "PATH=/bin"}, root},
      {"its terminator the last byte of the first read", {padding(kRead - entry.size() - 1), entry, "PATH=/bin"}, root},
      {"the environment ending with the first read", {padding(kRead - entry.size() - 1), entry}, root},
      {"starting right after the first read", {padding(kRead), entry}, root},
      {"an entry longer than a read before it", {padding(3 * kRead + 7), entry}, root},
      {"none in an environment longer than a read", {padding(kRead - 4), "PATH=/bin", padding(kRead)}, ""},
      {"an empty environment", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sleeper process(c.environment);
    ASSERT_GT(process.pid, 0);
    EXPECT_EQ(read_process_root(static_cast<std::uint32_t>(process.pid)), c.expected);
  }
}

TEST(ProcessMachine, AProcessThatHasEndedNamesNoRoot) {
  pid_t pid = 0;
  {
    Sleeper process({"VEXA_HOST_ROOT=/tmp/vexa-roots/a"});
    pid = process.pid;
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(read_process_root(static_cast<std::uint32_t>(pid)), std::nullopt);
}

TEST(ProcessMachine, TheRootIsKnownInEverySpellingOfItsFolder) {
  const ProcessMachine machine("/tmp/vexa-roots/a/b");
  struct Case {
    const char* value;
    bool named;
  };
  const Case cases[] = {
      {"/tmp/vexa-roots/a/b", true},   {"/tmp/vexa-roots/a/b/", true},     {"/tmp/vexa-roots/a/b//", true},
      {"/tmp/vexa-roots/a/./b", true}, {"/tmp/vexa-roots/a/b/c/..", true}, {"/tmp//vexa-roots/a/b", true},
      {"/tmp/vexa-roots/a/bc", false}, {"/tmp/vexa-roots/a", false},       {"/tmp/vexa-roots/a/b/c", false},
      {"tmp/vexa-roots/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(machine.named_by(c.value), c.named) << c.value;
  // A machine given with a trailing separator is the same machine.
  EXPECT_TRUE(ProcessMachine("/tmp/vexa-roots/a/b/").named_by("/tmp/vexa-roots/a/b"));
}

}  // namespace
}  // namespace vexa::platform::host
