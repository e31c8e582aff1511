#include "libs/platform/host/host_processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_cpu_sets.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/spawn_records.h"
#include "libs/platform/host/tests/held_child.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

asio::awaitable<std::string> read_all(PipeStream& stream) {
  std::string out;
  std::uint8_t buffer[4096];
  while (true) {
    auto n = co_await stream.read_some(buffer);
    if (!n || *n == 0) break;
    out.append(buffer, buffer + *n);
  }
  co_return out;
}

class HostProcessesTest : public ::testing::Test {
 protected:
  testing::TempRoot root_;
  HostProcesses processes_{root_.path()};
  asio::io_context io_;
};

TEST_F(HostProcessesTest, RenamedProgramIsFoundByItsWindowsNameAndPath) {
  std::filesystem::create_directories(root_.drive_c() / "Games");
  std::filesystem::copy_file("/bin/sleep", root_.drive_c() / "Games" / "cs2.exe");
  auto game = processes_.spawn(io_.get_executor(), {.image = WinPath("C:\\Games\\cs2.exe"), .arguments = {"30"}});
  ASSERT_TRUE(game) << game.error().code;

  auto snapshot = processes_.snapshot();
  ASSERT_TRUE(snapshot);
  const auto it =
      std::find_if(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& e) { return e.pid == (*game)->pid(); });
  ASSERT_NE(it, snapshot->end());
  EXPECT_EQ(it->exe_file, "cs2.exe");
  EXPECT_EQ(it->parent_pid, static_cast<std::uint32_t>(::getpid()));

  auto opened = processes_.open((*game)->pid(), process_access::kQueryLimitedInformation);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->image_path()->text(), "C:\\Games\\cs2.exe");
  // The snapshot carries the identity an open reads, so an inventory need not open every process.
  ASSERT_TRUE(it->image_path && it->creation_time);
  EXPECT_EQ(it->image_path->text(), "C:\\Games\\cs2.exe");
  EXPECT_EQ(*it->creation_time, (*opened)->creation_time().value());
  EXPECT_EQ((*opened)->exit_code().value(), kStillActive);
  EXPECT_GT((*opened)->memory()->working_set_bytes, 0u);
  EXPECT_EQ((*opened)->terminate(1).error().code, win::kAccessDenied) << "opened without the terminate right";
  EXPECT_EQ((*opened)->exit_code().value(), kStillActive);

  ASSERT_TRUE((*game)->terminate(1));
  EXPECT_TRUE((*game)->wait(5s).value());
  EXPECT_EQ((*game)->exit_code().value(), 1u);
  // The opened handle follows the process it was opened on, not a later one with its id.
  EXPECT_EQ((*opened)->image_path().error().code, win::kInvalidParameter);
}

