// Game detection, process keys and the change lists of the process monitor.

#include <chrono>

#include <gtest/gtest.h>

#include "service/vexa-service/src/process_monitor/process_key.h"
#include "service/vexa-service/src/process_monitor/windows/detection.h"
#include "service/vexa-service/src/process_monitor/windows/reconciliation.h"
#include "service/vexa-service/tests/process_monitor_fakes.h"

namespace vexa::service::process_monitor {
namespace {

using testing::fake_registry;

const GamesRegistryLookup kRegistry = fake_registry({{"quake3", "Quake III"},
                                                     {"hl2", "Team Fortress 2"},
                                                     {"javaw", "Minecraft"},
                                                     {"rift", "RIFT"},
                                                     {"cs2", "Counter-Strike 2"}});

Observation observed(std::uint32_t pid, std::string path, FileTime created, std::optional<ProcessRef> parent = {},
                     std::optional<std::uint64_t> sequence = {}) {
  return Observation{ProcessIdentity{normalize_path_string(path), path, created, pid}, sequence, parent};
}

TEST(ProcessKey, NormalisesNamesAndPaths) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"C:\\Games\\Foo.EXE", "foo"},      {"foo.exe", "foo"},          {"  \"D:/x/QUAKE3.exe\"  ", "quake3"},
      {"game.exe.exe", "game.exe"},       {"trailing...", "trailing"}, {"", ""},
      {"C:\\dir\\name.ExE.", "name.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(normalize_path_string(c.in), c.want);
  }
  EXPECT_EQ(normalize_path_string(std::string_view("N\0ul.exe", 8)), "nul");
}

TEST(ProcessKey, ExcludedHelpersMatchWholeNamesOnly) {
  EXPECT_TRUE(is_excluded_helper_process("WerFault.exe"));
  EXPECT_TRUE(is_excluded_helper_process("werfault"));
  EXPECT_TRUE(is_excluded_helper_process("C:\\Program Files\\EasyAntiCheat\\EasyAntiCheat.EXE"));
  EXPECT_FALSE(is_excluded_helper_process("werfaultsecure.exe"));
  EXPECT_FALSE(is_excluded_helper_process("unitycrashhandler32.exe"));
  EXPECT_FALSE(is_excluded_helper_process(""));
  EXPECT_FALSE(is_excluded_helper_process("vgc.exe.exe"));
}

