// Background isolation's plan and the pure parts of its platform layer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/vexa-service/src/background_control/isolation/plan.h"
#include "service/vexa-service/src/background_control/isolation/platform.h"
#include "service/vexa-service/tests/isolation_fakes.h"

namespace vexa::service::background_control::isolation {
namespace {

using testing::FakeIsolationPlatform;
using testing::game;
using testing::ids_of_processors;
using testing::inventory;
using testing::observed;
using testing::smt_cores;
using Reason = LayoutConstraintReason;
constexpr std::uint32_t kRunning = platform::svc::kRunning;
constexpr std::uint32_t kStartPending = platform::svc::kStartPending;

// The game's creation time is 1000 + 100 = 1100, the same that observed(100, "quake3") gives, so a
// snapshot with that entry confirms it. It is not inherited, so a test in which it cannot be
// confirmed gets no plan at all.
IsolationPolicyInput standard_with_game() {
  IsolationPolicyInput input;
  input.preset = BackgroundIsolationPreset::Standard;
  input.running_games = {game(100, "quake3")};
  return input;
}

// The game on the first CCD of an 8-core, 16-thread part with two CCD layouts.
FakeIsolationPlatform two_ccd_machine() {
  // The fake's default topology already has 8 cores of 2 threads, so only the layouts and the
  // game's placement are set here. CCD 0 covers ids 256 to 263 and CCD 1 ids 264 to 271. Tests
  // start from this complete machine and then take away or change one fact.
  FakeIsolationPlatform p;
  p.layouts = {{"CCD 0", ids_of_processors(0, 7)}, {"CCD 1", ids_of_processors(8, 15)}};
  p.placements[100] = placement::CpuSets{ids_of_processors(0, 7)};
  return p;
}

TEST(IsolationPlan, GameOnTheFirstCcdConfinesListedProcessesToTheHighestProcessorsOfTheSecond) {
  auto p = two_ccd_machine();
  // Each host shows one rule: 300 runs two wanted services, 301 and 302 each mix a wanted service
  // with one that is not on the list, and 303 has a service that is still starting. A host is
  // confined as a whole, so a single unlisted service in it is enough to leave it alone.
  p.services = std::vector<platform::ServiceProcessEntry>{{"WSearch", kRunning, 300},
                                                          {"DiagTrack", kRunning, 300},
                                                          {"WSearch_helper", kRunning, 301},
                                                          {"MapsBroker", kRunning, 301},
                                                          {"Themes", kRunning, 302},
                                                          {"TrkWks", kRunning, 302},
                                                          {"WMPNetworkSvc", kStartPending, 303},
                                                          {"Spooler", platform::svc::kStopped, 0}};
  // Pid 201 is an ordinary process outside the Standard list, which shows that being a background
  // process is not enough to become a target.
  const auto snapshot =
      inventory({observed(100, "quake3"), observed(200, "chrome"), observed(201, "notepad"), observed(300, "svchost"),
                 observed(301, "svchost"), observed(302, "svchost"), observed(303, "svchost")});

  const auto plan = compute_isolation_plan(p, standard_with_game(), snapshot);

  ASSERT_TRUE(plan);
  // CCD 1 has processors 8 to 15 free, but the plan takes just the upper four, ids 268 to 271,
  // which are two whole cores.
  EXPECT_EQ(plan->cpu_set_ids, ids_of_processors(12, 15));
  EXPECT_EQ(plan->physical_core_count, 8u);
  EXPECT_EQ(plan->selected_logical_count, 4u);
  EXPECT_EQ(plan->constraint, std::nullopt);
  const std::vector<ProcessIdentityKey> want = {{200, "chrome", 1200}, {300, "svchost", 1300}};
  EXPECT_EQ(plan->targets, want) << "hosts running an unlisted service, or no running service, stay free";
  // Both services in host 300 qualify, yet the host gets one name, and it is not that of the
  // service listed first.
  EXPECT_EQ(plan->names, (std::map<std::uint32_t, std::string>{{200, "chrome"}, {300, "DiagTrack"}}));
  EXPECT_EQ(plan->service_hosts, std::set<std::uint32_t>{300});
  ASSERT_EQ(plan->assignments->size(), 2u);
  // The entry was observed without a sequence number, so the assignment is identified by creation
  // time and 1200 stands in both number fields. With a sequence number the first of them would
  // hold that instead, as in the carry-over test below.
  EXPECT_EQ(plan->assignments->at(200), (Assignment{Assignment::Kind::CreationTime, 1200, 1200, "chrome"}));
}

// With no preset cores the plan looks for four logical processors away from the games, and the
// constraint tells how far it fell short. The cases run from a full choice through reduced and
// shared cores to none, and then to games whose cores are unknown.
TEST(IsolationPlan, LayoutFollowsTheGamesCoresAndThePreferredLayout) {
  struct Case {
    const char* name;
    std::uint32_t cores;
    std::vector<IsolationLayout> layouts;
    std::vector<ProcessCpuPlacement> games;  // pids 100, 101, ...
    std::vector<std::uint32_t> want_ids;
    std::optional<Reason> want_constraint;
  };
  // Ids 256, 258, 260, 262 and 264: the first thread of cores 0 to 4, leaving their second threads
  // idle.
  const auto first_threads = [] {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t lp = 0; lp < 10; lp += 2) ids.push_back(256 + lp);
    return ids;
  }();
  // In the six-core case only core 5 is wholly free, giving processors 10 and 11. Two more are
  // needed, so the highest idle siblings of the game's cores, 9 and 7, are added and the result is
  // marked SharingSmt. The one-free-core case stops at two processors because its game occupies
  // both threads of the other seven cores. The affinity 0x0FFF covers processors 0 to 11, so cores
  // 6 and 7 remain.
  const Case cases[] = {
      {"preferred members first even when lower",
       8,
       {{"CCD 1", ids_of_processors(8, 15)}, {"Frequency CCD 1", ids_of_processors(8, 11)}},
       {placement::CpuSets{ids_of_processors(0, 7)}},
       ids_of_processors(8, 11),
       std::nullopt},
      {"a game on every core leaves no capacity",
       8,
       {},
       {placement::CpuSets{ids_of_processors(0, 15)}},
       {},
       Reason::NoCapacity},
      {"one free core gives reduced capacity",
       8,
       {},
       {placement::CpuSets{ids_of_processors(0, 13)}},
       ids_of_processors(14, 15),
       Reason::ReducedCapacity},
      {"six cores fill up with the game cores' unused threads",
       6,
       {},
       {placement::CpuSets{first_threads}},
       {256 + 7, 256 + 9, 256 + 10, 256 + 11},
       Reason::SharingSmt},
      {"a group affinity counts as the game's CPU sets",
       8,
       {},
       {placement::GroupAffinity{0, 0x0FFF, {}}},
       ids_of_processors(12, 15),
       std::nullopt},
      {"an unrestricted game takes the preferred layout",
       8,
       {{"CCD 0", ids_of_processors(0, 7)}, {"CCD 1", ids_of_processors(8, 15)}},
       {placement::Unrestricted{}},
       ids_of_processors(8, 15),
       Reason::UnverifiedSeparation},
      {"an unrestricted game without layouts takes every CPU set",
       8,
       {},
       {placement::Unrestricted{}},
       ids_of_processors(0, 15),
       Reason::UnverifiedSeparation},
      {"one unrestricted game among known ones leaves the separation unverified",
       8,
       {},
       {placement::CpuSets{ids_of_processors(0, 7)}, placement::Unrestricted{}},
       ids_of_processors(12, 15),
       Reason::UnverifiedSeparation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIsolationPlatform p;
    p.cores = smt_cores(c.cores, 2);
    p.layouts = c.layouts;
    IsolationPolicyInput input;
    input.preset = BackgroundIsolationPreset::Standard;
    std::vector<process_monitor::InventoryEntry> entries;
    // Key, pid and creation time agree between the game list and the snapshot, since both derive
    // from i. The games therefore pass the identity check, and the result depends on their
    // placements alone.
    for (std::uint32_t i = 0; i < c.games.size(); ++i) {
      input.running_games.insert(game(100 + i, "game" + std::to_string(i)));
      entries.push_back(observed(100 + i, "game" + std::to_string(i)));
      p.placements[100 + i] = c.games[i];
    }
    const auto plan = compute_isolation_plan(p, input, inventory(entries));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cpu_set_ids, c.want_ids);
    // An unrestricted game does not prevent a plan; it only marks the separation as unverified.
    // When it is the sole game the whole layout is taken, eight or sixteen processors here, while
    // known games beside it still narrow the choice to four.
    EXPECT_EQ(plan->constraint, c.want_constraint);
    // This counts the machine's cores, not the chosen ones, so it stays the same even when nothing
    // is selected.
    EXPECT_EQ(plan->physical_core_count, c.cores);
  }
}

// An anchor is the number of a core's first logical processor and stands for the whole core. With
// two threads per core, anchors 0 and 2 mean cores 0 and 1, which are processors 0 to 3. Unlike
// Standard, there is no filling up to four processors from other cores.
TEST(IsolationPlan, CustomAnchorsSelectWholeCoresTheGamesLeaveFree) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> anchors;
    ProcessCpuPlacement game;
    std::vector<std::uint32_t> want_ids;
    std::optional<Reason> want_constraint;
  };
  // In the second case id 258 is processor 2, the first thread of core 1. The game uses only that
  // thread, but the whole core is dropped and only core 0 remains. Anchor 1 is the second thread
  // of core 0, so it matches no core even though the core is free.
  const Case cases[] = {
      {"both anchored cores free",
       {0, 2},
       placement::CpuSets{ids_of_processors(8, 15)},
       ids_of_processors(0, 3),
       std::nullopt},
      {"one anchored core used by the game",
       {0, 2},
       placement::CpuSets{{258}},
       ids_of_processors(0, 1),
       Reason::SelectedCoresReduced},
      {"an anchor on a core's second thread selects nothing",
       {1},
       placement::CpuSets{ids_of_processors(8, 15)},
       {},
       Reason::SelectedCoresUnavailable},
      {"an unrestricted game leaves the separation unverified",
       {0, 2},
       placement::Unrestricted{},
       ids_of_processors(0, 3),
       Reason::UnverifiedSeparation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIsolationPlatform p;
    p.placements[100] = c.game;
    IsolationPolicyInput input = standard_with_game();
    input.preset = BackgroundIsolationPreset::Custom;
    input.custom_cpu_core_anchors = c.anchors;
    input.custom_processes = {"tool"};
    const auto plan = compute_isolation_plan(p, input, inventory({observed(100, "quake3"), observed(7, "tool")}));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cpu_set_ids, c.want_ids);
    EXPECT_EQ(plan->constraint, c.want_constraint);
    EXPECT_EQ(plan->selected_logical_count, c.want_ids.size());
    // An empty selection still returns a plan, so the caller can see the constraint, but it must
    // not carry targets because there is nowhere to confine them to.
    EXPECT_EQ(plan->targets.size(), c.want_ids.empty() ? 0u : 1u) << "no layout, no targets";
  }
}

