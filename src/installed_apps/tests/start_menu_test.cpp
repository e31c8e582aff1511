/*
 * Checks the parsing of shortcut bytes, the scan of the Start Menu folders built on it, and the
 * choice of a shortcut's target. The reader tests pass the output of write_shell_link straight to
 * parse_shell_link; the scan tests store such bytes as .lnk files on the fixture's drives, run
 * scan_start_menu and compare candidates and summary. The StartMenu fixture makes the per-user and
 * the all-users Programs folder beforehand, so a test adds just its own files and shortcuts.
 */
#include "src/installed_apps/scanners/start_menu.h"

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "src/installed_apps/scanners/shell_link.h"
#include "src/installed_apps/tests/scan_fixture.h"
#include "src/installed_apps/tests/shell_link_writer.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;
using testing::rejected;
using testing::ShellLinkFields;
using testing::write_shell_link;

// Copies by iterator range, so the many NUL bytes of a link survive the change to text.
std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Takes the place of the code page decoder and returns the stored bytes unchanged, so ANSI fields
// can be compared with what was written.
std::string identity(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

TEST(ShellLinkReader, ReadsLinkInfoAndStrings) {
  ShellLinkFields fields;
  // Filler bytes: the reader has to step over them by their count to reach the LinkInfo block.
  fields.id_list = std::vector<std::uint8_t>(10, 0xAB);
  fields.base_ansi = "C:\\Games\\";
  fields.suffix_ansi = "";
  // Differs from the ANSI base, so a reader that mixed up the two offsets would fail the checks
  // below.
  fields.base_unicode = "C:\\Spiele\\";
  fields.suffix_unicode = "\\Spiel.exe";
  fields.name = "A game";
  fields.relative_path = ".\\Spiel.exe";
  fields.arguments = "-windowed";
  auto link = parse_shell_link(write_shell_link(fields), identity);
  ASSERT_TRUE(link.has_value()) << link.error().text;
  EXPECT_TRUE(link->has_link_info);
  EXPECT_EQ(link->local_base_path, "C:\\Games\\");
  EXPECT_EQ(link->local_base_path_unicode, "C:\\Spiele\\");
  EXPECT_EQ(link->common_path_suffix, "");
  EXPECT_EQ(link->common_path_suffix_unicode, "\\Spiel.exe");
  EXPECT_EQ(link->relative_path, ".\\Spiel.exe");
  EXPECT_EQ(link->arguments, "-windowed");
}

TEST(ShellLinkReader, RefusesEveryTruncationOfAValidFile) {
  ShellLinkFields fields;
  fields.base_ansi = "C:\\Games\\";
  fields.suffix_ansi = "Game.exe";
  fields.relative_path = "Game.exe";
  auto bytes = write_shell_link(fields);
  bytes.resize(bytes.size() - 4);  // without the terminal block, which the reader does not need
  ASSERT_TRUE(parse_shell_link(bytes, identity).has_value());
  // Tries each shorter length from 0 to size - 1. With the terminal block gone the last byte
  // belongs to the relative path, so even a cut of one byte damages a string and must be refused.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const auto got = parse_shell_link(std::span(bytes).first(n), identity);
    EXPECT_FALSE(got.has_value());
  }
  EXPECT_EQ(parse_shell_link({}, identity).error().text, "the shortcut file is empty");
}

class StartMenu : public testing::ScanFixture {
 protected:
  // The profile folder is named after the Linux account that runs the tests, so expected paths
  // have to be built from user_programs_. user_folder() is static and thus usable before the
  // members exist.
  StartMenu() : user_programs_(user_folder() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs") {
    make_folder(user_programs_);
    make_folder(kCommon);
  }
  static std::string user_folder() { return "C:\\Users\\" + platform::host::linux_user_name(); }
  void shortcut(std::string_view windows_path, const ShellLinkFields& fields) {
    make_file(windows_path, bytes_text(write_shell_link(fields)));
  }
  // Builds a link whose target sits in the Unicode base path alone; the ANSI base and suffix are
  // empty and there is no relative path to fall back on.
  static ShellLinkFields to(std::string_view target) {
    ShellLinkFields fields;
    fields.base_unicode = std::string(target);
    fields.base_ansi = "";
    return fields;
  }
  static constexpr std::string_view kCommon = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
  std::string user_programs_;
};

