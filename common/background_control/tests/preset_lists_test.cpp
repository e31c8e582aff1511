#include "common/background_control/preset_lists.h"

#include <gtest/gtest.h>

namespace vexa::background_control {
namespace {

TEST(PresetLists, ListsHaveTheirCountsAndChainInOrder) {
  EXPECT_EQ(service_control_stop_list(ServiceControlMode::Recommended).size(), 14u);
  const auto aggressive = service_control_stop_list(ServiceControlMode::Aggressive);
  const auto maximum = service_control_stop_list(ServiceControlMode::Maximum);
  ASSERT_EQ(aggressive.size(), 17u);
  ASSERT_EQ(maximum.size(), 21u);
  EXPECT_TRUE(std::equal(aggressive.begin(), aggressive.end(), maximum.begin()));
  EXPECT_EQ(maximum.back(), "AJRouter");
  EXPECT_TRUE(service_control_stop_list(ServiceControlMode::Disabled).empty());
  EXPECT_TRUE(service_control_stop_list(ServiceControlMode::Custom).empty());

  EXPECT_EQ(background_isolation_process_lists(BackgroundIsolationPreset::Standard).size(), 78u);
  EXPECT_EQ(background_isolation_process_lists(BackgroundIsolationPreset::Creator).size(), 98u);
  const auto extreme = background_isolation_process_lists(BackgroundIsolationPreset::Extreme);
  ASSERT_EQ(extreme.size(), 125u);
  EXPECT_EQ(extreme.front(), "chrome");
  EXPECT_EQ(extreme[78], "obs64");
  EXPECT_EQ(extreme.back(), "pccntmon");
  EXPECT_EQ(background_isolation_service_lists(BackgroundIsolationPreset::Standard).size(), 5u);
  EXPECT_EQ(background_isolation_service_lists(BackgroundIsolationPreset::Creator).size(), 22u);
  EXPECT_EQ(background_isolation_service_lists(BackgroundIsolationPreset::Extreme).size(), 25u);
  // Presets other than the three named ones get the widest lists.
  EXPECT_EQ(background_isolation_service_lists(BackgroundIsolationPreset::Custom).size(), 25u);
}

TEST(PresetLists, ProtectedServicesAreTheThirtyNineInOrder) {
  const auto& names = protected_services();
  ASSERT_EQ(names.size(), 39u);
  EXPECT_EQ(names.front(), "VEXAService");
  EXPECT_EQ(names.back(), "DcomLaunch");
}

}  // namespace
}  // namespace vexa::background_control
