/*
 * Runs attach_icons over short app lists and checks both the returned entries and the counters in
 * its summary log line. Each test opens its own database under the temporary root, so the cache
 * starts empty and a second call within a test sees what the first one stored. Entries are planted
 * and read back under "installed_app_icon:" followed by the lower-cased path. Log capture has to
 * start before the call whose lines are searched.
 */
#include "src/installed_apps/icon_attachment.h"

#include <gtest/gtest.h>

#include "src/icon_cache/icon_cache.h"
#include "src/icons/tests/icon_test_support.h"

namespace vexa::app::installed_apps {
namespace {

using vexa::testing::ico_file;
using vexa::testing::solid_dib_icon;

class IconAttachment : public icons::testing::IconFixture {
 protected:
  IconAttachment()
      : database_(store::Database::open(root_.path() / "kv.db").value()), tree_(database_.default_tree()) {}

  static contract::SplitTunnelApp app(std::string path, std::optional<std::string> icon = std::nullopt) {
    contract::SplitTunnelApp a;
    // Copies the path before the next line moves out of it; in the other order the name would be
    // taken from a moved-from string.
    a.name = path;
    a.full_path = std::move(path);
    a.icon = std::move(icon);
    return a;
  }

  // Stays ahead of tree_: members are initialised in declaration order, and the tree is obtained
  // from the opened database.
  store::Database database_;
  store::Tree tree_;
};

TEST_F(IconAttachment, ListWhoseEntriesAllHaveIconsIsReturnedAsItWas) {
  capture_log();
  const std::vector<contract::SplitTunnelApp> apps = {app("C:\\a.exe", "icon-a"), app("C:\\b.exe", "icon-b")};
  EXPECT_EQ(attach_icons(tree_, services_, apps), apps);
  const std::string log = log_text();
  EXPECT_NE(log.find("ms: 2 apps total, 2 already had icons, 0 cache hits, 0 extracted, 0 failed"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("VEXA::icon_cache"), std::string::npos);  // no database access
}

TEST_F(IconAttachment, HitsMissesAndFailuresAreCountedAndExtractionsCached) {
  capture_log();
  const auto red = make_file("C:\\Icons\\Red.ico", ico_file({{1, 1, 32, solid_dib_icon(1, 0, 0, 255)}}));
  // Planted in lower case while the app is listed as C:\Games\A.exe, so a hit shows that the
  // lookup ignores case. The executable is never created on disk, which leaves the cache as the
  // only source of its icon.
  ASSERT_TRUE(icon_cache::store_cached_icon(tree_, icon_cache::kInstalledAppIconPrefix, "c:\\games\\a.exe", "cached")
                  .has_value());
  const std::vector<contract::SplitTunnelApp> apps = {app("C:\\Games\\A.exe"), app(red), app("C:\\Gone\\gone.exe"),
                                                      app("C:\\x.exe", "had")};
  const auto first = attach_icons(tree_, services_, apps);
  EXPECT_EQ(first[0].icon, "cached");
  ASSERT_TRUE(first[1].icon.has_value());
  EXPECT_TRUE(first[1].icon->starts_with("data:image/png;base64,"));
  EXPECT_EQ(first[2].icon, std::nullopt);
  EXPECT_EQ(first[3].icon, "had");
  EXPECT_EQ(tree_.get("installed_app_icon:c:\\icons\\red.ico").value(), first[1].icon);
  EXPECT_NE(log_text().find("4 apps total, 1 already had icons, 1 cache hits, 1 extracted, 1 failed"),
            std::string::npos);

  // The red icon has moved from extracted to hit, giving 1 + 2 + 0 + 1 = 4. The missing file fails
  // again, so a failure is not remembered between calls.
  const auto second = attach_icons(tree_, services_, apps);
  EXPECT_EQ(second, first);
  EXPECT_NE(log_text().find("4 apps total, 1 already had icons, 2 cache hits, 0 extracted, 1 failed"),
            std::string::npos);
}

TEST_F(IconAttachment, UnreadableCachedValueIsReplacedByTheNextExtraction) {
  capture_log();
  const auto red = make_file("C:\\Icons\\Red.ico", ico_file({{1, 1, 32, solid_dib_icon(1, 0, 0, 255)}}));
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the stored value is not
  // valid text.
  ASSERT_TRUE(tree_.insert("installed_app_icon:c:\\icons\\red.ico", std::string_view("\xC3\x28", 2)).has_value());
  const auto apps = attach_icons(tree_, services_, {app(red)});
  ASSERT_TRUE(apps[0].icon.has_value());
  EXPECT_EQ(tree_.get("installed_app_icon:c:\\icons\\red.ico").value(), apps[0].icon);
  const std::string log = log_text();
  const std::string warning = "Failed to decode cached icon for C:\\Icons\\Red.ico";
  const auto at = log.find(warning);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(log.find(warning, at + 1), std::string::npos);  // one WARN line
  EXPECT_NE(log.find("1 extracted, 0 failed"), std::string::npos);
}

}  // namespace
}  // namespace vexa::app::installed_apps
