/*
 * Exercises WinPath purely on text: parsing into a kind, a prefix and components, then the
 * operations built on these, namely joining, taking parents, comparing, completing against a
 * current folder and reducing to a plain drive path. Most expectations compare text(), the
 * normalized spelling with backslashes and an upper-case drive letter. The tests share no state,
 * and the longer ones walk a table whose input is put in the trace, so a failure names its row.
 */
#include "libs/platform/win_path.h"

#include <gtest/gtest.h>

namespace vexa::platform {
namespace {

using Kind = WinPath::Kind;

TEST(WinPath, ParsesEveryPrefixForm) {
  struct Case {
    std::string_view input;
    Kind kind;
    std::string_view prefix;
    std::string_view text;
    std::vector<std::string> components;
  };
  // Ordinary forms are normalized: slashes become backslashes, repeated and trailing separators
  // vanish and the drive letter is raised, so "c:/Users//me/" gives "C:\Users\me". Behind the
  // verbatim prefix nothing is interpreted: "a/b" stays one component and "." stays a name. "C:"
  // and "C:\" differ in kind although both have no components.
  const Case cases[] = {
      {"C:\\ProgramData\\VEXA\\service.db",
       Kind::DriveAbsolute,
       "C:",
       "C:\\ProgramData\\VEXA\\service.db",
       {"ProgramData", "VEXA", "service.db"}},
      {"c:/Users//me/", Kind::DriveAbsolute, "C:", "C:\\Users\\me", {"Users", "me"}},
      {"C:\\", Kind::DriveAbsolute, "C:", "C:\\", {}},
      {"C:", Kind::DriveRelative, "C:", "C:", {}},
      {"C:tmp\\x", Kind::DriveRelative, "C:", "C:tmp\\x", {"tmp", "x"}},
      {"\\Windows", Kind::Rooted, "", "\\Windows", {"Windows"}},
      {"a/b\\c", Kind::Relative, "", "a\\b\\c", {"a", "b", "c"}},
      {"\\\\server\\share\\dir\\f.txt",
       Kind::Unc,
       "\\\\server\\share",
       "\\\\server\\share\\dir\\f.txt",
       {"dir", "f.txt"}},
      {"//server/share", Kind::Unc, "\\\\server\\share", "\\\\server\\share", {}},
      {"\\\\?\\C:\\long\\path", Kind::VerbatimDrive, "\\\\?\\C:", "\\\\?\\C:\\long\\path", {"long", "path"}},
      {"\\\\?\\UNC\\srv\\sh\\x", Kind::VerbatimUnc, "\\\\?\\UNC\\srv\\sh", "\\\\?\\UNC\\srv\\sh\\x", {"x"}},
      {"\\\\?\\C:\\a/b\\.", Kind::VerbatimDrive, "\\\\?\\C:", "\\\\?\\C:\\a/b\\.", {"a/b", "."}},
      {"\\\\.\\pipe\\vexa-service-pipe",
       Kind::Device,
       "\\\\.\\pipe",
       "\\\\.\\pipe\\vexa-service-pipe",
       {"vexa-service-pipe"}},
      {"", Kind::Relative, "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const WinPath path(c.input);
    EXPECT_EQ(path.kind(), c.kind);
    EXPECT_EQ(path.prefix(), c.prefix);
    EXPECT_EQ(path.text(), c.text);
    EXPECT_EQ(std::vector<std::string>(path.components().begin(), path.components().end()), c.components);
    // Normalizing must be stable: parsing the produced text again may not change the path, or
    // stored and freshly parsed paths would stop matching.
    EXPECT_EQ(WinPath(path.text()), path) << "text must parse back to the same path";
  }
}

// A ".." removes the component before it, is dropped at a root, and is kept in a relative path
// with nothing left to remove. In "..\a\..\..\b" the second ".." cancels "a" and the third stays,
// giving "..\..\b". For a UNC path the share is the root, so ".." cannot leave it.
TEST(WinPath, ResolvesDotsWithoutClimbingAboveTheRoot) {
  EXPECT_EQ(WinPath("C:\\a\\.\\b\\..\\c").text(), "C:\\a\\c");
  EXPECT_EQ(WinPath("C:\\..\\..\\Windows").text(), "C:\\Windows");
  EXPECT_EQ(WinPath("\\\\srv\\share\\..\\x").text(), "\\\\srv\\share\\x");
  EXPECT_EQ(WinPath("..\\a\\..\\..\\b").text(), "..\\..\\b");
}

TEST(WinPath, DriveLetterAndUncParts) {
  EXPECT_EQ(WinPath("d:\\x").drive_letter(), 'D');
  EXPECT_EQ(WinPath("\\\\?\\e:\\x").drive_letter(), 'E');
  EXPECT_EQ(WinPath("\\\\srv\\x").drive_letter(), std::nullopt);
  EXPECT_EQ(WinPath("\\\\srv\\share\\x").unc_server(), "srv");
  EXPECT_EQ(WinPath("\\\\srv\\share\\x").unc_share(), "share");
  // Absolute needs both a drive and a root: "C:x" still depends on a current folder and "\x" on a
  // current drive.
  EXPECT_TRUE(WinPath("C:\\x").is_absolute());
  EXPECT_FALSE(WinPath("C:x").is_absolute());
  EXPECT_FALSE(WinPath("\\x").is_absolute());
}

// The right side replaces as much of the base as it specifies. "D:\other" replaces everything,
// "\Windows" keeps only the drive, and "C:sub" continues from the base because the drive is the
// same. "E:sub" names another drive, so the base is dropped and the result remains drive-relative.
TEST(WinPath, JoinFollowsWindowsRules) {
  const WinPath base("C:\\ProgramData");
  EXPECT_EQ(base.join("VEXA\\service.db").text(), "C:\\ProgramData\\VEXA\\service.db");
  EXPECT_EQ((base / "VEXA/logs").text(), "C:\\ProgramData\\VEXA\\logs");
  EXPECT_EQ(base.join("D:\\other").text(), "D:\\other");
  EXPECT_EQ(base.join("\\Windows").text(), "C:\\Windows");
  EXPECT_EQ(base.join("C:sub").text(), "C:\\ProgramData\\sub");
  EXPECT_EQ(base.join("E:sub").text(), "E:sub");
  EXPECT_EQ(base.join("..\\Users").text(), "C:\\Users");
  EXPECT_EQ(base.join("").text(), "C:\\ProgramData");
  EXPECT_EQ(WinPath("\\\\srv\\share").join("a").text(), "\\\\srv\\share\\a");
  EXPECT_EQ(WinPath("\\\\.\\pipe").join("vexa-overlay-pipe").text(), "\\\\.\\pipe\\vexa-overlay-pipe");
}

TEST(WinPath, ParentFileNameAndExtension) {
  const WinPath path("C:\\Games\\cs2.exe");
  EXPECT_EQ(path.file_name(), "cs2.exe");
  EXPECT_EQ(path.extension(), ".exe");
  EXPECT_EQ(path.stem(), "cs2");
  EXPECT_EQ(path.parent()->text(), "C:\\Games");
  EXPECT_EQ(path.parent()->parent()->text(), "C:\\");
  // The root has no parent, so a loop that climbs with parent() ends at nullopt. Dereference the
  // result only after checking it.
  EXPECT_EQ(path.parent()->parent()->parent(), std::nullopt);
  // A leading dot belongs to the name and starts no extension; otherwise only the last dot counts,
  // so "a.tar.gz" has ".gz".
  EXPECT_EQ(WinPath(".profile").extension(), "");
  EXPECT_EQ(WinPath("a.tar.gz").extension(), ".gz");
  EXPECT_EQ(WinPath("README").extension(), "");
  // The new extension is given without its dot, and an empty one removes the dot as well.
  EXPECT_EQ(path.with_extension("log").text(), "C:\\Games\\cs2.log");
  EXPECT_EQ(path.with_extension("").text(), "C:\\Games\\cs2");
  EXPECT_EQ(WinPath("C:\\").file_name(), "");
}

TEST(WinPath, ComparesCaseInsensitivelyComponentByComponent) {
  EXPECT_EQ(WinPath("C:/Users/Me/AppData"), WinPath("c:\\users\\ME\\appdata\\"));
  EXPECT_NE(WinPath("C:\\a"), WinPath("C:a"));
  EXPECT_NE(WinPath("C:\\a"), WinPath("D:\\a"));
  EXPECT_NE(WinPath("C:\\ab"), WinPath("C:\\a\\b"));
  EXPECT_TRUE(WinPath("C:\\Users\\Me\\x").starts_with(WinPath("c:\\USERS")));
  // Prefixes match whole components, so "Users" does not cover "Usersx" as a plain text comparison
  // would.
  EXPECT_FALSE(WinPath("C:\\Usersx").starts_with(WinPath("C:\\Users")));
  // Matching ignores letter case, but the remainder keeps the spelling of the longer path.
  EXPECT_EQ(WinPath("C:\\A\\b\\C").relative_to(WinPath("c:\\a"))->text(), "b\\C");
  // Ordering has to ignore case just as equality does: by raw character values "B" would sort
  // before "a".
  EXPECT_LT(WinPath("C:\\a"), WinPath("c:\\B"));
  EXPECT_TRUE(iequals("cs2.exe", "CS2.EXE"));
  EXPECT_FALSE(iequals("cs2.exe", "cs2.ex"));
}

// The current folder serves a drive-relative path only when the drives match: "C:AppData\Local"
// continues from C:\Users\me, while "D:Games\x" starts at the root of D:.
TEST(WinPath, FullPathTakesRelativeFormsFromTheCurrentFolder) {
  const WinPath current("C:\\Users\\me");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Desktop\\x.bat", "C:\\Users\\me\\Desktop\\x.bat"},
      {"..\\you", "C:\\Users\\you"},
      {"\\Windows\\x", "C:\\Windows\\x"},
      {"C:AppData\\Local", "C:\\Users\\me\\AppData\\Local"},
      {"c:..", "C:\\Users"},
      {"D:Games\\x", "D:\\Games\\x"},
      {"D:..\\x", "D:\\x"},
      {"E:\\abs", "E:\\abs"},
      {"\\\\srv\\share\\x", "\\\\srv\\share\\x"},
  };
  for (const auto& [input, full] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(WinPath(input).full_path(current).text(), full);
  }
  // With a UNC current folder, a rooted path starts at the server and share instead of a drive.
  EXPECT_EQ(WinPath("\\x").full_path(WinPath("\\\\srv\\share\\dir")).text(), "\\\\srv\\share\\x");
}

TEST(WinPath, DriveFormOfTheDeviceVerbatimAndAdministrativeShareForms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\\\\.\\C:\\Users\\me", "C:\\Users\\me"},
      {"\\\\.\\c:\\Users\\..\\x", "C:\\x"},
      {"//./C:/a", "C:\\a"},
      {"\\\\?\\c:\\a.", "C:\\a."},
      {"\\\\localhost\\C$\\Users", "C:\\Users"},
      {"\\\\LOCALHOST\\d$", "D:\\"},
      {"\\\\127.0.0.1\\c$\\a", "C:\\a"},
      {"\\\\127.8.9.10\\C$\\a", "C:\\a"},
      {"\\\\0--1.ipv6-literal.net\\C$\\a", "C:\\a"},
      {"\\\\gamer-pc\\C$\\a", "C:\\a"},
      {"\\\\?\\UNC\\localhost\\C$\\a", "C:\\a"},
      {"\\\\.\\UNC\\Gamer-PC\\C$\\a", "C:\\a"},
      // The short and other forms Windows reads as a loopback address, and names with the dot
      // of a fully qualified name.
      {"\\\\127.1\\c$\\a", "C:\\a"},
      {"\\\\127.0.1\\c$\\a", "C:\\a"},
      {"\\\\127.65535\\c$\\a", "C:\\a"},
      {"\\\\2130706433\\c$\\a", "C:\\a"},
      {"\\\\0x7f.1\\c$\\a", "C:\\a"},
      {"\\\\0177.0.0.1\\c$\\a", "C:\\a"},
      {"\\\\0X7F000001\\c$\\a", "C:\\a"},
      {"\\\\LOCALHOST.\\C$\\a", "C:\\a"},
      {"\\\\gamer-pc.\\C$\\a", "C:\\a"},
      {"\\\\--1.IPV6-LITERAL.NET\\C$\\a", "C:\\a"},
      {"\\\\0-0-0-0-0-0-0-1s12.ipv6-literal.net\\C$\\a", "C:\\a"},
      {"\\\\--ffff-127.0.0.9.ipv6-literal.net\\C$\\a", "C:\\a"},
      {"\\\\?\\UNC\\127.1\\D$\\a", "D:\\a"},
      // The object namespace: the DOS device names under GLOBALROOT, Global and the UNC provider.
      {"\\\\?\\GLOBALROOT\\GLOBAL??\\C:\\Users\\me", "C:\\Users\\me"},
      {"\\\\.\\GLOBALROOT\\??\\C:\\Users\\me", "C:\\Users\\me"},
      {"\\\\?\\globalroot\\global??\\c:\\a", "C:\\a"},
      {"\\\\?\\GLOBALROOT\\DosDevices\\D:\\a", "D:\\a"},
      {"\\\\?\\Global\\C:\\a", "C:\\a"},
      {"\\\\.\\Global\\GLOBALROOT\\??\\Global\\C:\\a", "C:\\a"},
      {"\\\\?\\GLOBALROOT\\GLOBAL??\\UNC\\localhost\\C$\\a", "C:\\a"},
      {"\\\\?\\GLOBALROOT\\Device\\Mup\\127.0.0.1\\C$\\a", "C:\\a"},
      {"\\\\?\\GLOBALROOT\\GLOBAL??\\C:\\a.", "C:\\a."},
      {"\\\\.\\GLOBALROOT\\??\\C:\\x\\..\\a", "C:\\a"},
      // Not this machine, not a drive's share, not a drive: as they are.
      {"\\\\server\\C$\\a", "\\\\server\\C$\\a"},
      {"\\\\128.0.0.1\\C$\\a", "\\\\128.0.0.1\\C$\\a"},
      {"\\\\127.0.0.256\\C$\\a", "\\\\127.0.0.256\\C$\\a"},
      {"\\\\localhost\\share\\a", "\\\\localhost\\share\\a"},
      {"\\\\localhost\\CD$\\a", "\\\\localhost\\CD$\\a"},
      {"\\\\.\\pipe\\vexa", "\\\\.\\pipe\\vexa"},
      {"\\\\.\\UNC\\server\\C$\\a", "\\\\.\\UNC\\server\\C$\\a"},
      {"\\\\127.256.0.1\\C$\\a", "\\\\127.256.0.1\\C$\\a"},
      {"\\\\127.16777216\\C$\\a", "\\\\127.16777216\\C$\\a"},
      {"\\\\128.1\\C$\\a", "\\\\128.1\\C$\\a"},
      {"\\\\127.0.0.0.1\\C$\\a", "\\\\127.0.0.0.1\\C$\\a"},
      {"\\\\0189.0.0.1\\C$\\a", "\\\\0189.0.0.1\\C$\\a"},
      {"\\\\localhost..\\C$\\a", "\\\\localhost..\\C$\\a"},
      {"\\\\.\\C$\\a", "\\\\.\\C$\\a"},
      {"\\\\--2.ipv6-literal.net\\C$\\a", "\\\\--2.ipv6-literal.net\\C$\\a"},
      {"\\\\?\\GLOBALROOT\\C:\\a", "\\\\?\\GLOBALROOT\\C:\\a"},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\a", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\a"},
      {"\\\\?\\GLOBALROOT\\GLOBAL??\\PhysicalDrive0", "\\\\?\\GLOBALROOT\\GLOBAL??\\PhysicalDrive0"},
      {"\\\\?\\GLOBALROOT\\GLOBAL??\\UNC\\server\\C$\\a", "\\\\?\\GLOBALROOT\\GLOBAL??\\UNC\\server\\C$\\a"},
      {"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\a",
       "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\a"},
      {"C:a", "C:a"},
  };
  for (const auto& [input, plain] : cases) {
    SCOPED_TRACE(input);
    // The rows with gamer-pc match this computer name in any letter case, with or without a final
    // dot.
    EXPECT_EQ(WinPath(input).drive_form("GAMER-PC").text(), plain);
  }
  // Without the name, a host that is not a loopback form cannot be recognized as this machine, so
  // the path stays UNC.
  EXPECT_EQ(WinPath("\\\\gamer-pc\\C$\\a").drive_form().text(), "\\\\gamer-pc\\C$\\a") << "no computer name given";
}

}  // namespace
}  // namespace vexa::platform
