/*
 * Runs the install step on a temporary root and reads the result back through the parts that
 * programs would use: files, registry, service table and scheduled tasks. All tests but the last
 * then change something, install a second time and check that the change is still there, since
 * installing has to be repeatable without undoing what a user or program set. The service is
 * registered either by a callback in the options or, without one, in the root's service table. The
 * stores are opened after the first install, because it lays out what they read.
 */
#include "libs/platform/host/install.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

TEST(Install, CreatesProductFoldersAndRegistersTheService) {
  testing::TempRoot root(false);
  std::filesystem::path registered_root;
  std::string registered_name;
  WinPath registered_image;
  // The callback replaces the real registration, so the test sees exactly what would be
  // registered; it refers to the three variables above, which must outlive each use of the
  // options.
  InstallOptions options{root.path(), "player", "/opt/vexa/bin/vexa_service.exe",
                         [&](const std::filesystem::path& r, std::string_view name, const WinPath& image) {
                           registered_root = r;
                           registered_name = name;
                           registered_image = image;
                           return WinResult<void>{};
                         }};
  auto result = install_product(options);
  ASSERT_TRUE(result) << result.error().code;
  HostFileSystem files(root.path());
  EXPECT_TRUE(files.metadata(WinPath("C:\\ProgramData\\VEXA"))->is_directory);
  // The folder lies in the profile of the user named in the options, here "player".
  EXPECT_EQ(result->maker_folder.text(), "C:\\Users\\player\\AppData\\Local\\VexaDigital");
  EXPECT_TRUE(files.metadata(result->maker_folder)->is_directory);
  EXPECT_EQ(registered_root, root.path());
  EXPECT_EQ(registered_name, "VEXAService");
  // A host path becomes a path on drive Z: with backslashes, since the service table holds Windows
  // paths.
  EXPECT_EQ(registered_image.text(), "Z:\\opt\\vexa\\bin\\vexa_service.exe");

  // Placed in the product folder between the two installs, so that a second run which recreates
  // the folder would be noticed.
  ASSERT_TRUE(files.write_text(WinPath("C:\\ProgramData\\VEXA\\service.db"), "data"));
  ASSERT_TRUE(install_product(options)) << "installing again keeps what is there";
  EXPECT_EQ(files.read_text(WinPath("C:\\ProgramData\\VEXA\\service.db")).value(), "data");
}

TEST(Install, RegistersTheServiceInTheServiceTableAndUpdatesItsImage) {
  testing::TempRoot root(false);
  // No callback here, so the install step writes the entry into the service table itself.
  InstallOptions options{root.path(), "player", "/opt/vexa/bin/vexa_service.exe"};
  auto first = install_product(options);
  ASSERT_TRUE(first) << first.error().code;
  ASSERT_TRUE(first->service_image);

  auto scm = HostServiceControlManager::open(root.path());
  ASSERT_TRUE(scm);
  auto manager = (*scm)->open_manager(svc::kScManagerConnect);
  ASSERT_TRUE(manager);
  // Opens the service anew on each call, so the second use sees what the second install wrote.
  auto config_of = [&](std::string_view name) {
    auto service = (*scm)->open_service(*manager, name, svc::kServiceQueryConfig);
    EXPECT_TRUE(service) << name;
    return (*scm)->query_service_config(*service).value();
  };
  const ServiceConfig config = config_of("VEXAService");
  EXPECT_EQ(config.binary_path_name, "Z:\\opt\\vexa\\bin\\vexa_service.exe");
  EXPECT_EQ(config.display_name, "VEXA Service");
  EXPECT_EQ(config.service_type, svc::kWin32OwnProcess);
  EXPECT_EQ(config.start_type, svc::kAutoStart);

  // Installing again from another folder keeps the one entry and moves its image; a start type
  // the program set in the meantime stays.
  auto service = (*scm)->open_service(*manager, "VEXAService", svc::kServiceChangeConfig);
  ASSERT_TRUE(service);
  // Names only the start type; the other fields of the change are left unset and the image path
  // stays as it was.
  ASSERT_TRUE((*scm)->change_service_config(*service, {.start_type = svc::kDemandStart}));
  // The space in the folder matters: the command line must now be quoted, or it would split after
  // "VEXA". The first path had no space and was stored bare.
  options.service_executable = "/opt/VEXA App/vexa_service.exe";
  ASSERT_TRUE(install_product(options));
  const ServiceConfig again = config_of("VEXAService");
  EXPECT_EQ(again.binary_path_name, "\"Z:\\opt\\VEXA App\\vexa_service.exe\"");
  EXPECT_EQ(again.start_type, svc::kDemandStart);
  // A second install has to update the entry it finds, not add another one.
  EXPECT_EQ(std::ranges::count((*scm)->service_names().value(), std::string("VEXAService")), 1);
  // The quoted command line still names the image.
  EXPECT_EQ(split_service_command_line(again.binary_path_name).front(), "Z:\\opt\\VEXA App\\vexa_service.exe");
}

