// The process monitor actor with a scripted inventory, a fake notification source, fake identity
// reads and a manual clock, on a single-threaded executor like the service main's local task set.

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "common/ipc/server_message.h"
#include "libs/runtime/blocking_pool.h"
#include "service/vexa-service/src/process_monitor/process_key.h"
#include "service/vexa-service/src/process_monitor/windows/actor.h"
#include "service/vexa-service/tests/process_monitor_fakes.h"

namespace vexa::service::process_monitor {
namespace {

using namespace std::chrono_literals;

Observation observed(std::uint32_t pid, std::string path, FileTime created) {
  return Observation{ProcessIdentity{normalize_path_string(path), path, created, pid}, std::nullopt, std::nullopt};
}

struct Harness {
  asio::io_context ctx{1};
  runtime::BlockingPool pool;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  runtime::CancellationToken shutdown;
  runtime::Watch<bool> connection{false};
  runtime::Watch<TrackedProcessKeySet> tracked_keys{std::make_shared<const std::set<std::string>>()};
  std::pair<runtime::Sender<ProcessSnapshotRequest>, runtime::Receiver<ProcessSnapshotRequest>> requests =
      runtime::make_channel<ProcessSnapshotRequest>(8);
  std::pair<runtime::Sender<OutboundFrame>, runtime::Receiver<OutboundFrame>> outbox =
      runtime::make_channel<OutboundFrame>(256);
  runtime::Watch<TrackedGames> games_watch{TrackedGames{}};
  runtime::Watch<ProcessInventory> inventory_watch{ProcessInventory{}};
  std::pair<runtime::Sender<GamesSet>, runtime::Receiver<GamesSet>> frame_games = runtime::make_channel<GamesSet>(16);
  std::pair<runtime::Sender<GamesSet>, runtime::Receiver<GamesSet>> latency_games = runtime::make_channel<GamesSet>(16);
  // The notification source hands its sender out here so the test can send hints.
  std::optional<runtime::Sender<ProcessNotification>> hints;
  std::map<std::uint32_t, IdentityQuery> identities;
  std::vector<std::uint32_t> opened;  // the pids whose identity was read, in order
  std::vector<InventoryEntry> inventory = {observed(10, "C:\\Games\\cs2.exe", 1000),
                                           observed(11, "C:\\notepad.exe", 900)};
  runtime::WatchReceiver<TrackedGames> games_rx = games_watch.subscribe();
  runtime::WatchReceiver<ProcessInventory> inventory_rx = inventory_watch.subscribe();

  ProcessMonitorInputs inputs() {
    return ProcessMonitorInputs{shutdown,
                                connection.subscribe(),
                                tracked_keys.subscribe(),
                                requests.second,
                                testing::fake_registry({{"cs2", "Counter-Strike 2"}, {"quake3", "Quake III"}}),
                                outbox.first,
                                games_watch.sender(),
                                inventory_watch.sender(),
                                frame_games.first,
                                latency_games.first};
  }

  ProcessMonitorPlatform platform() {
    ProcessMonitorPlatform p;
    p.blocking = &pool;
    p.inventory_producer = [this] { return std::expected<std::vector<InventoryEntry>, std::string>(inventory); };
    p.notification_source = [this](runtime::Sender<ProcessNotification> sender,
                                   runtime::CancellationToken token) -> asio::awaitable<SourceOutcome> {
      hints.emplace(sender);
      co_await token.cancelled();
      co_return SourceOutcome{};
    };
    p.identity = [this](std::uint32_t pid) -> IdentityQuery {
      opened.push_back(pid);
      auto it = identities.find(pid);
      return it == identities.end() ? IdentityQuery{ProcessGone{}} : it->second;
    };
    p.masks = [](std::uint32_t) {
      return std::optional<ipc::ProcessMaskSnapshot>(ipc::ProcessMaskSnapshot{u128{3}, std::nullopt});
    };
    p.sampler = [] { return std::expected<std::vector<SampledProcess>, WindowsError>(std::vector<SampledProcess>{}); };
    p.processor_count = [] { return 4u; };
    p.clock = clock;
    return p;
  }

  template <typename Pred>
  bool run_until(Pred done, std::chrono::milliseconds limit = 3000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) ctx.run_for(5ms);
    return done();
  }

