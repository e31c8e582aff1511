#include "service/vexa-service/src/vpn_service/platform/windows/utilities/driver_manager.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/kernel_drivers.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/platform.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/driver_start.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::vpn_service::utilities {
namespace {

namespace host = platform::host;
namespace svc = platform::svc;

constexpr std::string_view kDriverFile = R"(C:\Windows\System32\drivers\ZorurododiSplitTunnel.sys)";

class PausesOnly final : public split_tunnel::BlockingClock {
 public:
  std::chrono::steady_clock::time_point now() override { return {}; }
  void sleep(std::chrono::milliseconds d) override { pauses.push_back(d); }
  std::vector<std::chrono::milliseconds> pauses;
};

class SplitTunnelDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host::prepare_host_root(folder_.path()));
    log::init({.file = folder_.path() / "service.log", .max_level = log::Level::Trace});
    platform_ = host::make_platform(folder_.path());
    ASSERT_TRUE(platform_.files->create_directories(platform::WinPath(R"(C:\Windows\System32\drivers)")));
  }
  void TearDown() override { log::shutdown(); }

  std::expected<void, DriverManagerError> install() {
    return install_split_tunnel_driver(*platform_.service_manager, *platform_.environment, *platform_.files);
  }
  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(folder_.path() / "service.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::uint32_t driver_state() {
    return platform::query_service_state(*platform_.service_manager, kSplitTunnelDriverServiceName).value();
  }

  TempFolder folder_{"vexa-drv"};
  platform::Platform platform_;
  std::shared_ptr<PausesOnly> clock_ = std::make_shared<PausesOnly>();
  host::FaultTable faults_{folder_.path()};
};

TEST_F(SplitTunnelDriverTest, InstallWritesTheImageAndRegistersAKernelDriverOnce) {
  ASSERT_TRUE(install());
  auto written = platform_.files->read_file(platform::WinPath(kDriverFile));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 39280u);
  EXPECT_TRUE(std::ranges::equal(*written, split_tunnel_driver_image()));
  auto manager = platform_.service_manager->open_manager(svc::kScManagerConnect);
  auto service =
      platform_.service_manager->open_service(*manager, kSplitTunnelDriverServiceName, svc::kServiceQueryConfig);
  ASSERT_TRUE(service);
  EXPECT_EQ(platform_.service_manager->query_service_config(*service)->service_type, svc::kKernelDriver);

  ASSERT_TRUE(platform_.files->remove_file(platform::WinPath(kDriverFile)));
  ASSERT_TRUE(install());
  EXPECT_FALSE(platform_.files->exists(platform::WinPath(kDriverFile)));
  EXPECT_NE(log_text().find("[DriverManager] Driver 'ZorurododiSplitTunnel' is already installed"), std::string::npos);
}

TEST_F(SplitTunnelDriverTest, FailedRegistrationLeavesNoFile) {
  ASSERT_TRUE(faults_.set("scm", "CreateService", 5, std::nullopt, "zorurododisplittunnel"));
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Failed to install driver service: Access is denied."))
      << r.error().message();
  EXPECT_FALSE(platform_.files->exists(platform::WinPath(kDriverFile)));
  EXPECT_NE(log_text().find("[DriverManager] Failed to register driver service: Access is denied."), std::string::npos);
}

TEST_F(SplitTunnelDriverTest, DriversFolderNeedsAnAbsoluteSystemRootAndAnExistingFolder) {
  {
    std::ofstream env(folder_.path() / "environment");
    env << "SystemRoot=Windows\n";
  }
  auto relative = drivers_directory(*platform_.environment, *platform_.files);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(),
            "Failed to get system directory: SystemRoot is missing or is not an absolute path");
  {
    std::ofstream env(folder_.path() / "environment", std::ios::trunc);
    env << "SystemRoot=D:\\Windows\n";
  }
  auto missing = drivers_directory(*platform_.environment, *platform_.files);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            R"(Failed to get system directory: Drivers directory does not exist: D:\Windows\system32\drivers)");
}

TEST_F(SplitTunnelDriverTest, DriverStartRunsTheServiceAndStartsItOnlyOnce) {
  ASSERT_TRUE(install());
  DriverManager driver(platform_.service_manager, clock_);
  ASSERT_TRUE(split_tunnel::driver_start(driver, *platform_.environment, *platform_.files));
  EXPECT_TRUE(driver.started());
  EXPECT_EQ(driver_state(), svc::kRunning);
  ASSERT_TRUE(driver.start_split_tunnel_driver_service());
  EXPECT_TRUE(clock_->pauses.empty());
  ASSERT_TRUE(driver.stop_split_tunnel_driver_service());
  EXPECT_FALSE(driver.started());
  EXPECT_EQ(driver_state(), svc::kStopped);
  // Never started by this manager: a stop does nothing even while the service runs.
  ASSERT_TRUE(platform::start_windows_service(*platform_.service_manager, kSplitTunnelDriverServiceName));
  DriverManager other(platform_.service_manager, clock_);
  ASSERT_TRUE(other.stop_split_tunnel_driver_service());
  EXPECT_EQ(driver_state(), svc::kRunning);
}

TEST_F(SplitTunnelDriverTest, DriverThatDoesNotStayRunningGetsOneRestart) {
  ASSERT_TRUE(install());
  host::KernelDriverBehaviour stopped;
  stopped.stays_stopped = true;
  stopped.win32_exit_code = 1275;
  ASSERT_TRUE(host::write_kernel_driver_behaviour(folder_.path(), kSplitTunnelDriverServiceName, stopped));
  DriverManager driver(platform_.service_manager, clock_);
  auto r = split_tunnel::driver_start(driver, *platform_.environment, *platform_.files);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "SplitTunnel DriverStartFailed(reason=Driver service failed to start even after restart recovery. Check "
            "Windows Event Log for driver errors.)");
  ASSERT_EQ(clock_->pauses.size(), 1u);
  EXPECT_EQ(clock_->pauses.front(), std::chrono::milliseconds(500));
  const auto log = log_text();
  EXPECT_NE(log.find("[DriverManager] Driver service may have encountered an error: win32_exit_code=1275, "
                     "service_specific_exit_code=0"),
            std::string::npos);
}

TEST_F(SplitTunnelDriverTest, MissingDriverFileNestsThreeReasons) {
  ASSERT_TRUE(platform::register_split_tunnel_driver_service(*platform_.service_manager));
  DriverManager driver(platform_.service_manager, clock_);
  auto r = split_tunnel::driver_start(driver, *platform_.environment, *platform_.files);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().text,
      R"(Driver file not found: Failed to get system directory: Driver file not found at expected location: C:\Windows\system32\drivers\ZorurododiSplitTunnel.sys. Ensure the driver is properly installed.)");
  EXPECT_FALSE(driver.started());
}

}  // namespace
}  // namespace vexa::service::vpn_service::utilities
