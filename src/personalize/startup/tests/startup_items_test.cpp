/*
 * Checks startup items from the pure rules up to the whole listing: id parsing, the approval bit,
 * path keys, diagnostics and JSON first, then command, shortcut and version lookups, and last
 * enumerate_startup_items over a filled host platform. The platform tests follow one pattern: the
 * fixture writes registry values and files, the function under test reads them through p_, and the
 * result is compared by id or as a whole. Faults and denials are set through a second HostRegistry
 * opened on the same root, which p_ then observes.
 */
#include <gtest/gtest.h>

#include "libs/platform/host/host_indirect_strings.h"
#include "libs/platform/host/registry_store.h"
#include "src/personalize/startup/startup_listing.h"
#include "src/personalize/startup/startup_targets.h"
#include "src/personalize/startup/tests/startup_fixture.h"
#include "src/personalize/startup/version_info.h"

namespace vexa::app::personalize::startup {
namespace {

using platform::KnownFolder;
using platform::WinPath;

// The source word must match whole and in exact case. What follows the first colon is the name, so
// "user-run:a:b" gives the name "a:b"; a packaged name is split again at its first "!", so
// "Fam_1!Task!2" gives "Fam_1" and "Task!2". An empty name, or an empty half of a packaged name,
// yields no id.
TEST(StartupItemId, ParsesBySourceWordAndFirstSeparators) {
  struct Case {
    std::string_view id;
    std::optional<StartupItemId> want;
  };
  const Case cases[] = {
      {"user-run:Foo", StartupItemId{StartupSource::UserRun, "Foo", std::nullopt}},
      {"user-run:a:b", StartupItemId{StartupSource::UserRun, "a:b", std::nullopt}},
      {"machine-run32:X", StartupItemId{StartupSource::MachineRun32, "X", std::nullopt}},
      {"common-folder:Foo.lnk", StartupItemId{StartupSource::CommonFolder, "Foo.lnk", std::nullopt}},
      {"packaged:Fam_1!Task!2",
       StartupItemId{StartupSource::Packaged, "Fam_1!Task!2", PackagedStartupRef{"Fam_1", "Task!2"}}},
      {"user-run:", std::nullopt},
      {"User-run:Foo", std::nullopt},
      {"user-runs:Foo", std::nullopt},
      {"Foo", std::nullopt},
      {":Foo", std::nullopt},
      {"packaged:Fam", std::nullopt},
      {"packaged:!Task", std::nullopt},
      {"packaged:Fam!", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(parse_startup_item_id(c.id), c.want);
  }
}

// An even first byte means enabled and an odd one disabled: 2 and 6 have the lowest bit clear,
// while 1, 3 and 7 have it set. Later bytes do not count, and a missing or empty value leaves the
// item enabled.
TEST(StartupApproval, LowestBitOfTheFirstByteDecides) {
  struct Case {
    std::optional<std::vector<std::uint8_t>> bytes;
    bool enabled;
  };
  const Case cases[] = {
      {std::nullopt, true}, {std::vector<std::uint8_t>{}, true}, {{{2, 0, 0, 0}}, true}, {{{6}}, true},
      {{{0}}, true},        {{{3, 0, 0, 0, 9}}, false},          {{{7}}, false},         {{{1}}, false},
      {{{3}}, false}};
  for (const auto& c : cases) {
    std::optional<optimizer::RawRegistryValue> value;
    // The bytes are labelled kDword although their length runs from 0 to 5, so the decision has to
    // rest on the first byte and not on the value type.
    if (c.bytes) value = platform::RegistryValue::binary(*c.bytes, platform::reg::kDword);
    // 99 marks the missing value in a failure message, where a size of 0 would look like the empty
    // one.
    EXPECT_EQ(approval_enabled(value), c.enabled) << (c.bytes ? c.bytes->size() : 99);
  }
}

// Keys made here are compared as plain text, so differently written forms of one folder must come
// out equal. Every trailing backslash goes, not just one, and lower-casing reaches beyond ASCII,
// as "Ä" becoming "ä" shows.
TEST(StartupPathMatchKey, DropsTrailingBackslashesAndLowerCases) {
  EXPECT_EQ(path_match_key("C:\\Program Files\\\\"), "c:\\program files");
  EXPECT_EQ(path_match_key("C:\\PROGRAM FILES"), "c:\\program files");
  EXPECT_EQ(path_match_key("D:\\ÄPPS\\"), "d:\\äpps");
}

TEST(StartupDiagnostics, OnlyTheFirstFailureOfASourceIsKept) {
  contract::StartupItemsStatus status;
  record_startup_diagnostic(status, "machine-run", CustomizeError::system(platform::WinError{5}));
  // The second machine-run failure has another code and is still dropped. The same code 2 is kept
  // under "packaged", so the rule goes by source and not by error.
  record_startup_diagnostic(status, "machine-run", CustomizeError::system(platform::WinError{2}));
  record_startup_diagnostic(status, "packaged", CustomizeError::system(platform::WinError{2}));
  EXPECT_EQ(status.diagnostics,
            (std::vector<contract::StartupDiagnostic>{{"machine-run", "access_denied"}, {"packaged", "not_found"}}));
}

// Optional members left unset must appear as null instead of being left out, and a fresh item
// counts as enabled. The comparison is on the exact text, so a reordered or renamed member fails
// here.
TEST(StartupRecords, StatusIsCompactJsonWithEveryMemberInOrder) {
  contract::StartupItemsStatus status;
  contract::StartupItem item;
  item.id = "common-folder:Foo.lnk";
  item.name = "Foo";
  item.location = "C:\\x\\Foo.lnk";
  item.scope = contract::StartupScope::AllUsers;
  item.kind = contract::StartupItemKind::StartupFolder;
  item.target_exists = false;
  status.items.push_back(item);
  status.service_connected = true;
  status.diagnostics.push_back({"machine-run", "access_denied"});
  json::Writer w;
  contract::write_startup_items_status(w, status);
  EXPECT_EQ(w.text(),
            R"({"items":[{"id":"common-folder:Foo.lnk","name":"Foo","publisher":null,"icon":null,"command":null,)"
            R"("location":"C:\\x\\Foo.lnk","target":null,"scope":"allUsers","kind":"startupFolder","enabled":true,)"
            R"("targetExists":false,"policyLocked":false}],"serviceConnected":true,"canWriteMachineItems":false,)"
            R"("diagnostics":[{"source":"machine-run","error":"access_denied"}]})");
}

class StartupTargets : public StartupFixture {};

// An unquoted command is ambiguous wherever it has a space, so the files written first decide
// where the program path ends: "C:\Program Files\App\app.exe /min" resolves past its first space
// because that file exists. When nothing matches, the first word is the target, as "C:\Missing\a
// b" giving "C:\Missing\a" shows.
TEST_F(StartupTargets, CommandLinesResolveToTheFileTheyStart) {
  write_text(WinPath("C:\\Program Files\\App\\app.exe"), "MZ");
  write_text(WinPath("C:\\Windows\\System32\\notepad.exe"), "MZ");
  write_text(WinPath("C:\\Tools\\run me.exe"), "MZ");
  struct Case {
    std::string_view command;
    std::string_view target;
  };
  // A quoted path is taken up to its closing quote, or to the end without one, whether or not the
  // file exists. Bare names land in System32. The ".exe" is added only where that file was
  // written: "notepad" gains it, "nothing" does not.
  const Case cases[] = {
      {"C:\\Program Files\\App\\app.exe /min", "C:\\Program Files\\App\\app.exe"},
      {"%ProgramFiles%\\App\\app.exe --quiet", "C:\\Program Files\\App\\app.exe"},
      {"\"C:\\Missing\\tool.exe\" -a -b", "C:\\Missing\\tool.exe"},
      {"\"C:\\Unclosed\\tool.exe", "C:\\Unclosed\\tool.exe"},
      {"rundll32.exe shell32.dll,Control_RunDLL", "C:\\Windows\\System32\\rundll32.exe"},
      {"notepad", "C:\\Windows\\System32\\notepad.exe"},
      {"C:\\Tools\\run me --now", "C:\\Tools\\run me.exe"},
      {"nothing here at all", "C:\\Windows\\System32\\nothing"},
      {"C:\\Missing\\a b", "C:\\Missing\\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto target = resolve_command_target(p_, c.command);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->text(), c.target);
  }
  // White space alone names no program, so there is no target rather than an empty path.
  EXPECT_FALSE(resolve_command_target(p_, "   ").has_value());
}

TEST_F(StartupTargets, ShortcutsGiveTheirTargetAndArguments) {
  const WinPath lnk("C:\\Links\\Tool.lnk");
  // The base ends with a backslash and the suffix begins with one, yet the joined target must hold
  // just one between them. The arguments are padded to show that the command text trims them.
  shortcut(lnk, {.base_unicode = "C:\\Apps\\", .suffix_unicode = "\\Tool\\tool.exe", .arguments = "  --tray  "});
  auto read = read_shortcut_target(p_, lnk);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->target.text(), "C:\\Apps\\Tool\\tool.exe");
  EXPECT_EQ(shortcut_command_text(*read), "\"C:\\Apps\\Tool\\tool.exe\" --tray");

  // Blank arguments must leave the quoted target alone, with no trailing space after it.
  shortcut(lnk, {.base_unicode = "C:\\Apps\\tool.exe", .arguments = "   "});
  read = read_shortcut_target(p_, lnk);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(shortcut_command_text(*read), "\"C:\\Apps\\tool.exe\"");

  // A well-formed shortcut without link info has no target to give, and the plain text written
  // next is no shortcut at all; both read as absent.
  shortcut(lnk, {.link_info = false});
  EXPECT_FALSE(read_shortcut_target(p_, lnk).has_value());
  write_text(lnk, "not a shortcut");
  EXPECT_FALSE(read_shortcut_target(p_, lnk).has_value());
}

class StartupVersionInfo : public StartupFixture {};

TEST_F(StartupVersionInfo, ReadsTheFirstTranslationsStrings) {
  const WinPath exe("C:\\Apps\\only.exe");
  // The company name comes back trimmed, the blank description counts as absent, and the product
  // name was never written. One missing string does not discard the others, unlike a file without
  // a version resource, which gives no VersionInfo at all.
  executable(exe, {{u"CompanyName", u"  Acme  "}, {u"FileDescription", u"   "}});
  EXPECT_EQ(read_version_info(p_, exe.text()), (VersionInfo{std::nullopt, std::nullopt, "Acme"}));
  write_text(WinPath("C:\\Apps\\plain.exe"), "MZ");
  EXPECT_EQ(read_version_info(p_, "C:\\Apps\\plain.exe"), std::nullopt);
  EXPECT_EQ(read_version_info(p_, "C:\\Apps\\missing.exe"), std::nullopt);
}

TEST_F(StartupVersionInfo, NamesComeFromTheDescriptionAndPublishersFromHints) {
  executable(WinPath("D:\\Games\\Foo\\game.exe"),
             {{u"FileDescription", u"Foo - https://foo.example"}, {u"CompanyName", u"Other Corp"}});
  executable(WinPath("D:\\Games\\Foo\\Sub\\bar.exe"), {{u"FileDescription", u"Bar - Tools"}});
  executable(WinPath("D:\\Games\\baz.exe"), {{u"FileDescription", u"BAZ"}, {u"CompanyName", u"Baz Inc"}});
  // The deeper folder stands first, so for bar.exe the later, shorter match must not replace it.
  // Folders are already in path_match_key form, as describe_startup_executable compares them
  // unchanged.
  const std::vector<PublisherHint> hints = {{"d:\\games\\foo\\sub", "Inner"}, {"d:\\games\\foo", "Foo Games"}};

  auto foo = describe_startup_executable(p_, "D:\\Games\\Foo\\game.exe", "fallback", hints);
  EXPECT_EQ(foo.name, "Foo");
  EXPECT_EQ(foo.publisher, "Foo Games");
  auto bar = describe_startup_executable(p_, "D:\\Games\\Foo\\Sub\\bar.exe", "fallback", hints);
  EXPECT_EQ(bar.name, "Bar - Tools");
  EXPECT_EQ(bar.publisher, "Inner");
  auto baz = describe_startup_executable(p_, "D:\\Games\\baz.exe", "fallback", hints);
  EXPECT_EQ(baz.name, "fallback");
  EXPECT_EQ(baz.publisher, "Baz Inc");
  // A hint for the target's own path is not a folder holding it.
  auto self = describe_startup_executable(p_, "D:\\Games\\Foo", "Foo", hints);
  EXPECT_EQ(self.publisher, std::nullopt);
  auto none = describe_startup_executable(p_, std::nullopt, "Value", hints);
  EXPECT_EQ(none.name, "Value");
  EXPECT_EQ(none.publisher, std::nullopt);
}

TEST_F(StartupVersionInfo, IndirectStringsResolveThroughTheTableOrStayAsTheyAre) {
  // The table is written after p_ was built, so the platform must pick it up at lookup time. Only
  // "-1" has an entry; "-2" shows that an unresolved reference is returned as it was.
  ASSERT_TRUE(platform::host::write_indirect_strings(root_.path(), {{"@shell32.dll,-1", "Shell"}}));
  EXPECT_EQ(resolve_indirect_string(p_, "@shell32.dll,-1"), "Shell");
  EXPECT_EQ(resolve_indirect_string(p_, "@shell32.dll,-2"), "@shell32.dll,-2");
  EXPECT_EQ(resolve_indirect_string(p_, "plain"), "plain");
  EXPECT_EQ(resolve_indirect_string(p_, ""), "");
}

// scale-200 is written before scale-100, so the choice must come from name order and not from
// creation order. The contrast variant would sort ahead of both, since "c" precedes "s", and wins
// unless it is filtered out.
TEST_F(StartupVersionInfo, PackageAssetsFallBackToTheFirstScaledVariant) {
  write_text(WinPath("C:\\Pkg\\Assets\\Logo.scale-200.png"), "x");
  write_text(WinPath("C:\\Pkg\\Assets\\Logo.scale-100.png"), "x");
  write_text(WinPath("C:\\Pkg\\Assets\\Logo.contrast-black_scale-100.png"), "x");
  write_text(WinPath("C:\\Pkg\\Assets\\Other.png"), "x");
  auto found = resolve_package_asset(p_, "C:\\Pkg", "Assets\\Logo.png");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->text(), "C:\\Pkg\\Assets\\Logo.scale-100.png");
  // A file that exists under the exact name is returned directly, without looking for variants.
  EXPECT_EQ(resolve_package_asset(p_, "C:\\Pkg", "Assets\\Other.png")->text(), "C:\\Pkg\\Assets\\Other.png");
  EXPECT_FALSE(resolve_package_asset(p_, "C:\\Pkg", "Assets\\None.png").has_value());
  EXPECT_FALSE(resolve_package_asset(p_, "C:\\Pkg", "Missing\\Logo.png").has_value());
}

class StartupListing : public StartupFixture {
 protected:
  // The pointer refers into s.items, so the status must outlive it and stay unchanged; nullptr
  // means no item has that id.
  const contract::StartupItem* find(const contract::StartupItemsStatus& s, std::string_view id) {
    for (const auto& item : s.items)
      if (item.id == id) return &item;
    return nullptr;
  }
};

TEST_F(StartupListing, ListsEverySourceWithItsIdScopeKindAndState) {
  write_text(WinPath("C:\\Program Files\\App\\app.exe"), "MZ");
  run_value(StartupSource::UserRun, "Foo", "C:\\Program Files\\App\\app.exe /min");
  // The first byte is 3, whose lowest bit is set, so this entry must be listed as disabled rather
  // than left out.
  approve(StartupSource::UserRun, "Foo", {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  set(Hive::CurrentUser, kUserRunKey, "", platform::RegistryValue::string("C:\\unnamed.exe"));
  set(Hive::CurrentUser, kUserRunKey, "Number", platform::RegistryValue::dword(1));
  run_value(StartupSource::MachineRun32, "Old", "C:\\Old\\old.exe");

  const WinPath common = folder(KnownFolder::CommonStartup);
  shortcut(common.join("Foo.lnk"), {.base_unicode = "C:\\Program Files\\App\\app.exe", .arguments = "-x"});
  // desktop.ini is skipped in either case, here in capitals and in the user folder in lower case.
  write_text(common.join("DESKTOP.INI"), "[.ShellClassInfo]");
  ASSERT_TRUE(p_.files->create_directories(common.join("Sub")).has_value());
  const WinPath user = folder(KnownFolder::Startup);
  write_text(user.join("desktop.ini"), "");
  write_text(user.join("start.bat"), "@echo off");
  // A shortcut that gives no target is still listed, with its own path as target and target_exists
  // false even though the .lnk file itself is there.
  shortcut(user.join("Broken.lnk"), {.link_info = false});

  const auto s = enumerate_startup_items(p_, true);
  EXPECT_TRUE(s.service_connected);
  EXPECT_TRUE(s.diagnostics.empty());
  // Five remain: two Run values, the common shortcut, start.bat and the broken shortcut. The
  // unnamed value, the number, both desktop.ini files and the subfolder are left out without a
  // diagnostic.
  ASSERT_EQ(s.items.size(), 5u);

  const auto* foo = find(s, "user-run:Foo");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->scope, contract::StartupScope::CurrentUser);
  EXPECT_EQ(foo->kind, contract::StartupItemKind::Registry);
  EXPECT_EQ(foo->command, "C:\\Program Files\\App\\app.exe /min");
  EXPECT_EQ(foo->target, "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(foo->location, "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_TRUE(foo->target_exists);
  EXPECT_FALSE(foo->enabled);
  // app.exe holds only "MZ" and has no version resource, so the name falls back to that of the Run
  // value.
  EXPECT_EQ(foo->name, "Foo");

  const auto* old = find(s, "machine-run32:Old");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->scope, contract::StartupScope::AllUsers);
  // old.exe was never written, so the item has no icon, but a missing program does not remove the
  // entry. No approval value exists either, which leaves it enabled.
  EXPECT_FALSE(old->target_exists);
  EXPECT_EQ(old->icon, std::nullopt);
  EXPECT_TRUE(old->enabled);

  const auto* link = find(s, "common-folder:Foo.lnk");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->scope, contract::StartupScope::AllUsers);
  EXPECT_EQ(link->kind, contract::StartupItemKind::StartupFolder);
  EXPECT_EQ(link->target, "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(link->command, "\"C:\\Program Files\\App\\app.exe\" -x");
  EXPECT_EQ(link->location, common.join("Foo.lnk").text());
  EXPECT_TRUE(link->target_exists);

  const auto* bat = find(s, "user-folder:start.bat");
  ASSERT_NE(bat, nullptr);
  EXPECT_EQ(bat->target, user.join("start.bat").text());
  // A file that is not a shortcut is its own target and has no command line; its name is the file
  // name without the extension.
  EXPECT_EQ(bat->command, std::nullopt);
  EXPECT_TRUE(bat->target_exists);
  EXPECT_EQ(bat->name, "start");

  const auto* broken = find(s, "user-folder:Broken.lnk");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->target, user.join("Broken.lnk").text());
  EXPECT_FALSE(broken->target_exists);
  EXPECT_EQ(broken->command, std::nullopt);
  EXPECT_EQ(broken->name, "Broken");
}

TEST_F(StartupListing, ADeniedRunKeyIsOneDiagnosticAndTheRestIsListed) {
  run_value(StartupSource::MachineRun, "Locked", "C:\\a.exe");
  run_value(StartupSource::UserRun, "Mine", "C:\\b.exe");
  auto store = platform::host::HostRegistry::open(root_.path());
  ASSERT_TRUE(store.has_value());
  // The denial follows the writes because set() opens the key with full access, which includes
  // reading. From then on the listing cannot open that key, and the failure must not spill over to
  // the user's entries.
  ASSERT_TRUE((*store)
                  ->set_denied_access(platform::PredefinedKey::LocalMachine, kMachineRunKey, platform::reg::kKeyRead)
                  .has_value());
  const auto s = enumerate_startup_items(p_, false);
  EXPECT_FALSE(s.service_connected);
  EXPECT_EQ(s.diagnostics, (std::vector<contract::StartupDiagnostic>{{"machine-run", "access_denied"}}));
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].id, "user-run:Mine");
}

