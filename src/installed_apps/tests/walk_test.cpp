/*
 * Checks the directory walk that collects .exe files, and the rule that leaves out installers and
 * other helpers. walk_directory takes a WalkState that can be shared between roots, guarded_walk
 * takes one root with a depth and a file cap, and walk_folder_executables applies the helper rule
 * as well. The walk tests build a tree in the fixture, pass a diagnostics builder and compare both
 * the paths found and what the builder recorded.
 */
#include "src/installed_apps/scanners/walk.h"

#include <gtest/gtest.h>

#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

class GuardedWalk : public testing::ScanFixture {};

std::vector<std::string> texts(const std::vector<WinPath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.text());
  return out;
}

TEST_F(GuardedWalk, LinkToAncestorIsFilteredAndTheWalkEnds) {
  make_file("C:\\Vendor\\App\\app.exe");
  make_link("C:\\Vendor\\App\\Loop", host("C:\\Vendor"));
  ProviderDiagnosticsBuilder d;
  // The limit of 50 would let the walk pass through Loop many times, so finding app.exe once shows
  // that the check for visited folders ends it, not the depth.
  const auto found = walk_folder_executables(files(), WinPath("C:\\Vendor"), 50, d);
  EXPECT_EQ(texts(found), std::vector<std::string>{"C:\\Vendor\\App\\app.exe"});
  EXPECT_EQ(d.rejected_count(RejectReason::Filtered), 1u);
  EXPECT_EQ(d.roots_examined, (std::vector<std::string>{"C:\\Vendor", "C:\\Vendor\\App"}));
  EXPECT_TRUE(d.errors.empty());
}

TEST_F(GuardedWalk, FolderReachedTwiceUnderOneStateIsWalkedOnce) {
  make_file("C:\\Games\\A\\a.exe");
  ProviderDiagnosticsBuilder d;
  WalkState state;
  std::vector<WinPath> out;
  walk_directory(files(), WinPath("C:\\Games\\A"), 5, kNoFileCap, state, d, out);
  // The same folder in another case. The shared state recognises it; since `out` is appended to, a
  // second walk would show up as a second entry.
  walk_directory(files(), WinPath("c:\\GAMES\\a"), 5, kNoFileCap, state, d, out);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(d.roots_examined.size(), 1u);
}

TEST_F(GuardedWalk, MissingRootGivesTwoIssuesAndTwoNotFound) {
  ProviderDiagnosticsBuilder d;
  const auto found = guarded_walk(files(), WinPath("C:\\Nowhere"), 3, kNoFileCap, d);
  EXPECT_TRUE(found.empty());
  // A failed canonicalize does not end the walk: the listing is still tried and fails too, so one
  // missing root counts as NotFound twice and is still noted as examined.
  ASSERT_EQ(d.errors.size(), 2u);
  EXPECT_TRUE(d.errors[0].starts_with("canonicalize(C:\\Nowhere): ")) << d.errors[0];
  EXPECT_TRUE(d.errors[1].starts_with("read_dir(C:\\Nowhere): ")) << d.errors[1];
  EXPECT_EQ(d.rejected_count(RejectReason::NotFound), 2u);
  EXPECT_EQ(d.roots_examined, std::vector<std::string>{"C:\\Nowhere"});
}

TEST_F(GuardedWalk, FileCapStopsTheWalkAndIsReportedOnce) {
  for (const char* name : {"a.exe", "b.exe", "c.exe", "d.exe", "e.exe"}) make_file(std::string("C:\\Cap\\") + name);
  ProviderDiagnosticsBuilder d;
  // With a cap of 3 the first three of the five names are kept, and the cut is recorded as one
  // error and one Other.
  const auto found = guarded_walk(files(), WinPath("C:\\Cap"), 5, 3, d);
  EXPECT_EQ(texts(found), (std::vector<std::string>{"C:\\Cap\\a.exe", "C:\\Cap\\b.exe", "C:\\Cap\\c.exe"}));
  EXPECT_EQ(d.errors, std::vector<std::string>{"guarded_walk(C:\\Cap): file cap reached"});
  EXPECT_EQ(d.rejected_count(RejectReason::Other), 1u);
}

TEST_F(GuardedWalk, DepthCountsTheRootAsOneLevel) {
  make_file("C:\\Deep\\1.exe");
  make_file("C:\\Deep\\A\\2.exe");
  make_file("C:\\Deep\\A\\B\\3.exe");
  ProviderDiagnosticsBuilder d;
  // With a depth of 2 the root is level one and A level two; B would be level three, so 3.exe is
  // left out.
  EXPECT_EQ(texts(guarded_walk(files(), WinPath("C:\\Deep"), 2, kNoFileCap, d)),
            (std::vector<std::string>{"C:\\Deep\\1.exe", "C:\\Deep\\A\\2.exe"}));
}

