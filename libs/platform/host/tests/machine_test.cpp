/*
 * Builds a Platform over a temporary root and checks that its registry and service manager work
 * together and agree on who the current user is. The user's SID is found by writing a value
 * through HKEY_CURRENT_USER and searching HKEY_USERS for it, then compared with what the account
 * code gives for the effective uid. The last test uses a plain file as the root: building the
 * platform still succeeds, and the errors come from the calls made on it later.
 */
#include "libs/platform/host/machine.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/registry.h"
#include "libs/platform/service_control.h"

namespace vexa::platform::host {
namespace {

std::string current_user_hive_owner(Registry& registry) {
  // HKEY_CURRENT_USER is HKEY_USERS\<SID>: a value written through the one is read through the other.
  auto key = registry.create_key(RegistryKey::predefined(PredefinedKey::CurrentUser), "Software\\VexaProbe",
                                 reg::kKeyAllAccess);
  EXPECT_TRUE(key);
  EXPECT_TRUE(registry.set_value(key->key, "Probe", RegistryValue::dword(7)));
  auto users = registry.open_key(RegistryKey::predefined(PredefinedKey::Users), "", reg::kKeyRead);
  for (std::uint32_t i = 0;; ++i) {
    auto sid = registry.enum_key(*users, i);
    // Running out of subkeys ends the search with an empty string, which equals no SID and so
    // fails the caller's comparison.
    if (!sid) return {};
    // A hive without the probe key fails to open here, and the search goes on with the next index.
    auto probe = registry.open_key(*users, *sid + "\\Software\\VexaProbe", reg::kKeyRead);
    if (probe && registry.query_value(*probe, "Probe")) return *sid;
  }
}

TEST(Machine, PlatformCarriesTheRegistryAndTheServiceControlManager) {
  testing::TempRoot root;
  Platform platform = make_platform(root.path());
  ASSERT_TRUE(platform.registry && platform.service_manager && platform.service_dispatcher);

  // The user's hive is named by the same SID rule as every other facility's owner.
  EXPECT_EQ(current_user_hive_owner(*platform.registry), current_user_sid(root.path()));
  EXPECT_EQ(current_user_sid(root.path()), Accounts(root.path()).sid_for_uid(::geteuid()));

  auto manager = platform.service_manager->open_manager(svc::kScManagerAllAccess);
  ASSERT_TRUE(manager);
  NewService service{.name = "Probe", .binary_path_name = "C:\\probe.exe"};
  ASSERT_TRUE(platform.service_manager->create_service(*manager, service));
  // Created as "Probe" and opened as "probe": service names ignore case.
  auto opened = platform.service_manager->open_service(*manager, "probe", svc::kServiceQueryConfig);
  ASSERT_TRUE(opened);
  EXPECT_EQ(platform.service_manager->query_service_config(*opened)->binary_path_name, "C:\\probe.exe");
}

TEST(Machine, TheAccountThatStandsForLocalSystemHasTheLocalSystemHive) {
  testing::TempRoot root;
  // The user running the test is made to stand for LocalSystem, so the test does not need a
  // particular uid.
  Accounts(root.path()).set_local_system_uid(::geteuid());
  Platform platform = make_platform(root.path());
  EXPECT_EQ(current_user_hive_owner(*platform.registry), "S-1-5-18");
}

TEST(Machine, AServiceTableThatCannotBeOpenedFailsEachCallWithItsError) {
  testing::TempRoot root(false);
  const auto not_a_folder = root.path() / "file";
  std::ofstream(not_a_folder) << "x";
  Platform platform = make_platform(not_a_folder);
  auto manager = platform.service_manager->open_manager(svc::kScManagerConnect);
  ASSERT_FALSE(manager);
  EXPECT_NE(manager.error().code, 0u);
  auto key =
      platform.registry->open_key(RegistryKey::predefined(PredefinedKey::LocalMachine), "SOFTWARE", reg::kKeyRead);
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().code, 0u);
}

}  // namespace
}  // namespace vexa::platform::host
