// Real-time process sessions on this machine: a renamed program's start and stop reach the
// consumer as Kernel-Process records, from the kernel's process-event connector and from the /proc
// fallback; a process of 5 ms is reported; injected records and losses reach the consumer; sessions
// by name across programs.

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_event_tracing.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/spawn_records.h"
#include "libs/platform/host/tests/held_child.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/utf16.h"

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> properties() {
  std::vector<std::uint8_t> block(632, 0);
  write_le_u32(block, trace_properties::kWnodeBufferSize, 632);
  write_le_u32(block, trace_properties::kBufferSize, 64);
  write_le_u32(block, trace_properties::kMinimumBuffers, 4);
  write_le_u32(block, trace_properties::kMaximumBuffers, 64);
  write_le_u32(block, trace_properties::kLogFileMode, kEventTraceRealTimeMode | kEventTraceUseMsFlushTimer);
  write_le_u32(block, trace_properties::kFlushTimer, 10);
  write_le_u32(block, trace_properties::kLoggerNameOffset, 120);
  return block;
}

struct Seen {
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> records;  // guarded by mu

  // The data of the first record `matches` takes, waiting at most `limit` for it to arrive.
  template <typename F>
  std::optional<std::vector<std::uint8_t>> wait_for(F matches,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu);
    std::optional<std::vector<std::uint8_t>> found;
    arrived.wait_for(lock, limit, [&] {
      for (const auto& [id, data] : records)
        if (matches(id, data)) {
          found = data;
          return true;
        }
      return false;
    });
    return found;
  }
};

void on_event(const EventRecord* record) {
  auto* seen = static_cast<Seen*>(record->user_context);
  {
    std::lock_guard lock(seen->mu);
    seen->records.emplace_back(record->id,
                               std::vector<std::uint8_t>(record->user_data.begin(), record->user_data.end()));
  }
  seen->arrived.notify_all();
}
std::uint32_t on_buffer(TraceLogFile*) { return 1; }

const std::u16string kName = u"VEXAService-ProcessNotifications";

// The log file of a real-time consumer of the session `kName` whose events go to `seen` and whose
// buffer ends go to `buffers`.
TraceLogFile real_time_log_file(Seen& seen, BufferCallback buffers = &on_buffer) {
  TraceLogFile log_file;
  log_file.logger_name = kName;
  log_file.process_trace_mode = kProcessTraceModeEventRecord | kProcessTraceModeRealTime;
  log_file.event_record_callback = &on_event;
  log_file.buffer_callback = buffers;
  log_file.context = &seen;
  return log_file;
}

// Stops the session of `kName` and joins its consumer thread on every way out of a test: a check
// that fails returns early, and a thread left joinable would end the whole test program.
struct JoinedConsumer {
  HostEventTracing& tracing;
  std::thread& thread;
  ~JoinedConsumer() {
    if (!thread.joinable()) return;
    auto block = properties();
    (void)tracing.control_trace(0, kName, block, kEventTraceControlStop);
    thread.join();
  }
};

// This process's environment with VEXA_HOST_ROOT set to `root_value`, or left out when nullopt;
// `padding` bytes of another variable come before it.
std::vector<std::string> environment_naming(const std::optional<std::string>& root_value, std::size_t padding = 0) {
  std::vector<std::string> out;
  if (padding > 0) out.push_back("VEXA_PADDING=" + std::string(padding, 'x'));
  if (root_value) out.push_back("VEXA_HOST_ROOT=" + *root_value);
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("VEXA_HOST_ROOT=")) out.emplace_back(*e);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A program started by this test itself (not through the host), with VEXA_HOST_ROOT set to
// `root_value` (nullopt: none), running for 30 s; killed and reaped at the end of the test.
struct Started {
  pid_t pid = 0;
  Started(const std::filesystem::path& image, const std::optional<std::string>& root_value, std::size_t padding = 0) {
    auto env = environment_naming(root_value, padding);
    auto envp = pointers(env);
    std::string arg0 = image.filename().string();
    std::string arg1 = "30";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, image.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
  }
};

// A fresh root whose process sessions take `feed`: for the poll feed the connector is refused.
struct FeedMachine {
  testing::TempRoot root;
  bool connector_refused;
  HostProcesses processes{root.path()};
  HostEventTracing tracing{root.path(), {.poll_interval = 10ms, .reconcile_interval = 20ms}};
  explicit FeedMachine(ProcessFeed feed)
      : connector_refused(feed == ProcessFeed::Poll &&
                          FaultTable(root.path()).set("etw", "connector", win::kAccessDenied, 1)) {}
};

