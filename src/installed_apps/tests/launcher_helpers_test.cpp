/*
 * Covers the path from a launcher's install roots to accepted executables in two halves. The first
 * tests hand launcher_helper_scan and launcher_helper_catalog_keys a provider whose roots come
 * from a global list, which isolates ordering, deduplication and rejection counts. The later ones
 * write registry entries and call the EA, Blizzard and Ubisoft listers, checking which entries
 * become roots, how they are labelled and what is recorded on a denied key. An executable is
 * accepted only if the games catalogue in the context names it.
 */
#include "src/installed_apps/scanners/launcher_helpers.h"

#include <gtest/gtest.h>

#include "libs/platform/host/registry_store.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::PredefinedKey;
using platform::WinPath;
using testing::app_of;
using testing::context_with_games;
using testing::rejected;

constexpr std::string_view kUninstall64 = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Where 32-bit installers' entries are stored. The listers reach it through the 32-bit registry
// view, so their diagnostics show the path without WOW6432Node.
constexpr std::string_view kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kUbisoftInstalls = "SOFTWARE\\WOW6432Node\\Ubisoft\\Launcher\\Installs";

// The roots a test launcher reports; list_roots must be a plain function.
std::vector<LauncherRoot> g_listed_roots;
// Lets a test prove that the scan never asked for roots, which an empty result alone would not
// show.
int g_list_calls = 0;
std::vector<LauncherRoot> list_test_roots(const platform::Platform&, ProviderDiagnosticsBuilder&) {
  ++g_list_calls;
  return g_listed_roots;
}
// Borrows the id "ea", which then appears in this provider's log line and catalogue keys, while
// the roots come from the test.
constexpr LauncherHelperProvider kTestLauncher{"ea", &list_test_roots, std::chrono::seconds(20)};

class LauncherHelperScan : public testing::ScanFixture {
 protected:
  // The globals outlive a single test, so roots and call counts left by an earlier one are cleared
  // here.
  LauncherHelperScan() {
    g_listed_roots.clear();
    g_list_calls = 0;
  }
  void uninstall_entry(std::string_view view, std::string_view id,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    const std::string key = std::string(view) + "\\" + std::string(id);
    // Created separately from the values, so that an entry with an empty value list still exists
    // as a key.
    create_key(PredefinedKey::LocalMachine, key);
    for (const auto& [name, value] : values) set_string(PredefinedKey::LocalMachine, key, name, value);
  }
};

TEST_F(LauncherHelperScan, ShallowRootsFirstEachFolderOnceEachExecutableOnce) {
  make_file("C:\\Games\\A\\a.exe");
  make_file("C:\\Games\\A\\Sub\\inner.exe");
  make_file("C:\\Games\\A\\Sub\\unknown.exe");
  make_folder("C:\\Games\\Deleted");
  make_file("C:\\Games\\file.txt", "x");
  // The inner folder is listed before its parent on purpose: the scan must take C:\Games\A first.
  // That is why inner.exe is later expected to carry the label "Outer" and not "Inner".
  g_listed_roots = {{WinPath("C:\\Games\\A\\Sub"), "Inner"}, {WinPath("C:\\Games\\A"), "Outer"},
                    {WinPath("Games\\X"), "Relative"},       {WinPath("C:\\Games\\A"), "Outer"},
                    {WinPath("C:\\Games\\Gone"), "Gone"},    {WinPath("C:\\Games\\file.txt"), "File"}};
  const auto out = launcher_helper_scan(kTestLauncher, platform_, context_with_games({"a.exe", "inner.exe"}));
  ASSERT_EQ(out.candidates.size(), 2u);
  EXPECT_EQ(app_of(out.candidates[0]).full_path, "C:\\Games\\A\\a.exe");
  EXPECT_EQ(app_of(out.candidates[1]).full_path, "C:\\Games\\A\\Sub\\inner.exe");
  EXPECT_EQ(app_of(out.candidates[1]).name, "Outer");
  EXPECT_EQ(app_of(out.candidates[1]).display_name, "Outer");
  // This is inner.exe, met under A and again when Sub is scanned as its own root. The repeated
  // root A is skipped without being counted.
  EXPECT_EQ(rejected(out.summary, RejectReason::Duplicate), 1u);
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 2u);  // relative root, file root
  EXPECT_EQ(rejected(out.summary, RejectReason::NotFound), 1u);   // deleted while its parent remains
  // unknown.exe is missed once under A and once under Sub; scanning A a second time would have
  // made it three.
  EXPECT_EQ(rejected(out.summary, RejectReason::CatalogMiss), 2u);
  EXPECT_TRUE(out.summary.errors.empty());
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
}

