// The disk cache records, the scan signature's hashed bytes and the last-known-good merge.
#include "src/installed_apps/cache.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using contract::SplitTunnelApp;
using testing::ScanFixture;

// The category matters to the merge tests, because merged lists put games first.
SplitTunnelApp app(std::string name, std::string path, std::optional<std::string> category = std::nullopt) {
  SplitTunnelApp a;
  a.name = std::move(name);
  a.full_path = std::move(path);
  a.category = std::move(category);
  return a;
}

// Each test gets its own store inside the fixture's host root, so cache records and the files they
// describe can be set up together.
class DiskCache : public ScanFixture {
 protected:
  DiskCache() {
    auto opened = store::Database::open(root() / "desktop.db");
    EXPECT_TRUE(opened.has_value());
    db_ = *opened;
  }
  // A key that is absent and a read that fails both come back as nullopt, so a test that expects a
  // value fails in either case.
  [[nodiscard]] std::optional<std::string> stored(std::string_view key) const {
    auto got = db_->default_tree().get(key);
    return got ? *got : std::nullopt;
  }
  // Writes a raw value past the cache writer, for records that the writer itself would not
  // produce.
  void put(std::string_view key, std::string_view value) const { ASSERT_TRUE(db_->default_tree().insert(key, value)); }

  std::optional<store::Database> db_;
};

