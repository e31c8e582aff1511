// A renamed program started as C:\Games\<name>.exe: its start hint from the kernel-process
// session, its identity, and a CPU set and an affinity applied to it and restored. The session's
// runner against the host's session with records injected through its test handle: parents and
// versions as chosen, undecodable records counted, an overflow noticed once per episode, lost
// buffers ending the run, and the consumer ending when the session is stopped from outside.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "libs/platform/host/host_cpu_sets.h"
#include "libs/platform/host/host_event_tracing.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/process_monitor/windows/api/identity.h"
#include "service/vexa-service/src/process_monitor/windows/etw.h"
#include "service/vexa-service/src/process_monitor/windows/reconciliation.h"

namespace vexa::service::process_monitor {
namespace {

using namespace std::chrono_literals;
namespace host = platform::host;

class ProcessMonitorE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.processes = std::make_shared<host::HostProcesses>(root_.path());
    api_.cpu_map = std::make_shared<CpuSetMapCell>(std::make_shared<host::HostCpuSets>(root_.path()));
    std::filesystem::create_directories(root_.drive_c() / "Games");
    std::filesystem::copy_file("/bin/sleep", root_.drive_c() / "Games" / "mygame.exe");
  }
  std::unique_ptr<platform::ChildProcess> start_game() {
    auto child = api_.processes->spawn(io_.get_executor(),
                                       {.image = platform::WinPath("C:\\Games\\mygame.exe"), .arguments = {"30"}});
    EXPECT_TRUE(child);
    return child ? std::move(*child) : nullptr;
  }

  host::testing::TempRoot root_;
  ProcessApi api_;
  asio::io_context io_;
};

TEST_F(ProcessMonitorE2e, TheSessionReportsTheGamesStartWithItsIdentity) {
  host::HostEventTracing tracing(root_.path(), {.poll_interval = 10ms});
  auto [tx, rx] = runtime::make_channel<ProcessNotification>(kNotificationCapacity);
  runtime::CancellationToken token;
  auto shared = std::make_shared<EtwSessionShared>();
  std::optional<EtwError> outcome;
  std::thread runner([&, tx = tx] {
    outcome = start_process_etw_session(tracing, tx, token, shared, platform::utf8_to_utf16(kProcessSessionName),
                                        EtwDurations{50ms, 5ms});
  });
  // Every process started once the session's provider is enabled (its feed chosen) is reported.
  const auto session_name = platform::utf8_to_utf16(kProcessSessionName);
  for (int i = 0; i < 3000 && tracing.feed(session_name) == host::ProcessFeed::None; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_NE(tracing.feed(session_name), host::ProcessFeed::None);
  auto game = start_game();
  ASSERT_TRUE(game);
  std::optional<ProcessEvent> started;
  for (int i = 0; i < 500 && !started; ++i) {
    while (auto n = rx.try_recv()) {
      if (auto* e = std::get_if<ProcessEvent>(&*n); e && e->pid == game->pid() && e->kind == ProcessEventKind::Start)
        started = *e;
    }
    if (!started) std::this_thread::sleep_for(10ms);
  }
  token.cancel();
  runner.join();
  EXPECT_FALSE(outcome) << outcome->text();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->image_name, "mygame.exe");
  auto identity = query_process_identity(api_, game->pid());
  ASSERT_TRUE(std::holds_alternative<ProcessIdentity>(identity));
  const auto& found = std::get<ProcessIdentity>(identity);
  EXPECT_EQ(found.key, "mygame");
  EXPECT_EQ(found.image_path, "C:\\Games\\mygame.exe");
  // The hint's creation time is the identity's, so the hint is accepted.
  EXPECT_TRUE(observation_from_start_hint(found, started->creation_time, started->sequence_number, started->parent));
  ASSERT_TRUE(game->terminate(1));
}

