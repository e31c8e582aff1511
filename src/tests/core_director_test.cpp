// The core director's CPU facts, live-boost configuration, recommended profiles and CPU commands.

#include <gtest/gtest.h>

#include <future>
#include <random>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/runtime/panic.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/app/app.h"
#include "src/context/app_context.h"
#include "src/core_director/builtin_catalog.h"
#include "src/core_director/commands.h"
#include "src/core_director/config.h"
#include "src/core_director/cpu_facts.h"
#include "src/core_director/recommended_profiles.h"
#include "src/router/default_dispatcher.h"
#include "src/setup/area_contexts.h"
#include "src/setup/registration.h"
#include "src/state/service_requests.h"
#include "src/stores/live_boost.h"
#include "src/tests/core_director_support.h"
#include "src/tests/startup_support.h"

namespace vexa::app::core_director {
namespace {

using namespace std::chrono_literals;
using contract::MaskKind;
using u128 = codec::u128;

// For literals known to be valid JSON: the result is unwrapped with no check, so a typo in a
// test's text fails here and not in the code under test.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// The core entries are default-made, as only their number is meant to count. Cores and threads are
// set apart from each other, so a caller must pass a pair that fits. The name keeps its case,
// since lower-casing it is the job of read_cpu_facts.
system::System system_with_cpu(std::string name, std::size_t cores, std::uint64_t threads) {
  system::System s;
  s.cpu.name = std::move(name);
  s.cpu.cores.resize(cores);
  s.cpu.logical_processor_count = threads;
  return s;
}

// Builds the facts directly, without read_cpu_facts, so nothing lower-cases the name: callers pass
// it in lower case, as the real reader would deliver it.
CpuFacts facts(std::string name, std::uint64_t cores, std::uint64_t threads) {
  return CpuFacts{std::move(name), cores, threads};
}

// One catalogue shared by reference between callers, so a test must not load or poison it; tests
// that do so make a store of their own.
RecommendedProfileStore& builtin_store() {
  static RecommendedProfileStore store;
  // The second static exists for its initialiser, which fills the store once, on the first call,
  // after the store itself has been constructed.
  static const bool installed = [] {
    install_builtin_recommended_profiles(store);
    return true;
  }();
  (void)installed;
  return store;
}

// --- CPU facts -------------------------------------------------------------------------------

TEST(CpuFacts, TheWideListIsTakenWhenPresentAndTheNarrowOneIsWidened) {
  CpuInfoSlot slot;
  EXPECT_EQ(resolve_game_masks(slot), GameMasks{}) << "no CPU information: no masks, no hint";

  system::CpuInfo narrow;
  // The names matter by their number alone: four of them give the thread hint of 4 expected below.
  narrow.logical_processor_names = {"a", "b", "c", "d"};
  narrow.cpu_masks = {{"All", 0xF}, {"CCD", 0x3}, {"CCD", 0xC}};
  slot.cpu = narrow;
  EXPECT_EQ(resolve_game_masks(slot), (GameMasks{{{"All", 0xF}, {"CCD", 0x3}, {"CCD", 0xC}}, 4}))
      << "widened in order, duplicates kept";

  system::CpuInfo both = narrow;
  // Both lists are now present. The wide one replaces the narrow one and is not merged with it:
  // the two CCD entries vanish and the hint becomes 128 instead of 4.
  both.group_aware_topology = system::GroupAwareCpuTopology{128, {{"All", ~u128{0}}}, {}};
  slot.cpu = both;
  EXPECT_EQ(resolve_game_masks(slot), (GameMasks{{{"All", ~u128{0}}}, 128}));
}

TEST(CpuFacts, TheNameIsLowerCasedInAsciiOnly) {
  LastSystemSnapshot slot;
  EXPECT_EQ(read_cpu_facts(slot), CpuFacts{}) << "no inventory: empty facts";
  // The escapes are the UTF-8 bytes of a trademark sign and of a capital A with diaeresis. Both
  // must come out byte for byte while the ASCII X beside them becomes x; a locale-aware or Unicode
  // lower-casing would change the second one and break matching against the stored text.
  slot.system = std::make_shared<const system::System>(system_with_cpu("AMD Ryzen\xE2\x84\xA2 7 \xC3\x84X", 8, 16));
  EXPECT_EQ(read_cpu_facts(slot), facts("amd ryzen\xE2\x84\xA2 7 \xC3\x84x", 8, 16));
  slot.system = std::make_shared<const system::System>(system::System{});
  EXPECT_EQ(read_cpu_facts(slot), CpuFacts{}) << "a CPU record without a name";
}

// --- Configuration ---------------------------------------------------------------------------

TEST(CoreDirectorConfig, SnapshotsFallBackFieldByFieldAndNeverKeepAPartialMap) {
  using Selection = CustomProfileSelection;
  struct Case {
    const char* name;
    const char* store;
    CoreDirectorConfig want;
  };
  // Texts are kept as written: the mode keeps its leading space and capital, the game key its
  // ".exe". Null reads as absent, and unknown record keys are skipped. A member may also be an
  // array in the order id, maskKind, mask, arbitraryProcess, where missing trailing elements take
  // their defaults but a fifth element is an error. One bad member costs the whole map, even its
  // good neighbours, while `enabled` and the mode survive: with five elements in "b" the result is
  // still enabled, with no profiles.
  const Case cases[] = {
      {"no keys", "{}", {}},
      {"wrong types", R"({"enabled":"yes","coreDirectorMode":3,"customProfilesByGameId":[]})", {}},
      {"all three",
       R"({"enabled":true,"coreDirectorMode":" Manual","customProfilesByGameId":{
          "Game.exe":{"id":"x","maskKind":"cpu_set","mask":"ff","arbitraryProcess":true,"extra":1},
          "b":{"id":null,"maskKind":null}}})",
       {" Manual", {{"Game.exe", Selection{"x", MaskKind::CpuSet, "ff", true}}, {"b", Selection{}}}, true}},
      {"array members",
       R"({"customProfilesByGameId":{"a":[null,"cpu_set","ff"],"b":[],"c":["id",null,null,false]}})",
       {"", {{"a", Selection{{}, MaskKind::CpuSet, "ff", false}}, {"b", Selection{}}, {"c", Selection{"id"}}}, false}},
      {"a five-element array empties the map",
       R"({"enabled":true,"customProfilesByGameId":{"a":[null,"cpu_set","ff"],"b":[null,null,null,false,1]}})",
       {"", {}, true}},
      {"one malformed member empties the map",
       R"({"coreDirectorMode":"manual","customProfilesByGameId":{"a":{"mask":"ff"},"b":{"maskKind":"Affinity"}}})",
       {"manual", {}, false}},
      {"a non-text mask", R"({"customProfilesByGameId":{"a":{"mask":255}}})", {}},
      {"a non-boolean arbitraryProcess", R"({"customProfilesByGameId":{"a":{"arbitraryProcess":1}}})", {}},
      {"a member that is no record", R"({"customProfilesByGameId":{"a":"ff"}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStores stores;
    stores.live_boost = parse(c.store);
    EXPECT_EQ(core_director_config_snapshot(&stores), c.want);
  }
  MemoryStores broken;
  // The store holds a non-default value, so getting the defaults back shows that the failed read
  // decided the result and not an empty store.
  broken.live_boost = parse(R"({"enabled":true})");
  broken.broken = true;
  EXPECT_EQ(core_director_config_snapshot(&broken), CoreDirectorConfig{});
  // The cast gives the null pointer the store type, because the snapshot function is also called
  // with a context.
  EXPECT_EQ(core_director_config_snapshot(static_cast<FrontendStores*>(nullptr)), CoreDirectorConfig{});
}

