/*
 * Checks the icon cache against a real database file in a temporary directory. The tests go
 * through the cache functions on one side and read or write the tree directly on the other, so the
 * exact stored keys are pinned as well as the round trip. Log lines are checked after capture_log
 * has been called, which has to come before the calls whose lines are expected.
 */
#include "src/icon_cache/icon_cache.h"

#include <gtest/gtest.h>

#include "src/icons/tests/icon_test_support.h"

namespace vexa::app::icon_cache {
namespace {

class IconCache : public icons::testing::IconFixture {
 protected:
  // Members are built in declaration order after the base class, so the directory exists before
  // the database opens in it and the database before its tree is taken.
  IconCache() : database_(store::Database::open(root_.path() / "kv.db").value()), tree_(database_.default_tree()) {}
  store::Database database_;
  store::Tree tree_;
};

TEST_F(IconCache, LetterCasesOfOnePathShareOneEntryAndLogsShowTheCallersKey) {
  capture_log();
  ASSERT_TRUE(store_cached_icon(tree_, kInstalledAppIconPrefix, "C:\\Games\\A.exe", "data:icon").has_value());
  EXPECT_EQ(tree_.get("installed_app_icon:c:\\games\\a.exe").value(), "data:icon");
  EXPECT_EQ(load_cached_icon(tree_, kInstalledAppIconPrefix, "c:\\games\\a.exe"), "data:icon");
  // The same path under the other prefix is a separate entry, so this is a miss.
  EXPECT_EQ(load_cached_icon(tree_, kGameIconPrefix, "c:\\games\\a.exe"), std::nullopt);
  const std::string log = log_text();
  EXPECT_NE(log.find("Cached icon for: C:\\Games\\A.exe"), std::string::npos);
  EXPECT_NE(log.find("Cache hit for icon: c:\\games\\a.exe"), std::string::npos);
  EXPECT_NE(log.find("Cache miss for icon: c:\\games\\a.exe"), std::string::npos);
}

TEST_F(IconCache, KeysAreLowerCasedBeyondAscii) {
  ASSERT_TRUE(store_cached_icon(tree_, kGameIconPrefix, "D:\\SPIELE\\ÜBER.EXE", "x").has_value());
  // Lowering ASCII letters alone would leave the Ü as it was, and this direct read would find
  // nothing.
  EXPECT_EQ(tree_.get("game_icon:d:\\spiele\\über.exe").value(), "x");
  EXPECT_EQ(load_cached_icon(tree_, kGameIconPrefix, "d:\\Spiele\\über.exe"), "x");
}

TEST_F(IconCache, ValueThatIsNotUtf8IsAMissWithOneWarningAndStays) {
  capture_log();
  // Written straight to the tree under an already lowered key, so that the load below reaches it.
  // The byte FF never occurs in UTF-8.
  ASSERT_TRUE(tree_.insert("installed_app_icon:c:\\bad.exe", std::string_view("\xFF\xFE", 2)).has_value());
  EXPECT_EQ(load_cached_icon(tree_, kInstalledAppIconPrefix, "C:\\Bad.exe"), std::nullopt);
  const std::string log = log_text();
  EXPECT_NE(log.find("WARN"), std::string::npos);
  EXPECT_NE(log.find("Failed to decode cached icon for C:\\Bad.exe: "), std::string::npos);
  EXPECT_TRUE(tree_.get("installed_app_icon:c:\\bad.exe").value().has_value());
}

TEST_F(IconCache, ClearingRemovesCatalogueIconsOnly) {
  capture_log();
  for (const auto* key : {"C:\\a.exe", "C:\\b.exe", "C:\\c.exe"})
    ASSERT_TRUE(store_cached_icon(tree_, kInstalledAppIconPrefix, key, "i").has_value());
  ASSERT_TRUE(store_cached_icon(tree_, kGameIconPrefix, "quake3.exe", "g").has_value());
  // A key with neither prefix shows that clearing leaves unrelated data in the shared tree alone.
  ASSERT_TRUE(tree_.insert("options", "kept").has_value());
  clear_installed_app_icons(tree_);
  EXPECT_TRUE(tree_.scan_prefix(kInstalledAppIconPrefix).value().empty());
  EXPECT_EQ(tree_.get("game_icon:quake3.exe").value(), "g");
  EXPECT_EQ(tree_.get("options").value(), "kept");
  // Three catalogue entries were stored; the game icon and the options entry are not counted.
  EXPECT_NE(log_text().find("Cleared 3 icon cache entries"), std::string::npos);
}

}  // namespace
}  // namespace vexa::app::icon_cache