TEST(ScanSignature, HashesTheDocumentedBytesInSortedOrder) {
  // Digests computed independently from the byte layout: "directory" H(path) u64, "scanner" H(key),
  // "catalog_authority" H(...), "catalog_key_set" H(hash).
  const auto registry = GamesRegistrySnapshot::from_process_names(std::vector<std::string>{"b", "a"});
  EXPECT_EQ(registry.key_set_hash, "cf6ab613e3942391f88ed698557e1680f160bd10e88c6b668c50360c10930e2b");
  // Folders and keys are both given out of sorted order. Hashing sorts them for the fingerprint,
  // but the signature keeps the folders as collected, as checked below.
  const auto sig = signature_of({{"C:\\Games\\x", 3}, {"C:\\Games", 5}},
                                {"launcher-exe-v2:ea:C:\\EA\\a.exe", "epic:catalog:2"}, registry);
  EXPECT_EQ(sig.fingerprint, "13b50d671ba3bd17e001d9930df74917e8a59d889d77648a5e993fc9bfb59a1e");
  EXPECT_EQ(sig.dir_mod_times.front().first, "C:\\Games\\x");  // the collected order is kept
  // Of the two catalog keys just the one with the launcher-exe-v2 prefix is kept as a launcher
  // key; the epic key counts towards the fingerprint alone.
  EXPECT_EQ(sig.launcher_keys, (std::unordered_set<std::string>{"launcher-exe-v2:ea:C:\\EA\\a.exe"}));

  // With no folders and no keys there is still a fingerprint, since the catalogue's authority and
  // key set hash go into it as well.
  const auto bare = signature_of({}, {}, GamesRegistrySnapshot{});
  EXPECT_EQ(GamesRegistrySnapshot{}.key_set_hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(bare.fingerprint, "a41e594aa6973fd7d0e639d1ed23c038354f77c8c1f44b2bfe054a4d1eea924c");
}

TEST(ScanSignature, EachInputChangesTheFingerprint) {
  const auto registry = GamesRegistrySnapshot::from_process_names(std::vector<std::string>{"a"});
  const auto base = signature_of({{"C:\\A", 10}}, {"k"}, registry).fingerprint;
  auto unavailable = registry;
  // The copy keeps its key set hash, so the different fingerprint below comes from the authority
  // alone.
  unavailable.authority = CatalogAuthority::Unavailable;
  // Each call from here differs from the base in a single input. A folder time one second later is
  // enough, and a repeated key counts again instead of being folded into one.
  EXPECT_NE(signature_of({{"C:\\A", 11}}, {"k"}, registry).fingerprint, base);
  EXPECT_NE(signature_of({{"C:\\A", 10}}, {"k", "k"}, registry).fingerprint, base);
  EXPECT_NE(signature_of({{"C:\\A", 10}}, {"k"}, unavailable).fingerprint, base);
  EXPECT_NE(
      signature_of({{"C:\\A", 10}}, {"k"}, GamesRegistrySnapshot::from_process_names(std::vector<std::string>{"b"}))
          .fingerprint,
      base);
  // Same keys, other display names or order: the same snapshot.
  EXPECT_TRUE(registry.same_as(GamesRegistrySnapshot::from_process_names(std::vector<std::string>{"a"})));
}

TEST_F(DiskCache, WritesOneBatchWithoutIconsInTheStoredForm) {
  SplitTunnelApp steam = app("rdr2", "C:\\Steam\\rdr2.exe", "game");
  // The icon is set so that the exact text below can show that it is not stored. Optional fields
  // without a value, such as the display name, are left out rather than written as null.
  steam.icon = "data:image/png;base64,AAAA";
  steam.install_date = 7;
  // The list, its meta record and the diagnostics go in with one call. The meta holds the
  // timestamp, the number of apps and pairs of folder and modification time.
  ASSERT_TRUE(
      write_disk_cache(*db_, {steam}, CacheMeta{100, 1, {{"C:\\Pearlabyss", 42}}}, ScanDiagnosticsMeta{"ab", 100}));
  EXPECT_EQ(stored(kCacheKey),
            R"([{"name":"rdr2","full_path":"C:\\Steam\\rdr2.exe","active":false,"category":"game","install_date":7}])");
  EXPECT_EQ(stored(kCacheMetaKey), R"({"timestamp":100,"app_count":1,"dir_mod_times":[["C:\\Pearlabyss",42]]})");
  EXPECT_EQ(stored(kScanDiagnosticsMetaKey), R"({"last_successful_scan_unix":100,"last_fingerprint":"ab"})");

  // Without diagnostics the stored diagnostics meta stays as it was.
  ASSERT_TRUE(write_disk_cache(*db_, {}, CacheMeta{0, 0, {}}, std::nullopt));
  // The second write replaced the list and its meta, yet the diagnostics still read ab and 100,
  // because nullopt means leave them alone.
  EXPECT_EQ(read_scan_diagnostics_meta(db_->default_tree()), (ScanDiagnosticsMeta{"ab", 100}));
}

TEST(CacheMetaReader, AcceptsTheDocumentedFormsAndRefusesTheRest) {
  struct Case {
    std::string_view name, text;
    bool readable;
  };
  // Numbers must be written as plain unsigned integers: 1.0 and 1e2 are refused although their
  // values are whole. The array form needs all three values in member order. Unknown members are
  // ignored, a repeated one is an error even with the same value, and after the closing bracket
  // just white space may follow.
  const Case kCases[] = {
      {"object", R"({"timestamp":1,"app_count":2,"dir_mod_times":[["C:\\A",3]]})", true},
      {"members_in_any_order_and_extra", R"({"x":[1],"dir_mod_times":[],"app_count":2,"timestamp":1})", true},
      {"array_form", R"([1,2,[]])", true},
      {"trailing_white_space", "{\"timestamp\":1,\"app_count\":2,\"dir_mod_times\":[]}  \n", true},
      {"array_of_two", R"([1,2])", false},
      {"missing_dir_mod_times", R"({"timestamp":1,"app_count":2})", false},
      {"negative", R"({"timestamp":-1,"app_count":2,"dir_mod_times":[]})", false},
      {"fraction", R"({"timestamp":1.0,"app_count":2,"dir_mod_times":[]})", false},
      {"exponent", R"({"timestamp":1e2,"app_count":2,"dir_mod_times":[]})", false},
      {"string_number", R"({"timestamp":"1","app_count":2,"dir_mod_times":[]})", false},
      {"duplicate_member", R"({"timestamp":1,"timestamp":1,"app_count":2,"dir_mod_times":[]})", false},
      {"bad_pair", R"({"timestamp":1,"app_count":2,"dir_mod_times":[["C:\\A"]]})", false},
      {"trailing_text", R"({"timestamp":1,"app_count":2,"dir_mod_times":[]}x)", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The reader gives either a complete record or none, so there is no partly filled meta to
    // handle.
    EXPECT_EQ(read_cache_meta(c.text).has_value(), c.readable);
  }
}

TEST(ScanDiagnosticsMetaReader, TimeIsRequiredAndTheFingerprintOptional) {
  EXPECT_EQ(parse_scan_diagnostics_meta(R"({"last_successful_scan_unix":5})").value(),
            (ScanDiagnosticsMeta{std::nullopt, 5}));
  // A null fingerprint reads the same as an absent one. The time has no such default, and a record
  // without it is refused.
  EXPECT_EQ(parse_scan_diagnostics_meta(R"({"last_successful_scan_unix":5,"last_fingerprint":null})").value(),
            (ScanDiagnosticsMeta{std::nullopt, 5}));
  EXPECT_FALSE(parse_scan_diagnostics_meta(R"({"last_fingerprint":"ab"})").has_value());
}

TEST(StoredAppList, ReadsObjectsAndArraysAndRefusesShortOnes) {
  // The object form may leave out optional members and ignores unknown ones such as later. The
  // array form goes by position and needs all six values, with null for those not set; the
  // category is the fifth.
  auto apps = deserialize_split_tunnel_apps(R"( [ {"name":"A","full_path":"C:\\a.exe","active":true,"later":1},
      ["B","C:\\b.exe",false,null,"game",null] ] )");
  ASSERT_TRUE(apps.has_value()) << apps.error().text;
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[1].category, "game");
  EXPECT_FALSE((*apps)[1].display_name.has_value());
  // Five values are one short, even though the one left off could have been null.
  EXPECT_FALSE(deserialize_split_tunnel_apps(R"([["B","C:\\b.exe",false,null,"game"]])").has_value());
  // The active flag is required, so an object with just a name and a path is refused.
  EXPECT_FALSE(deserialize_split_tunnel_apps(R"([{"name":"A","full_path":"C:\\a.exe"}])").has_value());
  // A second JSON value after the list is an error, and empty text is an error too, not an empty
  // list.
  EXPECT_FALSE(deserialize_split_tunnel_apps("[] []").has_value());
  EXPECT_FALSE(deserialize_split_tunnel_apps("").has_value());
}