TEST(HostEventTracing, ARenamedProgramsStartAndStopReachTheConsumer) {
  for (const ProcessFeed wanted : {ProcessFeed::Connector, ProcessFeed::Poll}) {
    SCOPED_TRACE(wanted == ProcessFeed::Connector ? "connector" : "poll");
    FeedMachine machine(wanted);
    auto& [root, connector_refused, processes, tracing] = machine;
    asio::io_context io;

    auto block = properties();
    std::uint64_t session = 0;
    ASSERT_EQ(tracing.start_trace(session, kName, block), 0u);
    ASSERT_EQ(tracing.enable_trace_ex2(session, kKernelProcessProvider, kEventControlCodeEnableProvider,
                                       kTraceLevelVerbose, kWineventKeywordProcess, 0, 0),
              0u);
    EXPECT_EQ(tracing.feed(kName), wanted);
    Seen seen;
    TraceLogFile log_file = real_time_log_file(seen);
    std::uint32_t error = 0;
    const std::uint64_t trace = tracing.open_trace(log_file, error);
    ASSERT_NE(trace, kInvalidProcessTraceHandle) << error;
    std::atomic<std::uint32_t> processed{99};
    std::thread consumer([&] { processed = tracing.process_trace(trace); });
    const JoinedConsumer joined{tracing, consumer};

    std::filesystem::create_directories(root.drive_c() / "Games");
    std::filesystem::copy_file("/bin/sleep", root.drive_c() / "Games" / "mygame.exe");
    auto game = processes.spawn(io.get_executor(), {.image = WinPath("C:\\Games\\mygame.exe"), .arguments = {"30"}});
    ASSERT_TRUE(game);
    const std::uint32_t pid = (*game)->pid();
    auto find = [&](std::uint16_t id) {
      return seen.wait_for(
          [&](std::uint16_t event_id, const std::vector<std::uint8_t>& data) {
            return event_id == id && read_le_u32(data, 0) == pid;
          },
          3s);
    };
    auto start = find(1);
    ASSERT_TRUE(start);
    std::uint64_t created = 0;
    for (int i = 0; i < 8; ++i) created |= std::uint64_t{(*start)[12 + static_cast<std::size_t>(i)]} << (8 * i);
    EXPECT_EQ(created, (*game)->creation_time().value());
    EXPECT_EQ(read_le_u32(*start, 20), static_cast<std::uint32_t>(::getpid()));
    const auto image = utf16le_to_utf8(std::span<const std::uint8_t>(*start).subspan(60, start->size() - 62));
    EXPECT_EQ(image, "C:\\Games\\mygame.exe");

    ASSERT_TRUE((*game)->terminate(1));
    ASSERT_TRUE((*game)->wait(5s).value());
    (void)(*game)->exit_code();  // reaped: no zombie left
    auto stop = find(2);
    ASSERT_TRUE(stop);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stop->data() + 84)), "mygame.exe");

    // A second session of that name exists already; stopping it by name from another program
    // ends this one and its consumer.
    std::uint64_t second = 0;
    EXPECT_EQ(tracing.start_trace(second, kName, block), win::kAlreadyExists);
    HostEventTracing elsewhere{root.path()};
    EXPECT_EQ(elsewhere.control_trace(0, kName, block, kEventTraceControlStop), 0u);
    consumer.join();
    EXPECT_EQ(processed.load(), 0u);
    EXPECT_EQ(tracing.control_trace(session, kName, block, kEventTraceControlQuery), kErrorWmiInstanceNotFound);
    EXPECT_EQ(tracing.close_trace(trace), 0u);
    EXPECT_EQ(elsewhere.control_trace(0, kName, block, kEventTraceControlStop), kErrorWmiInstanceNotFound);
  }
}

// A consumer of one session, records collected in order.
struct Consumer {
  HostEventTracing& tracing;
  std::vector<std::uint8_t> block = properties();
  std::uint64_t session = 0;
  std::uint64_t trace = 0;
  Seen seen;
  TraceLogFile log_file;
  std::thread thread;

  explicit Consumer(HostEventTracing& t) : tracing(t) {
    EXPECT_EQ(tracing.start_trace(session, kName, block), 0u);
    EXPECT_EQ(tracing.enable_trace_ex2(session, kKernelProcessProvider, kEventControlCodeEnableProvider,
                                       kTraceLevelVerbose, kWineventKeywordProcess, 0, 0),
              0u);
    log_file = real_time_log_file(seen);
    std::uint32_t error = 0;
    trace = tracing.open_trace(log_file, error);
    EXPECT_NE(trace, kInvalidProcessTraceHandle) << error;
    thread = std::thread([this] { (void)tracing.process_trace(trace); });
  }
  ~Consumer() {
    (void)tracing.control_trace(session, kName, block, kEventTraceControlStop);
    thread.join();
    (void)tracing.close_trace(trace);
  }
  template <typename F>
  std::optional<std::vector<std::uint8_t>> wait_for(F matches) {
    return seen.wait_for(matches);
  }
};

// Whether `file` is there within 10 s (a held feed's marker, a record the test waits for).
bool appears(const std::filesystem::path& file) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  return std::filesystem::exists(file);
}

// Waits for `pid`'s start (with `image` as its program) and then its stop, and checks that the
// start came first.
void expect_start_then_stop(Consumer& consumer, std::uint32_t pid, std::string_view image) {
  auto of_pid = [pid](std::uint16_t wanted) {
    return [pid, wanted](std::uint16_t id, const std::vector<std::uint8_t>& data) {
      return id == wanted && read_le_u32(data, 0) == pid;
    };
  };
  auto start = consumer.wait_for(of_pid(kProcessStartEventId));
  ASSERT_TRUE(start) << "the start of the ended process was dropped";
  EXPECT_EQ(utf16le_to_utf8(std::span<const std::uint8_t>(*start).subspan(60, start->size() - 62)), image);
  ASSERT_TRUE(consumer.wait_for(of_pid(kProcessStopEventId)));
  std::lock_guard lock(consumer.seen.mu);
  const auto& records = consumer.seen.records;
  auto at = [&](std::uint16_t wanted) {
    return std::find_if(records.begin(), records.end(),
                        [&](const auto& r) { return r.first == wanted && read_le_u32(r.second, 0) == pid; });
  };
  EXPECT_LT(at(kProcessStartEventId), at(kProcessStopEventId)) << "the stop came before the start";
}

TEST(HostEventTracing, AProcessOfFiveMillisecondsIsReportedByTheConnector) {
  testing::TempRoot root;
  HostProcesses processes{root.path()};
  HostEventTracing tracing{root.path()};
  Consumer consumer(tracing);
  ASSERT_EQ(tracing.feed(kName), ProcessFeed::Connector) << "the connector is refused on this machine";
  std::filesystem::create_directories(root.drive_c() / "Games");
  std::filesystem::copy_file("/bin/sleep", root.drive_c() / "Games" / "blink.exe");
  asio::io_context io;
  auto blink = processes.spawn(io.get_executor(), {.image = WinPath("C:\\Games\\blink.exe"), .arguments = {"0.005"}});
  ASSERT_TRUE(blink);
  const std::uint32_t pid = (*blink)->pid();
  ASSERT_TRUE((*blink)->wait(5s).value());
  (void)(*blink)->exit_code();
  auto of_blink = [pid](std::uint16_t wanted) {
    return [pid, wanted](std::uint16_t id, const std::vector<std::uint8_t>& data) {
      return id == wanted && read_le_u32(data, 0) == pid;
    };
  };
  auto start = consumer.wait_for(of_blink(kProcessStartEventId));
  ASSERT_TRUE(start);
  EXPECT_EQ(utf16le_to_utf8(std::span<const std::uint8_t>(*start).subspan(60, start->size() - 62)),
            "C:\\Games\\blink.exe");
  auto stop = consumer.wait_for(of_blink(kProcessStopEventId));
  ASSERT_TRUE(stop);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stop->data() + 84)), "blink.exe");
}