// A snapshot entry must match the game in pid, key and creation time, and its placement must be
// readable. If one of these fails for a game that is not inherited, no plan is made, since its
// cores would be unknown.
TEST(IsolationPlan, AGameThatMustBeVerifiableEndsTheRunWhenItIsNot) {
  struct Case {
    const char* name;
    process_monitor::ProcessInventory snapshot;
    // Without a value the placement table stays empty and the fake answers Unrestricted, which is
    // acceptable by itself. The first three cases therefore fail on identity alone.
    std::optional<ProcessCpuPlacement> placement;
  };
  // The second entry was created at 5 while the game claims 1100: the pid was reused by another
  // process of the same name.
  const Case cases[] = {
      {"missing from the snapshot", inventory({observed(200, "chrome")}), std::nullopt},
      {"another creation time", inventory({observed(100, "quake3", std::nullopt, 5)}), std::nullopt},
      {"another key", inventory({observed(100, "quake4")}), std::nullopt},
      {"gone by its placement", inventory({observed(100, "quake3")}), placement::Gone{}},
      {"placement unreadable", inventory({observed(100, "quake3")}), placement::QueryFailed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIsolationPlatform p;
    if (c.placement) p.placements[100] = *c.placement;
    auto input = standard_with_game();
    EXPECT_FALSE(compute_isolation_plan(p, input, c.snapshot));
    // Only the inherited flag changes, so the difference in outcome comes from it and not from the
    // snapshot or the placement.
    input.running_games = {game(100, "quake3", true)};
    EXPECT_TRUE(compute_isolation_plan(p, input, c.snapshot)) << "an inherited game is only left out";
  }
}

// Each block rebuilds the machine and removes one fact, so an earlier change cannot cause a later
// failure. The last step is the exception: it keeps the services unlisted and changes the game's
// placement.
TEST(IsolationPlan, MissingMachineFactsEndTheRun) {
  const auto snapshot = inventory({observed(100, "quake3"), observed(200, "chrome")});
  auto p = two_ccd_machine();
  p.cores.reset();
  EXPECT_FALSE(compute_isolation_plan(p, standard_with_game(), snapshot)) << "no core topology";

  p = two_ccd_machine();
  // The topology ends at id 271, so 999 cannot be mapped to a core and the game's cores cannot be
  // worked out.
  p.placements[100] = placement::CpuSets{{999}};
  EXPECT_FALSE(compute_isolation_plan(p, standard_with_game(), snapshot)) << "a game CPU set on no core";

  p = two_ccd_machine();
  // Bit 20 names processor 20 in group 0, while the machine has only processors 0 to 15.
  p.placements[100] = placement::GroupAffinity{0, std::uint64_t{1} << 20, {}};
  EXPECT_FALSE(compute_isolation_plan(p, standard_with_game(), snapshot)) << "an affinity bit without a CPU set";

  p = two_ccd_machine();
  // An absent list means the query failed. It differs from an empty list, which means that no
  // service runs and still allows a plan.
  p.services.reset();
  EXPECT_FALSE(compute_isolation_plan(p, standard_with_game(), snapshot)) << "services unlisted with a layout";

  // Without a layout the unlisted services cost nothing: the previous assignments stay.
  p.placements[100] = placement::CpuSets{ids_of_processors(0, 15)};
  auto input = standard_with_game();
  input.previous_assignments = std::make_shared<const std::unordered_map<std::uint32_t, Assignment>>(
      std::unordered_map<std::uint32_t, Assignment>{{200, {Assignment::Kind::CreationTime, 1200, 1200, "chrome"}}});
  const auto plan = compute_isolation_plan(p, input, snapshot);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->cpu_set_ids.empty());
  EXPECT_EQ(plan->constraint, Reason::NoCapacity);
  EXPECT_TRUE(plan->targets.empty());
  // This compares pointers, not contents: with no layout the plan hands on the very map it was
  // given instead of building a new one.
  EXPECT_EQ(plan->assignments, input.previous_assignments);
}

