/*
 * Checks the built-in games table and the lookups built from it. The raw rows are tested first,
 * because both maps rely on their keys being unique and free of the .exe suffix. One map is then
 * searched by the bare process key and the other by that key plus ".exe", using the same small
 * sample for both. The last test covers the per-game latency probe override, which is a separate
 * lookup by exact key.
 */
#include "service/vexa-service/src/games_registry/games_registry.h"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vexa::service::games_registry {
namespace {

struct Known {
  std::string_view key;
  std::string_view display_name;
};
// The key is the process name, which need not resemble the title: "hl2" must give "Team Fortress
// 2".
const Known kKnown[] = {
    {"quake3", "Quake III"},
    {"newworld", "New World"},
    {"darksiders2", "Darksiders 2"},
    {"hl2", "Team Fortress 2"},
    {"blackdesert64", "Black Desert Online"},
    {"r5apex_dx12", "Apex Legends"},
};

TEST(GamesRegistry, TableHas558RowsWithUniqueKeysStartingWithQuake3) {
  const auto rows = known_games();
  // This must stop the test on failure, since fixed rows are indexed next.
  ASSERT_EQ(rows.size(), 558u);
  EXPECT_EQ(rows[0].process_key, "quake3");
  EXPECT_EQ(rows[0].display_name, "Quake III");
  EXPECT_EQ(rows[1].process_key, "newworld");
  EXPECT_EQ(rows[2].process_key, "darksiders2");
  std::set<std::string_view> keys;
  for (const auto& row : rows) {
    EXPECT_TRUE(keys.insert(row.process_key).second) << "duplicate key " << row.process_key;
    EXPECT_FALSE(row.process_key.empty());
    EXPECT_FALSE(row.display_name.empty()) << row.process_key;
    EXPECT_FALSE(row.process_key.ends_with(".exe")) << row.process_key;
  }
}

TEST(GamesRegistry, RegistryMessageMapsEachKeyToItsDisplayNameWithoutCreationTime) {
  const auto games = build_games_registry();
  ASSERT_EQ(games.size(), 558u);
  for (const auto& k : kKnown) {
    SCOPED_TRACE(k.key);
    const auto found = games.find(std::string(k.key));
    ASSERT_NE(found, games.end());
    EXPECT_EQ(found->second.title, k.display_name);
    EXPECT_FALSE(found->second.creation_time.has_value());
  }
  EXPECT_EQ(games.count("quake3.exe"), 0u);
}

TEST(GamesRegistry, ExecutableRegistryIsKeyedByTheExecutableName) {
  const auto registry = build_executable_games_registry();
  // A full count also shows that no two rows merged under one executable name.
  ASSERT_EQ(registry.size(), 558u);
  for (const auto& k : kKnown) {
    SCOPED_TRACE(k.key);
    const auto found = registry.find(std::string(k.key) + ".exe");
    ASSERT_NE(found, registry.end());
    EXPECT_EQ(found->second.first, k.key);
    EXPECT_EQ(found->second.second, k.display_name);
  }
  EXPECT_EQ(registry.count("quake3"), 0u);
  EXPECT_EQ(registry.count("Quake3.exe"), 0u) << "keys compare exactly as stored";
}

TEST(GamesRegistry, OnlyBlackDesertIsProbedByTcpConnect) {
  EXPECT_EQ(latency_probe_override("blackdesert64"),
            (LatencyProbeOverride{.port = 8889, .mode = kLatencyProbeModeTcp}));
  // Each entry misses the accepted key in one way: other game, letter case, suffix, missing "64",
  // empty.
  for (const std::string_view other : {"quake3", "BlackDesert64", "blackdesert64.exe", "blackdesert", ""}) {
    EXPECT_FALSE(latency_probe_override(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace vexa::service::games_registry