TEST(Install, SeedsWindowsTasksAndTheServicesOfAFreshInstallation) {
  testing::TempRoot root(false);
  ASSERT_TRUE(install_product({.root = root.path(), .user_name = "player", .system_tools_folder = "/opt/vexa/bin"}));
  auto tasks = list_scheduled_tasks(root.path());
  ASSERT_TRUE(tasks.has_value());
  ASSERT_EQ(tasks->size(), 14u);  // 13 Windows tasks and the OneDrive updater
  EXPECT_TRUE(std::ranges::all_of(*tasks, [](const StoredTask& t) { return t.enabled; }));

  auto scm = HostServiceControlManager::open(root.path());
  ASSERT_TRUE(scm.has_value());
  auto manager = (*scm)->open_manager(svc::kScManagerConnect);
  ASSERT_TRUE(manager.has_value());
  struct Case {
    const char* name;
    std::uint32_t start_type;
    bool delayed;
  };
  // Covers each start type as well as automatic services with and without a delay, so a default
  // used for every service would fail some row.
  const Case cases[] = {{"DiagTrack", svc::kAutoStart, false},        {"W32Time", svc::kDemandStart, false},
                        {"WSearch", svc::kAutoStart, true},           {"BITS", svc::kAutoStart, true},
                        {"MsKeyboardFilter", svc::kDisabled, false},  {"CDPUserSvc", svc::kAutoStart, false},
                        {"CDPUserSvc_4f2a1", svc::kAutoStart, false}, {"Spooler", svc::kAutoStart, false},
                        {"RemoteRegistry", svc::kDisabled, false},    {"Fax", svc::kDemandStart, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = (*scm)->open_service(*manager, c.name, svc::kServiceQueryConfig | svc::kServiceQueryStatus);
    ASSERT_TRUE(service.has_value());
    auto config = (*scm)->query_service_config(*service);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->start_type, c.start_type);
    // If the query fails, the fallback is the opposite of the expected value, so an error can't
    // pass as a match.
    EXPECT_EQ((*scm)->query_delayed_auto_start(*service).value_or(!c.delayed), c.delayed);
    // The services share one program and differ in the name handed to it; for BITS the line ends
    // in "--name BITS". The path is quoted even though it has no space.
    EXPECT_EQ(config->binary_path_name, std::string(R"("Z:\opt\vexa\bin\scm_test_service.exe" --name )") + c.name);
    auto state = (*scm)->query_service_status(*service);
    ASSERT_TRUE(state.has_value());
    // The install step only registers services; even those with an automatic start aren't running
    // afterwards.
    EXPECT_EQ(state->status.current_state, svc::kStopped);
  }
  auto names = enumerate_installed_services(**scm);
  ASSERT_TRUE(names.has_value());
  // A lower bound rather than an exact number, so the list can grow without breaking the test.
  EXPECT_GT(names->size(), 240u);
  EXPECT_FALSE(std::ranges::any_of(*names, [](const ServiceProcessEntry& e) { return e.name == "VMTools"; }))
      << "a guest's tools are not part of Windows";

  // Installing again keeps what the user changed.
  auto diagtrack = (*scm)->open_service(*manager, "DiagTrack", svc::kServiceChangeConfig | svc::kServiceQueryConfig);
  ASSERT_TRUE(diagtrack.has_value());
  ServiceConfigChange disable;
  disable.start_type = svc::kDisabled;
  ASSERT_TRUE((*scm)->change_service_config(*diagtrack, disable));
  ASSERT_TRUE(install_product({.root = root.path(), .user_name = "player", .system_tools_folder = "/opt/vexa/bin"}));
  // Opened again after the install, so the start type is read from what is stored in the root and
  // not from the first manager.
  auto again = HostServiceControlManager::open(root.path());
  ASSERT_TRUE(again.has_value());
  auto reopened = (*again)->open_service(*manager, "DiagTrack", svc::kServiceQueryConfig);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ((*again)->query_service_config(*reopened).value().start_type, svc::kDisabled);
}