// The first plan uses the Standard list, where pids 200, 201 and 202 would qualify. Tracked
// removes the first and cleared the second, which leaves 202.
TEST(IsolationPlan, TrackedClearedAndExcludedKeysAreNeverTargets) {
  auto p = two_ccd_machine();
  const auto snapshot = inventory({observed(100, "quake3"), observed(200, "chrome"), observed(201, "discord"),
                                   observed(202, "spotify"), observed(203, "tool"), observed(204, "helper")});
  auto input = standard_with_game();
  input.tracked_process_keys = {"chrome"};
  input.cleared_process_keys = {"discord"};
  auto plan = compute_isolation_plan(p, input, snapshot);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->targets, (std::vector<ProcessIdentityKey>{{202, "spotify", 1202}}));

  // The tracked and cleared keys stay set from the first plan. Custom names three processes: 200
  // is still tracked, 204 is excluded, and exclusion wins over being listed, so 203 remains. Pid
  // 202 drops out because the custom list replaces the Standard one.
  input.preset = BackgroundIsolationPreset::Custom;
  input.custom_processes = {"chrome", "tool", "helper"};
  input.custom_excluded_processes = {"helper"};
  plan = compute_isolation_plan(p, input, snapshot);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->targets, (std::vector<ProcessIdentityKey>{{203, "tool", 1203}}));
}