// A headless shell with the program's registered state, a runtime, and `stores` as its front-end stores.
class CoreDirectorShellTest : public ::testing::Test {
 protected:
  // The order matters. The shell must exist before state can be managed on it, the startup phases
  // need the services managed before them, and the context is built last from both the shell and
  // the startup objects. A failed ASSERT returns early and leaves the later members empty, which
  // is why TearDown tests `shell_` before using it.
  void SetUp() override {
    // The random suffix keeps test processes running at the same time out of each other's
    // directory, which TearDown deletes whole.
    root_ = std::filesystem::temp_directory_path() / ("vexa-core-director-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    auto created = shell::Shell::create(generate_context({}), shell::make_headless_backend({root_, false}));
    ASSERT_TRUE(created.has_value());
    shell_ = std::move(*created);
    auto app = std::make_shared<AppServices>();
    app->runtime = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"test-worker", 2, {}});
    shell_->manage(app);
    // Managed under the interface type, while the fixture keeps the concrete pointer to the same
    // object: a test that assigns `live_boost` changes what the program reads next.
    shell_->manage<FrontendStores>(stores_);
    // The receiving end lives only until SetUp returns, so no test can read client messages sent
    // through `tx`.
    auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(4);
    ends_.emplace(testing::run_startup_phases(*shell_, {}, {}, tx));
    ends_->setup.stores = stores_;
    install_builtin_recommended_profiles(*shell_->state<RecommendedProfileStore>());
    context_ = manage_core_director_context(*shell_, *ends_);
  }
  void TearDown() override {
    // As the program ends: the runtime first, so that a command's task that still holds the
    // context ends or is dropped here, never lets go of the last owner of its own runtime on one
    // of that runtime's threads.
    if (shell_)
      if (auto app = shell_->try_state<AppServices>()) app->runtime->shutdown();
    // The context was built from the other two, so it is released first, then the startup objects,
    // and the shell last.
    context_.reset();
    ends_.reset();
    shell_.reset();
    std::error_code ec;
    // The error_code overload keeps a directory that cannot be removed from throwing out of
    // TearDown.
    std::filesystem::remove_all(root_, ec);
  }

  // Read anew from the shell's state on each call, so a test can compare the values before and
  // after a step.
  std::uint64_t generation() { return shell_->state<CoreDirectorConfigGeneration>()->value.load(); }
  // Reading clears the signal: a second call with no change in between returns false. Call it once
  // before a sequence to drop what setup may have left pending, then once per step.
  bool signalled() {
    auto& watch = ends_->managed.core_director_config_changed;
    const bool changed = watch.has_changed();
    watch.mark_seen();
    return changed;
  }

  // The answer of the default dispatcher to `command`: (ok, rendered JSON).
  std::pair<bool, std::string> invoke(std::string command, json::Value args = json::Value::object()) {
    // The promise is shared because the responder can outlive this call: after a timeout the
    // function has returned, yet a late answer still needs a live promise to set. The responder
    // may answer once only, as a second set_value would throw.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answer->get_future();
    shell::Invocation inv;
    inv.command = std::move(command);
    inv.args = std::move(args);
    inv.window_label = "main";
    inv.shell = shell_.get();
    inv.responder = shell::Responder([answer](bool ok, std::string rendered) {
      answer->set_value({ok, std::move(rendered)});
    });
    EXPECT_TRUE(invoke_dispatcher(std::move(inv)));
    // The wait is bounded so that a command that is never answered shows up as a failed comparison
    // with "no answer" instead of hanging the test run.
    if (future.wait_for(10s) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }

  // Fills the two places the commands read from: the inventory snapshot gives name, cores and
  // threads for rule matching, and the CPU information gives masks and the thread hint. Each call
  // replaces both whole, so leaving out `masks` also clears those of an earlier call.
  void set_cpu(std::string name, std::size_t cores, std::uint64_t threads,
               std::vector<std::pair<std::string, std::uint64_t>> masks = {}) {
    auto last = shell_->state<LastSystemSnapshot>();
    last->system = std::make_shared<const system::System>(system_with_cpu(std::move(name), cores, threads));
    system::CpuInfo info;
    // The placeholder names are all alike; their number becomes the thread hint, so it must equal
    // `threads` to agree with the inventory.
    info.logical_processor_names.resize(threads, "cpu");
    info.cpu_masks = std::move(masks);
    shell_->state<CpuInfoSlot>()->cpu = std::move(info);
  }

  std::filesystem::path root_;
  std::shared_ptr<MemoryStores> stores_ = std::make_shared<MemoryStores>();
  std::unique_ptr<shell::Shell> shell_;
  std::shared_ptr<const CoreDirectorContext> context_;
  // Empty until SetUp has run the startup phases, and emptied again in TearDown before the shell
  // goes.
  std::optional<StartupObjects> ends_;
};