  std::vector<ipc::ServerMessage> messages;
  void collect() {
    while (auto frame = outbox.second.try_recv()) {
      auto decoded = ipc::decode_server_message(*frame);
      ASSERT_TRUE(decoded.has_value());
      messages.push_back(std::move(*decoded));
    }
  }
  template <typename T>
  std::vector<T> of() {
    collect();
    std::vector<T> out;
    for (auto& m : messages)
      if (auto* v = std::get_if<T>(&m)) out.push_back(*v);
    return out;
  }
};

TEST(ProcessMonitorActor, TracksGamesFromScanHintsAndConnection) {
  Harness h;
  auto task = runtime::spawn(h.ctx.get_executor(), run_process_monitor(h.inputs(), h.platform()));
  // Initial scan: the running game is announced with its masks and published to background control.
  ASSERT_TRUE(h.run_until([&] { return !h.of<ipc::server::GameMaskChanged>().empty() && h.hints.has_value(); }));
  auto first = h.of<ipc::server::GameMaskChanged>().front().update;
  EXPECT_EQ(first.key, "cs2");
  EXPECT_EQ(first.pid, 10u);
  EXPECT_FALSE(first.stopped);
  EXPECT_EQ(first.snapshot->cpu_set_mask, u128{3});
  EXPECT_EQ(h.games_watch.get().size(), 1u);
  ASSERT_TRUE(h.inventory_watch.get());
  EXPECT_EQ(h.inventory_watch.get()->size(), 2u);
  // Nothing goes to the desktop-facing snapshot while no desktop is connected.
  EXPECT_TRUE(h.of<ipc::server::GamesUpdate>().empty());

  // A desktop connects: the games snapshot at once, then the games set for both monitors.
  h.connection.set(true);
  ASSERT_TRUE(h.run_until([&] { return !h.of<ipc::server::GamesUpdate>().empty(); }));
  auto games = h.of<ipc::server::GamesUpdate>().back().games;
  ASSERT_EQ(games.count("cs2"), 1u);
  EXPECT_EQ(games.at("cs2").title, "Counter-Strike 2");
  EXPECT_FALSE(games.at("cs2").creation_time);  // FILETIME 1000 lies before 1970
  // The publish tick that the initial scan left pending may send the same set a second time.
  ASSERT_TRUE(h.run_until([&] { return h.frame_games.second.size() >= 1 && h.latency_games.second.size() >= 1; }));
  while (auto set = h.frame_games.second.try_recv()) EXPECT_EQ(*set, (GamesSet{{"cs2", 10}}));
  while (auto set = h.latency_games.second.try_recv()) EXPECT_EQ(*set, (GamesSet{{"cs2", 10}}));

  // A start hint of a new game whose identity matches the event's creation time.
  constexpr FileTime kStarted = 133'000'000'000'000'000ull;
  h.identities[20] = ProcessIdentity{"quake3", "C:\\Games\\quake3.exe", kStarted, 20};
  ASSERT_TRUE(
      h.hints->try_send(ProcessEvent{ProcessEventKind::Start, 20, kStarted, 5, ProcessRef{1, 0, 4}, "quake3.exe"}));
  h.clock->advance(kGamesPublishPeriod);  // the changed set goes to the desktop at the next publish tick
  ASSERT_TRUE(h.run_until([&] {
    auto updates = h.of<ipc::server::GamesUpdate>();
    return !updates.empty() && updates.back().games.count("quake3") == 1;
  }));
  EXPECT_EQ(h.of<ipc::server::GamesUpdate>().back().games.at("quake3").creation_time, "2022-06-18T04:26:40+00:00");
  // A hint whose pid now names another instance changes nothing.
  const auto before = h.messages.size();
  h.identities[21] = ProcessIdentity{"quake3", "C:\\Games\\quake3.exe", 5, 21};
  ASSERT_TRUE(h.hints->try_send(ProcessEvent{ProcessEventKind::Start, 21, 6, 6, std::nullopt, "quake3.exe"}));

  // The game stops: its record ends with reason 0.
  h.identities.erase(20);
  ASSERT_TRUE(h.hints->try_send(ProcessEvent{ProcessEventKind::Stop, 20, kStarted, 5, std::nullopt, "quake3.exe"}));
  ASSERT_TRUE(h.run_until([&] {
    for (const auto& u : h.of<ipc::server::GameMaskChanged>())
      if (u.update.pid == 20 && u.update.stopped) return true;
    return false;
  }));
  for (std::size_t i = before; i < h.messages.size(); ++i)
    if (auto* u = std::get_if<ipc::server::GameMaskChanged>(&h.messages[i])) {
      EXPECT_NE(u->update.pid, 21u);
    }

  h.shutdown.cancel();
  ASSERT_TRUE(h.run_until([&] { return task.is_finished(); }));
  auto result = task.try_join();
  ASSERT_TRUE(result && result->has_value());
  EXPECT_TRUE(**result);
}

TEST(ProcessMonitorActor, ProcessesThatChangeNoTrackedProcessLeaveTheGamesWatchAlone) {
  Harness h;
  auto task = runtime::spawn(h.ctx.get_executor(), run_process_monitor(h.inputs(), h.platform()));
  ASSERT_TRUE(h.run_until([&] { return h.hints.has_value() && h.games_watch.get().size() == 1; }));
  const auto version = h.games_watch.version();
  // Programs that are no games come and go; then a game starts.
  for (std::uint32_t pid = 40; pid < 43; ++pid) {
    h.identities[pid] = ProcessIdentity{"cc1plus", "C:\\Tools\\cc1plus.exe", 5000 + pid, pid};
    ASSERT_TRUE(
        h.hints->try_send(ProcessEvent{ProcessEventKind::Start, pid, 5000 + pid, pid, std::nullopt, "cc1plus.exe"}));
    h.identities.erase(pid);
    ASSERT_TRUE(
        h.hints->try_send(ProcessEvent{ProcessEventKind::Stop, pid, 5000 + pid, pid, std::nullopt, "cc1plus.exe"}));
  }
  constexpr FileTime kStarted = 133'000'000'000'000'000ull;
  h.identities[20] = ProcessIdentity{"quake3", "C:\\Games\\quake3.exe", kStarted, 20};
  ASSERT_TRUE(h.hints->try_send(ProcessEvent{ProcessEventKind::Start, 20, kStarted, 5, std::nullopt, "quake3.exe"}));
  ASSERT_TRUE(h.run_until([&] { return h.games_watch.get().size() == 2; }));
  // One publication: the game's.
  EXPECT_EQ(h.games_watch.version(), version + 1);
  h.shutdown.cancel();
  ASSERT_TRUE(h.run_until([&] { return task.is_finished(); }));
}

TEST(ProcessMonitorActor, OnlyStartsThatCanBecomeRecordsAreOpened) {
  Harness h;
  h.tracked_keys.set(std::make_shared<const std::set<std::string>>(std::set<std::string>{"mytool"}));
  auto task = runtime::spawn(h.ctx.get_executor(), run_process_monitor(h.inputs(), h.platform()));
  ASSERT_TRUE(h.run_until([&] { return h.hints.has_value() && h.games_watch.get().size() == 1; }));
  constexpr FileTime kStarted = 133'000'000'000'000'000ull;
  struct Case {
    std::string_view name;
    ProcessEvent start;
    bool opened;
  };
  const Case cases[] = {
      {"no game, untracked parent",
       {ProcessEventKind::Start, 50, kStarted, 50, ProcessRef{7, 0, 4}, "cc1plus.exe"},
       false},
      {"no game, no parent", {ProcessEventKind::Start, 51, kStarted, 51, std::nullopt, "true"}, false},
      {"a registry game's name", {ProcessEventKind::Start, 52, kStarted, 52, std::nullopt, "quake3.exe"}, true},
      {"a tracked key", {ProcessEventKind::Start, 53, kStarted, 53, std::nullopt, "MyTool.exe"}, true},
      {"a child of the tracked game",
       {ProcessEventKind::Start, 54, kStarted, 54, ProcessRef{std::nullopt, 1000, 10}, "renderer.exe"},
       true},
      {"the tracked game's pid, now another program",
       {ProcessEventKind::Start, 10, kStarted, 55, std::nullopt, "notepad.exe"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.opened.clear();
    h.identities[c.start.pid] =
        ProcessIdentity{normalize_path_string(c.start.image_name), "C:\\" + c.start.image_name, kStarted, c.start.pid};
    ASSERT_TRUE(h.hints->try_send(c.start));
    // A game start after it: once that is read, so is the case's.
    h.identities[60] = ProcessIdentity{"quake3", "C:\\Games\\quake3.exe", kStarted, 60};
    ASSERT_TRUE(h.hints->try_send(ProcessEvent{ProcessEventKind::Start, 60, kStarted, 60, std::nullopt, "quake3.exe"}));
    ASSERT_TRUE(h.run_until([&] { return !h.opened.empty() && h.opened.back() == 60; }));
    EXPECT_EQ(h.opened.size(), c.opened ? 2u : 1u);
    if (c.opened) {
      EXPECT_EQ(h.opened.front(), c.start.pid);
    }
  }
  // What the opens found still counts: the child inherited the game, the reused pid ended it.
  ASSERT_TRUE(h.run_until([&] {
    for (const auto& u : h.of<ipc::server::GameMaskChanged>())
      if (u.update.pid == 10 && u.update.stopped) return true;
    return false;
  }));
  EXPECT_TRUE(h.run_until([&] {
    for (const auto& u : h.of<ipc::server::GameMaskChanged>())
      if (u.update.pid == 54 && !u.update.stopped && u.update.key == "cs2") return true;
    return false;
  }));
  h.shutdown.cancel();
  ASSERT_TRUE(h.run_until([&] { return task.is_finished(); }));
}

TEST(ProcessMonitorActor, TrackedKeysRegisterAndWithdrawOverrides) {
  Harness h;
  h.inventory.push_back(observed(30, "C:\\Tools\\mytool.exe", 2000));
  auto task = runtime::spawn(h.ctx.get_executor(), run_process_monitor(h.inputs(), h.platform()));
  ASSERT_TRUE(h.run_until([&] { return h.hints.has_value(); }));
  h.tracked_keys.set(std::make_shared<const std::set<std::string>>(std::set<std::string>{"mytool"}));
  ASSERT_TRUE(h.run_until([&] {
    for (const auto& u : h.of<ipc::server::GameMaskChanged>())
      if (u.update.pid == 30 && !u.update.stopped) return true;
    return false;
  }));
  h.tracked_keys.set(std::make_shared<const std::set<std::string>>());
  ASSERT_TRUE(h.run_until([&] {
    for (const auto& u : h.of<ipc::server::GameMaskChanged>())
      if (u.update.pid == 30 && u.update.stopped)
        return u.update.stopped_reason == ipc::GameMaskStoppedReason::OverrideRemoved;
    return false;
  }));
  h.shutdown.cancel();
  ASSERT_TRUE(h.run_until([&] { return task.is_finished(); }));
}

TEST(ProcessMonitorActor, AClosedOutboxEndsTheMonitorWithChannelClosed) {
  Harness h;
  h.outbox.second.close();
  auto task = runtime::spawn(h.ctx.get_executor(), run_process_monitor(h.inputs(), h.platform()));
  ASSERT_TRUE(h.run_until([&] { return task.is_finished(); }));
  auto result = task.try_join();
  ASSERT_TRUE(result && result->has_value());
  ASSERT_FALSE(**result);
  EXPECT_EQ((*result)->error().text(), "Channel closed");
}

TEST(ProcessMonitorEmission, StartTimesAreWholeSecondsFrom1970) {
  constexpr FileTime kEpoch = 116444736000000000ull;
  EXPECT_EQ(rfc3339_from_filetime(kEpoch), "1970-01-01T00:00:00+00:00");
  EXPECT_FALSE(rfc3339_from_filetime(kEpoch - 1));
  EXPECT_EQ(rfc3339_from_filetime(kEpoch + 19'999'999), "1970-01-01T00:00:01+00:00");
  // Two processes of one game: the earliest start wins; unknown registry keys are left out.
  TrackedMap tracked;
  tracked[1].creation_time = kEpoch + 50'000'000;
  tracked[2].creation_time = kEpoch + 10'000'000;
  tracked[3].creation_time = 0;
  auto registry = testing::fake_registry({{"cs2", "Counter-Strike 2"}});
  auto snapshot = build_games_snapshot(GamesSet{{"cs2", 1}, {"cs2", 2}, {"cs2", 9}, {"nope", 3}}, tracked, registry);
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot.at("cs2").creation_time, "1970-01-01T00:00:01+00:00");
}

TEST(ProcessMonitorActor, CpuUseNeedsTwoSamplesOfOneInstance) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<SampledProcess> first = {{"a", 1, 10, std::nullopt, 100, 0, t0},
                                       {"b", 2, std::nullopt, std::nullopt, 200, 0, t0}};
  std::vector<ipc::ProcessSnapshotEntry> entries;
  auto samples = compute_cpu_use(first, entries, {}, 2);
  EXPECT_FALSE(entries[0].average_cpu_percent);
  std::vector<SampledProcess> second = {{"a", 1, 10, std::nullopt, 100, 10'000'000, t0 + 1s},
                                        {"b", 2, std::nullopt, std::nullopt, 201, 10'000'000, t0 + 1s}};
  samples = compute_cpu_use(second, entries, samples, 2);
  EXPECT_FLOAT_EQ(*entries[0].average_cpu_percent, 50.0f);
  EXPECT_FALSE(entries[1].average_cpu_percent);  // the pid now names another instance
  std::vector<SampledProcess> third = {{"a", 1, 10, std::nullopt, 100, 100'000'000, t0 + 2s}};
  samples = compute_cpu_use(third, entries, samples, 2);
  EXPECT_FLOAT_EQ(*entries[0].average_cpu_percent, 100.0f);  // capped
  std::vector<SampledProcess> same_instant = {{"a", 1, 10, std::nullopt, 100, 100'000'001, t0 + 2s}};
  (void)compute_cpu_use(same_instant, entries, samples, 2);
  EXPECT_FALSE(entries[0].average_cpu_percent);
}

}  // namespace
}  // namespace vexa::service::process_monitor