TEST_F(StartMenu, SteamShortcutGivesItsNameAndTarget) {
  make_file("C:\\Program Files (x86)\\Steam\\steam.exe");
  shortcut(std::string(kCommon) + "\\Steam\\Steam.lnk", to("C:\\Program Files (x86)\\Steam\\steam.exe"));
  capture_log();
  const auto out = scan_start_menu(platform_, {});
  ASSERT_EQ(out.candidates.size(), 1u);
  const auto& found = std::get<ShortcutFind>(out.candidates[0]);
  // The link has no name string, so "Steam" comes from the file name Steam.lnk without its
  // extension.
  EXPECT_EQ(found.name, "Steam");
  EXPECT_EQ(found.target, WinPath("C:\\Program Files (x86)\\Steam\\steam.exe"));
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
  const std::string log = log_text();
  EXPECT_NE(log.find("Scanning 2 Start Menu directories for shortcuts..."), std::string::npos) << log;
  EXPECT_NE(log.find("Start Menu scan: status=Ok 1 shortcuts accepted in "), std::string::npos) << log;
}

TEST_F(StartMenu, EmptyShortcutIsAParseIssue) {
  make_file(user_programs_ + "\\Broken.lnk", "");
  const auto out = scan_start_menu(platform_, {});
  EXPECT_TRUE(out.candidates.empty());
  ASSERT_EQ(out.summary.errors.size(), 1u);
  // An unreadable shortcut is recorded twice, as an error with the call and path and as a
  // Malformed rejection, and turns the status to Partial.
  EXPECT_EQ(out.summary.errors[0], "parse_shortcut(" + user_programs_ + "\\Broken.lnk): the shortcut file is empty");
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 1u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
}

TEST_F(StartMenu, LinkToAnAncestorEndsTheScanAndListsEachShortcutOnce) {
  make_file("C:\\Games\\A\\a.exe");
  shortcut(std::string(kCommon) + "\\Games\\A.lnk", to("C:\\Games\\A\\a.exe"));
  // Back leads to the Programs folder that contains it, so a walk without a check for visited
  // folders would go round. The link is counted as Filtered and Games is examined once.
  make_link(std::string(kCommon) + "\\Games\\Back", host(kCommon));
  const auto out = scan_start_menu(platform_, {});
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 1u);
  // A fresh machine's Programs folders hold their Startup folders.
  EXPECT_EQ(out.summary.roots_examined,
            (std::vector<std::string>{user_programs_, user_programs_ + "\\Startup", std::string(kCommon),
                                      std::string(kCommon) + "\\Games", std::string(kCommon) + "\\StartUp"}));
}

TEST_F(StartMenu, RulesForTargetsAndNames) {
  make_file("C:\\Games\\B\\b.exe");
  make_file("C:\\Games\\B\\unins000.exe");
  make_file("C:\\Docs\\readme.txt");
  // Five folders down and with an upper-case extension, this one must still be found.
  shortcut(user_programs_ + "\\One\\Two\\Three\\Four\\Five\\GAME.LNK", to("C:\\Games\\B\\b.exe"));
  shortcut(user_programs_ + "\\Uninstall.lnk", to("C:\\Games\\B\\unins000.exe"));
  shortcut(user_programs_ + "\\Readme.lnk", to("C:\\Docs\\readme.txt"));
  shortcut(user_programs_ + "\\Deleted.lnk", to("C:\\Games\\B\\deleted.exe"));
  make_folder(user_programs_ + "\\Tools.lnk");
  // Empty like Broken.lnk above, yet the test expects no parse error: a file with nothing before
  // the extension is not read as a shortcut.
  make_file(user_programs_ + "\\.lnk", "");
  ShellLinkFields nothing;
  // Leaves a valid file that names no target at all. It is rejected as Malformed, but unlike an
  // unparsable file it adds no error, so the status stays Ok.
  nothing.link_info = false;
  shortcut(user_programs_ + "\\Nothing.lnk", nothing);
  const auto out = scan_start_menu(platform_, {});
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(std::get<ShortcutFind>(out.candidates[0]).name, "GAME");
  // The uninstaller and the text file are filtered, while the missing deleted.exe counts as
  // NotFound.
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 2u);
  EXPECT_EQ(rejected(out.summary, RejectReason::NotFound), 1u);
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 1u);
  EXPECT_TRUE(out.summary.errors.empty());
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
}