TEST_F(ProcessMonitorE2e, CpuSetsAndAffinityAreAppliedAndRestored) {
  auto game = start_game();
  ASSERT_TRUE(game);
  const auto& map = api_.cpu_map->get();
  ASSERT_TRUE(map);
  ASSERT_FALSE(map->records.empty());
  const ProcessIdentityKey target{game->pid(), "mygame", 0};
  const system::DesiredMask sets = system::CpuSetIds{{map->records.front().id}};

  auto applied = apply_process_cpu_mask(api_, target, sets);
  ASSERT_TRUE(std::holds_alternative<outcome::Applied>(applied));
  const auto actual = std::get<outcome::Applied>(applied).key;
  EXPECT_EQ(actual.creation_time, game->creation_time().value());
  auto bound = read_process_cpu_binding(api_, game->pid(), actual.creation_time);
  ASSERT_TRUE(std::holds_alternative<binding::Bound>(bound));
  EXPECT_EQ(std::get<binding::Bound>(bound).cpu_set_mask, u128{1});
  // Another token: the binding is not ours, nothing changes.
  const system::DesiredMask other = system::CpuSetIds{{map->records.back().id + 1000}};
  EXPECT_TRUE(
      std::holds_alternative<outcome::Changed>(restore_process_cpu_mask(api_, actual, false, other, std::nullopt)));
  EXPECT_TRUE(
      std::holds_alternative<outcome::Restored>(restore_process_cpu_mask(api_, actual, false, sets, std::nullopt)));
  auto after = read_process_cpu_binding(api_, game->pid(), 0);
  if (const auto* still = std::get_if<binding::Bound>(&after))
    EXPECT_FALSE(still->cpu_set_mask);  // affinity only
  else
    EXPECT_TRUE(std::holds_alternative<binding::Unbound>(after));

  auto affinity = query_process_affinity(api_, game->pid());
  ASSERT_TRUE(affinity);
  const std::uint64_t lowest = affinity->system_mask & (~affinity->system_mask + 1);
  if (lowest != affinity->system_mask) {  // a narrower mask exists on this machine
    const system::DesiredMask narrow = system::Mask{system::MaskKind::Affinity, lowest};
    ASSERT_TRUE(std::holds_alternative<outcome::Applied>(apply_process_cpu_mask(api_, actual, narrow)));
    auto restricted = read_process_cpu_binding(api_, game->pid(), 0);
    ASSERT_TRUE(std::holds_alternative<binding::Bound>(restricted));
    EXPECT_EQ(std::get<binding::Bound>(restricted).affinity_mask, lowest);
    EXPECT_TRUE(
        std::holds_alternative<outcome::Restored>(restore_process_cpu_mask(api_, actual, true, narrow, std::nullopt)));
    EXPECT_EQ(query_process_affinity(api_, game->pid())->process_mask, affinity->system_mask);
  }

  // A later creation time names another instance: refused with the identity found.
  auto refused =
      apply_process_cpu_mask(api_, ProcessIdentityKey{game->pid(), "mygame", actual.creation_time + 1}, sets);
  ASSERT_TRUE(std::holds_alternative<outcome::NotApplied>(refused));
  EXPECT_EQ(std::get<outcome::Identity>(std::get<outcome::NotApplied>(refused).detail).key, actual);

  // Ended, reaped and its last handle closed: gone (while a handle is open it stays queryable).
  ASSERT_TRUE(game->terminate(1));
  ASSERT_TRUE(game->wait(5s).value());
  (void)game->exit_code();
  game.reset();
  auto gone = apply_process_cpu_mask(api_, actual, sets);
  ASSERT_TRUE(std::holds_alternative<outcome::NotApplied>(gone));
  EXPECT_EQ(std::get<outcome::Identity>(std::get<outcome::NotApplied>(gone).detail).key, actual);
  EXPECT_TRUE(std::holds_alternative<binding::Gone>(read_process_cpu_binding(api_, actual.pid, 0)));
}