// All three services are asked for by name, but 300 runs a protected one and 100 is the game
// itself, which must keep its cores even when it hosts a listed service.
TEST(IsolationPlan, ProtectedAndGameHostsAreNeverServiceHostTargets) {
  auto p = two_ccd_machine();
  p.services = std::vector<platform::ServiceProcessEntry>{
      {"Winmgmt", kRunning, 300}, {"Fax", kRunning, 301}, {"Fax2", kRunning, 100}};
  auto input = standard_with_game();
  input.preset = BackgroundIsolationPreset::Custom;
  // Service names match without regard to case: "fax" selects "Fax", and the plan reports the
  // spelling from the service list.
  input.custom_services = {"winmgmt", "fax", "Fax2"};
  const auto plan = compute_isolation_plan(
      p, input, inventory({observed(100, "quake3"), observed(300, "svchost"), observed(301, "svchost")}));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->targets, (std::vector<ProcessIdentityKey>{{301, "svchost", 1301}}));
  EXPECT_EQ(plan->names.at(301), "Fax");
}

// A custom list that names the host process itself (or a protected host's executable under any
// preset) never confines a process that runs a protected service.
TEST(IsolationPlan, ProtectedHostsAreNeverConfinedWhateverTheListNames) {
  auto p = two_ccd_machine();
  p.services = std::vector<platform::ServiceProcessEntry>{
      {"RpcSs", kRunning, 300}, {"Fax", kRunning, 301}, {"audiosrv", kRunning, 302}};
  // Pid 303 runs no service at all, so it is confined merely because the custom list names its
  // key. Pids 300 and 302 are named too, once by process and once by service, and the protected
  // service in them overrules both.
  const auto snapshot = inventory({observed(100, "quake3"), observed(300, "svchost"), observed(301, "svchost"),
                                   observed(302, "audiodg"), observed(303, "svchost")});
  auto input = standard_with_game();
  input.preset = BackgroundIsolationPreset::Custom;
  input.custom_processes = {"svchost", "audiodg"};
  input.custom_services = {"rpcss", "fax", "audiosrv"};
  const auto plan = compute_isolation_plan(p, input, snapshot);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->targets, (std::vector<ProcessIdentityKey>{{301, "svchost", 1301}, {303, "svchost", 1303}}));
  EXPECT_FALSE(plan->names.contains(300));
  EXPECT_FALSE(plan->names.contains(302));
  // Assignments are checked separately from targets, because a process can be assigned and still
  // be missing from the targets, as when its binding cannot be read.
  EXPECT_FALSE(plan->assignments->contains(300));
  EXPECT_FALSE(plan->assignments->contains(302));
}

