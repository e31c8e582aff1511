#include "libs/platform/host/drive_table.h"

#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

TEST(DriveTable, MapsDriveCIntoTheRootAndZOntoTheLinuxTree) {
  testing::TempRoot root;
  const DriveTable drives(root.path());
  auto c = drives.to_host(WinPath("C:\\ProgramData\\VEXA\\service.db"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->path, root.drive_c() / "ProgramData" / "VEXA" / "service.db");
  EXPECT_FALSE(c->read_only);
  auto z = drives.to_host(WinPath("Z:\\usr\\bin\\env"));
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->path, std::filesystem::path("/usr/bin/env"));
  EXPECT_TRUE(z->read_only);
}

TEST(DriveTable, MatchesExistingNamesIgnoringCase) {
  testing::TempRoot root;
  const DriveTable drives(root.path());
  auto path = drives.to_host(WinPath("c:\\PROGRAMDATA\\new-folder\\File.txt"));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->path, root.drive_c() / "ProgramData" / "new-folder" / "File.txt");
}

TEST(DriveTable, RefusesPathsWithoutADrive) {
  testing::TempRoot root;
  const DriveTable drives(root.path());
  struct Case {
    std::string_view path;
    std::uint32_t error;
  };
  const Case cases[] = {
      {"relative\\x", win::kBadPathname},         {"\\rooted", win::kBadPathname},
      {"C:drive-relative", win::kBadPathname},    {"\\\\.\\pipe\\x", win::kBadPathname},
      {"\\\\server\\share\\x", win::kBadNetPath}, {"Q:\\x", win::kPathNotFound},
      {"\\\\?\\C:\\a/..", win::kInvalidName},     {"C:\\a|b", win::kInvalidName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = drives.to_host(WinPath(c.path));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, c.error);
  }
}

TEST(DriveTable, ExtraDriveFoldersBecomeDrives) {
  testing::TempRoot root;
  std::filesystem::create_directories(root.path() / "drives" / "D");
  const DriveTable drives(root.path());
  auto d = drives.to_host(WinPath("D:\\Games"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->path, root.path() / "drives" / "D" / "Games");
}

TEST(DriveTable, HostPathsMapBackToWindowsPaths) {
  testing::TempRoot root;
  const DriveTable drives(root.path());
  EXPECT_EQ(drives.to_windows(root.drive_c() / "Games" / "cs2.exe").text(), "C:\\Games\\cs2.exe");
  EXPECT_EQ(drives.to_windows("/usr/bin/sleep").text(), "Z:\\usr\\bin\\sleep");
  EXPECT_EQ(drives.to_windows("/").text(), "Z:\\");
  EXPECT_EQ(drives.to_windows(root.path() / "pipes").text(), drives.to_windows(root.path()).join("pipes").text());
  const auto c = root.path() / "drives" / "C";
  const std::pair<std::string, std::string_view> cases[] = {
      {c.native(), "C:\\"},
      {c.native() + "/Games/.hidden/x.exe", "C:\\Games\\.hidden\\x.exe"},
      {c.native() + "/Games/../Tools//x.exe", "C:\\Tools\\x.exe"},
      {c.native() + "/Games/", "C:\\Games"},
      {(root.path() / "drives" / "CD" / "x").native(), ""},
  };
  for (const auto& [host, windows] : cases) {
    SCOPED_TRACE(host);
    if (windows.empty())
      EXPECT_TRUE(drives.to_windows(host).text().starts_with("Z:\\"));
    else
      EXPECT_EQ(drives.to_windows(host).text(), windows);
  }
}

}  // namespace
}  // namespace vexa::platform::host