TEST_F(DiskCache, PruneMatchesPathsByNormalisedKeyAndZeroesTheTimestamp) {
  ASSERT_TRUE(write_disk_cache(*db_, {app("A", "C:\\Games\\A.exe"), app("B", "C:\\Games\\B.exe")},
                               CacheMeta{500, 2, {{"C:\\Games", 9}}}, std::nullopt));
  // The given path differs from the stored one in case, slash direction and a trailing slash, and
  // still matches C:\Games\A.exe. The name x differs as well, so the path alone decides.
  ASSERT_TRUE(rewrite_cached_apps({CacheWriteKind::Prune, {app("x", "c:/games/a.exe/")}}, *db_));
  auto left = read_cached_apps(db_->default_tree());
  ASSERT_TRUE(left.has_value());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().name, "B");
  // The zero timestamp makes the record look long expired, so the shortened list is not taken for
  // the result of a fresh scan. The count follows the new list and the folder times stay.
  EXPECT_EQ(stored(kCacheMetaKey), R"({"timestamp":0,"app_count":1,"dir_mod_times":[["C:\\Games",9]]})");
}

TEST_F(DiskCache, RewriteWritesNothingWhenThereIsNothingToChange) {
  const std::vector<SplitTunnelApp> list = {app("A", "C:\\A.exe"), app("B", "C:\\B.exe")};
  ASSERT_TRUE(write_disk_cache(*db_, list, CacheMeta{500, 2, {}}, std::nullopt));
  // A rewrite sets the timestamp to 0, so finding 500 afterwards proves that neither the equal
  // list nor the prune of an unlisted path wrote anything.
  ASSERT_TRUE(rewrite_cached_apps({CacheWriteKind::UnsignedScan, list}, *db_));
  ASSERT_TRUE(rewrite_cached_apps({CacheWriteKind::Prune, {app("Z", "C:\\Z.exe")}}, *db_));
  EXPECT_EQ(read_cache_meta(*stored(kCacheMetaKey))->timestamp, 500u);
  // Another order is another list.
  ASSERT_TRUE(rewrite_cached_apps({CacheWriteKind::UnsignedScan, {list[1], list[0]}}, *db_));
  EXPECT_EQ(read_cache_meta(*stored(kCacheMetaKey))->timestamp, 0u);
}