TEST_F(CoreDirectorShellTest, EveryStoreWriteSignalsButOnlyAnEffectiveChangeRaisesTheGeneration) {
  stores_->live_boost = parse(R"({"enabled":true,"customProfilesByGameId":{"a":{"mask":"ff"}}})");
  // The baseline the listener compares against. It is taken after the store is filled, so the
  // first step is measured against mask "ff" and not against the defaults.
  PoisonMutex<CoreDirectorConfig> last_seen(core_director_config_snapshot(*context_));
  struct Step {
    const char* name;
    const char* store;
    std::uint64_t generation;
  };
  // `generation` is the running total, not the rise in that step, so the order of the rows
  // matters. The first two rows stay at 0 because arbitraryProcess and unknown keys do not count
  // as a change. "fe" raises it to 1, repeating the same text leaves it there, and the game key,
  // the mode and the switch add one each up to 4.
  const Step steps[] = {
      {"only arbitraryProcess changes",
       R"({"enabled":true,"customProfilesByGameId":{"a":{"mask":"ff","arbitraryProcess":true}}})", 0},
      {"a key the core director does not read",
       R"({"enabled":true,"other":1,"customProfilesByGameId":{"a":{"mask":"ff"}}})", 0},
      {"the mask changes", R"({"enabled":true,"customProfilesByGameId":{"a":{"mask":"fe"}}})", 1},
      {"the same again", R"({"enabled":true,"customProfilesByGameId":{"a":{"mask":"fe"}}})", 1},
      {"another game key", R"({"enabled":true,"customProfilesByGameId":{"b":{"mask":"fe"}}})", 2},
      {"the mode", R"({"enabled":true,"coreDirectorMode":"manual","customProfilesByGameId":{"b":{"mask":"fe"}}})", 3},
      {"the switch", R"({"coreDirectorMode":"manual","customProfilesByGameId":{"b":{"mask":"fe"}}})", 4},
  };
  (void)signalled();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::uint64_t generation_before = generation();
    const CoreDirectorConfig before = *last_seen.lock();
    // Assigning the member does not call the registered watch callback, so the listener is run by
    // hand on the next line.
    stores_->live_boost = parse(step.store);
    core_director_config_watch(*context_, last_seen);
    EXPECT_TRUE(signalled());
    EXPECT_EQ(generation(), step.generation);
    const CoreDirectorConfig now = *last_seen.lock();
    // A step that does not raise the generation must leave the remembered configuration alone.
    // After the first row it therefore still has arbitraryProcess false although the store says
    // true; after an effective change it equals a new snapshot of the store.
    EXPECT_EQ(now, generation() > generation_before ? core_director_config_snapshot(stores_.get()) : before);
  }
  EXPECT_EQ(last_seen.lock()->mode, "manual");
  // The last row has no `enabled` key, so the switch falls back to off and does not keep its
  // earlier value.
  EXPECT_FALSE(last_seen.lock()->enabled);
}

