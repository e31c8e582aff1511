/*
 * Checks how apps found by earlier scans are turned into folders to walk, and how walking these
 * yields further games from the catalogue. The first test feeds candidates straight to
 * sibling_walk_roots; the others lay out files in the fixture, hand sibling_scan a context and the
 * earlier finds, and read candidates, rejections, errors and status.
 */
#include "src/installed_apps/scanners/sibling.h"

#include <gtest/gtest.h>

#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;
using testing::app_of;
using testing::context_with_games;
using testing::rejected;

// Sets the path alone, so a name seen on a result must come from elsewhere, such as the shortcut's
// "Foo Game" below.
AppCandidate app_at(std::string_view path) {
  contract::SplitTunnelApp app;
  app.full_path = std::string(path);
  return AppFind{app};
}

TEST(SiblingWalkRoots, DeriveOneFolderPerQualifyingCandidate) {
  const std::vector<AppCandidate> earlier = {
      app_at("C:\\Games\\Fortnite\\FortniteGame\\Binaries\\Win64\\FortniteLauncher.exe"),
      app_at("C:\\Games\\Fortnite\\game.exe"),
      ShortcutFind{"Foo", WinPath("C:\\Games\\Foo\\run.exe")},
      ExecutableFind{WinPath("D:\\Steam\\steam.exe"), true},
      ExecutableFind{WinPath("D:\\Other\\other.exe"), true},
  };
  // Five candidates give three roots in their own order: C:\Games\Fortnite\game.exe and
  // D:\Other\other.exe yield none, the others their parent folder.
  const auto roots = sibling_walk_roots(earlier);
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].folder, WinPath("C:\\Games\\Fortnite\\FortniteGame\\Binaries\\Win64"));
  EXPECT_EQ(roots[0].name, std::nullopt);
  EXPECT_EQ(roots[1].folder, WinPath("C:\\Games\\Foo"));
  EXPECT_EQ(roots[1].name, "Foo");
  EXPECT_EQ(roots[2].folder, WinPath("D:\\Steam"));
  EXPECT_TRUE(roots[2].user_scope);
}

class SiblingScan : public testing::ScanFixture {};

TEST_F(SiblingScan, ShortcutFolderIsWalkedOnceAndFindsAreNamedAfterTheShortcut) {
  make_file("C:\\Games\\Foo\\launcher.exe");
  make_file("C:\\Games\\Foo\\bin\\foo.exe");
  make_file("C:\\Games\\Foo\\bin\\steam.exe");
  make_file("C:\\Games\\Foo\\unknown.exe");
  const std::vector<AppCandidate> earlier = {ShortcutFind{"Foo Game", WinPath("C:\\Games\\Foo\\launcher.exe")},
                                             app_at("C:\\Games\\Foo\\Launcher.exe")};
  // Both earlier finds lead to C:\Games\Foo. One accepted, two filtered and one catalogue miss add
  // up to the four files, so none is seen twice. steam.exe is filtered although the catalogue
  // lists it.
  const auto out = sibling_scan(platform_, context_with_games({"foo.exe", "steam.exe"}), earlier);
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(app_of(out.candidates[0]).full_path, "C:\\Games\\Foo\\bin\\foo.exe");
  EXPECT_EQ(app_of(out.candidates[0]).name, "Foo Game");
  EXPECT_EQ(out.summary.records_accepted, 1u);
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 2u);  // launcher.exe, steam.exe
  EXPECT_EQ(rejected(out.summary, RejectReason::CatalogMiss), 1u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
}

TEST_F(SiblingScan, ExcludedTopFoldersAreListedAndCountedNotWalked) {
  add_drive('D');
  make_file("D:\\launcher.exe");
  make_file("D:\\game.exe");
  make_file("C:\\Program Files\\Steam\\steam.exe");
  make_file("C:\\Program Files\\Steam\\game2.exe");
  auto context = context_with_games({"game.exe", "game2.exe"});
  context.fixed_drives = {WinPath("C:\\"), WinPath("D:\\")};
  const std::vector<AppCandidate> earlier = {ExecutableFind{WinPath("D:\\launcher.exe"), false},
                                             app_at("C:\\Program Files\\Steam\\steam.exe")};
  const auto out = sibling_scan(platform_, context, earlier);
  // D:\game.exe is in the catalogue too; its absence shows that the drive root was listed as
  // examined but not walked.
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(std::get<ExecutableFind>(out.candidates[0]).path, WinPath("C:\\Program Files\\Steam\\game2.exe"));
  EXPECT_EQ(out.summary.roots_examined.front(), "D:\\");
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 2u);  // D:\ excluded, steam.exe found again
}

TEST_F(SiblingScan, UnavailableCatalogueWalksNothing) {
  make_file("C:\\Games\\Foo\\foo.exe");
  const std::vector<AppCandidate> earlier = {ShortcutFind{"Foo", WinPath("C:\\Games\\Foo\\foo.exe")}};
  // The empty context holds no catalogue to match against; the result is Empty, not an error, and
  // no folder is touched.
  const auto out = sibling_scan(platform_, {}, earlier);
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_TRUE(out.summary.roots_examined.empty());
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
}

TEST_F(SiblingScan, CapStopsLaterRootsWithOneIssue) {
  // The files are .dat, so the cap counts listed files and not executables. It is shared by the
  // roots: once C:\Big has used it up, C:\Later\game.exe is not found, and one error stands for
  // the whole scan.
  for (int i = 0; i < 10001; ++i) make_file("C:\\Big\\f" + std::to_string(i) + ".dat", "");
  make_file("C:\\Later\\game.exe");
  const std::vector<AppCandidate> earlier = {ShortcutFind{"Big", WinPath("C:\\Big\\x.exe")},
                                             ShortcutFind{"Later", WinPath("C:\\Later\\x.exe")}};
  const auto out = sibling_scan(platform_, context_with_games({"game.exe"}), earlier);
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_EQ(out.summary.errors, std::vector<std::string>{"guarded_walk(sibling): file cap reached"});
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
}

}  // namespace
}  // namespace vexa::app::installed_apps