// Windows' own session processes named in a custom list stay where they run, and an assignment
// made for one earlier is not carried on; the list's other processes are confined.
TEST(IsolationPlan, WindowsSessionProcessesAreNeverConfinedWhateverTheListNames) {
  auto p = two_ccd_machine();
  p.services = std::vector<platform::ServiceProcessEntry>{};
  const char* const session_processes[] = {"csrss", "winlogon", "dwm", "lsass", "smss", "wininit", "services"};
  std::vector<process_monitor::InventoryEntry> running = {observed(100, "quake3"), observed(200, "notepad")};
  auto input = standard_with_game();
  input.preset = BackgroundIsolationPreset::Custom;
  input.custom_processes = {"notepad"};
  std::unordered_map<std::uint32_t, Assignment> previous;
  std::uint32_t pid = 500;
  for (const char* name : session_processes) {
    running.push_back(observed(pid, name));
    input.custom_processes.emplace_back(name);
    // Pid, key and creation time match the running process exactly, so a mismatch of identity
    // cannot explain the missing assignment; only the rule for session processes can.
    previous.emplace(pid, Assignment{Assignment::Kind::CreationTime, 1000 + pid, 1000 + pid, name});
    ++pid;
  }
  input.previous_assignments = std::make_shared<const std::unordered_map<std::uint32_t, Assignment>>(previous);

  const auto plan = compute_isolation_plan(p, input, inventory(running));

  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->targets, (std::vector<ProcessIdentityKey>{{200, "notepad", 1200}}));
  // The loop above left pid one past the last session process, so this visits 500 to 506, one for
  // each name.
  for (std::uint32_t at = 500; at < pid; ++at) {
    SCOPED_TRACE(session_processes[at - 500]);
    EXPECT_FALSE(plan->names.contains(at));
    EXPECT_FALSE(plan->assignments->contains(at));
  }
}

