/*
 * Checks a DriveTable built on a temporary root in both directions. to_host turns a Windows path
 * into a host path with a read-only flag, or into a Win32 error code, and to_windows turns a host
 * path back into Windows text. Lettered drives are folders under the root's "drives" folder, while
 * Z stands for the Linux tree as a whole. short_names is checked first on plain lists of names and
 * then through to_host, which has to resolve the short names it would give to real folders.
 */
#include "libs/platform/host/drive_table.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // PROGRAMDATA comes back in the spelling of the folder on disk. The later parts match nothing
  // there, so they keep the case of the request.
  EXPECT_EQ(path->path, root.drive_c() / "ProgramData" / "new-folder" / "File.txt");
}

TEST(DriveTable, RefusesPathsWithoutADrive) {
  testing::TempRoot root;
  const DriveTable drives(root.path());
  struct Case {
    std::string_view path;
    std::uint32_t error;
  };
  // The error tells which part failed: no usable drive gives kBadPathname, a foreign server
  // kBadNetPath, an unknown letter kPathNotFound and a forbidden character kInvalidName. After the
  // verbatim prefix a slash is no separator, so "a/.." is one name with a forbidden character in
  // it and not a step upwards.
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
  // Made before the table is constructed, so the test does not depend on a table noticing new
  // drives later. Games is never created: mapping a path does not require its target to exist.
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
  // The root itself lies on no lettered drive, so "pipes" must map through Z. The expected text is
  // built from the root's own mapping because the temporary location differs between runs.
  EXPECT_EQ(drives.to_windows(root.path() / "pipes").text(), drives.to_windows(root.path()).join("pipes").text());
  const auto c = root.path() / "drives" / "C";
  // Joined as plain strings so that "..", "//" and the trailing slash reach to_windows unresolved.
  // In "/Games/../Tools//x.exe" the ".." cancels Games and the empty part drops out, leaving
  // C:\Tools\x.exe. "drives/CD" begins with the text "drives/C" but is another folder, so a match
  // by string prefix alone would wrongly put it on C.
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

TEST(DriveTable, ShortNamesFollowTheNtfsForm) {
  // README.TXT and vexa.db already fit the 8.3 form and get no entry. The rest come back sorted
  // without regard to case, and numbers follow that order, not the input order: "Program Files" is
  // ~1 and "ProgramData", though given first, is ~3. Leading dots and spaces are dropped, "+" and
  // "=" become "_", and the extension is cut to three letters.
  const auto names = short_names({"ProgramData", "Program Files (x86)", "Program Files", "README.TXT", "vexa.db",
                                  ".profile", "my file.tar.gz", "a+b=c.json", "VexaDigital", "VexaDigitalExports"});
  const std::vector<std::pair<std::string, std::string>> want = {
      {".profile", "PROFIL~1"},      {"a+b=c.json", "A_B_C~1.JSO"},       {"my file.tar.gz", "MYFILE~1.GZ"},
      {"Program Files", "PROGRA~1"}, {"Program Files (x86)", "PROGRA~2"}, {"ProgramData", "PROGRA~3"},
      {"VexaDigital", "VEXADI~1"},   {"VexaDigitalExports", "VEXADI~2"},
  };
  EXPECT_EQ(names, want);
  std::vector<std::string> many;
  for (int i = 0; i < 10; ++i) many.push_back("Recording " + std::to_string(i) + ".csv");
  const auto numbered = short_names(many);
  ASSERT_EQ(numbered.size(), 10u);
  // The tenth name needs two digits, so the stem gives up a letter: RECOR~10 is still eight
  // characters, like RECORD~9.
  EXPECT_EQ(numbered.back().second, "RECOR~10.CSV");
}

// Every other spelling Windows gives a drive's file reaches the same file.
TEST(DriveTable, MapsTheOtherSpellingsOfADrivesFile) {
  testing::TempRoot root;
  const auto data = root.drive_c() / "Users" / "me" / "AppData" / "Local" / "VexaDigital";
  std::filesystem::create_directories(data);
  // Shares its first six letters with VexaDigital, so the two compete for VEXADI~1 and VEXADI~2;
  // the shorter name sorts first and gets ~1.
  std::filesystem::create_directories(root.drive_c() / "Users" / "me" / "AppData" / "Local" / "VexaDigitalExports");
  std::ofstream(data / "vexa.db") << "db";
  char host[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the string even if the
  // name is cut short.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string tail = "Users\\me\\AppData\\Local\\VexaDigital\\vexa.db";
  const std::string spellings[] = {
      "C:\\" + tail,
      "\\\\.\\C:\\" + tail,
      "\\\\?\\C:\\" + tail,
      "\\\\localhost\\C$\\" + tail,
      "\\\\127.0.0.1\\c$\\" + tail,
      "\\\\" + std::string(host) + "\\C$\\" + tail,
      "\\\\?\\UNC\\localhost\\C$\\" + tail,
      "\\\\127.1\\c$\\" + tail,
      "\\\\LOCALHOST.\\C$\\" + tail,
      "\\\\" + std::string(host) + ".\\c$\\" + tail,
      "\\\\?\\GLOBALROOT\\GLOBAL??\\C:\\" + tail,
      "\\\\.\\GLOBALROOT\\??\\C:\\" + tail,
      "\\\\.\\GLOBALROOT\\??\\C:\\Users\\me.\\AppData\\Local\\VexaDigital\\vexa.db",
      "\\\\?\\GLOBALROOT\\Device\\Mup\\127.0.0.1\\C$\\" + tail,
      "C:\\Users\\me.\\AppData \\Local\\VexaDigital. \\vexa.db",
      "C:\\Users\\me\\AppData\\Local\\VEXADI~1\\vexa.db",
      "c:\\users\\ME\\appdata\\local\\vexadi~1\\VEXA.DB",
  };
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(spelling);
    // A new table for each spelling, so no result can lean on an earlier lookup by the same
    // object.
    const DriveTable drives(root.path());
    auto got = drives.to_host(WinPath(spelling));
    ASSERT_TRUE(got.has_value()) << got.error().code;
    EXPECT_EQ(got->path, data / "vexa.db");
    EXPECT_FALSE(got->read_only);
  }
  const DriveTable drives(root.path());
  EXPECT_EQ(drives.to_host(WinPath("C:\\Users\\me\\AppData\\Local\\VEXADI~2"))->path,
            data.parent_path() / "VexaDigitalExports");
  EXPECT_EQ(drives.to_host(WinPath("C:\\Users\\me\\AppData\\Local\\VEXADI~3"))->path, data.parent_path() / "VEXADI~3")
      << "a short name no entry has is a name to create";
  EXPECT_EQ(drives.to_host(WinPath("\\\\otherhost\\C$\\x")).error().code, win::kBadNetPath);
  // The verbatim form names the file as written: "me." is not "me".
  EXPECT_EQ(drives.to_host(WinPath("\\\\?\\C:\\Users\\me.\\AppData"))->path,
            root.drive_c() / "Users" / "me." / "AppData");
  // Under the verbatim prefix the dot of "me." survives the GLOBALROOT detour too, whereas the
  // "\\.\GLOBALROOT" spelling in the list above drops it.
  EXPECT_EQ(drives.to_host(WinPath("\\\\?\\GLOBALROOT\\GLOBAL??\\C:\\Users\\me.\\AppData"))->path,
            root.drive_c() / "Users" / "me." / "AppData");
  EXPECT_EQ(drives.to_host(WinPath("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\x")).error().code, win::kBadPathname)
      << "a volume device the host does not model";
}

}  // namespace
}  // namespace vexa::platform::host
