/*
 * Drives the GOG scan from registry entries and goggame info files to candidates, rejection
 * counts, issue texts and status. A game is a subkey named by its id under the machine or user
 * Games key, with values for path, executable and names. The tests write these values, lay out
 * matching files and run scan_gog_games, which takes the named executable directly, walks the
 * folder or rejects the entry. gog_catalog_keys reads the same entries but only describes them.
 * Values, files and access denials must be set before either call.
 */
#include "src/installed_apps/scanners/gog.h"

#include <gtest/gtest.h>

#include "libs/platform/host/registry_store.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::PredefinedKey;
using testing::app_of;
using testing::context_with_games;
using testing::rejected;

// The 32-bit view of HKLM\SOFTWARE\GOG.com\Games, as the host stores it.
constexpr std::string_view kMachineGames = "SOFTWARE\\WOW6432Node\\GOG.com\\Games";
// Has no WOW6432Node part, because HKCU\SOFTWARE is not split into 32-bit and 64-bit views.
constexpr std::string_view kUserGames = "SOFTWARE\\GOG.com\\Games";

class GogScan : public testing::ScanFixture {
 protected:
  // Empty text means that the value is not written at all, so this helper makes entries with
  // missing values but not with empty ones.
  void game(PredefinedKey hive, std::string_view id, std::string_view path, std::string_view exe,
            std::string_view name = "") {
    const std::string key =
        std::string(hive == PredefinedKey::LocalMachine ? kMachineGames : kUserGames) + "\\" + std::string(id);
    if (!path.empty()) set_string(hive, key, "path", path);
    if (!exe.empty()) set_string(hive, key, "exe", exe);
    if (!name.empty()) set_string(hive, key, "gameName", name);
    // With all three texts empty nothing above has run, so the key is created here to give an
    // entry without values.
    if (path.empty() && exe.empty() && name.empty()) create_key(hive, key);
  }
};

