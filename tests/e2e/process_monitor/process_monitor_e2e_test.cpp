// A renamed program started as C:\Games\<name>.exe: its start hint from the kernel-process
// session, its identity, and a CPU set and an affinity applied to it and restored.

#include <chrono>
#include <filesystem>
#include <thread>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "libs/platform/host/host_cpu_sets.h"
#include "libs/platform/host/host_event_tracing.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/utf16.h"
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
  host::HostEventTracing tracing(root_.path(), 10ms);
  auto [tx, rx] = runtime::make_channel<ProcessNotification>(kNotificationCapacity);
  runtime::CancellationToken token;
  auto shared = std::make_shared<EtwSessionShared>();
  std::optional<EtwError> outcome;
  std::thread runner([&, tx = tx] {
    outcome = start_process_etw_session(tracing, tx, token, shared, platform::utf8_to_utf16(kProcessSessionName),
                                        EtwDurations{50ms, 5ms});
  });
  // The session is up once its marker exists.
  for (int i = 0; i < 300 && !std::filesystem::exists(root_.path() / "etw_sessions"); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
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
  EXPECT_TRUE(std::holds_alternative<outcome::Changed>(restore_process_cpu_mask(api_, actual, false, other, std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<outcome::Restored>(restore_process_cpu_mask(api_, actual, false, sets, std::nullopt)));
  auto after = read_process_cpu_binding(api_, game->pid(), 0);
  if (const auto* still = std::get_if<binding::Bound>(&after)) EXPECT_FALSE(still->cpu_set_mask);  // affinity only
  else EXPECT_TRUE(std::holds_alternative<binding::Unbound>(after));

  auto affinity = query_process_affinity(api_, game->pid());
  ASSERT_TRUE(affinity);
  const std::uint64_t lowest = affinity->system_mask & (~affinity->system_mask + 1);
  if (lowest != affinity->system_mask) {  // a narrower mask exists on this machine
    const system::DesiredMask narrow = system::Mask{system::MaskKind::Affinity, lowest};
    ASSERT_TRUE(std::holds_alternative<outcome::Applied>(apply_process_cpu_mask(api_, actual, narrow)));
    auto restricted = read_process_cpu_binding(api_, game->pid(), 0);
    ASSERT_TRUE(std::holds_alternative<binding::Bound>(restricted));
    EXPECT_EQ(std::get<binding::Bound>(restricted).affinity_mask, lowest);
    EXPECT_TRUE(std::holds_alternative<outcome::Restored>(restore_process_cpu_mask(api_, actual, true, narrow, std::nullopt)));
    EXPECT_EQ(query_process_affinity(api_, game->pid())->process_mask, affinity->system_mask);
  }

  // A later creation time names another instance: refused with the identity found.
  auto refused = apply_process_cpu_mask(api_, ProcessIdentityKey{game->pid(), "mygame", actual.creation_time + 1}, sets);
  ASSERT_TRUE(std::holds_alternative<outcome::NotApplied>(refused));
  EXPECT_EQ(std::get<outcome::Identity>(std::get<outcome::NotApplied>(refused).detail).key, actual);

  ASSERT_TRUE(game->terminate(1));
  ASSERT_TRUE(game->wait(5s).value());
  (void)game->exit_code();
  auto gone = apply_process_cpu_mask(api_, actual, sets);
  ASSERT_TRUE(std::holds_alternative<outcome::NotApplied>(gone));
  EXPECT_EQ(std::get<outcome::Identity>(std::get<outcome::NotApplied>(gone).detail).key, actual);
  EXPECT_TRUE(std::holds_alternative<binding::Gone>(read_process_cpu_binding(api_, actual.pid, 0)));
}

}  // namespace
}  // namespace vexa::service::process_monitor