TEST_F(CoreDirectorShellTest, APoisonedLastConfigurationStopsTheListener) {
  PoisonMutex<CoreDirectorConfig> last_seen;
  (void)catch_panic([&] {
    // The lock is still held when the panic unwinds through this scope, and that is what poisons
    // the mutex.
    auto held = last_seen.lock();
    panic("a holder failed");
  });
  // The listener must not go on with a configuration that a failed holder may have left half
  // written: it panics with the fixed message, and the generation stays at 0, so nobody is told of
  // a change.
  auto stopped = catch_panic([&] { core_director_config_watch(*context_, last_seen); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, kConfigPoisoned);
  EXPECT_EQ(generation(), 0u);
}

TEST(CoreDirectorConfig, CustomMaskTextsAreParsedStrictly) {
  struct Case {
    const char* text;
    MaskKind kind;
    std::uint64_t hint;
    std::optional<u128> want;
  };
  // Widened from 64 bits on purpose: only the low half is set, whereas inverting a 128-bit zero
  // would set all 128 bits.
  const u128 all64 = ~std::uint64_t{0};
  // One leading plus is accepted; a minus, a prefix, a trailing space and a zero value are
  // refused. Leading zeros do not count towards the width, so 40 digits can still fit in 128 bits.
  // Affinity has two limits that CPU sets lack: the value must fit in 64 bits, and it must not
  // cover every processor of the hint. With hint 8, "ff" is refused as affinity but "7f" passes,
  // and "FF" passes as a CPU set. Hint 0 means the count is unknown, so the second limit is not
  // applied.
  const Case cases[] = {
      {"+ff", MaskKind::Affinity, 0, 0xFF},
      {"-ff", MaskKind::Affinity, 0, std::nullopt},
      {"0", MaskKind::CpuSet, 0, std::nullopt},
      {"000", MaskKind::CpuSet, 0, std::nullopt},
      {"", MaskKind::CpuSet, 0, std::nullopt},
      {"+", MaskKind::CpuSet, 0, std::nullopt},
      {"-", MaskKind::CpuSet, 0, std::nullopt},
      {"++1", MaskKind::CpuSet, 0, std::nullopt},
      {"0x1", MaskKind::CpuSet, 0, std::nullopt},
      {"1 ", MaskKind::CpuSet, 0, std::nullopt},
      {"00000000ffffffffffffffffffffffffffffffff", MaskKind::CpuSet, 0, ~u128{0}},
      {"1ffffffffffffffffffffffffffffffff", MaskKind::CpuSet, 0, std::nullopt},
      {"ff", MaskKind::Affinity, 8, std::nullopt},
      {"7f", MaskKind::Affinity, 8, 0x7F},
      {"FF", MaskKind::CpuSet, 8, 0xFF},
      {"ff", MaskKind::Affinity, 0, 0xFF},
      {"ff", MaskKind::Affinity, 128, 0xFF},
      {"ffffffffffffffff", MaskKind::Affinity, 64, std::nullopt},
      {"ffffffffffffffff", MaskKind::Affinity, 0, all64},
      {"10000000000000000", MaskKind::Affinity, 0, std::nullopt},
      {"10000000000000001", MaskKind::CpuSet, 0, (u128{1} << 64) | 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_custom_mask(c.text, c.kind, c.hint), c.want);
  }
}

TEST(CoreDirectorConfig, CustomSelectionsResolveToTheirChoice) {
  using Source = contract::BoostProfileSource;
  const CpuFacts amd = facts("amd ryzen 7 9800x3d", 8, 16);
  struct Case {
    const char* name;
    const char* game;
    CustomProfileSelection selection;
    ProfileChoice want;
  };
  // The id is compared exactly: with other capitals it is a user override, and its mask "ff" is
  // not used. A recommended selection without a profile does not fall back to its own mask either.
  // A mask without a kind is taken as affinity. The text is reported even when it is refused, with
  // mask 0 and no kind. With the hint of 16, "ffff" names every processor, so it is refused as
  // affinity but kept as a CPU set.
  const Case cases[] = {
      {"recommended, profile found",
       "BlackDesert64.exe",
       {"vexa-recommended"},
       {0x5550, MaskKind::CpuSet, "vexa-recommended", Source::VexaRecommended}},
      {"recommended, no profile",
       "other",
       {"vexa-recommended", MaskKind::Affinity, "ff"},
       {0, std::nullopt, "vexa-recommended", Source::VexaRecommended}},
      {"another id",
       "BlackDesert64.exe",
       {"Vexa-Recommended", MaskKind::CpuSet, "ff"},
       {0, std::nullopt, "Vexa-Recommended", Source::UserOverride}},
      {"nothing", "g", {}, {0, std::nullopt, std::nullopt, Source::UserOverride}},
      {"a mask without kind", "g", {{}, {}, "+ff"}, {0xFF, MaskKind::Affinity, "+ff", Source::UserOverride}},
      {"a refused mask", "g", {{}, {}, "zz"}, {0, std::nullopt, "zz", Source::UserOverride}},
      {"every processor as affinity", "g", {{}, {}, "ffff"}, {0, std::nullopt, "ffff", Source::UserOverride}},
      {"every processor as CPU sets",
       "g",
       {{}, MaskKind::CpuSet, "ffff"},
       {0xFFFF, MaskKind::CpuSet, "ffff", Source::UserOverride}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mask list is passed empty, so a recommended mask can come only from a strategy's hex
    // text; topology names have nothing to resolve against.
    EXPECT_EQ(resolve_custom_profile(builtin_store(), c.game, c.selection, amd, {}, 16), c.want);
  }
  // A recommended profile that yields no mask on this CPU still reports its id.
  EXPECT_EQ(resolve_custom_profile(builtin_store(), "blackdesert64", {"vexa-recommended"}, facts("amd", 4, 8), {}, 8),
            (ProfileChoice{0, std::nullopt, "vexa-recommended", Source::VexaRecommended}));
}

// --- Catalogue --------------------------------------------------------------------------------

TEST(RecommendedProfiles, TheBuiltInCatalogueReadsWhole) {
  auto catalog = read_recommended_profile_catalog_text(builtin_recommended_profile_catalog());
  ASSERT_TRUE(catalog) << catalog.error().text;
  EXPECT_EQ(catalog->version, 1u);
  ASSERT_EQ(catalog->profiles.size(), 1u);
  const auto& profile = catalog->profiles.at("blackdesert64");
  EXPECT_EQ(profile.id, "vexa-recommended");
  EXPECT_EQ(profile.display_name, "VEXA Recommended");
  ASSERT_EQ(profile.rules.size(), 3u);
  EXPECT_EQ(profile.rules[0].options.size(), 4u);
  // The rule asks for a manufacturer, at least 6 cores and at least 12 threads, with no upper
  // bounds. An 8-core, 16-thread CPU meets it too, so the narrower rule for that CPU has to stay
  // ahead of it in the catalogue.
  EXPECT_EQ(profile.rules[1].match, (contract::MatchConditions{{}, "amd", 6, {}, 12, {}}));
  EXPECT_EQ(profile.rules[2].options[0].label, "Default \xE2\x80\x94 6 physical cores");
}

TEST(RecommendedProfiles, ABrokenDocumentIsRefusedWholeAndLeavesTheStore) {
  RecommendedProfileStore store;
  install_builtin_recommended_profiles(store);
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  // A null `error` means that only the refusal is checked, not its wording. Where a text is given
  // it must match exactly, so rewording a message breaks this table.
  const Case cases[] = {
      {"no version", R"({"profiles":{}})", "missing field `version`"},
      {"a negative version", R"({"version":-1,"profiles":{}})", "invalid value: integer `-1`, expected u32"},
      {"a profile without id", R"({"version":1,"profiles":{"a":{"display_name":"A","rules":[]}}})",
       "missing field `id`"},
      {"a strategy of neither shape",
       R"({"version":1,"profiles":{"a":{"id":"i","display_name":"A","rules":[{"mask_kind":"cpu_set",
          "options":[{"strategies":[{"hex":5}]}]}]}}})",
       "data did not match any variant of untagged enum Strategy"},
      {"an unknown mask kind",
       R"({"version":1,"profiles":{"a":{"id":"i","display_name":"A","rules":[{"mask_kind":"cpuset","options":[]}]}}})",
       nullptr},
      {"a duplicate key", R"({"version":1,"version":1,"profiles":{}})", "duplicate field `version`"},
      {"a syntax error", R"({"version":1,"profiles":{})", nullptr},
      {"a bound past u64", R"({"version":1,"profiles":{"a":{"id":"i","display_name":"A","rules":[
          {"mask_kind":"cpu_set","match":{"cores_min":18446744073709551616},"options":[]}]}}})",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_recommended_profile_catalog(store, c.text);
    ASSERT_FALSE(loaded);
    if (c.error != nullptr) {
      EXPECT_EQ(loaded.error().text, c.error);
    }
    // Checked after each refusal, since the same store is used throughout: a loader that cleared
    // or filled it before it had read the whole document would fail here.
    EXPECT_TRUE(find_recommended_profile(store, "blackdesert64")) << "the store kept its catalogue";
  }
  // Unknown keys anywhere are skipped.
  ASSERT_TRUE(load_recommended_profile_catalog(store, R"({"version":2,"note":1,"profiles":{"x":{"id":"i",
      "display_name":"X","more":[],"rules":[{"mask_kind":"affinity","why":"","options":[{"label":"L","z":0}]}]}}})"));
  // A successful load replaces the catalogue and does not merge into it, so the built-in profile
  // is gone.
  EXPECT_FALSE(find_recommended_profile(store, "blackdesert64"));
  // The lookup reduces what it is given to a process key: quotes, directories, the extension and
  // capitals all drop away, leaving "x".
  EXPECT_TRUE(find_recommended_profile(store, "\"C:\\Games\\X.EXE\""));
}