TEST_F(StartupListing, AnUnreadableApprovalValueDropsThatEntryOnly) {
  run_value(StartupSource::UserRun, "A", "C:\\a.exe");
  run_value(StartupSource::UserRun, "B", "C:\\b.exe");
  approve(StartupSource::UserRun, "B", {2});
  auto store = platform::host::HostRegistry::open(root_.path());
  ASSERT_TRUE(store.has_value());
  // "A" has no approval value, which alone would leave it enabled. The injected error makes the
  // query fail instead, and a failed query is not taken for an absent value: A is dropped with a
  // diagnostic, while B with first byte 2 stays.
  ASSERT_TRUE(
      (*store)->inject_fault({.operation = "QueryValue", .key_path = "*", .detail = "A", .error = 1}).has_value());
  const auto s = enumerate_startup_items(p_, false);
  EXPECT_EQ(s.diagnostics, (std::vector<contract::StartupDiagnostic>{{"user-run", "failed"}}));
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].id, "user-run:B");
}

// "Alpha" and "alpha" share one sort key, so their order comes from the build order, in which the
// user's Run key precedes the machine's. "beta" is written first yet ends last.
TEST_F(StartupListing, ItemsAreSortedByLowerCasedNameKeepingBuildOrder) {
  run_value(StartupSource::UserRun, "beta", "C:\\x.exe");
  run_value(StartupSource::UserRun, "Alpha", "C:\\y.exe");
  run_value(StartupSource::MachineRun, "alpha", "C:\\z.exe");
  const auto s = enumerate_startup_items(p_, false);
  ASSERT_EQ(s.items.size(), 3u);
  EXPECT_EQ(s.items[0].id, "user-run:Alpha");
  EXPECT_EQ(s.items[1].id, "machine-run:alpha");
  EXPECT_EQ(s.items[2].id, "user-run:beta");
}