TEST(GameDetection, ClassifiesByRegistryPathRulesAndOverrides) {
  struct Case {
    std::string_view name;
    std::string path;
    std::set<std::string> keys;
    std::optional<std::string> want_key;
    TrackedSource want_source = TrackedSource::RegistryGame;
  };
  const Case cases[] = {
      {"quake3", "E:\\Any\\QUAKE3.EXE", {}, "quake3"},
      {"hl2", "C:\\Steam\\steamapps\\common\\Team Fortress 2\\HL2.exe", {}, "hl2"},
      {"hl2", "C:\\Games\\Half-Life 2\\hl2.exe", {}, std::nullopt},
      {"hl2", "C:\\Games\\Half-Life 2\\hl2.exe", {"hl2"}, "hl2", TrackedSource::ArbitraryOverride},
      {"javaw", "C:\\Packages\\Microsoft.4297127D64EC6_8wekyb3d8bbwe\\x\\javaw.exe", {}, std::nullopt},
      {"javaw", "C:\\Packages\\Microsoft.4297127D64EC6_8wekyb3d8bbwe\\runtime\\javaw.exe", {}, "javaw"},
      {"javaw", "C:/Minecraft Launcher/runtime/x/javaw.exe", {}, "javaw"},
      {"mygame", "C:\\mygame.exe", {"mygame"}, "mygame", TrackedSource::ArbitraryOverride},
      {"notepad", "C:\\Windows\\notepad.exe", {"mygame"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = detect_game_by_path(c.name, c.path, kRegistry, c.keys);
    ASSERT_EQ(got.has_value(), c.want_key.has_value());
    if (!got) continue;
    EXPECT_EQ(got->process_key, *c.want_key);
    EXPECT_EQ(got->source, c.want_source);
    EXPECT_EQ(got->exe_name, std::string(c.name) + ".exe");
  }
  // A start notification carries no path: path-ruled names are not registry games from it.
  EXPECT_FALSE(detect_game_by_path("rift.exe", std::nullopt, kRegistry, {}).has_value());
  auto quake = detect_game_by_path("quake3", std::nullopt, kRegistry, {});
  ASSERT_TRUE(quake);
  EXPECT_EQ(quake->display_name, "Quake III");
}

TEST(GameDetection, InheritanceRequiresTheParentsOwnInstance) {
  TrackedMap tracked;
  TrackedProcess game = *detect_game_by_path("cs2", "C:\\cs2.exe", kRegistry, {});
  game.creation_time = 1000;
  tracked[10] = game;
  struct Case {
    std::string_view name;
    ProcessRef parent;
    FileTime child_created;
    bool inherits;
  };
  const Case cases[] = {
      {"matching creation time", {std::nullopt, 1000, 10}, 2000, true},
      {"child time unknown", {std::nullopt, 1000, 10}, 0, true},
      {"parent time zero", {std::nullopt, 0, 10}, 2000, false},
      {"parent younger than child", {std::nullopt, 1000, 10}, 500, false},
      {"other parent instance", {std::nullopt, 999, 10}, 2000, false},
      {"untracked parent", {std::nullopt, 1000, 11}, 2000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = inherit_from_tracked_parent(observed(20, "C:\\helper.exe", c.child_created, c.parent), tracked);
    ASSERT_EQ(got.has_value(), c.inherits);
    if (!got) continue;
    EXPECT_EQ(got->process_key, "cs2");
    EXPECT_EQ(got->exe_name, "helper.exe");
    EXPECT_EQ(got->root, (ProcessRef{std::nullopt, 1000, 10}));
  }
  EXPECT_FALSE(
      inherit_from_tracked_parent(observed(21, "C:\\crashpad_handler.exe", 2000, ProcessRef{{}, 1000, 10}), tracked));
  // Sequence numbers on both sides decide alone.
  tracked[10].sequence_number = 7;
  EXPECT_TRUE(inherit_from_tracked_parent(observed(22, "C:\\x.exe", 5, ProcessRef{7, 0, 10}), tracked));
  EXPECT_FALSE(inherit_from_tracked_parent(observed(22, "C:\\x.exe", 5000, ProcessRef{8, 1000, 10}), tracked));
}

TEST(GameDetection, InventoryFindsGrandchildrenWithTheTopGamesRoot) {
  const std::vector<InventoryEntry> entries = {
      observed(30, "C:\\child.exe", 2000, ProcessRef{{}, 1000, 10}),
      observed(40, "C:\\grandchild.exe", 3000, ProcessRef{{}, 2000, 30}),
      observed(10, "C:\\Games\\Quake3.exe", 1000),
      NameOnly{50, "protected.exe"},
  };
  auto map = classify_process_inventory(entries, kRegistry, {}, {});
  ASSERT_EQ(map.size(), 3u);
  EXPECT_FALSE(map.at(10).root);
  EXPECT_EQ(map.at(40).root, (ProcessRef{std::nullopt, 1000, 10}));
  EXPECT_EQ(map.at(40).display_name, "Quake III");
  EXPECT_EQ(tracked_label(map.at(40)), "inherited process");

  // The root exits: the inherited records are not carried over.
  const std::vector<InventoryEntry> later = {entries[0], entries[1]};
  EXPECT_TRUE(classify_process_inventory(later, kRegistry, {}, map).empty());
  // The root was replaced by another instance: dropped as well.
  const std::vector<InventoryEntry> replaced = {entries[0], entries[1], observed(10, "C:\\Games\\Quake3.exe", 1500)};
  auto again = classify_process_inventory(replaced, kRegistry, {}, map);
  EXPECT_EQ(again.size(), 1u);
}

TEST(GameDetection, RecentStartsKeepTheNewest256For30Seconds) {
  TrackedMap tracked;
  tracked[10] = *detect_game_by_path("cs2", std::nullopt, kRegistry, {});
  RecentStarts ring;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  for (std::uint32_t i = 0; i < 300; ++i)
    record_inherited_child(ring, 1000 + i, "child.exe", i, ProcessRef{5, 0, 10}, tracked, t0);
  EXPECT_EQ(ring.size(), kRecentStartsLimit);
  EXPECT_EQ(ring.front().pid, 1044u);
  EXPECT_TRUE(find_recent_parent(ring, 299, 1299, t0 + std::chrono::seconds(29)));
  EXPECT_FALSE(find_recent_parent(ring, 299, 1299, t0 + std::chrono::seconds(30)));
  record_inherited_child(ring, 2, "crashpad_handler.exe", 1, ProcessRef{5, 0, 10}, tracked, t0);
  record_inherited_child(ring, 3, "child.exe", std::nullopt, ProcessRef{5, 0, 10}, tracked, t0);
  record_inherited_child(ring, 4, "child.exe", 1, ProcessRef{5, 0, 99}, tracked, t0);
  EXPECT_EQ(ring.size(), kRecentStartsLimit);
  // Recording drops entries of 30 s and older first.
  record_inherited_child(ring, 5, "child.exe", 1, ProcessRef{5, 0, 10}, tracked, t0 + std::chrono::seconds(31));
  EXPECT_EQ(ring.size(), 1u);
}

TEST(GameDetection, DiffersIgnoresParentsAndSequenceNumbers) {
  TrackedProcess a = *detect_game_by_path("cs2", std::nullopt, kRegistry, {});
  a.creation_time = 5;
  TrackedProcess b = a;
  b.sequence_number = 9;
  b.parent = ProcessRef{1, 2, 3};
  EXPECT_FALSE(tracked_process_differs(a, b));
  EXPECT_FALSE(a == b);
  b = a;
  b.creation_time = 0;
  EXPECT_FALSE(tracked_process_differs(a, b));
  b.creation_time = 6;
  EXPECT_TRUE(tracked_process_differs(a, b));
  b = a;
  b.root = ProcessRef{{}, 1, 2};
  EXPECT_TRUE(tracked_process_differs(a, b));
}

TrackedMap one_game(std::uint32_t pid, FileTime created) {
  TrackedMap tracked;
  tracked[pid] = *detect_game_by_path("cs2", "C:\\cs2.exe", kRegistry, {});
  tracked[pid].creation_time = created;
  return tracked;
}

TEST(ChangeLists, StartNotificationsCompareWithTheTrackedInstance) {
  const auto tracked = one_game(10, 1000);
  // Older than the tracked instance: nothing.
  EXPECT_TRUE(changes_from_start_notification(10, 1, 900, "cs2.exe", {}, kRegistry, {}, tracked).empty());
  // The same instance again: nothing, whatever the keys say now.
  EXPECT_TRUE(changes_from_start_notification(10, 1, 1000, "cs2.exe", {}, kRegistry, {"cs2"}, tracked).empty());
  // Pid reuse by a newer game: the old record ends with reason 0 and the new one is added.
  auto reused = changes_from_start_notification(10, 2, 2000, "quake3.exe", {}, kRegistry, {}, tracked);
  ASSERT_EQ(reused.removed.size(), 1u);
  EXPECT_EQ(reused.removed[0].reason, EndReason::Ended);
  ASSERT_EQ(reused.added.size(), 1u);
  EXPECT_EQ(reused.added[0].second.process_key, "quake3");
  EXPECT_EQ(reused.added[0].second.sequence_number, 2u);
  // A start of a game's child is inherited through the event's own parent link.
  auto mutable_tracked = tracked;
  mutable_tracked[10].sequence_number = 77;
  auto child = changes_from_start_notification(20, 3, 3000, "\\Device\\x\\child.exe", ProcessRef{77, 0, 10}, kRegistry,
                                               {}, mutable_tracked);
  ASSERT_EQ(child.added.size(), 1u);
  EXPECT_TRUE(child.added[0].second.root);
}

TEST(ChangeLists, IdentityLookupsEndRecordsOrReplaceThem) {
  const auto tracked = one_game(10, 1000);
  auto gone = changes_from_identity_lookup(10, ProcessGone{}, kRegistry, {}, tracked, "stop");
  ASSERT_EQ(gone.removed.size(), 1u);
  EXPECT_EQ(gone.removed[0].reason, EndReason::Ended);
  EXPECT_TRUE(
      changes_from_identity_lookup(10, LookupError{"Access is denied. (0x80070005)"}, kRegistry, {}, tracked, "start")
          .empty());
  EXPECT_TRUE(
      changes_from_identity_lookup(10, observed(10, "C:\\cs2.exe", 1000), kRegistry, {}, tracked, "start").empty());
  // Same instance with a new sequence number: replaced through `added` only.
  auto refreshed =
      changes_from_identity_lookup(10, observed(10, "C:\\cs2.exe", 1000, {}, 5), kRegistry, {}, tracked, "start");
  EXPECT_TRUE(refreshed.removed.empty());
  ASSERT_EQ(refreshed.added.size(), 1u);
  // No longer classifies: reason 0 even for the same instance.
  auto keys_tracked = tracked;
  keys_tracked[10].source = TrackedSource::ArbitraryOverride;
  keys_tracked[10].process_key = "cs2";
  auto withdrawn =
      changes_from_identity_lookup(11, observed(11, "C:\\other.exe", 1), kRegistry, {}, keys_tracked, "start");
  EXPECT_TRUE(withdrawn.empty());
}

TEST(ChangeLists, InventoryPassesGiveEndReasons) {
  // An override whose key was withdrawn while the process runs: reason 1.
  TrackedMap tracked;
  tracked[10] = *detect_game_by_path("mygame", "C:\\mygame.exe", kRegistry, {"mygame"});
  tracked[10].creation_time = 1000;
  std::vector<InventoryEntry> inventory = {observed(10, "C:\\mygame.exe", 1000)};
  auto withdrawn = changes_from_inventory(inventory, kRegistry, {}, tracked);
  ASSERT_EQ(withdrawn.removed.size(), 1u);
  EXPECT_EQ(withdrawn.removed[0].reason, EndReason::OverrideEnded);
  EXPECT_TRUE(withdrawn.added.empty());
  // Still tracked but now a different executable: reason 0.
  auto other = changes_from_inventory(std::vector<InventoryEntry>{observed(10, "C:\\x.exe", 1000)}, kRegistry,
                                      {"mygame"}, tracked);
  ASSERT_EQ(other.removed.size(), 1u);
  EXPECT_EQ(other.removed[0].reason, EndReason::Ended);
  // A name-only entry with the same executable keeps its record untouched.
  EXPECT_TRUE(
      changes_from_inventory(std::vector<InventoryEntry>{NameOnly{10, "MyGame.exe"}}, kRegistry, {}, tracked).empty());

  // An inherited child whose root game exited: reason 2 while the child runs on.
  TrackedMap family = one_game(10, 1000);
  family[30] = *inherit_from_tracked_parent(observed(30, "C:\\child.exe", 2000, ProcessRef{{}, 1000, 10}), family);
  auto orphaned =
      changes_from_inventory(std::vector<InventoryEntry>{observed(30, "C:\\child.exe", 2000)}, kRegistry, {}, family);
  ASSERT_EQ(orphaned.removed.size(), 2u);
  for (const auto& r : orphaned.removed)
    EXPECT_EQ(r.reason, r.pid == 30 ? EndReason::InheritedEnded : EndReason::Ended);

  // An override withdrawn while its parent is a tracked game: removed (1) and re-added as inherited.
  TrackedMap mixed = one_game(10, 1000);
  mixed[40] = *detect_game_by_path("tool", "C:\\tool.exe", kRegistry, {"tool"});
  mixed[40].creation_time = 2000;
  const std::vector<InventoryEntry> both = {observed(10, "C:\\cs2.exe", 1000),
                                            observed(40, "C:\\tool.exe", 2000, ProcessRef{{}, 1000, 10})};
  auto moved = changes_from_inventory(both, kRegistry, {}, mixed);
  ASSERT_EQ(moved.removed.size(), 1u);
  EXPECT_EQ(moved.removed[0].reason, EndReason::OverrideEnded);
  ASSERT_EQ(moved.added.size(), 1u);
  EXPECT_TRUE(moved.added[0].second.root);
}

TEST(ChangeLists, StartHintIdentityNeedsTheSameCreationTime) {
  const ProcessIdentity identity{"cs2", "C:\\cs2.exe", 1000, 10};
  EXPECT_FALSE(observation_from_start_hint(identity, 0, 1, std::nullopt));
  EXPECT_FALSE(observation_from_start_hint(identity, 999, 1, std::nullopt));
  auto accepted = observation_from_start_hint(identity, 1000, 4, ProcessRef{3, 0, 2});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->sequence_number, 4u);
  EXPECT_EQ(accepted->parent->pid, 2u);
}

TEST(TrackedKeyReconciliation, RegistersAndWithdrawsOverrides) {
  TrackedMap tracked;
  const std::vector<InventoryEntry> inventory = {observed(10, "C:\\tool.exe", 1000), observed(11, "C:\\Tool.exe", 1100),
                                                 observed(12, "C:\\quake3.exe", 1200), NameOnly{13, "tool.exe"}};
  auto added = reconcile_tracked_keys(inventory, {"tool", "quake3"}, kRegistry, tracked);
  ASSERT_EQ(added.registered.size(), 2u);  // registry games and partial entries are not overrides
  EXPECT_EQ(added.registered[0].first, 10u);
  EXPECT_EQ(tracked.at(11).display_name, "tool");
  // The same set again changes nothing.
  auto same = reconcile_tracked_keys(inventory, {"tool", "quake3"}, kRegistry, tracked);
  EXPECT_TRUE(same.registered.empty());
  EXPECT_TRUE(same.removed.empty());
  // A child inherited from an override goes with it.
  tracked[20] = *inherit_from_tracked_parent(observed(20, "C:\\c.exe", 2000, ProcessRef{{}, 1000, 10}), tracked);
  auto removed = reconcile_tracked_keys(inventory, {}, kRegistry, tracked);
  EXPECT_EQ(removed.removed.size(), 3u);
  EXPECT_TRUE(tracked.empty());
}

// The children of a chosen process are games with it at once; a grandchild is not followed, and a
// child whose parent is missing from the list but whose parent id is chosen is still taken.
TEST(TrackedKeyReconciliation, DirectChildrenOfAnOverrideAreTakenAtOnce) {
  TrackedMap tracked;
  const std::vector<InventoryEntry> inventory = {
      observed(31, "C:\\child-a.exe", 1100, ProcessRef{{}, 1000, 10}),
      observed(10, "C:\\tool.exe", 1000),
      observed(32, "C:\\child-b.exe", 1200, ProcessRef{{}, 1000, 10}),
      observed(41, "C:\\grandchild.exe", 1300, ProcessRef{{}, 1100, 31}),
      observed(50, "C:\\other.exe", 1400, ProcessRef{{}, 900, 9}),
      observed(33, "C:\\older.exe", 900, ProcessRef{{}, 999, 10}),  // a former process at the parent's pid
  };
  auto added = reconcile_tracked_keys(inventory, {"tool"}, kRegistry, tracked);
  std::vector<std::uint32_t> pids;
  for (const auto& [pid, record] : added.registered) pids.push_back(pid);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{10, 31, 32}));
  ASSERT_TRUE(tracked.contains(31));
  EXPECT_EQ(tracked.at(31).process_key, "tool");
  EXPECT_EQ(tracked.at(31).source, TrackedSource::ArbitraryOverride);
  ASSERT_TRUE(tracked.at(31).root.has_value());
  EXPECT_EQ(tracked.at(31).root->pid, 10u);
  EXPECT_FALSE(tracked.contains(41));
  EXPECT_FALSE(tracked.contains(33));

  // A child that appears later is taken by the next reconciliation, not only by an inventory pass.
  auto later = inventory;
  later.push_back(observed(34, "C:\\child-c.exe", 1500, ProcessRef{{}, 1000, 10}));
  auto again = reconcile_tracked_keys(later, {"tool"}, kRegistry, tracked);
  ASSERT_EQ(again.registered.size(), 1u);
  EXPECT_EQ(again.registered[0].first, 34u);

  auto removed = reconcile_tracked_keys(later, {}, kRegistry, tracked);
  EXPECT_EQ(removed.removed.size(), 4u);
  EXPECT_TRUE(tracked.empty());
}

}  // namespace
}  // namespace vexa::service::process_monitor
