/*
 * Checks how several list entries for one Black Desert install are merged into a single entry that
 * points at bin64\BlackDesert64.exe. Executable names are first compared by a key of lower-case
 * ASCII letters and digits, which makes spelling variants equal. The merge then groups matching
 * entries by install folder and rewrites the list in place, provided that the bin64 executable
 * exists as a file. The icon lookup is passed in, so the tests can see which path it was asked
 * for.
 */
#include "src/installed_apps/classify/black_desert.h"

#include <gtest/gtest.h>

#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

// The icon, display name, category and install date are all filled in, so a test can tell which of
// them the merge replaces, clears or keeps.
contract::SplitTunnelApp entry(std::string_view name, std::string_view path) {
  contract::SplitTunnelApp app;
  app.name = std::string(name);
  app.full_path = std::string(path);
  app.icon = "old-icon";
  app.display_name = "shown";
  app.category = "game";
  app.install_date = 7;
  return app;
}

// Returns the path inside the icon text, which proves that the icon was looked up for the new path
// and not carried over.
std::optional<std::string> fake_icon(const WinPath& path) { return "icon:" + path.text(); }

TEST(AlphanumericKey, KeepsAsciiLettersAndDigitsLowerCased) {
  EXPECT_EQ(alphanumeric_key("BlackDesert64.exe"), "blackdesert64exe");
  // The underscore, the blank, the hyphen and both UTF-8 bytes of the accented letter are dropped,
  // leaving blackdesert1.
  EXPECT_EQ(alphanumeric_key("Black_Desert é-1"), "blackdesert1");
  for (const auto* name : {"BlackDesert64.exe", "blackdesert64.EXE", "Black Desert.exe", "Black_Desert.exe"})
    EXPECT_TRUE(is_black_desert_exe(WinPath(std::string("D:\\x\\") + name))) << name;
  // The whole key has to match. A name that merely starts with BlackDesert, such as the
  // launcher's, is refused.
  for (const auto* name : {"BlackDesert32.exe", "BlackDesertLauncher.exe"})
    EXPECT_FALSE(is_black_desert_exe(WinPath(std::string("D:\\x\\") + name))) << name;
}

class BlackDesert : public testing::ScanFixture {};

TEST_F(BlackDesert, EntriesOfOneInstallBecomeOneAtBin64) {
  capture_log();
  add_drive('D');
  make_file("D:\\Games\\BD\\BlackDesert.exe");
  make_file("D:\\Games\\BD\\bin64\\BlackDesert64.exe");
  // The two entries of the install stand at positions 1 and 4 with others between them. The one
  // that already names the bin64 executable survives, and with position 1 removed it moves from 4
  // to 3.
  std::vector<contract::SplitTunnelApp> apps = {
      entry("Other", "C:\\Other\\o.exe"), entry("BD old", "D:\\Games\\BD\\BlackDesert.exe"),
      entry("Other2", "C:\\Other\\p.exe"), entry("Other3", "C:\\Other\\q.exe"),
      entry("BD", "D:\\Games\\BD\\bin64\\BlackDesert64.exe")};
  consolidate_black_desert_entries(files(), apps, &fake_icon);
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0].name, "Other");
  EXPECT_EQ(apps[3].full_path, "D:\\Games\\BD\\bin64\\BlackDesert64.exe");
  EXPECT_EQ(apps[3].name, "BD");
  EXPECT_EQ(apps[3].icon, "icon:D:\\Games\\BD\\bin64\\BlackDesert64.exe");
  // The old display name is cleared, while the install date of the surviving entry stays.
  EXPECT_EQ(apps[3].display_name, std::nullopt);
  EXPECT_EQ(apps[3].install_date, 7u);
  const std::string log = log_text();
  const std::string line = "Consolidated 2 Black Desert entries from 'D:\\Games\\BD' into single entry";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // Equal results of find and rfind mean that the line was logged exactly once.
  EXPECT_EQ(log.find(line), log.rfind(line));
}

TEST_F(BlackDesert, FirstEntrySurvivesWhenNoneIsTheExecutableAndSteamIsMarked) {
  make_file("C:\\Steam\\steamapps\\common\\BD\\bin64\\BlackDesert64.exe");
  // The folders differ in case, BD and bd, and still count as one install. Neither entry names the
  // bin64 executable, so the first survives and has its path rewritten.
  std::vector<contract::SplitTunnelApp> apps = {
      entry("A", "C:\\Steam\\steamapps\\common\\BD\\BlackDesert.exe"),
      entry("B", "C:\\Steam\\steamapps\\common\\bd\\Black Desert.exe"),
  };
  // A lookup without a result clears the icon instead of leaving the old one, which belonged to
  // another path.
  consolidate_black_desert_entries(files(), apps, [](const WinPath&) { return std::optional<std::string>(); });
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].full_path, "C:\\Steam\\steamapps\\common\\BD\\bin64\\BlackDesert64.exe");
  // The install lies below steamapps\common, so the name gets the Steam suffix.
  EXPECT_EQ(apps[0].name, "A (Steam)");
  EXPECT_EQ(apps[0].icon, std::nullopt);
}

TEST_F(BlackDesert, EntriesWithoutAnInstallExecutableStayAsTheyWere) {
  make_file("C:\\NoBin\\BlackDesert.exe");
  // A folder that bears the executable's name does not count as the executable, so this install is
  // left alone just like the one without bin64.
  make_folder("C:\\DirOnly\\bin64\\BlackDesert64.exe");
  make_file("C:\\DirOnly\\BlackDesert.exe");
  const std::vector<contract::SplitTunnelApp> before = {entry("A", "C:\\NoBin\\BlackDesert.exe"),
                                                        entry("B", "C:\\DirOnly\\BlackDesert.exe")};
  auto apps = before;
  consolidate_black_desert_entries(files(), apps, &fake_icon);
  EXPECT_EQ(apps, before);
}

}  // namespace
}  // namespace vexa::app::installed_apps