// One run of the session's runner on its own thread against a host session with fast timings.
class InjectedSession {
 public:
  explicit InjectedSession(const std::filesystem::path& root, std::size_t capacity = kNotificationCapacity,
                           std::chrono::milliseconds watch_interval = 20ms)
      : tracing_(root, {.reconcile_interval = 20ms, .real_processes = false}),
        channel_(runtime::make_channel<ProcessNotification>(capacity)) {
    runner_ = std::thread([this, tx = channel_.first, watch_interval] {
      outcome_ = start_process_etw_session(tracing_, tx, token_, shared_, name_, EtwDurations{watch_interval, 2ms});
      ended_ = true;
    });
    // Until the consumer reads the session (at most ten seconds).
    for (int i = 0; i < 5000 && !tracing_.consumed(name_); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(tracing_.consumed(name_)) << "the session has no consumer";
  }
  ~InjectedSession() { finish(); }

  std::optional<EtwError> finish() {
    token_.cancel();
    if (runner_.joinable()) runner_.join();
    return outcome_;
  }
  void inject(platform::host::InjectedRecord record) {
    ASSERT_EQ(tracing_.inject_record(name_, std::move(record)), 0u);
  }
  platform::host::HostEventTracing& tracing() { return tracing_; }
  runtime::Receiver<ProcessNotification>& notifications() { return channel_.second; }
  const std::u16string& name() const { return name_; }

  // The next notification, waiting up to a few seconds.
  std::optional<ProcessNotification> next() {
    for (int i = 0; i < 1000; ++i) {
      if (auto n = channel_.second.try_recv()) return std::move(*n);
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }
  // The run's outcome once it ends by itself (within ten seconds; after that it is cancelled).
  std::optional<EtwError> wait_for_end() {
    for (int i = 0; i < 5000 && !ended_; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(ended_) << "the run did not end by itself";
    return finish();
  }

 private:
  std::atomic<bool> ended_{false};

  platform::host::HostEventTracing tracing_;
  std::pair<runtime::Sender<ProcessNotification>, runtime::Receiver<ProcessNotification>> channel_;
  runtime::CancellationToken token_;
  std::shared_ptr<EtwSessionShared> shared_ = std::make_shared<EtwSessionShared>();
  std::u16string name_ = platform::utf8_to_utf16(kProcessSessionName);
  std::optional<EtwError> outcome_;
  std::thread runner_;
};

platform::host::InjectedRecord start_record(std::uint32_t pid, std::uint32_t parent, std::uint8_t version = 3) {
  return {platform::kProcessStartEventId, version, pid,
          platform::host::kernel_process_start_data(pid, 100 + pid, 5000 + pid, parent, 100 + parent,
                                                    "C:\\Games\\game" + std::to_string(pid) + ".exe")};
}

class LogFile {
 public:
  explicit LogFile(std::filesystem::path path) : path_(std::move(path)) { log::init(log::Config{.file = path_}); }
  ~LogFile() { log::shutdown(); }
  std::string text() const {
    (void)log::flush_sync();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path path_;
};

TEST_F(ProcessMonitorE2e, InjectedRecordsReachTheRunnerAndUndecodableOnesAreCountedOnce) {
  LogFile log(root_.path() / "service.log");
  InjectedSession session(root_.path());
  session.inject(start_record(4001, 77));
  session.inject(start_record(4002, 77, 2));                            // a start record older than version 3
  session.inject({platform::kProcessStopEventId, 2, 4003, {1, 2, 3}});  // truncated
  session.inject({platform::kProcessStopEventId, 2, 4001,
                  platform::host::kernel_process_stop_data(4001, 4101, 9001, 9999, "game4001.exe")});
  auto first = session.next();
  ASSERT_TRUE(first);
  const auto& started = std::get<ProcessEvent>(*first);
  EXPECT_EQ(started.kind, ProcessEventKind::Start);
  EXPECT_EQ(started.image_name, "game4001.exe");
  ASSERT_TRUE(started.parent);
  EXPECT_EQ(started.parent->pid, 77u);
  EXPECT_EQ(started.parent->sequence_number, 177u);
  auto second = session.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<ProcessEvent>(*second).kind, ProcessEventKind::Stop);
  EXPECT_EQ(session.finish(), std::nullopt);
  const auto text = log.text();
  EXPECT_NE(text.find("ETW skipped an undecodable process event: "), std::string::npos) << text;
  EXPECT_NE(text.find("ETW skipped 2 undecodable process events"), std::string::npos) << text;
}

// More records than the channel holds: one Overflow notice for the episode, once room returns;
// a later episode gets its own.
TEST_F(ProcessMonitorE2e, AnOverflowIsNoticedOncePerEpisode) {
  InjectedSession session(root_.path(), 4);
  // The channel fills before anything is read, so the records after the fourth meet a full channel.
  auto until_full = [&session] {
    for (int i = 0; i < 2500 && session.notifications().size() < 4; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(session.notifications().size(), 4u);
    std::this_thread::sleep_for(100ms);
  };
  for (std::uint32_t pid = 1; pid <= 10; ++pid) session.inject(start_record(5000 + pid, 1));
  until_full();
  int events = 0, overflows = 0;
  for (auto n = session.next(); n; n = session.next()) {
    if (std::holds_alternative<Overflow>(*n))
      ++overflows;
    else if (std::holds_alternative<ProcessEvent>(*n))
      ++events;
    if (overflows == 1 && events == 4) break;
  }
  EXPECT_EQ(events, 4);
  EXPECT_EQ(overflows, 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(session.notifications().try_recv()) << "one notice per episode";
  for (std::uint32_t pid = 1; pid <= 10; ++pid) session.inject(start_record(6000 + pid, 1));
  until_full();
  overflows = 0;
  for (auto n = session.next(); n && overflows == 0; n = session.next())
    if (std::holds_alternative<Overflow>(*n)) ++overflows;
  EXPECT_EQ(overflows, 1);
  EXPECT_EQ(session.finish(), std::nullopt);
}

TEST_F(ProcessMonitorE2e, LostBuffersEndTheRunWithTheirCount) {
  InjectedSession session(root_.path());
  ASSERT_EQ(session.tracing().inject_losses(session.name(), 0, 2), 0u);
  auto outcome = session.wait_for_end();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text(), "ETW lost 0 events and 2 buffers");
}

TEST_F(ProcessMonitorE2e, LostEventsReachTheConsumerAndEndTheRun) {
  InjectedSession session(root_.path());
  ASSERT_EQ(session.tracing().inject_losses(session.name(), 3, 0), 0u);
  auto outcome = session.wait_for_end();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, EtwError::Kind::Loss);
  EXPECT_EQ(outcome->events, 3u);
}

// The session stopped by name from another program: the consumer ends, and the runner reports it.
TEST_F(ProcessMonitorE2e, ASessionStoppedFromOutsideEndsTheRunAsAConsumerExit) {
  // The watch's next look comes long after the consumer has seen the stop: with a short interval a
  // loaded machine could let the watch's query find the session gone first, which ends the run as
  // a failed query instead.
  InjectedSession session(root_.path(), kNotificationCapacity, 3s);
  platform::host::HostEventTracing elsewhere(root_.path());
  auto block = build_session_properties();
  ASSERT_EQ(elsewhere.control_trace(0, session.name(), block, platform::kEventTraceControlStop), 0u);
  auto outcome = session.wait_for_end();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text(), "ETW consumer exited unexpectedly");
}

}  // namespace
}  // namespace vexa::service::process_monitor
