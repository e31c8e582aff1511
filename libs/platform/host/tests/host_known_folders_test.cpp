/*
 * Looks up known folders and compares them with the paths Windows uses by default, with the Linux
 * user's name in the profile part. A lookup needs the folder to exist on the root's drive C and
 * can be made to fail through the fault table. Errors come back as HRESULTs, not as plain Win32
 * codes.
 */
#include "libs/platform/host/host_known_folders.h"

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

TEST(HostKnownFolders, GivesWindowsDefaultsForTheLinuxUser) {
  testing::TempRoot root;
  HostKnownFolders folders(root.path());
  // Taken from the running account, so the expected paths hold for whoever runs the tests.
  const std::string user = linux_user_name();
  struct Case {
    KnownFolder folder;
    std::string want;
  };
  const Case cases[] = {
      {KnownFolder::ProgramData, "C:\\ProgramData"},
      {KnownFolder::LocalAppData, "C:\\Users\\" + user + "\\AppData\\Local"},
      {KnownFolder::RoamingAppData, "C:\\Users\\" + user + "\\AppData\\Roaming"},
      {KnownFolder::Desktop, "C:\\Users\\" + user + "\\Desktop"},
      {KnownFolder::Startup,
       "C:\\Users\\" + user + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {KnownFolder::CommonStartup, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
      {KnownFolder::Windows, "C:\\Windows"},
      {KnownFolder::System32, "C:\\Windows\\System32"},
      {KnownFolder::ProgramFiles, "C:\\Program Files"},
      {KnownFolder::ProgramFilesX86, "C:\\Program Files (x86)"},
      {KnownFolder::Temp, "C:\\Users\\" + user + "\\AppData\\Local\\Temp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(known_folder_name(c.folder));
    auto got = folders.get(c.folder);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text(), c.want);
  }
}

TEST(HostKnownFolders, MissingFolderFailsTheLookup) {
  testing::TempRoot root;
  // TempRoot has created the folder, so it has to be removed to make the lookup fail.
  std::filesystem::remove_all(root.drive_c() / "ProgramData");
  HostKnownFolders folders(root.path());
  auto got = folders.get(KnownFolder::ProgramData);
  ASSERT_FALSE(got.has_value());
  // Win32 error 2, file not found, as an HRESULT: 0x80070000 + 2.
  EXPECT_EQ(got.error().code, 0x80070002u);
  EXPECT_TRUE(folders.get(KnownFolder::LocalAppData).has_value());
}

TEST(HostKnownFolders, InjectedFaultFailsOneFolder) {
  testing::TempRoot root;
  // No count, so the fault does not wear off; the last argument limits it to this folder.
  FaultTable(root.path()).set("known_folder", "get", win::kAccessDenied, std::nullopt, "LocalAppData");
  HostKnownFolders folders(root.path());
  auto got = folders.get(KnownFolder::LocalAppData);
  ASSERT_FALSE(got.has_value());
  // Access denied is Win32 error 5, hence 0x80070005.
  EXPECT_EQ(got.error().code, 0x80070005u);
  EXPECT_TRUE(folders.get(KnownFolder::RoamingAppData).has_value());
}

}  // namespace
}  // namespace vexa::platform::host