TEST(RecommendedProfiles, APoisonedStoreFindsNothing) {
  RecommendedProfileStore store;
  install_builtin_recommended_profiles(store);
  (void)catch_panic([&] {
    // Panicking with the catalogue locked poisons it. Unlike the configuration listener, the
    // lookup then answers "not found" instead of panicking itself, and installing a catalogue
    // makes the store usable again.
    auto held = store.catalog.lock();
    panic("a holder failed");
  });
  EXPECT_FALSE(find_recommended_profile(store, "blackdesert64"));
  install_builtin_recommended_profiles(store);
  EXPECT_TRUE(find_recommended_profile(store, "blackdesert64")) << "a new catalogue is whole again";
}

// Both steps are unwrapped unchecked, so the text must be a valid rule.
contract::MaskRule rule(const char* json_text) { return contract::read_mask_rule(parse(json_text)).value(); }

TEST(RecommendedProfiles, RulesTestTheCpuFacts) {
  struct Case {
    const char* match;
    CpuFacts facts;
    bool want;
  };
  // An absent condition passes even with empty facts, but an empty name list is a condition that
  // nothing meets, while an empty string is contained in any name. Capitals in the rule do not
  // matter. A name holding both manufacturers does not count as the second one, and an unknown
  // manufacturer does not match even a CPU of that name. Bounds are inclusive: 8 to 8 accepts 8
  // cores, and threads_min 17 refuses 16.
  const Case cases[] = {
      {R"({})", {}, true},
      {R"({"cpu_name_contains":[]})", facts("amd ryzen", 8, 16), false},
      {R"({"cpu_name_contains":[""]})", {}, true},
      {R"({"cpu_name_contains":["X3D","9800"]})", facts("amd ryzen 7 9800x3d", 8, 16), true},
      {R"({"cpu_name_contains":["7950"]})", facts("amd ryzen 7 9800x3d", 8, 16), false},
      {R"({"manufacturer":"AMD"})", facts("amd ryzen", 8, 16), true},
      {R"({"manufacturer":"intel"})", facts("amd and intel", 8, 16), false},
      {R"({"manufacturer":"other"})", facts("other", 8, 16), false},
      {R"({"manufacturer":"intel"})", facts("intel core i9", 24, 32), true},
      {R"({"cores_min":8,"cores_max":8})", facts("", 8, 16), true},
      {R"({"cores_min":8,"cores_max":8})", facts("", 12, 24), false},
      {R"({"threads_min":17})", facts("", 8, 16), false},
      {R"({"threads_max":15})", facts("", 8, 16), false},
      {R"({"threads_min":0})", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.match);
    EXPECT_EQ(rule_matches_cpu(contract::read_match_conditions(parse(c.match)).value(), c.facts), c.want);
  }
}

