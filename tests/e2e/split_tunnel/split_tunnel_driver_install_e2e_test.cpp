// vexa_service.exe installs the split tunnel's callout driver as it starts: the image lands in the
// system drivers folder and a kernel driver service is registered; a registration the service
// control manager refuses leaves no file behind.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "tests/e2e/support/installed_service.h"

namespace vexa::e2e {
namespace {

std::filesystem::path driver_file(const InstalledService& service) {
  return service.root() / "drives" / "C" / "Windows" / "System32" / "drivers" / "ZorurododiSplitTunnel.sys";
}

TEST(SplitTunnelDriverInstallE2e, ServiceStartWritesTheDriverAndRegistersAKernelDriver) {
  InstalledService service;
  ASSERT_NO_FATAL_FAILURE(service.install("vexa-st-driver"));
  ASSERT_NO_FATAL_FAILURE(service.start());
  ASSERT_TRUE(service.wait_for_log("[SplitTunnel] Callout driver installed and ready")) << service.service_log();
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(driver_file(service), ec), 39280u);
  const auto query = service.sc("query ZorurododiSplitTunnel");
  EXPECT_EQ(query.exit_code, 0) << query.output;
  EXPECT_NE(query.output.find("KERNEL_DRIVER"), std::string::npos) << query.output;
  EXPECT_NE(query.output.find("STOPPED"), std::string::npos) << query.output;
}

TEST(SplitTunnelDriverInstallE2e, RefusedRegistrationLeavesNoDriverFile) {
  InstalledService service;
  ASSERT_NO_FATAL_FAILURE(service.install("vexa-st-driver-refused"));
  platform::host::FaultTable faults(service.root());
  ASSERT_TRUE(faults.set("scm", "CreateService", 5, std::nullopt, "zorurododisplittunnel"));
  ASSERT_NO_FATAL_FAILURE(service.start());
  ASSERT_TRUE(
      service.wait_for_log("[SplitTunnel] Failed to install callout driver: Failed to install driver service: "))
      << service.service_log();
  EXPECT_FALSE(std::filesystem::exists(driver_file(service)));
  EXPECT_NE(service.sc("query ZorurododiSplitTunnel").exit_code, 0);
}

}  // namespace
}  // namespace vexa::e2e
