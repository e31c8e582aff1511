#include "libs/platform/host/install.h"

#include <gtest/gtest.h>

#include "libs/platform/host/host_file_system.h"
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

}  // namespace
}  // namespace vexa::platform::host