// A process that has ended by the time the feed reads the event of its exec, before the host that
// started it has written its spawn record (a starter slow to run again after the spawn returned):
// its start and then its stop are still reported, once the record is there; also when the folder of
// records was removed and made again meanwhile.
TEST(HostEventTracing, AProcessThatEndedBeforeItsSpawnRecordWasWrittenIsStillReported) {
  for (const bool folder_made_again : {false, true}) {
    SCOPED_TRACE(folder_made_again ? "folder made again" : "record written");
    testing::TempRoot root;
    std::filesystem::create_directories(root.drive_c() / "Games");
    std::filesystem::copy_file("/bin/true", root.drive_c() / "Games" / "blink.exe");
    const FaultTable faults(root.path());
    ASSERT_TRUE(faults.set_hold("etw", "exec", kHoldBefore));
    HostEventTracing tracing{root.path()};
    Consumer consumer(tracing);
    // Declared after the consumer: a parked feed is let go before the consumer's end joins it.
    struct Released {
      const FaultTable& faults;
      ~Released() { faults.clear_all("etw"); }
    } released{faults};
    ASSERT_EQ(tracing.feed(kName), ProcessFeed::Connector) << "the connector is refused on this machine";

    // Started as the host starts a program, its record left out for now.
    const std::uint64_t spawned_ns = monotonic_ns();
    const std::string image = (root.drive_c() / "Games" / "blink.exe").string();
    char arg0[] = "blink.exe";
    char* argv[] = {arg0, nullptr};
    auto env = environment_naming(root.path().string());
    auto envp = pointers(env);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, image.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    struct Reaped {
      pid_t pid;
      ~Reaped() { (void)::waitpid(pid, nullptr, 0); }
    } reaped{child};
    const auto pid = static_cast<std::uint32_t>(child);

    // The feed reads its exec only once it has ended.
    ASSERT_TRUE(appears(root.path() / "faults" / "etw.exec.held"));
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    const auto fields = proc_stat_fields(pid);
    ASSERT_TRUE(fields && fields->size() >= 20);
    ASSERT_TRUE(faults.set_hold("etw", "exec", kHoldAfter, std::to_string(pid)));
    faults.clear("etw", "exec");
    ASSERT_TRUE(appears(root.path() / "faults" / ("etw.exec." + std::to_string(pid) + ".held")))
        << "the feed never finished its look at the ended process";

    if (folder_made_again) {
      std::error_code ec;
      std::filesystem::remove_all(root.path() / "spawned", ec);
      ASSERT_FALSE(ec) << ec.message();
    }
    record_spawn(
        root.path(), pid,
        {spawned_ns, std::stoll((*fields)[19]), static_cast<std::uint32_t>(::getpid()), "C:\\Games\\blink.exe"});
    faults.clear("etw", "exec", std::to_string(pid));

    expect_start_then_stop(consumer, pid, "C:\\Games\\blink.exe");
  }
}

// A process whose exec and exit reach the feed in one read (it was busy with an earlier process
// meanwhile) has nothing left under /proc to read: it is reported from its spawn record, its start
// before its stop.
TEST(HostEventTracing, AProcessWhoseExecAndExitAreReadTogetherIsReportedFromItsSpawnRecord) {
  testing::TempRoot root;
  std::filesystem::create_directories(root.drive_c() / "Games");
  for (const char* name : {"first.exe", "blink.exe"})
    std::filesystem::copy_file("/bin/true", root.drive_c() / "Games" / name);
  const FaultTable faults(root.path());
  ASSERT_TRUE(faults.set_hold("etw", "exec", kHoldBefore));
  HostEventTracing tracing{root.path()};
  Consumer consumer(tracing);
  // Declared after the consumer: a parked feed is let go before the consumer's end joins it.
  struct Released {
    const FaultTable& faults;
    ~Released() { faults.clear_all("etw"); }
  } released{faults};
  ASSERT_EQ(tracing.feed(kName), ProcessFeed::Connector) << "the connector is refused on this machine";
  auto env = environment_naming(root.path().string());
  auto envp = pointers(env);
  auto start = [&](const char* name) {
    const std::string image = (root.drive_c() / "Games" / name).string();
    std::string arg0 = name;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, image.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    return pid;
  };
  struct Reaped {
    pid_t pid;
    ~Reaped() {
      if (pid > 0) (void)::waitpid(pid, nullptr, 0);
    }
  };

  // The first process parks the feed at its exec.
  Reaped first{start("first.exe")};
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(appears(root.path() / "faults" / "etw.exec.held"));
  // Meanwhile the second is started as the host starts a program, ends and is reaped: its exec
  // and its exit wait for the feed together.
  const std::uint64_t spawned_ns = monotonic_ns();
  Reaped blink{start("blink.exe")};
  ASSERT_GT(blink.pid, 0);
  const auto pid = static_cast<std::uint32_t>(blink.pid);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(blink.pid), &info, WEXITED | WNOWAIT), 0);
  const auto fields = proc_stat_fields(pid);
  ASSERT_TRUE(fields && fields->size() >= 20);
  record_spawn(root.path(), pid,
               {spawned_ns, std::stoll((*fields)[19]), static_cast<std::uint32_t>(::getpid()), "C:\\Games\\blink.exe"});
  ASSERT_EQ(::waitpid(std::exchange(blink.pid, 0), nullptr, 0), static_cast<pid_t>(pid));
  faults.clear("etw", "exec");

  expect_start_then_stop(consumer, pid, "C:\\Games\\blink.exe");
}

