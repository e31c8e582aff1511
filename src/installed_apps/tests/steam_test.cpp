/*
 * Checks how library folders are read from libraryfolders.vdf, how the install folder is found
 * through the registry, and how the libraries' steamapps\common folders are searched for game
 * executables. The ReadVdf tests work on bare text. The SteamScan tests prepare registry values
 * and files, then run scan_steam_libraries, or steam_install_dir alone with a diagnostics builder
 * of their own.
 */
#include "src/installed_apps/scanners/steam.h"

#include <gtest/gtest.h>

#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::PredefinedKey;
using platform::WinPath;
using testing::rejected;

// Comparing text checks the exact spelling, such as C:\Games being kept over c:\games.
std::vector<std::string> texts(const std::vector<WinPath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.text());
  return out;
}

struct VdfCase {
  std::string_view name;
  std::string_view text;
  // Expected paths in order; an empty list means that no path is found, not that reading fails.
  std::vector<std::string> want;
};

// In the raw literals `\\` is the file's own escape for one backslash; the ordinary literals
// double it again. Paths that differ in case count as one and the first spelling stays. In
// unclosed_quote_before_brace the first string runs up to the next quote and swallows the brace,
// so no block opens. In escaped_quote_ends_value the quote after the backslash still closes the
// value, and the backslash is dropped.
const VdfCase kVdfCases[] = {
    {"escaped_duplicates_in_case",
     R"("libraryfolders" { "0" { "path" "C:\\Games" } "1" { "path" "c:\\games" } })",
     {"C:\\Games"}},
    {"key_in_any_case", R"("x" { "PaTh" "D:\\Lib" "paths" "E:\\No" "pat" "F:\\No" })", {"D:\\Lib"}},
    {"empty_value_skipped", R"("x" { "path" "" "path" "D:\\Lib" })", {"D:\\Lib"}},
    {"nested_any_depth", R"("x" { "a" { "b" { "c" { "path" "D:\\Deep" } } } })", {"D:\\Deep"}},
    {"no_brace", R"("path" "D:\\Lib")", {}},
    {"unclosed_quote_before_brace", "\"libraryfolders { \"path\" \"D:\\\\Lib\" }", {}},
    {"second_block_ignored", R"("a" { "path" "D:\\One" } "b" { "path" "D:\\Two" })", {"D:\\One"}},
    {"escaped_quote_ends_value", R"("a" { "path" "D:\\Lib\" "x" })", {"D:\\Lib"}},
    {"numbered_keys_only", R"("libraryfolders" { "0" "C:\\Games" "1" "D:\\Games" })", {}},
    {"unclosed_block_ends_with_text", R"("a" { "path" "D:\\Lib")", {"D:\\Lib"}},
    {"invalid_utf8_value", "\"a\" { \"path\" \"D:\\\\\xFF\" \"path\" \"E:\\\\Ok\" }", {"E:\\Ok"}},
};

TEST(ReadVdf, CollectsPathValuesOfTheFirstBlock) {
  for (const auto& c : kVdfCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(read_vdf(c.text)), c.want);
  }
}

TEST(ReadVdf, DeepNestingDoesNotExhaustTheStack) {
  // With one call frame per block, 100000 levels could overflow the stack, so the reader has to
  // keep its depth without recursion. The second text never closes its blocks, and the path at the
  // innermost level must still come out.
  std::string deep(100000, '{');
  EXPECT_TRUE(read_vdf(deep).empty());
  std::string nested = "\"x\" ";
  for (int i = 0; i < 100000; ++i) nested += "\"k\" {";
  nested += "\"path\" \"D:\\\\Lib\"";
  EXPECT_EQ(texts(read_vdf(nested)), std::vector<std::string>{"D:\\Lib"});
}

class SteamScan : public testing::ScanFixture {
 protected:
  // Steam in HKCU under "%ProgramFiles(x86)%\Steam", libraries on C: and D: (D: listed twice).
  void install_steam() {
    add_drive('D');
    make_folder("C:\\Program Files (x86)\\Steam\\steamapps");
    set_string(PredefinedKey::CurrentUser, "SOFTWARE\\Valve\\Steam", "SteamPath", "%ProgramFiles(x86)%\\Steam");
    make_file("C:\\Program Files (x86)\\Steam\\steamapps\\common\\Alpha\\alpha.exe");
    make_file("C:\\Program Files (x86)\\Steam\\steamapps\\common\\Alpha\\Setup.exe");
    // Lies in common itself and not in a game's folder: the scan reports it neither as a candidate
    // nor among the two Filtered, which are the Setup.exe files.
    make_file("C:\\Program Files (x86)\\Steam\\steamapps\\common\\loose.exe");
    make_file("D:\\SteamLibrary\\steamapps\\common\\Beta\\bin\\beta.exe");
    make_file("D:\\SteamLibrary\\steamapps\\common\\Beta\\Setup.exe");
  }
  void write_library_file(std::string_view text) {
    make_file("C:\\Program Files (x86)\\Steam\\steamapps\\libraryfolders.vdf", text);
  }
};