TEST_F(StartupListing, LongValueNamesAreListedWhole) {
  // A name of 3000 characters must come back uncut, since the id carries the whole value name and
  // a shortened one would point to no existing value.
  const std::string name(3000, 'n');
  run_value(StartupSource::UserRun, name, "C:\\x.exe");
  const auto s = enumerate_startup_items(p_, false);
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].id, "user-run:" + name);
}

TEST_F(StartupListing, UninstallEntriesGivePublishersOfTheirFolders) {
  executable(WinPath("D:\\Games\\Foo\\foo.exe"), {{u"FileDescription", u"Foo Launcher"}, {u"CompanyName", u"Else"}});
  run_value(StartupSource::UserRun, "Foo", "D:\\Games\\Foo\\foo.exe");
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  auto app = [&](std::string_view sub, std::string_view location, std::string_view publisher) {
    set(Hive::LocalMachine, uninstall + std::string(sub), "InstallLocation", platform::RegistryValue::string(location));
    set(Hive::LocalMachine, uninstall + std::string(sub), "Publisher", platform::RegistryValue::string(publisher));
  };
  // Padding, quotes and the trailing backslash are all stripped, so this location becomes the key
  // "d:\games\foo", and the publisher loses its spaces.
  app("Foo", " \"D:\\Games\\Foo\\\" ", " Foo Games ");
  // None of the remaining entries may give a hint: Program Files itself, a folder inside Windows,
  // one directly under a drive root, a relative path, and an entry with a blank publisher. A hint
  // for "D:\Games" would claim every program below it.
  app("Root", "C:\\Program Files", "Root Corp");
  app("Win", "C:\\Windows\\Tools", "Win Corp");
  app("Shallow", "D:\\Games", "Shallow Corp");
  app("Relative", "Games\\Foo", "Relative Corp");
  app("Nobody", "D:\\Games\\Other", "  ");
  EXPECT_EQ(collect_publisher_hints(p_), (std::vector<PublisherHint>{{"d:\\games\\foo", "Foo Games"}}));
  const auto s = enumerate_startup_items(p_, false);
  ASSERT_EQ(s.items.size(), 1u);
  // "Foo Launcher" differs from the stem "foo", so the description replaces the value name. The
  // publisher comes from the uninstall entry and not from the executable's company name "Else".
  EXPECT_EQ(s.items[0].name, "Foo Launcher");
  EXPECT_EQ(s.items[0].publisher, "Foo Games");
}

}  // namespace
}  // namespace vexa::app::personalize::startup
