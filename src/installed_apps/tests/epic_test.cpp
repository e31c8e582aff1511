/*
 * Drives the Epic scan from manifest files on a simulated disk to the candidates, rejection
 * counts, issue texts and status it reports. The scan tests lay out game folders and .item
 * manifests, name the known executables through context_with_games, run scan_epic_games and read
 * its output. Two further tests check how the manifests folder is chosen and which catalogue keys
 * describe its contents. Files have to be in place before the call under test.
 */
#include "src/installed_apps/scanners/epic.h"

#include <gtest/gtest.h>

#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::PredefinedKey;
using platform::WinPath;
using testing::app_of;
using testing::context_with_games;
using testing::rejected;

constexpr std::string_view kDefaultManifests = "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests";

// Joins the text without escaping, so backslashes must arrive already doubled for JSON: four in a
// C++ literal become two in the file and one after parsing. The extra argument is raw JSON for
// further members and is added after a comma when it is not empty.
std::string manifest(std::string_view location, std::string_view launch, std::string_view name,
                     std::string_view extra = "") {
  std::string json = "{";
  json += "\"InstallLocation\":\"" + std::string(location) + "\",";
  json += "\"LaunchExecutable\":\"" + std::string(launch) + "\",";
  json += "\"DisplayName\":\"" + std::string(name) + "\"";
  if (!extra.empty()) json += "," + std::string(extra);
  return json + "}";
}

class EpicScan : public testing::ScanFixture {
 protected:
  // Writes to the default folder, so a scan sees the file only while no override or registry value
  // points elsewhere.
  void write_manifest(std::string_view file, const std::string& json) {
    make_file(std::string(kDefaultManifests) + "\\" + std::string(file), json);
  }
};

TEST(EpicManifestsRoot, OverridesRegistryAndDefaultInThatOrder) {
  platform::host::testing::TempRoot root;
  const auto platform = platform::host::make_platform(root.path());
  // With nothing configured the default applies. Each later step adds a stronger source and leaves
  // the weaker one in place, so each result proves precedence as well as lookup.
  EXPECT_EQ(epic_manifests_root(platform, {}), std::vector<WinPath>{WinPath(kDefaultManifests)});

  // WOW6432Node is where 64-bit Windows keeps the 32-bit view of HKLM\SOFTWARE.
  auto key = platform.registry->create_key(platform::RegistryKey::predefined(PredefinedKey::LocalMachine),
                                           "SOFTWARE\\WOW6432Node\\Epic Games\\EpicGamesLauncher",
                                           platform::reg::kKeyAllAccess);
  ASSERT_TRUE(key.has_value());
  // The value is an expandable string: %SystemDrive% is resolved and Manifests is appended, which
  // gives C:\EpicData\Manifests.
  ASSERT_TRUE(platform.registry
                  ->set_value(key->key, "AppDataPath",
                              platform::RegistryValue::string("%SystemDrive%\\EpicData", platform::reg::kExpandSz))
                  .has_value());
  EXPECT_EQ(epic_manifests_root(platform, {}), std::vector<WinPath>{WinPath("C:\\EpicData\\Manifests")});

  ScannerContext context;
  // An override that is present but empty means no folder at all. It does not fall back to the
  // registry or the default.
  context.provider_overrides["epic"] = {};
  EXPECT_TRUE(epic_manifests_root(platform, context).empty());
  context.provider_overrides["epic"] = {WinPath("D:\\M")};
  EXPECT_EQ(epic_manifests_root(platform, context), std::vector<WinPath>{WinPath("D:\\M")});
}

TEST_F(EpicScan, KnownLaunchExecutableIsOneCandidateWithoutAWalk) {
  make_file("C:\\Epic\\Fort\\bin\\fort.exe");
  make_file("C:\\Epic\\Fort\\other\\fort2.exe");
  // The upper-case extension is accepted. The two names below are not: one ends in .bak, the other
  // has nothing before .item. If either were read, the known fort2.exe would become a second
  // candidate.
  write_manifest("Game.ITEM", manifest("C:\\\\Epic\\\\Fort", "bin\\\\fort.exe", " Fort "));
  write_manifest("game.item.bak", manifest("C:\\\\Epic\\\\Fort", "other\\\\fort2.exe", "No"));
  write_manifest(".item", manifest("C:\\\\Epic\\\\Fort", "other\\\\fort2.exe", "No"));
  const auto out = scan_epic_games(platform_, context_with_games({"fort.exe", "fort2.exe"}));
  // fort2.exe is on disk and in the known list, so a single candidate shows that a matching launch
  // executable spares the folder a walk.
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(app_of(out.candidates[0]).full_path, "C:\\Epic\\Fort\\bin\\fort.exe");
  EXPECT_EQ(app_of(out.candidates[0]).name, "Fort");
  EXPECT_EQ(out.summary.records_accepted, 1u);
  EXPECT_EQ(out.summary.roots_examined, std::vector<std::string>{std::string(kDefaultManifests)});
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
}