TEST_F(LauncherHelperScan, UnreachableRootIsAnIssue) {
  // The test never creates drive Q. An unreachable root is reported as an error and makes the
  // status Partial, unlike a folder missing from a reachable drive, which only counts as NotFound.
  g_listed_roots = {{WinPath("Q:\\Games"), ""}};
  const auto out = launcher_helper_scan(kTestLauncher, platform_, context_with_games({"a.exe"}));
  ASSERT_EQ(out.summary.errors.size(), 1u);
  EXPECT_TRUE(out.summary.errors[0].starts_with("metadata(Q:\\Games): ")) << out.summary.errors[0];
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
}

TEST_F(LauncherHelperScan, UnavailableCatalogueListsNoRootsButKeysStillNameThem) {
  capture_log();
  make_file("C:\\Games\\A\\a.exe");
  g_listed_roots = {{WinPath("C:\\Games\\A\\"), "FIFA"}, {WinPath("Games\\X"), ""}};
  const auto out = launcher_helper_scan(kTestLauncher, platform_, {});
  // Has to be checked before the key calls below, because building keys does ask for the roots,
  // even with an empty context.
  EXPECT_EQ(g_list_calls, 0);
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
  EXPECT_NE(log_text().find("ea scan: status=Empty 0 executables accepted in "), std::string::npos);
  // A root key holds the provider id, the path in lower case with forward slashes and no trailing
  // one, and the label in its own case: "C:\Games\A\" with "FIFA" gives "ea:root:c:/games/a:FIFA".
  // The relative root gets a key too, although a scan would reject it as malformed.
  EXPECT_EQ(launcher_helper_catalog_keys(kTestLauncher, platform_, {}),
            (std::vector<std::string>{"ea:root:c:/games/a:FIFA", "ea:root:games/x:"}));
  // With a catalogue, each matching executable adds a key after the roots, and its path keeps case
  // and backslashes.
  EXPECT_EQ(launcher_helper_catalog_keys(kTestLauncher, platform_, context_with_games({"a.exe"})),
            (std::vector<std::string>{"ea:root:c:/games/a:FIFA",
                                      "ea:root:games/x:", "launcher-exe-v2:ea:C:\\Games\\A\\a.exe"}));
}

TEST_F(LauncherHelperScan, EaRootsComeFromElectronicArtsUninstallEntries) {
  uninstall_entry(kUninstall64, "Some",
                  {{"Publisher", "ELECTRONIC ARTS"},
                   {"InstallLocation", "%ProgramFiles%\\EA Games\\Some Game"},
                   {"DisplayName", "Some Game"}});
  // Dropped for its publisher: the bare "EA" does not match, whereas "ELECTRONIC ARTS" and
  // "Electronic Arts Inc." do. The next entry has a matching publisher but is dropped because its
  // location is blank.
  uninstall_entry(kUninstall64, "Ea", {{"Publisher", "EA"}, {"InstallLocation", "C:\\Ea"}});
  uninstall_entry(kUninstall64, "Blank", {{"Publisher", "Electronic Arts Inc."}, {"InstallLocation", "  "}});
  uninstall_entry(kUninstall32, "Some32", {{"Publisher", "Electronic Arts Inc."}, {"InstallLocation", "D:\\EA"}});
  ProviderDiagnosticsBuilder d;
  const auto roots = list_ea_roots(platform_, d);
  ASSERT_EQ(roots.size(), 2u);
  // The environment variable in InstallLocation has been expanded.
  EXPECT_EQ(roots[0].root.text(), "C:\\Program Files\\EA Games\\Some Game");
  EXPECT_EQ(roots[0].label, "Some Game");
  EXPECT_EQ(roots[1].root.text(), "D:\\EA");
  EXPECT_EQ(roots[1].label, "");
  EXPECT_EQ(d.roots_examined,
            (std::vector<std::string>{"HKLM64\\" + std::string(kUninstall64), "HKLM32\\" + std::string(kUninstall64)}));
  EXPECT_TRUE(d.errors.empty());
}