// No carried process here is on the Standard list, so whatever appears in the new assignments
// comes from the previous ones.
TEST(IsolationPlan, PreviousAssignmentsAreCarriedOnlyWhileTheSameProcessRuns) {
  auto p = two_ccd_machine();
  const auto snapshot = inventory({observed(100, "quake3"), observed(400, "notepad"), observed(401, "notepad"),
                                   observed(402, "svchost"), observed(403, "paint", 77), observed(404, "paint", 78)});
  auto input = standard_with_game();
  using Kind = Assignment::Kind;
  // Pid 404 has the right creation time, but its sequence number is 5 against an observed 78, so
  // the sequence decides. Pid 401 fails on creation time, 9 against 1401. Pid 402 matches in every
  // field and is still dropped: for svchost a matching identity is not enough.
  input.previous_assignments = std::make_shared<const std::unordered_map<std::uint32_t, Assignment>>(
      std::unordered_map<std::uint32_t, Assignment>{
          {100, {Kind::CreationTime, 1100, 1100, "quake3"}},  // became a game
          {400, {Kind::CreationTime, 1400, 1400, "notepad"}},
          {401, {Kind::CreationTime, 9, 9, "notepad"}},  // a later process with the same id
          {402, {Kind::CreationTime, 1402, 1402, "svchost"}},
          {403, {Kind::Sequence, 77, 1403, "paint"}},
          {404, {Kind::Sequence, 5, 1404, "paint"}},
          {405, {Kind::CreationTime, 1405, 1405, "gone"}},
      });
  const auto plan = compute_isolation_plan(p, input, snapshot);
  ASSERT_TRUE(plan);
  std::set<std::uint32_t> carried;
  for (const auto& [pid, a] : *plan->assignments) carried.insert(pid);
  EXPECT_EQ(carried, (std::set<std::uint32_t>{400, 403}));
}

TEST(IsolationPlan, TargetsWhoseBindingCannotBeReadAreLeftOut) {
  auto p = two_ccd_machine();
  p.unreadable = {200};
  const auto plan = compute_isolation_plan(
      p, standard_with_game(), inventory({observed(100, "quake3"), observed(200, "chrome"), observed(201, "discord")}));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->targets, (std::vector<ProcessIdentityKey>{{201, "discord", 1201}}));
  EXPECT_TRUE(plan->assignments->contains(200)) << "it was chosen; only the request leaves it out";
}

// The platform layer's pure parts -----------------------------------------------------------------

platform::CpuSetRecord record(std::uint32_t id, std::uint16_t group, std::uint8_t lp, std::uint8_t core) {
  return platform::CpuSetRecord{id, group, lp, core, 0, 0, 0};
}

// Records are grouped by group and core index, and the cores are then ordered by group and lowest
// processor, not by index. Core index 0 occurs in both groups and must give two cores. Members are
// sorted too: id 310 comes before 302 in the input but after it in the result.
TEST(IsolationCoreTopology, CoresAreOrderedByTheirLowestMember) {
  // Core index 5 holds processors 1 and 9, core index 0 processors 2 and 10, core 3 processor 0.
  const std::vector<platform::CpuSetRecord> records = {record(310, 0, 10, 0), record(302, 0, 2, 0),
                                                       record(309, 0, 9, 5),  record(301, 0, 1, 5),
                                                       record(300, 0, 0, 3),  record(400, 1, 0, 0)};
  const auto cores = core_topology_of(records);
  ASSERT_TRUE(cores);
  ASSERT_EQ(cores->size(), 4u);
  EXPECT_EQ((*cores)[0], (PhysicalCore{{300, 0, 0}}));
  EXPECT_EQ((*cores)[1], (PhysicalCore{{301, 0, 1}, {309, 0, 9}}));
  EXPECT_EQ((*cores)[2], (PhysicalCore{{302, 0, 2}, {310, 0, 10}}));
  EXPECT_EQ((*cores)[3], (PhysicalCore{{400, 1, 0}}));
}