TEST_F(StartMenu, DeniedProgramsFolderIsAPermissionError) {
  // Makes the listing of the user's folder fail. One denial shows up in three places: the error
  // text with the call, the bare path among the permission errors, and the AccessDenied count.
  set_file_fault("list", user_programs_, platform::win::kAccessDenied);
  const auto out = scan_start_menu(platform_, {});
  ASSERT_EQ(out.summary.errors.size(), 1u);
  EXPECT_TRUE(out.summary.errors[0].starts_with("read_dir(" + user_programs_ + "): Access is denied."));
  EXPECT_EQ(out.summary.permission_errors, std::vector<std::string>{user_programs_});
  EXPECT_EQ(rejected(out.summary, RejectReason::AccessDenied), 1u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
}

TEST_F(StartMenu, UnsetProfileLeavesOnlyTheAllUsersFolder) {
  // nullopt removes the variable, so there is no profile to build the per-user path from. The scan
  // goes on with one directory and ends as Empty, not Partial.
  ASSERT_TRUE(platform::host::set_environment_variable(root(), "USERPROFILE", std::nullopt));
  capture_log();
  const auto out = scan_start_menu(platform_, {});
  EXPECT_EQ(out.summary.roots_examined,
            (std::vector<std::string>{std::string(kCommon), std::string(kCommon) + "\\StartUp"}));
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
  EXPECT_NE(log_text().find("Scanning 1 Start Menu directories for shortcuts..."), std::string::npos);
}

TEST_F(StartMenu, AnsiPathsDecodeInTheSystemCodePage) {
  make_file("C:\\Игры\\игра.exe");
  ShellLinkFields fields;
  // Without a Unicode base the ANSI bytes are the sole source of the target, so the result depends
  // on the code page.
  fields.unicode_strings = false;
  fields.base_ansi = std::string("C:\\\xC8\xE3\xF0\xFB\\\xE8\xE3\xF0\xE0.exe");  // "Игры\игра.exe" in windows-1251
  shortcut(user_programs_ + "\\Igra.lnk", fields);
  ASSERT_TRUE(platform::host::set_ansi_code_page(root(), 1251));
  auto out = scan_start_menu(platform_, {});
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(std::get<ShortcutFind>(out.candidates[0]).target, WinPath("C:\\Игры\\игра.exe"));
  // In windows-1252 the byte 0xC8 is È and not И, so the same shortcut now names a path that does
  // not exist and turns from a candidate into a NotFound.
  ASSERT_TRUE(platform::host::set_ansi_code_page(root(), 437));  // read as windows-1252: another path
  out = scan_start_menu(platform_, {});
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_EQ(rejected(out.summary, RejectReason::NotFound), 1u);
}

TEST_F(StartMenu, RelativePathIsTheFallbackTarget) {
  make_file(user_programs_ + "\\Portable\\Game.exe");
  ShellLinkFields fields = to("C:\\Moved\\Game.exe");
  fields.relative_path = ".\\Game.exe";
  shortcut(user_programs_ + "\\Portable\\Game.lnk", fields);
  auto link = open_shortcut(platform_, WinPath(user_programs_ + "\\Portable\\Game.lnk"));
  ASSERT_TRUE(link.has_value());
  // The link is parsed once and resolved twice, so just the disk changes the answer. While
  // Portable\Game.exe exists, the relative path, taken from the shortcut's own folder, wins over
  // the missing C:\Moved\Game.exe; after the removal the stored path is returned although no such
  // file exists.
  EXPECT_EQ(resolve_shortcut_target(platform_, *link, WinPath(user_programs_ + "\\Portable\\Game.lnk")),
            WinPath(user_programs_ + "\\Portable\\Game.exe"));
  std::filesystem::remove(host(user_programs_ + "\\Portable\\Game.exe"));
  EXPECT_EQ(resolve_shortcut_target(platform_, *link, WinPath(user_programs_ + "\\Portable\\Game.lnk")),
            WinPath("C:\\Moved\\Game.exe"));
  ShellLink joined;
  joined.has_link_info = true;
  // The base ends with a backslash and the suffix starts with one; the joined path must hold a
  // single one, with the variable expanded.
  joined.local_base_path = "%ProgramFiles%\\";
  joined.common_path_suffix = "\\Game.exe";
  EXPECT_EQ(resolve_shortcut_target(platform_, joined, WinPath("C:\\x.lnk")), WinPath("C:\\Program Files\\Game.exe"));
  // A link without LinkInfo and relative path gives no value, not an empty path.
  EXPECT_EQ(resolve_shortcut_target(platform_, ShellLink{}, WinPath("C:\\x.lnk")), std::nullopt);
}

}  // namespace
}  // namespace vexa::app::installed_apps