// A child between its fork and its exec still carries its parent's image and environment (here:
// this test's, which names no root): a snapshot then does not list it, and one taken after its
// exec lists it with its own program, of this machine.
TEST_F(HostProcessesTest, AChildSeenBeforeItsExecIsListedOnceItRunsItsProgram) {
  std::filesystem::create_directories(root_.drive_c() / "Games");
  std::filesystem::copy_file("/bin/sleep", root_.drive_c() / "Games" / "mygame.exe");
  testing::HeldChild child(root_.drive_c() / "Games" / "mygame.exe", root_.path());
  ASSERT_GT(child.pid(), 0);
  const auto pid = static_cast<std::uint32_t>(child.pid());
  auto listed = [&](const std::vector<ProcessEntry>& entries) {
    return std::find_if(entries.begin(), entries.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  };
  auto before = processes_.snapshot();
  ASSERT_TRUE(before);
  EXPECT_EQ(listed(*before), before->end());

  ASSERT_TRUE(child.run());
  auto after = processes_.snapshot();
  ASSERT_TRUE(after);
  const auto it = listed(*after);
  ASSERT_NE(it, after->end()) << "its own program runs now, on this machine";
  EXPECT_EQ(it->exe_file, "mygame.exe");
  ASSERT_TRUE(it->image_path);
  EXPECT_EQ(it->image_path->text(), "C:\\Games\\mygame.exe");
}

TEST_F(HostProcessesTest, SnapshotCarriesTheUsageAnOpenReads) {
  // A shell in a busy loop, stopped once the kernel has charged it CPU time (the times are counted
  // in clock ticks, so a short burst can be charged none): its times and working set hold still
  // while both are read.
  auto child = processes_.spawn(io_.get_executor(),
                                {.image = WinPath("Z:\\bin\\sh"), .arguments = {"-c", "while :; do :; done"}});
  ASSERT_TRUE(child) << child.error().code;
  const std::uint32_t pid = (*child)->pid();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // State, then utime and stime (fields 3, 14 and 15 of /proc/<pid>/stat).
  auto field = [&](std::size_t at) -> std::string {
    auto fields = proc_stat_fields(pid);
    return fields && fields->size() > at ? (*fields)[at] : std::string();
  };
  auto charged = [&] { return field(11) != "" && (field(11) != "0" || field(12) != "0"); };
  while (!charged() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(charged());
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  while (field(0) != "T" && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(field(0), "T");

  auto snapshot = processes_.snapshot();
  ASSERT_TRUE(snapshot);
  const auto it = std::find_if(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  ASSERT_NE(it, snapshot->end());
  ASSERT_TRUE(it->usage);
  auto opened = processes_.open(pid, process_access::kQueryLimitedInformation);
  ASSERT_TRUE(opened);
  // The snapshot's resident set is the kernel's running count, which lags the exact sum an open
  // reads by at most the per-CPU batches not yet folded in (max(32, 2 x CPUs) pages per CPU).
  const auto cpus = static_cast<std::uint64_t>(::sysconf(_SC_NPROCESSORS_CONF));
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t lag = std::max<std::uint64_t>(32, 2 * cpus) * cpus * page;
  const std::uint64_t exact = (*opened)->memory()->working_set_bytes;
  EXPECT_GT(it->usage->working_set_bytes, 0u);
  EXPECT_EQ(it->usage->working_set_bytes % page, 0u) << "whole pages, in bytes";
  EXPECT_LE(it->usage->working_set_bytes, exact + lag);
  EXPECT_GE(it->usage->working_set_bytes + lag, exact);
  auto times = make_cpu_sets(root_.path())->get_process_times(**opened);
  ASSERT_TRUE(times);
  EXPECT_EQ(it->usage->kernel_time, times->kernel_time);
  EXPECT_EQ(it->usage->user_time, times->user_time);
  EXPECT_GT(it->usage->kernel_time + it->usage->user_time, 0u) << "the loop took CPU time";

  ASSERT_TRUE((*child)->terminate(1));
  EXPECT_TRUE((*child)->wait(5s).value());
}

TEST_F(HostProcessesTest, SpawnPassesArgumentsFolderEnvironmentAndStreams) {
  std::filesystem::create_directories(root_.drive_c() / "work");
  auto child = processes_.spawn(
      io_.get_executor(),
      {.image = WinPath("Z:\\bin\\sh"),
       .arguments = {"-c", "read line; echo \"$line|$1|$VEXA_TEST|$(basename \"$PWD\")\"; echo err >&2; exit 3", "sh",
                     "arg one"},
       .working_folder = WinPath("C:\\work"),
       .environment =
           std::vector<std::pair<std::string, std::string>>{{"VEXA_TEST", "value"}, {"PATH", "/bin:/usr/bin"}},
       .pipe_stdin = true,
       .pipe_stdout = true,
       .pipe_stderr = true});
  ASSERT_TRUE(child) << child.error().code;
  const std::string input = "hello\n";
  auto sent = asio::co_spawn(
      io_, (*child)->std_in()->write_all({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}),
      asio::use_future);
  auto out = asio::co_spawn(io_, read_all(*(*child)->std_out()), asio::use_future);
  auto err = asio::co_spawn(io_, read_all(*(*child)->std_err()), asio::use_future);
  io_.run();
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(out.get(), "hello|arg one|value|work\n");
  EXPECT_EQ(err.get(), "err\n");
  EXPECT_TRUE((*child)->wait(5s).value());
  EXPECT_EQ((*child)->exit_code().value(), 3u);
}

// A host program ends with a code above 255 by leaving it in the root (exit_with_code); a left
// file whose low byte is not the exit status is an earlier process's and is ignored.
TEST_F(HostProcessesTest, ExitCodesAboveAByteComeFromTheRoot) {
  struct Case {
    std::string_view left;
    int status;
    std::uint32_t want;
  };
  for (const Case c : {Case{"1116", 92, 1116}, Case{"1116", 3, 3}, Case{"", 4, 4}}) {
    SCOPED_TRACE(c.left);
    const std::string script = c.left.empty()
                                   ? fmt::format("exit {}", c.status)
                                   : fmt::format("mkdir -p '{}/exit_codes' && echo {} > '{}/exit_codes/'$$ && exit {}",
                                                 root_.path().string(), c.left, root_.path().string(), c.status);
    auto child = processes_.spawn(io_.get_executor(), {.image = WinPath("Z:\\bin\\sh"), .arguments = {"-c", script}});
    ASSERT_TRUE(child);
    EXPECT_TRUE((*child)->wait(5s).value());
    EXPECT_EQ((*child)->exit_code().value(), c.want);
    EXPECT_TRUE(!std::filesystem::exists(root_.path() / "exit_codes") ||
                std::filesystem::is_empty(root_.path() / "exit_codes"))
        << "the file is taken when the child is reaped";
  }
}

// A trace that reads a process's exec event after the process was reaped finds its image in the
// record its spawn left, and only for an exec between that spawn and that reap.
TEST_F(HostProcessesTest, ASpawnLeavesItsImageUntilTheReapForLateTraces) {
  const std::uint64_t before = monotonic_ns();
  auto child = processes_.spawn(io_.get_executor(), {.image = WinPath("Z:\\bin\\true")});
  ASSERT_TRUE(child);
  const std::uint32_t pid = (*child)->pid();
  ASSERT_TRUE((*child)->wait(5s).value());
  const std::uint64_t exited = monotonic_ns();
  auto live = find_spawn(root_.path(), pid, exited);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->image,
            HostFileSystem(root_.path()).drives().to_windows(std::filesystem::canonical("/bin/true")).text());
  EXPECT_EQ(live->parent_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_GT(live->start_ticks, 0);
  EXPECT_FALSE(live->reaped_ns);
  EXPECT_FALSE(find_spawn(root_.path(), pid, before)) << "an exec before the spawn is an earlier process's";
  ASSERT_TRUE((*child)->exit_code());
  EXPECT_TRUE(find_spawn(root_.path(), pid, exited)) << "an exec before the reap is still this process's";
  EXPECT_FALSE(find_spawn(root_.path(), pid, monotonic_ns() + 1)) << "an exec after the reap is a later process's";
  EXPECT_FALSE(find_spawn(root_.path(), pid + 1, exited));
}

// As on Windows, an ended process stays queryable while its starter holds the handle: before the
// reap (its image has left /proc), after it, and not once the handle is closed.
TEST_F(HostProcessesTest, AnEndedProcessIsQueryableUntilItsStarterClosesTheHandle) {
  std::filesystem::create_directories(root_.drive_c() / "Games");
  std::filesystem::copy_file("/bin/sh", root_.drive_c() / "Games" / "quake3.exe");
  auto child =
      processes_.spawn(io_.get_executor(), {.image = WinPath("C:\\Games\\quake3.exe"), .arguments = {"-c", "exit 7"}});
  ASSERT_TRUE(child);
  const std::uint32_t pid = (*child)->pid();
  const FileTime created = (*child)->creation_time().value();
  ASSERT_TRUE((*child)->wait(5s).value());

  auto expect_ended = [&](std::string_view when, std::uint32_t code) {
    SCOPED_TRACE(when);
    auto opened = processes_.open(pid, process_access::kQueryLimitedInformation);
    ASSERT_TRUE(opened) << opened.error().code;
    EXPECT_EQ((*opened)->image_path()->text(), "C:\\Games\\quake3.exe");
    EXPECT_EQ((*opened)->creation_time().value(), created);
    EXPECT_EQ((*opened)->exit_code().value(), code);
  };
  expect_ended("ended, not reaped: the code is its parent's to read", 0);
  EXPECT_EQ((*child)->exit_code().value(), 7u);
  expect_ended("reaped through the handle that stays open", 7);
  EXPECT_EQ(processes_.open(pid, process_access::kTerminate).error().code, win::kInvalidParameter)
      << "an ended process is only opened to be queried";

  child->reset();
  EXPECT_EQ(processes_.open(pid, process_access::kQueryLimitedInformation).error().code, win::kInvalidParameter);
}

// A process another program started (here: this test, without the host) that has ended and is
// not reaped yet: its image is answered from what the process-event feed read of it while it ran,
// or from its spawn record, but only a record of this very process (same start ticks) is used.
TEST_F(HostProcessesTest, AnUnreapedProcessOfAnotherStarterAnswersTheImageSeenOfIt) {
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, "/bin/true", nullptr, nullptr, argv, environ), 0);
  const auto pid = static_cast<std::uint32_t>(child);
  struct Reap {
    pid_t pid;
    ~Reap() { (void)::waitpid(pid, nullptr, 0); }
  } reap{child};
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // ended, left unreaped
  const std::int64_t ticks = std::stoll(proc_stat_fields(pid).value().at(19));
  const std::string image = "C:\\Games\\quake3.exe";

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> expected;  // nullopt: no image can be answered (5)
  };
  const std::vector<Case> cases = {
      {"nothing known of it", [] {}, std::nullopt},
      {"seen of an earlier process of the id", [&] { remember_seen_start(pid, ticks - 1, "C:\\old.exe"); },
       std::nullopt},
      {"a spawn record of an earlier process of the id",
       [&] {
         record_spawn(root_.path(), pid, {0, ticks - 1, 1, "C:\\old.exe", std::nullopt});
       },
       std::nullopt},
      {"seen of it while it ran", [&] { remember_seen_start(pid, ticks, image); }, image},
      {"its own spawn record wins",
       [&] {
         record_spawn(root_.path(), pid, {0, ticks, 1, "C:\\spawned.exe", std::nullopt});
       },
       "C:\\spawned.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto opened = processes_.open(pid, process_access::kQueryLimitedInformation);
    ASSERT_TRUE(opened) << opened.error().code;
    auto path = (*opened)->image_path();
    if (c.expected) {
      ASSERT_TRUE(path) << path.error().code;
      EXPECT_EQ(path->text(), *c.expected);
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().code, win::kAccessDenied);
    }
    EXPECT_EQ((*opened)->creation_time().value(), creation_time_from_start_ticks(static_cast<std::uint64_t>(ticks)));
    EXPECT_EQ((*opened)->exit_code().value(), 0u) << "ended";
  }
}

TEST_F(HostProcessesTest, WaitHonoursItsDeadline) {
  auto child = processes_.spawn(io_.get_executor(), {.image = WinPath("Z:\\bin\\sleep"), .arguments = {"30"}});
  ASSERT_TRUE(child);
  EXPECT_FALSE((*child)->wait(10ms).value());
  ASSERT_TRUE((*child)->terminate(9));
  EXPECT_TRUE((*child)->wait(5s).value());
  EXPECT_EQ((*child)->exit_code().value(), 9u);
  EXPECT_EQ((*child)->terminate(9).error().code, win::kAccessDenied) << "already ended";
}

// The end is awaited on the process itself: the wait completes at the child's end, long before
// the hour a poll would take, and never while the child runs.
TEST_F(HostProcessesTest, AnAwaitedEndCompletesWhenTheChildEndsWithoutPolling) {
  auto child =
      processes_.spawn(io_.get_executor(),
                       {.image = WinPath("Z:\\bin\\sh"), .arguments = {"-c", "read line; exit 4"}, .pipe_stdin = true});
  ASSERT_TRUE(child);
  auto ended = asio::co_spawn(io_, (*child)->ended(std::chrono::hours(1)), asio::use_future);
  io_.run_for(50ms);
  ASSERT_EQ(ended.wait_for(0s), std::future_status::timeout) << "the child still waits for its input";

  const std::string input = "go\n";
  auto sent = asio::co_spawn(
      io_, (*child)->std_in()->write_all({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}),
      asio::use_future);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (ended.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until)
    io_.run_one_for(100ms);
  ASSERT_EQ(ended.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  EXPECT_TRUE(ended.get());
  EXPECT_EQ((*child)->exit_code().value(), 4u);
}

TEST_F(HostProcessesTest, CreationTimeIsRecentAndStable) {
  auto self = processes_.open(processes_.current_process_id(), process_access::kQueryLimitedInformation);
  ASSERT_TRUE(self);
  const auto created = (*self)->creation_time().value();
  EXPECT_EQ((*self)->creation_time().value(), created);
  const auto now = filetime_from_unix(std::time(nullptr), 0);
  EXPECT_LE(created, now + 20'000'000);
  EXPECT_GE(created, now - 3600ull * 10'000'000);
}

TEST_F(HostProcessesTest, ErrorsAndFaults) {
  EXPECT_EQ(processes_.spawn(io_.get_executor(), {.image = WinPath("C:\\missing.exe")}).error().code,
            win::kFileNotFound);
  EXPECT_EQ(
      processes_.spawn(io_.get_executor(), {.image = WinPath("Z:\\bin\\sh"), .working_folder = WinPath("C:\\none")})
          .error()
          .code,
      win::kDirectory);
  EXPECT_EQ(processes_.open(0x7FFFFFF0, process_access::kQueryLimitedInformation).error().code, win::kInvalidParameter);
  const FaultTable faults(root_.path());
  faults.set("process", "snapshot", win::kNotEnoughMemory, 1);
  EXPECT_EQ(processes_.snapshot().error().code, win::kNotEnoughMemory);
  faults.set("process", "open", win::kAccessDenied, 1);
  EXPECT_EQ(processes_.open(processes_.current_process_id(), 0).error().code, win::kAccessDenied);
}

TEST_F(HostProcessesTest, OwnerIsTheAccountOfTheProcessRealUid) {
  const Accounts accounts(root_.path());
  auto self = processes_.open(processes_.current_process_id(), process_access::kQueryLimitedInformation);
  ASSERT_TRUE(self);
  EXPECT_EQ((*self)->owner_sid().value(), accounts.sid_for_uid(::getuid()));

  // The account table decides: the uid that stands for LocalSystem reads as S-1-5-18.
  accounts.set_local_system_uid(::getuid());
  EXPECT_EQ((*self)->owner_sid().value(), kLocalSystemSid);

  auto init = processes_.open(1, process_access::kQueryLimitedInformation);
  ASSERT_TRUE(init);
  accounts.set_local_system_uid(0);
  EXPECT_EQ((*init)->owner_sid().value(), kLocalSystemSid);

  auto no_rights = processes_.open(processes_.current_process_id(), process_access::kSynchronize);
  ASSERT_TRUE(no_rights);
  EXPECT_EQ((*no_rights)->owner_sid().error().code, win::kAccessDenied);

  FaultTable(root_.path()).set("process", "owner", win::kNotEnoughMemory, 1);
  EXPECT_EQ((*self)->owner_sid().error().code, win::kNotEnoughMemory);
}

TEST_F(HostProcessesTest, OwnerOfAnEndedProcessIsGone) {
  auto child = processes_.spawn(io_.get_executor(), {.image = WinPath("Z:\\bin\\true")});
  ASSERT_TRUE(child) << child.error().code;
  auto opened = processes_.open((*child)->pid(), process_access::kQueryLimitedInformation);
  ASSERT_TRUE(opened);
  ASSERT_TRUE((*child)->wait(std::chrono::seconds(10)).value());
  (void)(*child)->exit_code();
  EXPECT_EQ((*opened)->owner_sid().error().code, win::kInvalidParameter);
}

TEST_F(HostProcessesTest, CurrentExecutableIsThisTestAsAWindowsPath) {
  auto self = processes_.current_executable();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->file_name(), "platform_test");
  EXPECT_EQ(self->drive_letter(), 'Z');
}

}  // namespace
}  // namespace vexa::platform::host