TEST_F(LauncherHelperScan, BlizzardEntriesKeepEntriesWithoutValues) {
  // Has no InstallLocation, which would cost an EA entry its place; here it is kept with empty
  // optionals, leaving the caller to decide.
  uninstall_entry(kUninstall64, "Wow", {{"Publisher", "Blizzard Entertainment"}});
  uninstall_entry(kUninstall32, "Agent", {{"Publisher", "Battle.net"}, {"InstallLocation", "C:\\BN"}});
  uninstall_entry(kUninstall32, "Other", {{"Publisher", "Other"}, {"InstallLocation", "C:\\O"}});
  ProviderDiagnosticsBuilder d;
  const auto entries = list_blizzard_uninstall_entries(platform_, d);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].install_location, std::nullopt);
  EXPECT_EQ(entries[0].display_name, std::nullopt);
  EXPECT_EQ(entries[1].install_location, WinPath("C:\\BN"));
}

TEST_F(LauncherHelperScan, DeniedUninstallKeyIsAPermissionError) {
  create_key(PredefinedKey::LocalMachine, kUninstall64);
  // A second handle on the same host root; the denial set through it takes effect for platform_ as
  // well.
  auto registry = platform::host::HostRegistry::open(root());
  ASSERT_TRUE(registry.has_value());
  ASSERT_TRUE(
      (*registry)->set_denied_access(PredefinedKey::LocalMachine, kUninstall64, platform::reg::kKeyRead).has_value());
  ProviderDiagnosticsBuilder d;
  EXPECT_TRUE(list_ea_roots(platform_, d).empty());
  const std::string root_text = "HKLM64\\" + std::string(kUninstall64);
  // Only the denied 64-bit key is reported. The 32-bit key was never created, and a missing
  // uninstall key is no error.
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_TRUE(d.errors[0].starts_with("open_subkey(" + root_text + "): ")) << d.errors[0];
  EXPECT_EQ(d.permission_errors, std::vector<std::string>{root_text});
  EXPECT_EQ(d.rejected_count(RejectReason::AccessDenied), 1u);
}

TEST_F(LauncherHelperScan, UbisoftRootsUseBackslashesAndTheUninstallTitle) {
  const std::string game5 = std::string(kUbisoftInstalls) + "\\5";
  // Expected back with backslashes and without the trailing slash. No uninstall title exists for
  // id 5, so the label falls back to the last folder name.
  set_string(PredefinedKey::LocalMachine, game5, "InstallDir",
             "C:/Program Files (x86)/Ubisoft/Ubisoft Game Launcher/games/Example Game/");
  // A drive root keeps its backslash and has no folder name, which leaves the label empty.
  set_string(PredefinedKey::LocalMachine, std::string(kUbisoftInstalls) + "\\6", "InstallDir", "D:\\");
  set_string(PredefinedKey::LocalMachine, std::string(kUbisoftInstalls) + "\\7", "InstallDir", "   ");
  set_string(PredefinedKey::LocalMachine, std::string(kUbisoftInstalls) + "\\8", "InstallDir", "D:\\Ubi\\Deluxe");
  // Matched to install id 8 through the key name; its title wins over the folder name "Deluxe".
  set_string(PredefinedKey::LocalMachine, std::string(kUninstall32) + "\\Uplay Install 8", "DisplayName",
             "Example Game Deluxe");
  ProviderDiagnosticsBuilder d;
  const auto roots = list_ubisoft_roots(platform_, d);
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].root.text(), "C:\\Program Files (x86)\\Ubisoft\\Ubisoft Game Launcher\\games\\Example Game");
  EXPECT_EQ(roots[0].label, "Example Game");
  EXPECT_EQ(roots[1].root.text(), "D:\\");
  EXPECT_EQ(roots[1].label, "");
  EXPECT_EQ(roots[2].label, "Example Game Deluxe");
  EXPECT_EQ(d.roots_examined, std::vector<std::string>{"HKLM\\SOFTWARE\\Ubisoft\\Launcher\\Installs"});
}

TEST_F(LauncherHelperScan, UbisoftPendingDownloadYieldsNothing) {
  make_file("C:\\Ubi\\uplay_download\\Game\\game.exe");
  // An empty state file beside the Game folder. The executable exists and the catalogue names it,
  // so an ordinary root would yield a candidate; this download layout is what holds it back.
  make_file("C:\\Ubi\\uplay_download\\uplay_install.state", "");
  set_string(PredefinedKey::LocalMachine, std::string(kUbisoftInstalls) + "\\9", "InstallDir",
             "C:/Ubi/uplay_download/Game");
  const auto out =
      launcher_helper_scan(*find_launcher_helper_provider("ubisoft"), platform_, context_with_games({"game.exe"}));
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
}

}  // namespace
}  // namespace vexa::app::installed_apps