TEST_F(GuardedWalk, CollectsExeInAnyCaseAndListsInNtfsOrder) {
  for (const char* name : {"b.exe", "Game.EXE", "a.EXE", "game.exe.bak", ".exe", "readme.txt"})
    make_file(std::string("C:\\Mixed\\") + name);
  ProviderDiagnosticsBuilder d;
  // Order ignores case: by byte value, Game.EXE would come first, as G sorts before a. A bare
  // ".exe" has no name and is not collected.
  EXPECT_EQ(texts(guarded_walk(files(), WinPath("C:\\Mixed"), 1, kNoFileCap, d)),
            (std::vector<std::string>{"C:\\Mixed\\a.EXE", "C:\\Mixed\\b.exe", "C:\\Mixed\\Game.EXE"}));
}

TEST_F(GuardedWalk, DeniedFolderIsAPermissionErrorAndDeniedEntryToo) {
  make_file("C:\\Locked\\x.exe");
  make_file("C:\\Open\\Inner\\y.exe");
  make_file("C:\\Open\\z.exe");
  set_file_fault("list", "C:\\Locked", platform::win::kAccessDenied);
  // Here the folder can be listed but one entry cannot be queried. That costs just the entry:
  // z.exe beside it is still found. Both walks share a builder, hence the counts of two.
  set_file_fault("attributes", "C:\\Open\\Inner", platform::win::kAccessDenied);
  ProviderDiagnosticsBuilder d;
  EXPECT_TRUE(guarded_walk(files(), WinPath("C:\\Locked"), 3, kNoFileCap, d).empty());
  EXPECT_EQ(texts(guarded_walk(files(), WinPath("C:\\Open"), 3, kNoFileCap, d)),
            std::vector<std::string>{"C:\\Open\\z.exe"});
  EXPECT_EQ(d.permission_errors, (std::vector<std::string>{"C:\\Locked", "C:\\Open\\Inner"}));
  EXPECT_EQ(d.rejected_count(RejectReason::AccessDenied), 2u);
  ASSERT_EQ(d.errors.size(), 2u);
  EXPECT_TRUE(d.errors[1].starts_with("metadata(C:\\Open\\Inner): Access is denied.")) << d.errors[1];
}

TEST_F(GuardedWalk, HelpersAreExcludedByNamePrefixAndPattern) {
  struct Case {
    std::string_view name;
    bool excluded;
  };
  // Case does not matter, but the shape does: UNINS001 with three digits matches, while unins0001
  // with four and uninsx00 with a letter do not. Nor is "setup" enough anywhere in a name, as
  // mysetup.exe shows.
  const Case cases[] = {
      {"Setup.exe", true},       {"UNINS001.exe", true},       {"vcredist_2015.exe", true}, {"DirectXRedist.exe", true},
      {"crs-handler.exe", true}, {"BootstrapperV2.exe", true}, {"vexa_service.exe", true},  {"unins0001.exe", false},
      {"uninsx00.exe", false},   {"mysetup.exe", false},       {"Game.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // None of these files is created: the decision rests on the name.
    EXPECT_EQ(exclude_helper_executable(files(), WinPath("C:\\Games\\X") / c.name), c.excluded);
  }
  // A name that is not valid UTF-8 matches no helper and is kept.
  EXPECT_FALSE(exclude_helper_executable(files(), WinPath("C:\\Games\\X\\\xFF\xFE.exe")));
}

TEST_F(GuardedWalk, PendingUbisoftDownloadIsExcludedOnlyWhileItsStateFileExists) {
  make_file("C:\\Ubi\\uplay_download\\Game\\game.exe");
  const WinPath exe("C:\\Ubi\\uplay_download\\Game\\game.exe");
  EXPECT_FALSE(exclude_helper_executable(files(), exe));
  // The state file lies in uplay_download, beside the game's folder and not in it. The answer for
  // the same path changes once it exists, so the disk has to be asked again on each call.
  make_file("C:\\Ubi\\uplay_download\\uplay_install.state", "");
  EXPECT_TRUE(exclude_helper_executable(files(), exe));
  ProviderDiagnosticsBuilder d;
  EXPECT_TRUE(walk_folder_executables(files(), WinPath("C:\\Ubi"), 5, d).empty());
  EXPECT_EQ(d.rejected_count(RejectReason::Filtered), 1u);
}

}  // namespace
}  // namespace vexa::app::installed_apps