// A child caught by a pass over the processes between its fork and its exec still has its
// parent's image and environment (here: this test's, which names no root). It is reported once it
// runs its program, by either feed, with that program's image.
TEST(HostEventTracing, AChildSeenBeforeItsExecIsReportedOnceItRunsItsProgram) {
  for (const ProcessFeed wanted : {ProcessFeed::Connector, ProcessFeed::Poll}) {
    SCOPED_TRACE(wanted == ProcessFeed::Connector ? "connector" : "poll");
    FeedMachine machine(wanted);
    auto& [root, connector_refused, processes, tracing] = machine;
    std::filesystem::create_directories(root.drive_c() / "Games");
    for (const char* name : {"mygame.exe", "marker.exe"})
      std::filesystem::copy_file("/bin/sleep", root.drive_c() / "Games" / name);
    testing::HeldChild child(root.drive_c() / "Games" / "mygame.exe", root.path());
    ASSERT_GT(child.pid(), 0);
    Consumer consumer(tracing);
    ASSERT_EQ(tracing.feed(kName), wanted);
    auto started = [&](std::uint32_t pid) {
      return consumer.wait_for([pid](std::uint16_t id, const std::vector<std::uint8_t>& data) {
        return id == kProcessStartEventId && read_le_u32(data, 0) == pid;
      });
    };
    // A process of the root started after the child: once its start is reported, the poll feed
    // has passed over the child too, before its exec (the connector feed reports the marker at its
    // exec, and its own passes over the processes run every 20 ms beside).
    asio::io_context io;
    auto marker = processes.spawn(io.get_executor(), {.image = WinPath("C:\\Games\\marker.exe"), .arguments = {"30"}});
    ASSERT_TRUE(marker);
    ASSERT_TRUE(started((*marker)->pid()));

    ASSERT_TRUE(child.run());
    auto start = started(static_cast<std::uint32_t>(child.pid()));
    ASSERT_TRUE(start);
    EXPECT_EQ(utf16le_to_utf8(std::span<const std::uint8_t>(*start).subspan(60, start->size() - 62)),
              "C:\\Games\\mygame.exe");
  }
}

// A process some other program started, seen by the connector while it ran, still answers its
// image to the process facility after it ended, until its starter reaps it.
TEST(HostEventTracing, AnEndedProcessSeenByTheConnectorKeepsItsImageUntilReaped) {
  testing::TempRoot root;
  HostProcesses processes{root.path()};
  HostEventTracing tracing{root.path()};
  Consumer consumer(tracing);
  ASSERT_EQ(tracing.feed(kName), ProcessFeed::Connector) << "the connector is refused on this machine";
  std::filesystem::create_directories(root.drive_c() / "Games");
  std::filesystem::copy_file("/bin/sh", root.drive_c() / "Games" / "blink.exe");
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, gate[0], 0);
  const std::string image = (root.drive_c() / "Games" / "blink.exe").string();
  char arg0[] = "blink.exe";
  char arg1[] = "-c";
  char arg2[] = "read line";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t child = 0;
  auto env = environment_naming(root.path().string());
  auto envp = pointers(env);
  const int spawned = ::posix_spawn(&child, image.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(gate[0]);
  struct Ended {
    int gate;
    pid_t pid;
    ~Ended() {
      if (gate >= 0) ::close(gate);
      if (pid > 0) (void)::waitpid(pid, nullptr, 0);
    }
  } ended{gate[1], spawned == 0 ? child : 0};
  ASSERT_EQ(spawned, 0);
  const auto pid = static_cast<std::uint32_t>(child);

  // Running until the connector has reported it; then it ends and is left unreaped.
  ASSERT_TRUE(consumer.wait_for([pid](std::uint16_t id, const std::vector<std::uint8_t>& data) {
    return id == kProcessStartEventId && read_le_u32(data, 0) == pid;
  }));
  ::close(std::exchange(ended.gate, -1));
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);

  auto opened = processes.open(pid, process_access::kQueryLimitedInformation);
  ASSERT_TRUE(opened) << opened.error().code;
  auto path = (*opened)->image_path();
  ASSERT_TRUE(path) << path.error().code;
  EXPECT_EQ(path->text(), "C:\\Games\\blink.exe");
  EXPECT_TRUE((*opened)->creation_time());
  EXPECT_EQ((*opened)->exit_code().value(), 0u) << "ended";

  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ended.pid = 0;
  EXPECT_EQ(processes.open(pid, process_access::kQueryLimitedInformation).error().code, win::kInvalidParameter)
      << "reaped: gone";
}

