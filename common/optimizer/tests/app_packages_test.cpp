// Removal of Store packages for all users against the host's package list.

#include "common/optimizer/app_packages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_packages.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::optimizer {
namespace {

using platform::host::HostPackage;

constexpr std::string_view kNewsX64 = "Microsoft.BingNews_4.1.0.0_x64__8wekyb3d8bbwe";
constexpr std::string_view kNewsNeutral = "Microsoft.BingNews_4.1.0.0_neutral_~_8wekyb3d8bbwe";
constexpr std::string_view kWeather = "Microsoft.BingWeather_4.53.0.0_x64__8wekyb3d8bbwe";
constexpr std::string_view kCalculator = "Microsoft.WindowsCalculator_11.2.0.0_x64__8wekyb3d8bbwe";

// Cancels the run once the first removal has been made.
class CancelAfterFirstRemoval final : public platform::PackageManager {
 public:
  CancelAfterFirstRemoval(platform::PackageManager& inner, runtime::CancellationToken cancel)
      : inner_(inner), cancel_(std::move(cancel)) {}
  platform::WinResult<std::vector<platform::PackageRef>> find_packages_for_user(std::string_view s) override {
    return inner_.find_packages_for_user(s);
  }
  platform::WinResult<std::vector<platform::PackageRef>> find_packages_for_user_and_family(
      std::string_view s, std::string_view f) override {
    return inner_.find_packages_for_user_and_family(s, f);
  }
  platform::WinResult<std::vector<platform::PackageRef>> find_packages() override { return inner_.find_packages(); }
  platform::WinResult<bool> is_framework(const platform::PackageRef& p) override { return inner_.is_framework(p); }
  platform::WinResult<bool> is_resource_package(const platform::PackageRef& p) override {
    return inner_.is_resource_package(p);
  }
  platform::WinResult<std::string> full_name(const platform::PackageRef& p) override { return inner_.full_name(p); }
  platform::WinResult<std::string> family_name(const platform::PackageRef& p) override { return inner_.family_name(p); }
  platform::WinResult<std::string> installed_location(const platform::PackageRef& p) override {
    return inner_.installed_location(p);
  }
  platform::WinResult<std::string> display_name(const platform::PackageRef& p) override {
    return inner_.display_name(p);
  }
  platform::WinResult<std::string> publisher_display_name(const platform::PackageRef& p) override {
    return inner_.publisher_display_name(p);
  }
  platform::WinResult<std::string> effective_external_path(const platform::PackageRef& p) override {
    return inner_.effective_external_path(p);
  }
  platform::WinResult<std::string> identity_name(const platform::PackageRef& p) override {
    return inner_.identity_name(p);
  }
  platform::WinResult<platform::DeploymentResult> remove_package(std::string_view full_name,
                                                                 std::uint32_t options) override {
    auto result = inner_.remove_package(full_name, options);
    cancel_.cancel();
    return result;
  }

 private:
  platform::PackageManager& inner_;
  runtime::CancellationToken cancel_;
};

class AppPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto full : {kNewsX64, kNewsNeutral, kWeather, kCalculator}) {
      ASSERT_TRUE(platform::host::add_package(root_.path(), HostPackage{.full_name = std::string(full)}));
    }
    // Installed for a second user too: one machine-wide package, removed for both.
    ASSERT_TRUE(platform::host::add_package(
        root_.path(), HostPackage{.full_name = std::string(kWeather), .user_sid = "S-1-5-21-1-2-3-1002"}));
    packages_ = platform::host::make_package_manager(root_.path());
  }
  std::vector<std::string> left() { return platform::host::listed_package_full_names(root_.path()); }

  platform::host::testing::TempRoot root_;
  std::shared_ptr<platform::PackageManager> packages_;
};

TEST_F(AppPackages, EveryVersionOfASelectedNameIsRemovedForAllUsersAndListedOnce) {
  const std::vector<std::string> selection{"Microsoft.BingNews", "Microsoft.BingWeather", "microsoft.windowscalculator",
                                           "Not.Installed"};
  auto outcome = debloat_packages(*packages_, selection, runtime::CancellationToken());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->removed, (std::vector<std::string>{"Microsoft.BingNews", "Microsoft.BingWeather"}));
  EXPECT_TRUE(outcome->errors.empty());
  EXPECT_EQ(left(), std::vector<std::string>{std::string(kCalculator)});  // letter case differs: no match
}

TEST_F(AppPackages, ARefusedRemovalIsNamedAndTheOthersGoOn) {
  platform::host::FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("package", "RemoveResult", 0x80073CFA, std::nullopt, kNewsX64));
  const std::vector<std::string> selection{"Microsoft.BingNews"};
  auto outcome = debloat_packages(*packages_, selection, runtime::CancellationToken());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->removed, std::vector<std::string>{"Microsoft.BingNews"});
  ASSERT_EQ(outcome->errors.size(), 1u);
  EXPECT_EQ(outcome->errors[0],
            fmt::format("error removing {}: Removal of {} failed (0x80073CFA)", kNewsX64, kNewsX64));
}

TEST_F(AppPackages, CancellationStopsBetweenPackages) {
  runtime::CancellationToken cancel;
  CancelAfterFirstRemoval cancelling(*packages_, cancel);
  const std::vector<std::string> selection{"Microsoft.BingNews", "Microsoft.BingWeather"};
  auto outcome = debloat_packages(cancelling, selection, cancel);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->removed, std::vector<std::string>{"Microsoft.BingNews"});
  EXPECT_TRUE(outcome->errors.empty());
  EXPECT_EQ(left().size(), 4u);

  auto none = debloat_packages(*packages_, selection, cancel);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->removed.empty());
}

TEST_F(AppPackages, AnUnreadableListIsOneOverallError) {
  platform::host::FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("package", "FindPackages", platform::win::kAccessDenied, 1));
  auto outcome = debloat_packages(*packages_, std::vector<std::string>{}, runtime::CancellationToken());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().hresult, 0x80070005u);

  auto copilot = remove_app_packages(*packages_, "Microsoft.BingWeather");
  ASSERT_TRUE(copilot.has_value());
  EXPECT_EQ(copilot->removed, std::vector<std::string>{"Microsoft.BingWeather"});
}

}  // namespace
}  // namespace vexa::optimizer