TEST(RecommendedProfiles, OptionsComeFromTheFirstMatchingRuleAndTheFirstMaskFromAnyRule) {
  // The duplicate name with a zero mask comes first on purpose: it must be passed over for the
  // second entry, 0xFF. The names in a strategy are tried in their own order, so "CCD 1" wins over
  // "All", and they are compared with case.
  const std::vector<system::NamedCpuMask> masks = {{"CCD 1", 0}, {"CCD 1", 0xFF}, {"All", 0xFFFF}};
  const CpuFacts any = facts("cpu", 8, 16);
  // Topologies: the first non-zero entry of the first name that has one.
  EXPECT_EQ(resolve_strategy(contract::TopologiesStrategy{{"CCD 2", "CCD 1", "All"}}, masks), u128{0xFF});
  EXPECT_EQ(resolve_strategy(contract::TopologiesStrategy{{"ccd 1"}}, masks), std::nullopt);
  EXPECT_EQ(resolve_strategy(contract::TopologiesStrategy{{"All"}}, {}), std::nullopt);

  // Neither rule has a match condition, so both fit the CPU. In the first, "0" gives no mask,
  // "xyz" is skipped for the "ff" after it, and an option without strategies drops out. Two
  // options remain with the same mask 0xFF, and both are kept.
  const std::vector<contract::MaskRule> rules = {
      rule(R"({"mask_kind":"affinity","options":[
          {"label":"none","strategies":[{"hex":"0"}]},
          {"label":"second","strategies":[{"hex":"xyz"},{"hex":"ff"}]},
          {"strategies":[{"topologies":["CCD 1"]}]},
          {"label":"no strategies"}]})"),
      rule(R"({"mask_kind":"cpu_set","options":[{"strategies":[{"hex":"f0"}]}]})"),
  };
  auto options = recommended_mask_options(rules, any, masks);
  ASSERT_TRUE(options);
  EXPECT_EQ(*options, (std::vector<contract::RecommendedMask>{{MaskKind::Affinity, 0xFF, "second", {}, false},
                                                              {MaskKind::Affinity, 0xFF, {}, {}, false}}))
      << "the first option did not resolve: no default";
  EXPECT_EQ(first_recommended_mask(rules, any, masks), (MaskChoice{MaskKind::Affinity, 0xFF}));

  // The first rule matches the CPU but resolves to nothing, which separates the two functions: the
  // option list stops at the first matching rule and comes back empty-handed, while the search for
  // a first mask goes on to the second rule and finds 0xF0.
  const std::vector<contract::MaskRule> empty_first = {
      rule(R"({"mask_kind":"affinity","options":[{"strategies":[{"topologies":["Missing"]}]}]})"),
      rule(R"({"mask_kind":"cpu_set","options":[{"strategies":[{"hex":"f0"}]}]})"),
  };
  EXPECT_EQ(recommended_mask_options(empty_first, any, masks), std::nullopt) << "later rules are not looked at";
  EXPECT_EQ(first_recommended_mask(empty_first, any, masks), (MaskChoice{MaskKind::CpuSet, 0xF0}));
  EXPECT_EQ(first_recommended_mask({}, any, masks), std::nullopt);
}

