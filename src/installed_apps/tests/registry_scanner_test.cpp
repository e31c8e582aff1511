/*
 * Tests the scan of the Windows uninstall keys, from parsing a DisplayIcon value up to the
 * finished candidate list and its diagnostics. The fixture creates four uninstall roots, the
 * native and the WOW6432Node one for both the machine and the user hive, and each test adds
 * entries beneath them. An entry leads to executables through its install folder or its icon path.
 * The tests then check which of these survive, and whether a problem is merely counted or also
 * recorded as an error that turns the status to Partial.
 */
#include "src/installed_apps/scanners/registry.h"

#include <gtest/gtest.h>

#include "libs/platform/host/registry_store.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::PredefinedKey;
using platform::WinPath;
using testing::rejected;

constexpr std::string_view kNative = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kWow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

TEST(IconPathText, TakesTheQuotedOrIndexedPath) {
  struct Case {
    std::string_view icon;
    std::optional<std::string> want;
  };
  // Outer blanks are trimmed, and a trailing comma part is removed only if it is an optional sign
  // with digits that form a valid index. A lone "," or ",+" therefore stays in the path, as does
  // 99999999999, which exceeds a 32-bit integer. An opening quote without its partner gives no
  // path at all, while an empty pair of quotes gives an empty one.
  const Case cases[] = {
      {"\"C:\\Games\\X\\x.exe\",0", "C:\\Games\\X\\x.exe"},
      {"C:\\Games\\X\\x.exe,0", "C:\\Games\\X\\x.exe"},
      {"  C:\\Games\\X\\x.exe, -3 ", "C:\\Games\\X\\x.exe"},
      {"C:\\Games\\X\\x.exe,", "C:\\Games\\X\\x.exe,"},
      {"C:\\Games\\X\\x.exe,+", "C:\\Games\\X\\x.exe,+"},
      {"C:\\Games\\X\\a,b.exe", "C:\\Games\\X\\a,b.exe"},
      {"C:\\Games\\X\\x.exe,99999999999", "C:\\Games\\X\\x.exe,99999999999"},
      {"\"C:\\Games\\X\\x.exe", std::nullopt},
      {"\"\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    EXPECT_EQ(icon_path_text(c.icon), c.want);
  }
}

class UninstallScan : public testing::ScanFixture {
 protected:
  // With all four roots present, a test sees only the problems it sets up itself; the missing-root
  // test deletes one again.
  UninstallScan() {
    create_key(PredefinedKey::LocalMachine, kNative);
    create_key(PredefinedKey::LocalMachine, kWow);
    create_key(PredefinedKey::CurrentUser, kNative);
    create_key(PredefinedKey::CurrentUser, kWow);
  }
  void entry(PredefinedKey hive, std::string_view root, std::string_view name,
             std::vector<std::pair<std::string_view, platform::RegistryValue>> values) {
    const std::string key = std::string(root) + "\\" + std::string(name);
    create_key(hive, key);
    for (const auto& [value_name, value] : values) set_value(hive, key, value_name, value);
  }
  static platform::RegistryValue text(std::string_view s) { return platform::RegistryValue::string(s); }
  std::optional<std::uint64_t> install_date(platform::RegistryValue value) {
    // Writes to the same key on each call, replacing the previous InstallDate, so the read below
    // sees only the newest value.
    entry(PredefinedKey::LocalMachine, kNative, "Dated", {{"InstallDate", std::move(value)}});
    auto& registry = *platform_.registry;
    auto key = registry.open_key(platform::RegistryKey::predefined(PredefinedKey::LocalMachine),
                                 std::string(kNative) + "\\Dated", platform::reg::kKeyRead);
    // EXPECT is used because googletest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_TRUE(key.has_value());
    return read_install_date(registry, *key);
  }
};

TEST_F(UninstallScan, InstallDateReadsTextThenNumber) {
  // The text is read as a UTC date and the result is the midnight that ends that day, so 19700101
  // gives 86400 and not 0. By the same sum 19691231 would come to 0, and it yields no date.
  EXPECT_EQ(install_date(text("20240301")), 1709337600u);
  EXPECT_EQ(install_date(text("19700101")), 86400u);
  EXPECT_EQ(install_date(text("19691231")), std::nullopt);
  EXPECT_EQ(install_date(text("2024-03-01")), std::nullopt);
  // A number is taken as Unix seconds directly. 946684800, the first second of 2000 in UTC, is
  // still too early to be accepted.
  EXPECT_EQ(install_date(platform::RegistryValue::dword(1700000000)), 1700000000u);
  EXPECT_EQ(install_date(platform::RegistryValue::dword(946684800)), std::nullopt);
}

TEST_F(UninstallScan, IconGivesThePathAndTheSameExecutableInBothViewsIsADuplicate) {
  make_file("C:\\Games\\X\\x.exe");
  entry(PredefinedKey::LocalMachine, kNative, "X",
        {{"DisplayName", text("  X Game  ")},
         {"DisplayIcon", text("\"C:\\Games\\X\\x.exe\",0")},
         {"InstallDate", text("20240301")}});
  // The same file in different case, seen after the native entry. The first find wins, so the
  // candidate keeps the native spelling, name and date.
  entry(PredefinedKey::LocalMachine, kWow, "X32", {{"DisplayIcon", text("c:\\GAMES\\x\\X.EXE")}});
  const auto out = scan_uninstall_registry(platform_, {});
  ASSERT_EQ(out.candidates.size(), 1u);
  const auto& app = std::get<AppFind>(out.candidates[0]).app;
  EXPECT_EQ(app.full_path, "C:\\Games\\X\\x.exe");
  // A name with visible characters is kept with its surrounding blanks.
  EXPECT_EQ(app.name, "  X Game  ");
  EXPECT_EQ(app.install_date, 1709337600u);
  EXPECT_EQ(app.category, "game");
  EXPECT_EQ(rejected(out.summary, RejectReason::Duplicate), 1u);
  EXPECT_EQ(out.summary.records_accepted, 1u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
  EXPECT_EQ(out.summary.roots_examined.size(), 4u);
}

TEST_F(UninstallScan, InstallFolderExecutablesCountOnceAndHelpersFallBackToTheIcon) {
  make_file("C:\\Apps\\Tool\\tool.exe");
  make_file("C:\\Apps\\Tool\\helper.exe");
  // Not expected among the results, since only executables directly in the install folder are
  // taken.
  make_file("C:\\Apps\\Tool\\sub\\deep.exe");
  // The sole executable at the top of its folder is an uninstaller. It is filtered out, and the
  // entry then falls back to its DisplayIcon, which finds bin\only.exe.
  make_file("C:\\Apps\\Only\\unins000.exe");
  make_file("C:\\Apps\\Only\\bin\\only.exe");
  entry(PredefinedKey::CurrentUser, kNative, "Tool",
        {{"DisplayName", text("   ")}, {"InstallLocation", text("C:\\Apps\\Tool")}});
  entry(PredefinedKey::LocalMachine, kNative, "Only",
        {{"InstallLocation", text("C:\\Apps\\Only")}, {"DisplayIcon", text("C:\\Apps\\Only\\bin\\only.exe,0")}});
  const auto out = scan_uninstall_registry(platform_, {});
  std::vector<std::string> paths;
  for (const auto& c : out.candidates) paths.push_back(std::get<AppFind>(c).app.full_path);
  // Machine entries come before user entries although the user entry was written first, and within
  // one folder helper.exe precedes tool.exe.
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\Apps\\Only\\bin\\only.exe", "C:\\Apps\\Tool\\helper.exe",
                                             "C:\\Apps\\Tool\\tool.exe"}));
  EXPECT_EQ(out.summary.records_accepted, 3u);
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 1u);
  const auto& tool = std::get<AppFind>(out.candidates[1]).app;
  // The DisplayName consists of blanks, so the name is taken from the file name without its
  // extension.
  EXPECT_EQ(tool.name, "helper");
  EXPECT_EQ(tool.category, "user_installed");
  EXPECT_EQ(std::get<AppFind>(out.candidates[0]).app.category, "system");
}

