#include "libs/platform/host/install.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

TEST(Install, CreatesProductFoldersAndRegistersTheService) {
  testing::TempRoot root(false);
  std::filesystem::path registered_root;
  std::string registered_name;
  WinPath registered_image;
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
  EXPECT_EQ(result->maker_folder.text(), "C:\\Users\\player\\AppData\\Local\\VexaDigital");
  EXPECT_TRUE(files.metadata(result->maker_folder)->is_directory);
  EXPECT_EQ(registered_root, root.path());
  EXPECT_EQ(registered_name, "VEXAService");
  EXPECT_EQ(registered_image.text(), "Z:\\opt\\vexa\\bin\\vexa_service.exe");

  ASSERT_TRUE(files.write_text(WinPath("C:\\ProgramData\\VEXA\\service.db"), "data"));
  ASSERT_TRUE(install_product(options)) << "installing again keeps what is there";
  EXPECT_EQ(files.read_text(WinPath("C:\\ProgramData\\VEXA\\service.db")).value(), "data");
}

TEST(Install, RegistersTheServiceInTheServiceTableAndUpdatesItsImage) {
  testing::TempRoot root(false);
  InstallOptions options{root.path(), "player", "/opt/vexa/bin/vexa_service.exe"};
  auto first = install_product(options);
  ASSERT_TRUE(first) << first.error().code;
  ASSERT_TRUE(first->service_image);

  auto scm = HostServiceControlManager::open(root.path());
  ASSERT_TRUE(scm);
  auto manager = (*scm)->open_manager(svc::kScManagerConnect);
  ASSERT_TRUE(manager);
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
  ASSERT_TRUE((*scm)->change_service_config(*service, {.start_type = svc::kDemandStart}));
  options.service_executable = "/opt/VEXA App/vexa_service.exe";
  ASSERT_TRUE(install_product(options));
  const ServiceConfig again = config_of("VEXAService");
  EXPECT_EQ(again.binary_path_name, "\"Z:\\opt\\VEXA App\\vexa_service.exe\"");
  EXPECT_EQ(again.start_type, svc::kDemandStart);
  EXPECT_EQ((*scm)->service_names().value(), std::vector<std::string>{"VEXAService"});
  // The quoted command line still names the image.
  EXPECT_EQ(split_service_command_line(again.binary_path_name).front(), "Z:\\opt\\VEXA App\\vexa_service.exe");
}

TEST(Install, SeedsWindowsTasksAndOnRequestItsServices) {
  testing::TempRoot root(false);
  ASSERT_TRUE(install_product({.root = root.path(), .user_name = "player"}));
  ASSERT_TRUE(install_product({.root = root.path(), .user_name = "player"})) << "seeding again keeps what is there";
  auto tasks = list_scheduled_tasks(root.path());
  ASSERT_TRUE(tasks.has_value());
  ASSERT_EQ(tasks->size(), 14u);  // 13 Windows tasks and the OneDrive updater
  EXPECT_TRUE(std::ranges::all_of(*tasks, [](const StoredTask& t) { return t.enabled; }));

  ASSERT_TRUE(seed_windows_services(root.path(), WinPath(R"(Z:\opt\vexa\bin\scm_test_service.exe)")));
  ASSERT_TRUE(seed_windows_services(root.path(), WinPath(R"(Z:\opt\vexa\bin\scm_test_service.exe)")));
  auto scm = HostServiceControlManager::open(root.path());
  ASSERT_TRUE(scm.has_value());
  auto names = enumerate_installed_services(**scm);
  ASSERT_TRUE(names.has_value());
  for (const char* want :
       {"W32Time", "DiagTrack", "WSearch", "BITS", "MsKeyboardFilter", "CDPUserSvc", "CDPUserSvc_4f2a1"}) {
    EXPECT_TRUE(std::ranges::any_of(*names, [&](const ServiceProcessEntry& e) { return e.name == want; })) << want;
  }
}

TEST(Install, WithoutAServiceBinaryRegistersNothing) {
  testing::TempRoot root(false);
  auto result = install_product(InstallOptions{root.path(), "player", {}});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->service_image);
  EXPECT_TRUE(HostServiceControlManager::open(root.path()).value()->service_names().value().empty());
}

}  // namespace
}  // namespace vexa::platform::host