TEST_F(GogScan, SameGameUnderBothHivesIsEmittedOnceWithoutAWalk) {
  make_file("C:\\GOG Games\\Witcher\\bin\\witcher.exe");
  make_file("C:\\GOG Games\\Witcher\\other\\witcher2.exe");
  // The second hive repeats the same id and data, which produces the one Duplicate count. A
  // duplicate does not lower the status from Ok.
  for (const auto hive : {PredefinedKey::LocalMachine, PredefinedKey::CurrentUser})
    game(hive, "1207664643", "C:\\GOG Games\\Witcher", "bin\\witcher.exe", "  The Witcher ");
  const auto out = scan_gog_games(platform_, context_with_games({"witcher.exe", "witcher2.exe"}));
  // witcher2.exe is known and on disk, so a single candidate also shows that the folder was not
  // walked.
  ASSERT_EQ(out.candidates.size(), 1u);
  const auto& app = app_of(out.candidates[0]);
  EXPECT_EQ(app.full_path, "C:\\GOG Games\\Witcher\\bin\\witcher.exe");
  EXPECT_EQ(app.name, "The Witcher");
  EXPECT_EQ(app.display_name, "The Witcher");
  EXPECT_EQ(app.category, "game");
  EXPECT_EQ(rejected(out.summary, RejectReason::Duplicate), 1u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
  // Roots are reported by their logical names, without the WOW6432Node part under which the
  // machine key is stored.
  EXPECT_EQ(out.summary.roots_examined,
            (std::vector<std::string>{"HKLM\\SOFTWARE\\GOG.com\\Games", "HKCU\\SOFTWARE\\GOG.com\\Games"}));
}

TEST_F(GogScan, GameInfoIdMustEqualTheRegistryIdExactly) {
  make_file("C:\\Games\\A\\a.exe");
  // The ids differ only in case, and that is enough to reject the entry: the comparison is exact.
  make_file("C:\\Games\\A\\goggame-12ab.info", R"({"gameId":"12AB","name":"x"})");
  make_file("C:\\Games\\B\\b.exe");
  // The id is a JSON number here, not a string, and the entry is still accepted.
  make_file("C:\\Games\\B\\goggame-77.info", R"({"gameId":77})");
  make_file("C:\\Games\\C\\c.exe");
  // Neither the negative number nor the file below that is not JSON blocks its entry or leaves an
  // issue. Only A's readable but different id does.
  make_file("C:\\Games\\C\\goggame-5.info", R"({"gameId":-5})");
  make_file("C:\\Games\\D\\d.exe");
  make_file("C:\\Games\\D\\goggame-6.info", "not json");
  game(PredefinedKey::CurrentUser, "12ab", "C:\\Games\\A", "a.exe");
  game(PredefinedKey::CurrentUser, "77", "C:\\Games\\B", "b.exe");
  game(PredefinedKey::CurrentUser, "5", "C:\\Games\\C", "c.exe");
  game(PredefinedKey::CurrentUser, "6", "C:\\Games\\D", "d.exe");
  const auto out = scan_gog_games(platform_, context_with_games({"a.exe", "b.exe", "c.exe", "d.exe"}));
  std::vector<std::string> paths;  // in enumeration order of the ids: 12ab, 5, 6, 77
  for (const auto& candidate : out.candidates) paths.push_back(app_of(candidate).full_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\Games\\C\\c.exe", "C:\\Games\\D\\d.exe", "C:\\Games\\B\\b.exe"}));
  ASSERT_EQ(out.candidates.size(), 3u);
  // B has no name in the registry, so the name comes from the file stem and display_name stays
  // unset.
  EXPECT_EQ(app_of(out.candidates[2]).name, "b");
  EXPECT_EQ(app_of(out.candidates[2]).display_name, std::nullopt);
  ASSERT_EQ(out.summary.errors.size(), 1u);
  EXPECT_EQ(out.summary.errors[0],
            "goggame_info(C:\\Games\\A\\goggame-12ab.info): gameId 12AB does not match registry id 12ab: id mismatch");
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 1u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
}

TEST_F(GogScan, EntryProblemsCountByKind) {
  make_file("C:\\Games\\Walk\\deep\\found.exe");
  make_file("C:\\Games\\Walk\\unknown.exe");
  make_file("C:\\Games\\Known\\x.exe");
  // A display name alone does not make a usable entry. Without an install path it counts as
  // Malformed and leaves the only issue text.
  set_string(PredefinedKey::CurrentUser, std::string(kUserGames) + "\\1", "displayName", "Only Display");
  game(PredefinedKey::CurrentUser, "2", "C:\\Games\\Gone", "x.exe");
  // The reference in the path is expanded first. The named executable is absent, which counts as
  // NotFound, and the walk then finds deep\found.exe.
  game(PredefinedKey::CurrentUser, "3", "%SystemDrive%\\Games\\Walk", "missing.exe");
  // There is no gameName for this entry, so displayName supplies the name of the candidate.
  set_string(PredefinedKey::CurrentUser, std::string(kUserGames) + "\\3", "displayName", "Walked");
  // The executable exists but is not known. That does not end the entry: the folder is still
  // walked, so x.exe is counted twice.
  game(PredefinedKey::CurrentUser, "4", "C:\\Games\\Known", "x.exe");
  const auto out = scan_gog_games(platform_, context_with_games({"found.exe"}));
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(app_of(out.candidates[0]).full_path, "C:\\Games\\Walk\\deep\\found.exe");
  EXPECT_EQ(app_of(out.candidates[0]).name, "Walked");
  EXPECT_EQ(out.summary.errors, std::vector<std::string>{"gog_entry(1): missing install path"});
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 1u);
  EXPECT_EQ(rejected(out.summary, RejectReason::NotFound), 2u);     // folder of 2, exe of 3
  EXPECT_EQ(rejected(out.summary, RejectReason::CatalogMiss), 3u);  // exe of 4, walks: unknown.exe, x.exe
}

TEST_F(GogScan, UnavailableCatalogueReadsNothingAndStillLogs) {
  capture_log();
  game(PredefinedKey::CurrentUser, "1", "C:\\Games\\A", "a.exe");
  // The empty context carries no catalogue of known games, so the scan ends before it opens either
  // Games key and no root is listed.
  const auto out = scan_gog_games(platform_, {});
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_TRUE(out.summary.roots_examined.empty());
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
  EXPECT_NE(log_text().find("GOG scan: status=Empty 0 executables accepted in "), std::string::npos);
}

TEST_F(GogScan, DeniedGameKeyIsAnIssueAndAPermissionError) {
  game(PredefinedKey::CurrentUser, "1", "C:\\Games\\A", "a.exe");
  auto registry = platform::host::HostRegistry::open(root());
  ASSERT_TRUE(registry.has_value());
  // The key has to exist before access to it can be denied, so this comes after the call to game.
  ASSERT_TRUE(
      (*registry)
          ->set_denied_access(PredefinedKey::CurrentUser, std::string(kUserGames) + "\\1", platform::reg::kKeyRead)
          .has_value());
  const auto out = scan_gog_games(platform_, context_with_games({"a.exe"}));
  ASSERT_EQ(out.summary.errors.size(), 1u);
  // The message after the prefix comes from the failed open and is not pinned. The same key also
  // appears below among the permission errors.
  EXPECT_TRUE(out.summary.errors[0].starts_with("open_subkey(HKCU\\SOFTWARE\\GOG.com\\Games\\1): "));
  EXPECT_EQ(out.summary.permission_errors, std::vector<std::string>{"HKCU\\SOFTWARE\\GOG.com\\Games\\1"});
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
  const auto keys = gog_catalog_keys(platform_, {});  // the entry that cannot be opened gives no key
  // The one key left describes the HKCU root. No machine Games key was created in this test, so
  // HKLM adds none.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys[0].starts_with("gog:root:HKCU\\")) << keys[0];
}

TEST_F(GogScan, CatalogKeysAreSortedAndDescribeEveryReadableEntry) {
  // The upper-case id and the trailing backslash are there to be normalised: the key shows b2 and
  // c:/games/b, while the name keeps its case.
  game(PredefinedKey::CurrentUser, "B2", "C:\\Games\\B\\", "b.exe", "Bee");
  // The missing executable and name leave their fields empty in the key, so the entry is still
  // described.
  game(PredefinedKey::LocalMachine, "a1", "%ProgramFiles(x86)%\\A", "");
  const auto keys = gog_catalog_keys(platform_, {});
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], "gog:entry:a1:path=c:/program files (x86)/a:exe=:name=");
  EXPECT_EQ(keys[1], "gog:entry:b2:path=c:/games/b:exe=b.exe:name=Bee");
  // Text order puts entries before roots and HKCU before HKLM, whatever order the hives were read
  // in.
  EXPECT_TRUE(keys[2].starts_with("gog:root:HKCU\\SOFTWARE\\GOG.com\\Games:lastwrite:")) << keys[2];
  EXPECT_TRUE(keys[3].starts_with("gog:root:HKLM\\SOFTWARE\\GOG.com\\Games:lastwrite:")) << keys[3];
  // The machine key exists, so its real last write time is expected here, not 0.
  EXPECT_NE(keys[3], "gog:root:HKLM\\SOFTWARE\\GOG.com\\Games:lastwrite:0");
}

}  // namespace
}  // namespace vexa::app::installed_apps