TEST_F(DiskCache, AStoredListThatIsNotJsonFailsPruneAndIsOverwrittenByAScan) {
  ASSERT_TRUE(write_disk_cache(*db_, {}, CacheMeta{500, 0, {}}, std::nullopt));
  // Prune has to read the stored list before it can take entries out, so it fails on this text. A
  // scan brings a whole list of its own and can replace the record.
  put(kCacheKey, "not json");
  EXPECT_EQ(read_cached_apps(db_->default_tree()).error().kind, CacheStoreError::Kind::Json);
  auto pruned = rewrite_cached_apps({CacheWriteKind::Prune, {app("A", "C:\\A.exe")}}, *db_);
  ASSERT_FALSE(pruned.has_value());
  EXPECT_TRUE(pruned.error().text().starts_with("invalid installed-app cache JSON: "));
  ASSERT_TRUE(rewrite_cached_apps({CacheWriteKind::UnsignedScan, {app("A", "C:\\A.exe")}}, *db_));
  EXPECT_EQ(read_cached_apps(db_->default_tree())->size(), 1u);
}

TEST_F(DiskCache, MonitoredFoldersChangeByCreationRemovalAndNewerTimes) {
  make_folder("C:\\Here");
  // The folder's real time is read back, so the cases can be set one second before or 100 seconds
  // after it.
  const std::uint64_t now = unix_seconds(files().metadata(platform::WinPath("C:\\Here"))->last_write_time);
  struct Case {
    std::string_view name;
    MonitoredFolderTime recorded;
    bool changed;
  };
  // A recorded time of 0 means that the folder did not exist then. Finding it now is a change, as
  // is losing one with a nonzero time. An older time than recorded is not a change: with now + 100
  // on record, the folder counts as untouched.
  const Case kCases[] = {
      {"unchanged", {"C:\\Here", now}, false},        {"went_backwards", {"C:\\Here", now + 100}, false},
      {"written_since", {"C:\\Here", now - 1}, true}, {"created_since", {"C:\\Here", 0}, true},
      {"still_absent", {"C:\\Gone", 0}, false},       {"removed", {"C:\\Gone", 5}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitored_dirs_changed(files(), std::vector<MonitoredFolderTime>{c.recorded}), c.changed);
  }
}

TEST_F(DiskCache, ValidationTakesADayOldCacheAndRefusesOneSecondMore) {
  capture_log();
  runtime::ManualClock clock;
  const std::uint64_t now = unix_now(clock);
  // Gives the list and the diagnostics the same timestamp and the fingerprint fp, so age and
  // fingerprint are the two things the cases vary.
  const auto store_at = [&](std::uint64_t timestamp) {
    ASSERT_TRUE(write_disk_cache(*db_, {app("A", "C:\\A.exe")}, CacheMeta{timestamp, 1, {}},
                                 ScanDiagnosticsMeta{"fp", timestamp}));
  };
  // The age equals the limit of 86400 seconds, which is still accepted.
  store_at(now - kCacheTtlSecs);
  EXPECT_TRUE(load_disk_cache(*db_, files(), clock, "fp").has_value());
  // The fingerprint is compared exactly, so a difference in case alone makes the cache invalid.
  EXPECT_FALSE(load_disk_cache(*db_, files(), clock, "FP").has_value());
  // One second more, 86401, is too old although the fingerprint matches. The log line below pins
  // this age to the second.
  store_at(now - kCacheTtlSecs - 1);
  EXPECT_FALSE(load_disk_cache(*db_, files(), clock, "fp").has_value());
  const std::string log = log_text();
  EXPECT_NE(log.find("Loaded 1 apps from disk cache in "), std::string::npos);
  EXPECT_NE(log.find("Disk cache invalidated: scan fingerprint has changed"), std::string::npos);
  EXPECT_NE(log.find("Disk cache expired (age=86401s, ttl=86400s)"), std::string::npos);
}