// What the programs read of a fresh Windows machine is there after the install step, and
// installing again keeps what a program changed.
TEST(Install, LaysOutTheFreshWindowsStateTheProgramsRead) {
  testing::TempRoot root(false);
  InstallOptions options{root.path(), "player", ""};
  ASSERT_TRUE(install_product(options));
  HostFileSystem files(root.path());
  EXPECT_TRUE(files.metadata(WinPath("C:\\Windows\\Logs\\CBS"))->is_directory);
  // Reading the metadata needs the entry to exist, so false here means that it is there and is a
  // file.
  EXPECT_FALSE(files.metadata(WinPath("C:\\Windows\\Logs\\CBS\\CBS.log"))->is_directory) << "the servicing log";
  auto registry = HostRegistry::open(root.path()).value();
  const auto machine = RegistryKey::predefined(PredefinedKey::LocalMachine);
  const std::string caches = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\VolumeCaches)";
  auto list = registry->open_key(machine, caches, reg::kKeyRead);
  ASSERT_TRUE(list);
  std::vector<std::string> handlers;
  // There is no count to ask for: the index runs up from 0 until enum_key fails, and the failure
  // ends the list.
  for (std::uint32_t i = 0;; ++i) {
    auto name = registry->enum_key(*list, i);
    if (!name) break;
    handlers.push_back(*name);
  }
  for (const char* want : {"Temporary Files", "Recycle Bin", "Thumbnail Cache", "Update Cleanup"}) {
    SCOPED_TRACE(want);
    EXPECT_TRUE(std::ranges::find(handlers, want) != handlers.end());
    auto handler = registry->open_key(*list, want, reg::kKeyAllAccess);
    ASSERT_TRUE(handler);
    // A missing value reads as empty and fails here as well, so each handler needs a value with
    // text in it.
    EXPECT_FALSE(read_registry_text(*registry, *handler, "").value_or("").empty()) << "a cleaner class";
  }
  const auto user = RegistryKey::predefined(PredefinedKey::CurrentUser);
  auto gpu = registry->open_key(user, R"(Software\Microsoft\DirectX\UserGpuPreferences)", reg::kKeyAllAccess);
  ASSERT_TRUE(gpu);
  // The fallback "x" keeps a missing value apart from one that is there: the install step has to
  // create it.
  EXPECT_EQ(read_registry_text(*registry, *gpu, "DirectXUserGlobalSettings").value_or("x"), "");

  // The key handle stays open across the second install, and the check after it reads through that
  // same handle.
  ASSERT_TRUE(registry->set_value(*gpu, "DirectXUserGlobalSettings", RegistryValue::string("VRROptimizeEnable=1;")));
  ASSERT_TRUE(install_product(options));
  EXPECT_EQ(read_registry_text(*registry, *gpu, "DirectXUserGlobalSettings").value_or(""), "VRROptimizeEnable=1;");
}

TEST(Install, WithoutAServiceBinaryRegistersNothing) {
  testing::TempRoot root(false);
  auto result = install_product(InstallOptions{root.path(), "player", {}});
  ASSERT_TRUE(result);
  // The install itself still succeeds; the missing image in the result is how a caller learns that
  // no service was registered.
  EXPECT_FALSE(result->service_image);
  const auto names = HostServiceControlManager::open(root.path()).value()->service_names().value();
  EXPECT_EQ(std::ranges::count(names, std::string("VEXAService")), 0);
  EXPECT_EQ(std::ranges::count(names, std::string("DiagTrack")), 1) << "Windows' own services are there";
}

}  // namespace
}  // namespace vexa::platform::host
