/*
 * Checks the helpers that expand environment references, resolve manifest paths, list fixed
 * drives, judge whether a file is really gone and collect folders to monitor. The tests use the
 * fixture's platform_ and change the state behind it through root(): variables, drive types, files
 * and faults. Each change has to be made before the helper is called, because the result is
 * expected to reflect it.
 */
#include "src/installed_apps/env_util.h"

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

class EnvUtil : public testing::ScanFixture {};

TEST_F(EnvUtil, ExpandsTrimmedTextAndKeepsUnsetReferences) {
  EXPECT_EQ(expand_env_vars(platform_, "  %SystemRoot%\\Fonts  "), WinPath("C:\\Windows\\Fonts"));
  EXPECT_EQ(expand_env_text(platform_, "%programfiles(X86)%\\Steam"), "C:\\Program Files (x86)\\Steam");
  EXPECT_EQ(expand_env_text(platform_, "%NOT_SET_ANYWHERE%\\x"), "%NOT_SET_ANYWHERE%\\x");
  // Blank text gives no path at all, unlike an unset reference, which stays in the result as
  // written.
  EXPECT_EQ(expand_env_vars(platform_, "   "), std::nullopt);
  ASSERT_TRUE(platform::host::set_environment_variable(root(), "GAMES", "D:\\Games"));
  // Names match without regard to case, so both spellings give the same value. The result is plain
  // text, which is why a drive may appear in the middle of it.
  EXPECT_EQ(expand_env_text(platform_, "%games%\\%GAMES%"), "D:\\Games\\D:\\Games");
}

TEST_F(EnvUtil, FailedExpansionGivesNothing) {
  // The fault hits one expansion only: the first call fails and the identical second call
  // succeeds, so the order of the two expectations matters.
  ASSERT_TRUE(platform::host::FaultTable(root()).set("environment", "expand", 0, 1));
  EXPECT_EQ(expand_env_vars(platform_, "%SystemRoot%"), std::nullopt);
  EXPECT_EQ(expand_env_vars(platform_, "%SystemRoot%"), WinPath("C:\\Windows"));
}

TEST_F(EnvUtil, JoinsTheExpandedManifestPathToTheBasesParent) {
  const WinPath base("C:\\Games\\X\\manifest.json");
  // The base names the manifest file, so its last part is dropped before joining.
  EXPECT_EQ(join_parent_with_expanded_path(platform_, "bin\\x.exe", base), WinPath("C:\\Games\\X\\bin\\x.exe"));
  // A path that is absolute after expansion replaces the base folder instead of being appended to
  // it.
  EXPECT_EQ(join_parent_with_expanded_path(platform_, "%ProgramData%\\x.exe", base), WinPath("C:\\ProgramData\\x.exe"));
  EXPECT_EQ(join_parent_with_expanded_path(platform_, std::nullopt, base), std::nullopt);
  EXPECT_EQ(join_parent_with_expanded_path(platform_, " ", base), std::nullopt);
  // A drive root has no parent, so there is nothing to join to.
  EXPECT_EQ(join_parent_with_expanded_path(platform_, "x.exe", WinPath("C:\\")), std::nullopt);
}

TEST_F(EnvUtil, FixedDrivesSkipOtherTypesWithADebugLine) {
  capture_log();
  add_drive('D');
  add_drive('E');
  // Turning the middle drive into a CD-ROM shows that a skipped drive does not end the listing: E:
  // still follows C:.
  ASSERT_TRUE(platform::host::set_drive_type(root(), 'D', platform::DriveType::CdRom));
  EXPECT_EQ(fixed_drives(platform_), (std::vector<WinPath>{WinPath("C:\\"), WinPath("E:\\")}));
  const std::string log = log_text();
  EXPECT_NE(log.find("Skipping non-fixed drive D:\\ (drive_type=5); only DRIVE_FIXED volumes are enumerated for "
                     "game library scans"),
            std::string::npos)
      << log;
  // This test never adds Z:, so it must already be among the drives it starts with. Type 4 is a
  // network drive.
  EXPECT_NE(log.find("Skipping non-fixed drive Z:\\ (drive_type=4)"), std::string::npos) << log;
}

TEST_F(EnvUtil, DefinitelyMissingOnlyWhenTheNearestExistingAncestorIsAFolder) {
  make_file("C:\\Games\\X\\present.exe");
  make_file("C:\\Games\\X\\locked.exe");
  // The file exists but its attributes cannot be opened, and a failure of that kind must not be
  // taken for absence.
  set_file_fault("open_attributes", "C:\\Games\\X\\locked.exe", platform::win::kSharingViolation);
  EXPECT_TRUE(is_definitely_missing(files(), WinPath("C:\\Games\\X\\deleted.exe")));
  // Gone and Deeper do not exist either, so the nearest existing ancestor is C:\Games, a folder,
  // and the answer is yes.
  EXPECT_TRUE(is_definitely_missing(files(), WinPath("C:\\Games\\Gone\\Deeper\\x.exe")));
  EXPECT_FALSE(is_definitely_missing(files(), WinPath("C:\\Games\\X\\present.exe")));
  EXPECT_FALSE(is_definitely_missing(files(), WinPath("C:\\Games\\X\\locked.exe")));
  // No existing folder vouches for the absence in these three cases: drive Q: is not there, a bare
  // name has no ancestor, and present.exe is a file.
  EXPECT_FALSE(is_definitely_missing(files(), WinPath("Q:\\Games\\x.exe")));
  EXPECT_FALSE(is_definitely_missing(files(), WinPath("x.exe")));
  EXPECT_FALSE(is_definitely_missing(files(), WinPath("C:\\Games\\X\\present.exe\\inner.exe")));
}

TEST_F(EnvUtil, PearlabyssIsMonitoredEvenWhenMissingAndItsSubfoldersOnceCreated) {
  const auto before = collect_monitored_directories(platform_, std::nullopt);
  ASSERT_FALSE(before.empty());
  // Time 0 stands for a folder that does not exist yet, so creating it later shows up as a changed
  // entry.
  EXPECT_EQ(before.front(), (MonitoredFolderTime{"C:\\Pearlabyss", 0}));
  make_folder("C:\\Pearlabyss\\BlackDesert\\bin64\\x");
  const auto after = collect_monitored_directories(platform_, std::nullopt);
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[0].first, "C:\\Pearlabyss");
  EXPECT_GT(after[0].second, 0u);
  EXPECT_EQ(after[1].first, "C:\\Pearlabyss\\BlackDesert");
  EXPECT_EQ(after[2].first, "C:\\Pearlabyss\\BlackDesert\\bin64");
  // Folder x lies three levels below Pearlabyss, one deeper than the last level collected, so it
  // must not appear at any position.
  for (const auto& [path, time] : after) EXPECT_NE(path, "C:\\Pearlabyss\\BlackDesert\\bin64\\x");
  bool program_files = false;
  for (const auto& [path, time] : after) program_files = program_files || path == "C:\\Program Files";
  EXPECT_TRUE(program_files);
}

TEST_F(EnvUtil, ExplicitListKeepsOnlyReadableFolders) {
  make_folder("C:\\A");
  // In an explicit list a missing folder is dropped, not kept with time 0 as Pearlabyss is in the
  // default list.
  const std::vector<WinPath> list = {WinPath("C:\\Missing"), WinPath("C:\\A")};
  const auto got = collect_monitored_directories(platform_, list);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "C:\\A");
}

}  // namespace
}  // namespace vexa::app::installed_apps