TEST_F(DiskCache, MergeDropsADeletedExecutableAndKeepsAnUnreachableOne) {
  make_file("C:\\Games\\A.exe");
  make_folder("C:\\Games");
  // Gone.exe is absent from a folder that exists, which proves it deleted. Drive Q: is not set up
  // in the fixture, so X.exe cannot be judged and has to be kept.
  const std::vector<SplitTunnelApp> known = {app("Deleted", "C:\\Games\\Gone.exe"),
                                             app("A", "C:\\Games\\A.exe", "game"), app("Offline", "Q:\\Games\\X.exe")};
  // The input is the fresh list, the last known list and, optionally, the store whose saved
  // entries are to be rechecked.
  auto merged = run_last_known_good_merge(files(), {{}, known, std::nullopt});
  ASSERT_EQ(merged.confirmed_missing.size(), 1u);
  EXPECT_EQ(merged.confirmed_missing[0].name, "Deleted");
  ASSERT_EQ(merged.apps.size(), 2u);
  EXPECT_EQ(merged.apps[0].name, "A");  // catalogue order: games first
  EXPECT_EQ(merged.apps[1].name, "Offline");

  // Nothing fresh and nothing confirmed missing: the known list as it came, duplicates included.
  const std::vector<SplitTunnelApp> twice = {app("Z", "C:\\Games\\A.exe"), app("A", "C:\\Games\\A.exe")};
  EXPECT_EQ(run_last_known_good_merge(files(), {{}, twice, std::nullopt}).apps, twice);
}

TEST_F(DiskCache, MergeLetsAFreshEntryReplaceAKnownOneAndRefusesAnUnprovenNewOne) {
  make_file("C:\\Games\\A.exe");
  // The path differs from the known one just in case, so both mean the same file and the fresh
  // entry wins. The second fresh entry has a relative path, which cannot be shown to exist, and
  // nothing known backs it up, so it is dropped.
  SplitTunnelApp fresh = app("A fresh", "c:\\games\\a.exe");
  auto merged = run_last_known_good_merge(
      files(), {{fresh, app("Relative", "Games\\R.exe")}, {app("A old", "C:\\Games\\A.exe")}, std::nullopt});
  ASSERT_EQ(merged.apps.size(), 1u);
  EXPECT_EQ(merged.apps[0].name, "A fresh");
}

TEST_F(DiskCache, RecheckFindsSavedEntriesWhoseExecutablesAreGone) {
  make_folder("C:\\Games");
  make_file("C:\\Games\\A.exe");
  ASSERT_TRUE(write_disk_cache(*db_, {app("A", "C:\\Games\\A.exe"), app("Gone", "C:\\Games\\Gone.exe")},
                               CacheMeta{1, 2, {}}, std::nullopt));
  // The known list is empty and the store is passed instead, so Gone can come from nowhere but the
  // saved list. The fresh entry uses another spelling of the path of A, which exists and is not
  // reported.
  auto merged = run_last_known_good_merge(files(), {{app("A", "C:/GAMES/a.exe")}, {}, *db_});
  ASSERT_EQ(merged.confirmed_missing.size(), 1u);
  EXPECT_EQ(merged.confirmed_missing[0].name, "Gone");
  // The folder of both saved paths exists, so presence and absence can each be settled and the
  // recheck counts as conclusive.
  EXPECT_TRUE(merged.recheck_conclusive);
}

}  // namespace
}  // namespace vexa::app::installed_apps