// Each root is a machine of its own: the feed and the process table report the processes whose
// environment names this root (also with a trailing separator, and far into a long environment),
// and the children the host starts here, which name it even when their caller's environment
// leaves it out; never the processes of another root or of none.
TEST(HostEventTracing, OnlyTheProcessesOfItsOwnRootAreReportedAndListed) {
  for (const ProcessFeed wanted : {ProcessFeed::Connector, ProcessFeed::Poll}) {
    SCOPED_TRACE(wanted == ProcessFeed::Connector ? "connector" : "poll");
    testing::TempRoot root;
    testing::TempRoot other;
    if (wanted == ProcessFeed::Poll) FaultTable(root.path()).set("etw", "connector", win::kAccessDenied, 1);
    HostProcesses processes{root.path()};
    HostEventTracing tracing{root.path(), {.poll_interval = 10ms, .reconcile_interval = 20ms}};
    Consumer consumer(tracing);
    ASSERT_EQ(tracing.feed(kName), wanted);
    const auto games = root.drive_c() / "Games";
    std::filesystem::create_directories(games);
    for (const char* name : {"ours.exe", "foreign.exe", "rootless.exe", "child.exe"})
      std::filesystem::copy_file("/bin/sleep", games / name);

    // The others start first: records come in order, so once the last one's start has arrived
    // theirs would have too.
    Started foreign(games / "foreign.exe", other.path().string());
    Started rootless(games / "rootless.exe", std::nullopt);
    asio::io_context io;
    auto child =
        processes.spawn(io.get_executor(),
                        {.image = WinPath("C:\\Games\\child.exe"),
                         .arguments = {"30"},
                         .environment = std::vector<std::pair<std::string, std::string>>{{"PATH", "/usr/bin:/bin"}}});
    ASSERT_TRUE(child) << child.error().code;
    // Its root is named after 20 KB of other variables, beyond a first read of its environment.
    Started ours(games / "ours.exe", root.path().string() + "/", 20000);
    ASSERT_GT(ours.pid, 0);
    ASSERT_GT(foreign.pid, 0);
    ASSERT_GT(rootless.pid, 0);

    auto started = [&](pid_t pid) {
      return [pid](std::uint16_t id, const std::vector<std::uint8_t>& data) {
        return id == kProcessStartEventId && read_le_u32(data, 0) == static_cast<std::uint32_t>(pid);
      };
    };
    ASSERT_TRUE(consumer.wait_for(started(static_cast<pid_t>((*child)->pid()))));
    ASSERT_TRUE(consumer.wait_for(started(ours.pid)));
    {
      std::lock_guard lock(consumer.seen.mu);
      for (const auto& [id, data] : consumer.seen.records) {
        if (id != kProcessStartEventId) continue;
        EXPECT_NE(read_le_u32(data, 0), static_cast<std::uint32_t>(foreign.pid)) << "another root's process";
        EXPECT_NE(read_le_u32(data, 0), static_cast<std::uint32_t>(rootless.pid)) << "a process of no root";
      }
    }

    auto listed = processes.snapshot();
    ASSERT_TRUE(listed);
    std::set<std::string> names;
    for (const auto& entry : *listed) names.insert(entry.exe_file);
    EXPECT_TRUE(names.contains("ours.exe"));
    EXPECT_TRUE(names.contains("child.exe"));
    EXPECT_FALSE(names.contains("foreign.exe"));
    EXPECT_FALSE(names.contains("rootless.exe"));

    ASSERT_TRUE((*child)->terminate(1));
    ASSERT_TRUE((*child)->wait(5s).value());
    (void)(*child)->exit_code();
  }
}

// While the connector feed listens, the process table passes over a process it knows to be another
// root's without reading it; once that process runs a program whose environment names this root,
// it is this machine's: reported and listed.
TEST(HostEventTracing, AProcessOfAnotherRootThatRunsAProgramNamingThisRootIsThenListed) {
  testing::TempRoot root;
  testing::TempRoot other;
  HostProcesses processes{root.path()};
  HostEventTracing tracing{root.path()};
  Consumer consumer(tracing);
  ASSERT_EQ(tracing.feed(kName), ProcessFeed::Connector) << "the connector is refused on this machine";
  const auto games = root.drive_c() / "Games";
  std::filesystem::create_directories(games);
  std::filesystem::copy_file("/bin/sh", games / "hop.exe");
  std::filesystem::copy_file("/bin/sleep", games / "ours.exe");
  std::filesystem::copy_file("/bin/sleep", games / "marker.exe");

  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, gate[0], 0);
  const std::string image = (games / "hop.exe").string();
  std::string arg0 = "hop.exe", arg1 = "-c";
  std::string arg2 = "read line; exec /usr/bin/env VEXA_HOST_ROOT='" + root.path().string() + "' '" +
                     (games / "ours.exe").string() + "' 30";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  auto env = environment_naming(other.path().string());
  auto envp = pointers(env);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, image.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(gate[0]);
  struct Ended {
    int gate;
    pid_t pid;
    ~Ended() {
      if (gate >= 0) ::close(gate);
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, nullptr, 0);
      }
    }
  } ended{gate[1], spawned == 0 ? child : 0};
  ASSERT_EQ(spawned, 0);
  const auto pid = static_cast<std::uint32_t>(child);
  auto started = [](std::uint32_t wanted) {
    return [wanted](std::uint16_t id, const std::vector<std::uint8_t>& data) {
      return id == kProcessStartEventId && read_le_u32(data, 0) == wanted;
    };
  };
  auto names = [&] {
    std::set<std::string> out;
    if (auto listed = processes.snapshot())
      for (const auto& entry : *listed) out.insert(entry.exe_file);
    return out;
  };

  // Once a process of this root started after it has been reported, the feed has seen it too.
  Started marker(games / "marker.exe", root.path().string());
  ASSERT_TRUE(consumer.wait_for(started(static_cast<std::uint32_t>(marker.pid))));
  EXPECT_FALSE(names().contains("hop.exe")) << "another root's";

  const char line = '\n';
  ASSERT_EQ(::write(ended.gate, &line, 1), 1);
  auto start = consumer.wait_for([pid](std::uint16_t id, const std::vector<std::uint8_t>& data) {
    return id == kProcessStartEventId && read_le_u32(data, 0) == pid &&
           utf16le_to_utf8(std::span<const std::uint8_t>(data).subspan(60, data.size() - 62)).ends_with("ours.exe");
  });
  ASSERT_TRUE(start) << "its program naming this root was reported";
  const auto listed = names();
  EXPECT_TRUE(listed.contains("ours.exe"));
  EXPECT_FALSE(listed.contains("hop.exe"));
}

// The port of this process's connector socket (the one feed of the test), from /proc/net/netlink.
std::optional<std::uint32_t> own_connector_port() {
  std::set<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/netlink");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string sk, protocol, port, groups, rmem, wmem, dump, locks, drops, inode;
    fields >> sk >> protocol >> port >> groups >> rmem >> wmem >> dump >> locks >> drops >> inode;
    if (protocol == std::to_string(NETLINK_CONNECTOR) && inodes.contains(inode))
      return static_cast<std::uint32_t>(std::stoul(port));
  }
  return std::nullopt;
}