// CPU-set ids must be unique, and so must each pair of group and processor, because placements are
// translated both ways. A single record is already a valid topology.
TEST(IsolationCoreTopology, EmptyOrInconsistentMapsGiveNoTopology) {
  EXPECT_FALSE(core_topology_of({}));
  const std::vector<platform::CpuSetRecord> same_id = {record(300, 0, 0, 0), record(300, 0, 1, 1)};
  EXPECT_FALSE(core_topology_of(same_id));
  const std::vector<platform::CpuSetRecord> same_place = {record(300, 0, 0, 0), record(301, 0, 0, 1)};
  EXPECT_FALSE(core_topology_of(same_place));
  const std::vector<platform::CpuSetRecord> one = {record(300, 0, 0, 0)};
  EXPECT_EQ(core_topology_of(one)->size(), 1u);
}

TEST(IsolationLayouts, NamedMasksBecomeLayoutsOnlyWhereGroupZeroCoversThemExactly) {
  CoreTopology cores = smt_cores(2, 2);  // processors 0-3, ids 256-259
  cores.push_back({{500, 1, 0}});        // another group never takes part
  // Bit n stands for processor n of group 0. 0xC has bits 2 and 3, giving ids 258 and 259. 0x1F
  // also has bit 4, which no processor matches, so that layout is dropped whole instead of being
  // trimmed. An empty mask is covered trivially and stays as an empty layout.
  const std::vector<NamedMask> masks = {{"All", 0xF}, {"Past the machine", 0x1F}, {"Nothing", 0}, {"CCD 1", 0xC}};
  const auto layouts = isolation_layouts_of(cores, masks);
  const std::vector<IsolationLayout> want = {{"All", {256, 257, 258, 259}}, {"Nothing", {}}, {"CCD 1", {258, 259}}};
  EXPECT_EQ(layouts, want);
}

TEST(IsolationPlacement, ReadsCombineIntoOnePlacement) {
  using Ids = std::optional<std::vector<std::uint32_t>>;
  // The first mask is the process's own and the second the system's: equal masks mean no
  // narrowing, and 0x0F against 0xFF means the process is held to four processors.
  const platform::AffinityMasks full{0xFF, 0xFF};
  const platform::AffinityMasks narrowed{0x0F, 0xFF};
  struct Case {
    const char* name;
    PlacementReads reads;
    ProcessCpuPlacement want;
  };
  // A narrowed mask in a known group wins, with the CPU sets carried along. If the group is
  // unknown the mask cannot be placed, so the CPU sets decide. Unrestricted needs both reads to
  // succeed; an empty CPU-set list with an unreadable affinity is QueryFailed, because a narrowing
  // might have gone unseen. Ids come out sorted and without duplicates: 260, 257, 260 becomes 257,
  // 260.
  const Case cases[] = {
      {"full affinity with CPU sets", {Ids{{260, 257, 260}}, full, {}}, placement::CpuSets{{257, 260}}},
      {"full affinity without CPU sets", {Ids{std::vector<std::uint32_t>{}}, full, {}}, placement::Unrestricted{}},
      {"full affinity, CPU sets unreadable", {std::nullopt, full, {}}, placement::QueryFailed{}},
      {"narrowed in one group, CPU sets unreadable",
       {std::nullopt, narrowed, 0},
       placement::GroupAffinity{0, 0x0F, {}}},
      {"narrowed in one group with CPU sets", {Ids{{258}}, narrowed, 0}, placement::GroupAffinity{0, 0x0F, {258}}},
      {"narrowed over several groups with CPU sets", {Ids{{258}}, narrowed, std::nullopt}, placement::CpuSets{{258}}},
      {"affinity unreadable with CPU sets", {Ids{{258}}, std::nullopt, std::nullopt}, placement::CpuSets{{258}}},
      {"nothing readable", {std::nullopt, std::nullopt, std::nullopt}, placement::QueryFailed{}},
      {"affinity unreadable, no CPU sets",
       {Ids{std::vector<std::uint32_t>{}}, std::nullopt, std::nullopt},
       placement::QueryFailed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_placement(c.reads), c.want);
  }
}

}  // namespace
}  // namespace vexa::service::background_control::isolation