TEST_F(UninstallScan, DeniedEntryKeyIsRecordedAndTheOthersAreRead) {
  make_file("C:\\Games\\A\\a.exe");
  entry(PredefinedKey::LocalMachine, kNative, "A", {{"DisplayIcon", text("C:\\Games\\A\\a.exe")}});
  // Points at the same executable as entry A, so if the denial had no effect this entry would show
  // up as a duplicate and not as an error.
  entry(PredefinedKey::LocalMachine, kNative, "Foo", {{"DisplayIcon", text("C:\\Games\\A\\a.exe")}});
  auto registry = platform::host::HostRegistry::open(root());
  ASSERT_TRUE(registry.has_value());
  ASSERT_TRUE(
      (*registry)
          ->set_denied_access(PredefinedKey::LocalMachine, std::string(kNative) + "\\Foo", platform::reg::kKeyRead)
          .has_value());
  const auto out = scan_uninstall_registry(platform_, {});
  EXPECT_EQ(out.candidates.size(), 1u);
  // Entry labels start with plain "HKLM", without the 64 or 32 that the launcher listers put in
  // theirs.
  const std::string label = "HKLM\\" + std::string(kNative) + "\\Foo";
  ASSERT_EQ(out.summary.errors.size(), 1u);
  EXPECT_TRUE(out.summary.errors[0].starts_with("open_subkey(" + label + "): Access is denied."))
      << out.summary.errors[0];
  EXPECT_EQ(out.summary.permission_errors, std::vector<std::string>{label});
  EXPECT_EQ(rejected(out.summary, RejectReason::AccessDenied), 1u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
}

TEST_F(UninstallScan, IconProblemsCountByKind) {
  // Only the folder exists, so the icon path below it counts as NotFound on a drive that can be
  // reached.
  make_folder("C:\\Games\\Gone");
  entry(PredefinedKey::LocalMachine, kNative, "Unclosed", {{"DisplayIcon", text("\"C:\\Games\\x.exe")}});
  entry(PredefinedKey::LocalMachine, kNative, "Relative", {{"DisplayIcon", text("x.exe")}});
  entry(PredefinedKey::LocalMachine, kNative, "Ico", {{"DisplayIcon", text("C:\\Games\\x.ico")}});
  entry(PredefinedKey::LocalMachine, kNative, "Deleted", {{"DisplayIcon", text("C:\\Games\\Gone\\x.exe")}});
  entry(PredefinedKey::LocalMachine, kNative, "Unplugged", {{"DisplayIcon", text("Q:\\Games\\q.exe")}});
  const auto out = scan_uninstall_registry(platform_, {});
  // The unclosed quote and the relative path. The .ico file is filtered instead, because its path
  // is well formed but names no executable.
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 2u);
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 1u);
  EXPECT_EQ(rejected(out.summary, RejectReason::NotFound), 1u);
  ASSERT_EQ(out.candidates.size(), 1u);
  // An unreachable drive does not prove that the program is gone, so the candidate is kept and the
  // problem recorded as an error.
  EXPECT_EQ(std::get<AppFind>(out.candidates[0]).app.full_path, "Q:\\Games\\q.exe");
  EXPECT_EQ(out.summary.errors, std::vector<std::string>{"DisplayIcon(Q:\\Games\\q.exe): storage unreachable"});
}

TEST_F(UninstallScan, MissingRootIsNoIssue) {
  // Removes a root that the fixture's constructor created. In contrast to a denied key, an absent
  // one leaves no error, no NotFound count and an Ok status.
  ASSERT_TRUE(
      platform_.registry->delete_key(platform::RegistryKey::predefined(PredefinedKey::CurrentUser), kWow).has_value());
  make_file("C:\\Games\\A\\a.exe");
  entry(PredefinedKey::LocalMachine, kNative, "A", {{"DisplayIcon", text("C:\\Games\\A\\a.exe")}});
  capture_log();
  const auto out = scan_uninstall_registry(platform_, {});
  EXPECT_EQ(out.candidates.size(), 1u);
  EXPECT_TRUE(out.summary.errors.empty());
  EXPECT_EQ(rejected(out.summary, RejectReason::NotFound), 0u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
  // The search text stops before the elapsed time, which differs from run to run.
  EXPECT_NE(log_text().find("Registry scan: status=Ok 1 apps accepted in "), std::string::npos);
}

}  // namespace
}  // namespace vexa::app::installed_apps