// Another program can send the feed's socket a message; one shaped as the end of a running
// process of this root ends nothing.
TEST(HostEventTracing, AnEndSentByAnotherProgramIsNoEvent) {
  testing::TempRoot root;
  HostEventTracing tracing{root.path()};
  Consumer consumer(tracing);
  ASSERT_EQ(tracing.feed(kName), ProcessFeed::Connector) << "the connector is refused on this machine";
  const auto games = root.drive_c() / "Games";
  std::filesystem::create_directories(games);
  std::filesystem::copy_file("/bin/sleep", games / "ours.exe");
  std::filesystem::copy_file("/bin/sleep", games / "marker.exe");
  auto started = [](pid_t wanted) {
    return [wanted](std::uint16_t id, const std::vector<std::uint8_t>& data) {
      return id == kProcessStartEventId && read_le_u32(data, 0) == static_cast<std::uint32_t>(wanted);
    };
  };
  Started ours(games / "ours.exe", root.path().string());
  ASSERT_TRUE(consumer.wait_for(started(ours.pid)));
  const auto port = own_connector_port();
  ASSERT_TRUE(port) << "the feed's socket is not listed";

  const int sender = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
  ASSERT_GE(sender, 0);
  alignas(nlmsghdr) std::uint8_t forged[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event))] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(forged);
  header->nlmsg_len = sizeof forged;
  header->nlmsg_type = NLMSG_DONE;
  auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
  message->id.idx = CN_IDX_PROC;
  message->id.val = CN_VAL_PROC;
  message->len = sizeof(proc_event);
  proc_event event{};
  event.what = proc_event::PROC_EVENT_EXIT;
  event.event_data.exit.process_pid = ours.pid;
  event.event_data.exit.process_tgid = ours.pid;
  std::memcpy(message->data, &event, sizeof event);
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = *port;
  EXPECT_EQ(::sendto(sender, forged, sizeof forged, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(sizeof forged));
  ::close(sender);

  // Records come in order: once a later start has arrived, a stop the message caused would have.
  Started marker(games / "marker.exe", root.path().string());
  ASSERT_TRUE(consumer.wait_for(started(marker.pid)));
  std::lock_guard lock(consumer.seen.mu);
  for (const auto& [id, data] : consumer.seen.records)
    EXPECT_FALSE(id == kProcessStopEventId && read_le_u32(data, 0) == static_cast<std::uint32_t>(ours.pid))
        << "ended by a forged message";
}

