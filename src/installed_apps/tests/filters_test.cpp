/*
 * Checks a search for God Mode folders in a directory listing, a search for installed package
 * families in the registry, and the test for whether an HKCU key exists. Both searches keep their
 * position in a cursor and give one result per call, so the tests call them until nothing comes
 * back and compare what was gathered. The folder search needs only a listing built in memory,
 * while the registry tests first create keys in the fixture's store.
 */
#include "src/installed_apps/filters.h"

#include <gtest/gtest.h>

#include "libs/platform/host/registry_store.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::EntryListing;
using platform::PredefinedKey;
using platform::WinPath;

// Relative to HKCU. A family counts as installed once a subkey with its name exists below this
// key.
constexpr std::string_view kFamilies =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Families";

TEST(GodModeFolders, OnlyFoldersNamedWithADotAndTheClassId) {
  // The first flag marks a folder and the second a link. Two of the six entries pass, which shows
  // that the class id matches in either case and that the part before the dot may be empty. The
  // others fail for being a file, having no dot, being a link, or having x where the dot belongs.
  FolderListingCursor listing{WinPath("C:\\Users\\u\\Desktop"),
                              {
                                  {"God Mode.{ed7ba470-8e54-465e-825c-99712043e01c}", {true, false}},
                                  {"File.{ED7BA470-8E54-465E-825C-99712043E01C}", {false, false}},
                                  {"{ED7BA470-8E54-465E-825C-99712043E01C}", {true, false}},
                                  {"Link.{ED7BA470-8E54-465E-825C-99712043E01C}", {true, true}},
                                  {"x{ED7BA470-8E54-465E-825C-99712043E01C}", {true, false}},
                                  {".{ED7BA470-8E54-465E-825C-99712043E01C}", {true, false}},
                              },
                              0};
  std::vector<std::string> found;
  while (auto path = next_god_mode_folder(listing)) found.push_back(path->text());
  // Results are full paths in listing order, and the class id keeps the case it had in the
  // listing.
  EXPECT_EQ(found, (std::vector<std::string>{"C:\\Users\\u\\Desktop\\God Mode.{ed7ba470-8e54-465e-825c-99712043e01c}",
                                             "C:\\Users\\u\\Desktop\\.{ED7BA470-8E54-465E-825C-99712043E01C}"}));
}

class PackageFamilies : public testing::ScanFixture {};

TEST_F(PackageFamilies, RecordsWithAnInstalledFamilyAreNamedOnce) {
  // Without family keys the first call already ends the search. A fresh cursor is used below,
  // because this one has run to its end.
  PackageFamilyCursor none{personalization_package_families()};
  EXPECT_EQ(list_package_families(*platform_.registry, none), std::nullopt);

  // This family is reported as Microsoft.Copilot, so the name given for a record can differ from
  // the installed family that proved its presence.
  create_key(PredefinedKey::CurrentUser, std::string(kFamilies) + "\\Microsoft.Windows.Copilot_8wekyb3d8bbwe");
  create_key(PredefinedKey::CurrentUser, std::string(kFamilies) + "\\MicrosoftTeams_8wekyb3d8bbwe");
  PackageFamilyCursor cursor{personalization_package_families()};
  std::vector<std::string> names;
  while (auto name = list_package_families(*platform_.registry, cursor)) names.push_back(*name);
  EXPECT_EQ(names, (std::vector<std::string>{"Microsoft.Copilot_8wekyb3d8bbwe", "MicrosoftTeams_8wekyb3d8bbwe"}));
}

TEST_F(PackageFamilies, DeniedKeyCountsAsAbsentWithAWarning) {
  capture_log();
  const std::string key = std::string(kFamilies) + "\\MicrosoftTeams_8wekyb3d8bbwe";
  create_key(PredefinedKey::CurrentUser, key);
  // The denial is set through a second registry object on the same root, so it reaches
  // platform_.registry through the store they share.
  auto registry = platform::host::HostRegistry::open(root());
  ASSERT_TRUE(registry.has_value());
  ASSERT_TRUE((*registry)->set_denied_access(PredefinedKey::CurrentUser, key, platform::reg::kKeyRead).has_value());
  EXPECT_FALSE(hkcu_key_exists(*platform_.registry, key));
  EXPECT_FALSE(hkcu_key_exists(*platform_.registry, std::string(kFamilies) + "\\Missing"));
  const std::string log = log_text();
  EXPECT_NE(log.find("Windows customization status: could not open " + key + ": "), std::string::npos) << log;
  // Both keys give false, but only the denied one is logged. A key that simply is not there is a
  // normal answer and stays silent.
  EXPECT_EQ(log.find("Missing"), std::string::npos);
}

}  // namespace
}  // namespace vexa::app::installed_apps