TEST_F(EpicScan, ManifestProblemsCountByKind) {
  make_file("C:\\Epic\\A\\sub\\a.exe");
  make_file("C:\\Epic\\B\\b.exe");
  // A null bIsApplication does not filter the game as false does in the next manifest. The launch
  // file is absent, which counts as NotFound, and a walk of the folder then finds sub\a.exe.
  write_manifest("1.item", manifest("C:\\\\Epic\\\\A", "missing.exe", "", R"("bIsApplication":null)"));
  write_manifest("2.item", manifest("C:\\\\Epic\\\\B", "b.exe", "B", R"("bIsApplication":false)"));
  // Manifests 2 to 4 name an executable that exists and is known, so only the extra member can be
  // what filters them.
  write_manifest("3.item", manifest("C:\\\\Epic\\\\B", "b.exe", "B", R"("MainGameCatalogItemId":"x")"));
  write_manifest("4.item", manifest("C:\\\\Epic\\\\B", "b.exe", "B", R"("bIsIncompleteInstall":true)"));
  // A location made of spaces is treated like a missing one.
  write_manifest("5.item", manifest("  ", "b.exe", "B"));
  write_manifest("6.item", manifest("C:\\\\Epic\\\\Gone", "b.exe", "B"));
  write_manifest("7.item", "{\"InstallLocation\":");
  const auto out = scan_epic_games(platform_, context_with_games({"a.exe", "b.exe"}));
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(app_of(out.candidates[0]).full_path, "C:\\Epic\\A\\sub\\a.exe");
  EXPECT_EQ(app_of(out.candidates[0]).name, "a");  // blank DisplayName: the file stem
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 3u);
  EXPECT_EQ(rejected(out.summary, RejectReason::NotFound), 2u);  // missing.exe, folder Gone
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 2u);
  // Malformed manifests leave text, in file name order, while filtered and not-found ones are only
  // counted.
  ASSERT_EQ(out.summary.errors.size(), 2u);
  EXPECT_EQ(out.summary.errors[0], "manifest(" + std::string(kDefaultManifests) + "\\5.item): missing InstallLocation");
  // The parser's own message follows this prefix, so only the start is compared.
  EXPECT_TRUE(out.summary.errors[1].starts_with("parse_manifest(" + std::string(kDefaultManifests) + "\\7.item): "));
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
}

TEST_F(EpicScan, MissingManifestsFolderIsEmptyWithoutIssue) {
  const auto out = scan_epic_games(platform_, context_with_games({"a.exe"}));
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
  EXPECT_TRUE(out.summary.errors.empty());
  // The folder is listed as examined although it does not exist. Its absence is no error, so a
  // machine without Epic reads as Empty, not Partial.
  EXPECT_EQ(out.summary.roots_examined.size(), 1u);
}

TEST_F(EpicScan, UnavailableCatalogueReadsNothingAndStillLogs) {
  capture_log();
  write_manifest("1.item", manifest("C:\\\\Epic\\\\A", "a.exe", "A"));
  // An empty context brings no catalogue of known games, so the scan stops before it looks at the
  // manifest. Hence no root is listed, unlike in the missing folder case.
  const auto out = scan_epic_games(platform_, {});
  EXPECT_TRUE(out.summary.roots_examined.empty());
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
  EXPECT_NE(log_text().find("Epic scan: status=Empty 0 executables accepted in "), std::string::npos);
}

TEST_F(EpicScan, CapReachedStopsLaterManifestsWithOneIssue) {
  // Enough files to take the walk of Big past its file cap. Their .dat names match no known
  // executable, so the walk yields nothing.
  for (int i = 0; i < 10001; ++i) make_file("C:\\Epic\\Big\\f" + std::to_string(i) + ".dat", "");
  make_file("C:\\Epic\\Later\\later.exe");
  // The empty launch executable leaves the walk as the only way to search this folder.
  write_manifest("1.item", manifest("C:\\\\Epic\\\\Big", "", "Big"));
  // Taken alone, this manifest would be accepted without a walk. Its absence from the result shows
  // that the cap ends the whole scan, not just the folder where it was reached.
  write_manifest("2.item", manifest("C:\\\\Epic\\\\Later", "later.exe", "Later"));
  const auto out = scan_epic_games(platform_, context_with_games({"later.exe"}));
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_EQ(out.summary.errors, std::vector<std::string>{"guarded_walk(epic): file cap reached"});
  EXPECT_EQ(rejected(out.summary, RejectReason::Other), 1u);
}

TEST_F(EpicScan, CatalogKeysListTheFolderThenItsManifests) {
  write_manifest("b.item", "{}");
  // Not valid JSON, yet it gets a key. The trailing number is the file's size: 3 bytes here and 2
  // for b.item.
  write_manifest("a.item", "{}x");
  write_manifest("readme.txt", "");
  const auto keys = epic_catalog_keys(platform_, {});
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], "epic:root:c:/programdata/epic/epicgameslauncher/data/manifests");
  // Paths in keys are lower-cased with forward slashes. The modification time and the size follow,
  // so a rewritten manifest can be told apart from the old one.
  const std::string item = "epic:item:c:/programdata/epic/epicgameslauncher/data/manifests/a.item:";
  ASSERT_TRUE(keys[1].starts_with(item)) << keys[1];
  EXPECT_TRUE(keys[1].ends_with(":3")) << keys[1];
  // The conversion stops at the colon before the size, so only the time is compared.
  EXPECT_GT(std::stoull(keys[1].substr(item.size())), 1700000000u);  // whole Unix seconds
  EXPECT_TRUE(keys[2].ends_with(":2")) << keys[2];
}

}  // namespace
}  // namespace vexa::app::installed_apps