// The processes of this root that a starter of another root (a shell) starts one after another
// each name that starter's id and sequence as their parent's; one another starter starts names its.
// The stat line names the program between parentheses, and the name may hold blanks and
// parentheses of its own: the start time and parent read after it are still the process's.
TEST(HostEventTracing, AProgramNamedWithBlanksAndParenthesesIsReportedWithItsSequenceAndParent) {
  testing::TempRoot root;
  HostEventTracing tracing{root.path()};
  Consumer consumer(tracing);
  ASSERT_EQ(tracing.feed(kName), ProcessFeed::Connector) << "the connector is refused on this machine";
  const auto games = root.drive_c() / "Games";
  std::filesystem::create_directories(games);
  std::filesystem::copy_file("/bin/sleep", games / "odd) (1 2.exe");
  Started odd(games / "odd) (1 2.exe", root.path().string());
  ASSERT_GT(odd.pid, 0);
  const auto pid = static_cast<std::uint32_t>(odd.pid);
  const auto start = consumer.wait_for([pid](std::uint16_t id, const std::vector<std::uint8_t>& data) {
    return id == kProcessStartEventId && read_le_u32(data, 0) == pid;
  });
  ASSERT_TRUE(start);
  const auto fields = proc_stat_fields(pid);
  ASSERT_TRUE(fields && fields->size() >= 20);
  std::uint64_t sequence = 0;
  for (std::size_t i = 0; i < 8; ++i) sequence |= std::uint64_t{(*start)[4 + i]} << (8 * i);
  EXPECT_EQ(sequence, static_cast<std::uint64_t>(std::stoll((*fields)[19])) << 22 | (pid & 0x3FFFFF));
  EXPECT_EQ(read_le_u32(*start, 20), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(utf16le_to_utf8(std::span<const std::uint8_t>(*start).subspan(60, start->size() - 62)),
            "C:\\Games\\odd) (1 2.exe");
}

TEST(HostEventTracing, ChildrenOfAnotherRootsStarterNameItsSequence) {
  testing::TempRoot root;
  testing::TempRoot other;
  HostEventTracing tracing{root.path()};
  Consumer consumer(tracing);
  ASSERT_EQ(tracing.feed(kName), ProcessFeed::Connector) << "the connector is refused on this machine";
  const auto games = root.drive_c() / "Games";
  std::filesystem::create_directories(games);
  std::filesystem::copy_file("/bin/sleep", games / "first.exe");
  std::filesystem::copy_file("/bin/sleep", games / "second.exe");
  std::filesystem::copy_file("/bin/sleep", games / "last.exe");
  const std::string named = "/usr/bin/env VEXA_HOST_ROOT='" + root.path().string() + "' ";
  // The shell of the other root starts both and waits for them; they run until the test ends
  // (killed with the shell's process group), so each is read while it runs.
  const std::string script = named + "'" + (games / "first.exe").string() + "' 30 & " + named + "'" +
                             (games / "second.exe").string() + "' 30 & wait";
  std::string arg0 = "sh", arg1 = "-c", arg2 = script;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  auto env = environment_naming(other.path().string());
  auto envp = pointers(env);
  pid_t shell = 0;
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  const int spawned = ::posix_spawn(&shell, "/bin/sh", nullptr, &attributes, argv, envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ASSERT_EQ(spawned, 0);
  struct Ended {
    pid_t group;
    ~Ended() {
      ::kill(-group, SIGKILL);
      (void)::waitpid(group, nullptr, 0);
    }
  } ended{shell};
  const auto shell_fields = proc_stat_fields(static_cast<std::uint32_t>(shell));
  ASSERT_TRUE(shell_fields && shell_fields->size() >= 20);
  const std::uint64_t shell_sequence = static_cast<std::uint64_t>(std::stoll((*shell_fields)[19])) << 22 |
                                       (static_cast<std::uint32_t>(shell) & 0x3FFFFF);
  auto read_le_u64 = [](const std::vector<std::uint8_t>& data, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{data[at + i]} << (8 * i);
    return value;
  };
  auto image_of = [](const std::vector<std::uint8_t>& data) {
    return utf16le_to_utf8(std::span<const std::uint8_t>(data).subspan(60, data.size() - 62));
  };
  auto start_of = [&](const char* name) {
    return consumer.wait_for([&](std::uint16_t id, const std::vector<std::uint8_t>& data) {
      return id == kProcessStartEventId && image_of(data).ends_with(name);
    });
  };
  for (const char* name : {"first.exe", "second.exe"}) {
    SCOPED_TRACE(name);
    const auto start = start_of(name);
    ASSERT_TRUE(start);
    EXPECT_EQ(read_le_u32(*start, 20), static_cast<std::uint32_t>(shell));
    EXPECT_EQ(read_le_u64(*start, 24), shell_sequence);
  }

  // A program of this root started by this test names this test as its parent.
  Started last(games / "last.exe", root.path().string());
  const auto start = start_of("last.exe");
  ASSERT_TRUE(start);
  const auto own_fields = proc_stat_fields(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(own_fields && own_fields->size() >= 20);
  EXPECT_EQ(read_le_u32(*start, 20), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(read_le_u64(*start, 24), static_cast<std::uint64_t>(std::stoll((*own_fields)[19])) << 22 |
                                         (static_cast<std::uint32_t>(::getpid()) & 0x3FFFFF));
}

// Stopping a session ends its connector feed at once, not at the end of the feed's wait for its
// next pass.
TEST(HostEventTracing, AStoppedConnectorSessionEndsWithoutWaitingForItsPass) {
  testing::TempRoot root;
  HostEventTracing tracing{root.path(), {.reconcile_interval = std::chrono::minutes(2)}};
  auto consumer = std::make_unique<Consumer>(tracing);
  ASSERT_EQ(tracing.feed(kName), ProcessFeed::Connector) << "the connector is refused on this machine";
  auto stopped = std::async(std::launch::async, [&] { consumer.reset(); });
  EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready) << "the feed waited for its pass";
}

TEST(HostEventTracing, InjectedRecordsAndLossesReachTheConsumer) {
  testing::TempRoot root;
  HostEventTracing tracing{root.path(), {.real_processes = false}};
  std::uint32_t seen_lost = 0;
  Consumer consumer(tracing);
  EXPECT_EQ(tracing.feed(kName), ProcessFeed::Injected);
  const auto start = kernel_process_start_data(4242, 7, 1000, 17, 3, "C:\\Games\\quake3.exe");
  ASSERT_EQ(tracing.inject_record(kName, {kProcessStartEventId, 3, 4242, start}), 0u);
  ASSERT_EQ(tracing.inject_record(kName, {kProcessStartEventId, 3, 4242, {0x01, 0x02}}), 0u);
  ASSERT_EQ(tracing.inject_record(
                kName, {kProcessStopEventId, 2, 4242, kernel_process_stop_data(4242, 7, 1000, 2000, "quake3.exe")}),
            0u);
  auto undecodable = consumer.wait_for([](std::uint16_t, const std::vector<std::uint8_t>& d) { return d.size() == 2; });
  ASSERT_TRUE(undecodable);
  ASSERT_TRUE(consumer.wait_for([](std::uint16_t id, const std::vector<std::uint8_t>&) { return id == 2; }));
  {
    std::lock_guard lock(consumer.seen.mu);
    std::vector<std::uint8_t> want_start = start;
    auto injected = std::find_if(consumer.seen.records.begin(), consumer.seen.records.end(),
                                 [](const auto& r) { return r.first == 1 && read_le_u32(r.second, 0) == 4242; });
    ASSERT_NE(injected, consumer.seen.records.end());
    EXPECT_EQ(injected->second, want_start);
    EXPECT_EQ(read_le_u32(injected->second, 20), 17u);
  }
  ASSERT_EQ(tracing.inject_losses(kName, 3, 2), 0u);
  auto block = properties();
  for (int i = 0; i < 100 && seen_lost == 0; ++i) {
    ASSERT_EQ(tracing.control_trace(consumer.session, kName, block, kEventTraceControlQuery), 0u);
    seen_lost = read_le_u32(block, trace_properties::kEventsLost);
  }
  EXPECT_EQ(seen_lost, 3u);
  EXPECT_EQ(read_le_u32(block, trace_properties::kRealTimeBuffersLost), 2u);
  EXPECT_EQ(tracing.inject_record(u"nobody", {}), kErrorWmiInstanceNotFound);
}

// How many records had arrived at each buffer's end.
std::vector<std::size_t> g_buffer_ends;
std::uint32_t on_counted_buffer(TraceLogFile* log_file) {
  auto* seen = static_cast<Seen*>(log_file->context);
  {
    std::lock_guard lock(seen->mu);
    g_buffer_ends.push_back(seen->records.size());
  }
  seen->arrived.notify_all();
  return 1;
}

// Records reach the consumer a buffer at a time: nothing while the buffer is neither full nor due,
// all of it in one delivery once it fills, and what waits is delivered when the session stops.
// A record that begins the next buffer right after one was taken sets the consumer's wake-up for
// that buffer's flush (10 ms): each such record still arrives.
TEST(HostEventTracing, ARecordQueuedRightAfterABufferArrivesWithTheNextOne) {
  testing::TempRoot root;
  HostEventTracing tracing{root.path(), {.real_processes = false}};
  Consumer consumer(tracing);
  for (std::uint8_t n = 1; n <= 20; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(tracing.inject_record(kName, {kProcessStopEventId, 2, n, {n}}), 0u);
    ASSERT_TRUE(consumer.wait_for(
        [n](std::uint16_t, const std::vector<std::uint8_t>& data) { return data == std::vector<std::uint8_t>{n}; }));
  }
}

// How often thread `tid` of this process has gone to sleep (its voluntary context switches).
std::uint64_t sleeps_of(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stoull(line.substr(line.find(':') + 1));
  ADD_FAILURE() << "no voluntary_ctxt_switches for thread " << tid;
  return 0;
}

// A consumer sleeps until a buffer is due and then wakes once for it: not at the ticks of the
// flush timer that find no records (the session idles between these records for three ticks),
// nor for the record that begins a buffer. Waking at such ticks or for that record would cost it
// about three wake-ups per buffer here.
TEST(HostEventTracing, EachBufferWakesItsConsumerOnceAndAnIdleTickNotAtAll) {
  testing::TempRoot root;
  HostEventTracing tracing{root.path(), {.real_processes = false}};
  auto block = properties();
  constexpr auto kFlushPeriod = 10ms;
  write_le_u32(block, trace_properties::kFlushTimer, static_cast<std::uint32_t>(kFlushPeriod.count()));
  std::uint64_t session = 0;
  ASSERT_EQ(tracing.start_trace(session, kName, block), 0u);
  Seen seen;
  TraceLogFile log_file = real_time_log_file(seen);
  std::uint32_t error = 0;
  const std::uint64_t trace = tracing.open_trace(log_file, error);
  ASSERT_NE(trace, kInvalidProcessTraceHandle);
  std::promise<pid_t> consumer_tid;
  auto tid_of_consumer = consumer_tid.get_future();
  std::thread consumer([&] {
    consumer_tid.set_value(::gettid());
    (void)tracing.process_trace(trace);
  });
  const JoinedConsumer joined{tracing, consumer};
  const pid_t tid = tid_of_consumer.get();
  auto deliver = [&](std::uint8_t n) {
    EXPECT_EQ(tracing.inject_record(kName, {kProcessStopEventId, 2, n, {n}}), 0u);
    return seen.wait_for(
        [n](std::uint16_t, const std::vector<std::uint8_t>& data) { return data == std::vector<std::uint8_t>{n}; });
  };
  ASSERT_TRUE(deliver(0));
  const std::uint64_t before = sleeps_of(tid);
  constexpr std::uint8_t kBuffers = 10;
  for (std::uint8_t n = 1; n <= kBuffers; ++n) {
    SCOPED_TRACE(n);
    std::this_thread::sleep_for(3 * kFlushPeriod);  // idle ticks
    ASSERT_TRUE(deliver(n));
  }
  // One sleep after each buffer, and room for a lock the test's thread held for a moment.
  EXPECT_LE(sleeps_of(tid) - before, std::uint64_t{kBuffers} * 3 / 2);
}

TEST(HostEventTracing, RecordsArriveABufferAtATimeAndAStopDeliversTheRest) {
  testing::TempRoot root;
  HostEventTracing tracing{root.path(), {.real_processes = false}};
  auto block = properties();
  write_le_u32(block, trace_properties::kBufferSize, 1);  // 1 KiB: eleven empty records fill it
  write_le_u32(block, trace_properties::kLogFileMode, kEventTraceRealTimeMode);
  write_le_u32(block, trace_properties::kFlushTimer, 3600);  // seconds: never due within the test
  std::uint64_t session = 0;
  ASSERT_EQ(tracing.start_trace(session, kName, block), 0u);
  Seen seen;
  g_buffer_ends.clear();
  TraceLogFile log_file = real_time_log_file(seen, &on_counted_buffer);
  std::uint32_t error = 0;
  const std::uint64_t trace = tracing.open_trace(log_file, error);
  ASSERT_NE(trace, kInvalidProcessTraceHandle);
  std::thread consumer([&] { (void)tracing.process_trace(trace); });
  const JoinedConsumer joined{tracing, consumer};
  for (std::uint32_t pid = 1; pid <= 11; ++pid)
    ASSERT_EQ(tracing.inject_record(kName, {kProcessStopEventId, 2, pid, {}}), 0u);
  {
    std::unique_lock lock(seen.mu);
    ASSERT_TRUE(seen.arrived.wait_for(lock, 5s, [&] { return !g_buffer_ends.empty(); }));
    EXPECT_EQ(g_buffer_ends, (std::vector<std::size_t>{11}));
  }
  ASSERT_EQ(tracing.inject_record(kName, {kProcessStopEventId, 2, 12, {}}), 0u);
  ASSERT_EQ(tracing.control_trace(session, kName, block, kEventTraceControlStop), 0u);
  consumer.join();
  (void)tracing.close_trace(trace);
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(g_buffer_ends, (std::vector<std::size_t>{11, 12}));
}

TEST(HostEventTracing, ClosingTheTraceEndsProcessing) {
  testing::TempRoot root;
  HostEventTracing tracing{root.path(), {.poll_interval = 10ms}};
  auto block = properties();
  std::uint64_t session = 0;
  ASSERT_EQ(tracing.start_trace(session, kName, block), 0u);
  TraceLogFile log_file;
  log_file.logger_name = kName;
  log_file.process_trace_mode = kProcessTraceModeEventRecord | kProcessTraceModeRealTime;
  log_file.buffer_callback = &on_buffer;
  std::uint32_t error = 0;
  const std::uint64_t trace = tracing.open_trace(log_file, error);
  ASSERT_NE(trace, kInvalidProcessTraceHandle);
  std::atomic<std::uint32_t> processed{99};
  std::thread consumer([&] { processed = tracing.process_trace(trace); });
  std::this_thread::sleep_for(30ms);
  const std::uint32_t closed = tracing.close_trace(trace);
  EXPECT_TRUE(closed == 0 || closed == kErrorCtxClosePending);
  consumer.join();
  EXPECT_EQ(processed.load(), win::kCancelled);
  EXPECT_EQ(tracing.control_trace(session, kName, block, kEventTraceControlStop), 0u);
  TraceLogFile missing;
  missing.logger_name = u"nobody";
  missing.process_trace_mode = kProcessTraceModeRealTime;
  EXPECT_EQ(tracing.open_trace(missing, error), kInvalidProcessTraceHandle);
  EXPECT_EQ(error, kErrorWmiInstanceNotFound);
}

}  // namespace
}  // namespace vexa::platform::host