TEST_F(SteamScan, FindsEachLibrarysGameExecutablesOnce) {
  capture_log();
  install_steam();
  write_library_file(R"("libraryfolders"
{
  "0" { "path" "C:\\Program Files (x86)\\Steam" "apps" { "1" "2" } }
  "1" { "path" "D:\\SteamLibrary" }
  "2" { "path" "d:\\steamlibrary" }
  "3" { "path" "E:\\Gone" }
})");
  // Four entries leave two libraries to search: d:\steamlibrary repeats the second in another
  // case, and E:\Gone is missing, which is logged but is no error.
  const auto out = scan_steam_libraries(platform_, {});
  ASSERT_EQ(out.candidates.size(), 2u);
  EXPECT_EQ(std::get<ExecutableFind>(out.candidates[0]).path,
            WinPath("C:\\Program Files (x86)\\Steam\\steamapps\\common\\Alpha\\alpha.exe"));
  EXPECT_EQ(std::get<ExecutableFind>(out.candidates[1]).path,
            WinPath("D:\\SteamLibrary\\steamapps\\common\\Beta\\bin\\beta.exe"));
  EXPECT_FALSE(std::get<ExecutableFind>(out.candidates[0]).user_scope);
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
  EXPECT_EQ(out.summary.records_accepted, 2u);
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 2u);
  EXPECT_TRUE(out.summary.errors.empty());
  const std::string log = log_text();
  EXPECT_NE(log.find("Steam libraries scan: status=Ok 2 executables accepted in "), std::string::npos) << log;
  EXPECT_NE(log.find("Steam common directory missing: E:\\Gone\\steamapps\\common"), std::string::npos) << log;
}

TEST_F(SteamScan, LibraryFileWithoutPathKeysIsMalformed) {
  capture_log();
  install_steam();
  write_library_file(R"("libraryfolders" { "0" "C:\\Program Files (x86)\\Steam" })");
  const auto out = scan_steam_libraries(platform_, {});
  // alpha.exe exists in the install folder, yet nothing is found: with this file present, the
  // install folder is not searched unless a "path" key names it.
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 1u);
  EXPECT_NE(log_text().find("WARN [VEXA::installed_apps::scanners::steam] Steam libraryfolders.vdf yielded no library "
                            "paths"),
            std::string::npos);
}

TEST_F(SteamScan, NoSteamAtAllIsEmptyWithNoIssue) {
  // With the folder gone and no registry value set, there is no trace of Steam. That is a normal
  // machine, so neither an error nor a NotFound is recorded.
  std::filesystem::remove_all(host("C:\\Program Files (x86)"));
  const auto out = scan_steam_libraries(platform_, {});
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_TRUE(out.summary.errors.empty());
  EXPECT_EQ(rejected(out.summary, RejectReason::NotFound), 0u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
}

TEST_F(SteamScan, InstallFolderFallsBackPastAMissingOrMistypedValue) {
  make_folder("C:\\Steam");
  // A number where text is expected: the value is reported as an error and counted as Other, and
  // the search moves on to the machine-wide InstallPath.
  set_value(PredefinedKey::CurrentUser, "SOFTWARE\\Valve\\Steam", "SteamPath", platform::RegistryValue::dword(1));
  set_string(PredefinedKey::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath", "C:\\Steam");
  ProviderDiagnosticsBuilder d;
  EXPECT_EQ(steam_install_dir(platform_, d), WinPath("C:\\Steam"));
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_TRUE(d.errors[0].starts_with("get_value(SOFTWARE\\Valve\\Steam\\SteamPath): ")) << d.errors[0];
  EXPECT_EQ(d.rejected_count(RejectReason::Other), 1u);

  // Replaces the number with readable text that names a missing folder. This counts as NotFound
  // without an error, and the fallback is the same.
  set_string(PredefinedKey::CurrentUser, "SOFTWARE\\Valve\\Steam", "SteamPath", "C:\\Gone");
  // A fresh builder, since the first one still holds the error from the mistyped value.
  ProviderDiagnosticsBuilder second;
  EXPECT_EQ(steam_install_dir(platform_, second), WinPath("C:\\Steam"));
  EXPECT_TRUE(second.errors.empty());
  EXPECT_EQ(second.rejected_count(RejectReason::NotFound), 1u);
}

}  // namespace
}  // namespace vexa::app::installed_apps