// --- Commands --------------------------------------------------------------------------------

TEST(CpuTopologies, TheThreadCountFollowsItsFiveRules) {
  using Masks = std::vector<system::NamedCpuMask>;
  struct Case {
    const char* name;
    Masks masks;
    std::uint64_t hint;
    std::uint64_t want;
  };
  // Without a hint the count is the position of the highest set bit plus one, not the number of
  // set bits: bit 31 alone gives 32, and 0x5555, whose top bit is 14, gives 15. The first non-zero
  // "All" decides even if another mask reaches further; next comes "All no SMT", and only then the
  // widest of the rest.
  const Case cases[] = {
      {"the hint", {{"All", 0xFFFF}}, 24, 24},
      {"no masks", {}, 0, 0},
      {"the first non-zero All", {{"All", 0}, {"All", 0xFFFF}, {"Other", u128{1} << 40}}, 0, 16},
      {"All of one processor", {{"All", 1}}, 0, 1},
      {"All of only bit 31", {{"All", 0x80000000}}, 0, 32},
      {"All no SMT without All", {{"x", 0xFFFFF}, {"All no SMT", 0x5555}}, 0, 15},
      {"the widest of the others", {{"CCD 0", 0xFF}, {"CCD 1", 0xFF00}}, 0, 16},
      {"only empty masks", {{"x", 0}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(topology_thread_count(c.masks, c.hint), c.want);
  }
  // Two counts meet in this answer. Each topology reports its set bits, here 2, while the outer
  // count follows the highest bit, 100, and so becomes 101. Masks are written as hex text, as 128
  // bits do not fit a JSON number that readers can rely on.
  EXPECT_EQ(cpu_topologies_text(GameMasks{{{"Wide", (u128{1} << 100) | 1}, {"Wide", 0}}, 0}),
            R"({"topologies":[{"name":"Wide","mask":"10000000000000000000000001","threadCount":2},)"
            R"({"name":"Wide","mask":"0","threadCount":0}],"threadCount":101})");
}

TEST_F(CoreDirectorShellTest, TopologiesListTheServicesMasksOnceTheyArrive) {
  // Before any CPU information has arrived, the command succeeds with an empty list, so a caller
  // cannot take this for an error.
  EXPECT_EQ(invoke("get_cpu_topologies"), (std::pair<bool, std::string>{true, R"({"topologies":[],"threadCount":0})"}));
  set_cpu("AMD Ryzen 7 7800X3D", 8, 16, {{"All", 0xFFFF}, {"All no SMT", 0x5555}, {"CCD 1", 0xFF00}});
  EXPECT_EQ(invoke("get_cpu_topologies").second,
            R"({"topologies":[{"name":"All","mask":"ffff","threadCount":16},)"
            R"({"name":"All no SMT","mask":"5555","threadCount":8},)"
            R"({"name":"CCD 1","mask":"ff00","threadCount":8}],"threadCount":16})");
}

TEST_F(CoreDirectorShellTest, RecommendedMasksMatchTheBuiltInCatalogueAgainstTheCpu) {
  auto masks_of = [&](const char* game) {
    auto [ok, text] = invoke("get_recommended_masks", {{"game", game}});
    EXPECT_TRUE(ok) << text;
    return parse(text);
  };
  // Shortens each mask to hex text, thread count and default mark, so "5550/6/default" stands for
  // bits 4, 6, 8, 10, 12 and 14, offered first.
  auto summary = [](const json::Value& answer) {
    std::vector<std::string> out;
    for (const auto& m : answer["masks"])
      out.push_back(m["mask"].get<std::string>() + "/" + std::to_string(m["threadCount"].get<int>()) +
                    (m["isDefault"].get<bool>() ? "/default" : ""));
    return out;
  };
  const char* game = "C:\\Games\\BlackDesert64.exe";

  EXPECT_EQ(json::render(masks_of(game)), R"({"masks":[]})") << "no facts: no rule matches";

  set_cpu("AMD Ryzen 7 7800X3D 8-Core Processor", 8, 16);
  const auto eight = masks_of(game);
  EXPECT_EQ(summary(eight), (std::vector<std::string>{"5550/6/default", "555/6", "18f8/7", "5554/7"}));
  EXPECT_EQ(json::render(eight["masks"][0]),
            "{\"maskKind\":\"cpu_set\",\"mask\":\"5550\",\"label\":\"Default \xE2\x80\x94 6 physical cores\","
            "\"description\":\"Pin the game to one logical processor on six physical cores \xE2\x80\x94 the "
            "VEXA-recommended auto pick for an 8c/16t AMD desktop CPU.\",\"isDefault\":true,\"threadCount\":6}");
  EXPECT_EQ(eight["masks"][0]["label"], "Default \xE2\x80\x94 6 physical cores");
  EXPECT_EQ(eight["masks"][0]["maskKind"], "cpu_set");

  // Too many cores for the rule that served the 8-core CPU, so a later rule with open upper bounds
  // answers, with other masks in another order.
  set_cpu("AMD Ryzen 9 7900X", 12, 24);
  EXPECT_EQ(summary(masks_of(game)), (std::vector<std::string>{"555/6/default", "5554/7", "5550/6"}));
  // Below the minimums of the catalogue's rules: the profile exists, yet no rule fits, and the
  // answer is an empty list.
  set_cpu("AMD Ryzen 3", 4, 8);
  EXPECT_EQ(json::render(masks_of(game)), R"({"masks":[]})");
  set_cpu("13th Gen Intel(R) Core(TM) i9-13900K", 24, 32);
  EXPECT_EQ(summary(masks_of(game)), (std::vector<std::string>{"aaa0/6/default", "2aa8/6"}));
  // Same cores and threads as the first CPU, so the empty answer is down to the manufacturer
  // alone.
  set_cpu("Some Other CPU", 8, 16);
  EXPECT_EQ(json::render(masks_of(game)), R"({"masks":[]})");
  EXPECT_EQ(json::render(masks_of("unknown.exe")), R"({"masks":[]})");
}

TEST_F(CoreDirectorShellTest, ABatchHasOneMemberPerProcessKeyWithAProfile) {
  set_cpu("AMD Ryzen 7 7800X3D", 8, 16);
  // The first two names reduce to the same process key and share one member; "x" has no profile
  // and gets no member at all.
  auto [ok, text] = invoke("get_recommended_profiles_batch",
                           {{"games", json::Value::array({"BlackDesert64.exe", "blackdesert64", "x"})}});
  ASSERT_TRUE(ok) << text;
  const auto answer = parse(text);
  ASSERT_EQ(answer["profiles"].size(), 1u);
  EXPECT_EQ(answer["profiles"]["blackdesert64"]["masks"].size(), 4u);

  // A profile whose rules do not fit the CPU still gets its member, with an empty mask list.
  // Callers can thus tell "no profile" from "nothing for this CPU".
  set_cpu("AMD Ryzen 3", 4, 8);
  EXPECT_EQ(invoke("get_recommended_profiles_batch", {{"games", json::Value::array({"BlackDesert64"})}}).second,
            R"({"profiles":{"blackdesert64":{"masks":[]}}})");
}

TEST_F(CoreDirectorShellTest, ArgumentsThatDoNotReadAreRefused) {
  // The refusal is itself rendered as JSON, so the expected text includes the quotes around the
  // message.
  EXPECT_EQ(invoke("get_recommended_masks"),
            (std::pair<bool, std::string>{
                false, R"("invalid args `game` for command `get_recommended_masks`: command get_recommended_masks )"
                       R"(missing required key game")"}));
  // A single string is not accepted in place of a list of games. Here and below only the refusal
  // is checked, not the message.
  EXPECT_FALSE(invoke("get_recommended_profiles_batch", {{"games", "BlackDesert64"}}).first);
  EXPECT_FALSE(invoke("get_recommended_masks", {{"game", 1}}).first);
}

}  // namespace
}  // namespace vexa::app::core_director
