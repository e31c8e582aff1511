#include "service/vexa-service/src/platform/windows/control_handler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vexa::service::platform_windows {
namespace {

struct Context {
  runtime::CancellationToken shutdown;
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> sleeping = runtime::make_watch(false);
  ControlHandlerContext handler_context{shutdown, sleeping.first};
};

struct ControlCase {
  std::string_view name;
  std::uint32_t control;
  std::uint32_t event_type;
  std::uint32_t want_result;
  bool want_shutdown;
};

constexpr ControlCase kControls[] = {
    {"stop", 1, 0, 0, true},
    {"pause", 2, 0, 120, false},
    {"continue", 3, 0, 120, false},
    {"interrogate", 4, 0, 0, false},
    {"shutdown", 5, 0, 0, true},
    {"param_change", 6, 0, 120, false},
    {"hardware_profile_change", 12, 0, 120, false},
    {"session_change", 14, 0, 120, false},
    {"preshutdown", 15, 0, 0, true},
    {"time_change", 16, 0, 120, false},
    {"code_17", 17, 0, 120, false},
    {"trigger_event", 32, 0, 120, false},
    {"code_33", 33, 0, 120, false},
    {"user_128", 128, 0, 0, false},
    {"user_130", 130, 0, 0, true},
    {"user_131", 131, 0, 0, false},
    {"user_255", 255, 0, 0, false},
    {"code_256", 256, 0, 120, false},
    {"power_query_suspend", 13, 0, 0, false},
    {"power_query_suspend_failed", 13, 2, 0, false},
    {"power_battery_low", 13, 9, 0, false},
    {"power_status_change", 13, 10, 0, false},
    {"power_oem_event", 13, 11, 0, false},
    {"power_unknown_event", 13, 1, 120, false},
    {"power_setting_change_without_data", 13, 0x8013, 120, false},
};

TEST(ServiceControlHandler, AnswersEveryControlCodeAsItsTableSays) {
  for (const auto& c : kControls) {
    SCOPED_TRACE(c.name);
    Context context;
    EXPECT_EQ(service_control_handler(c.control, c.event_type, {}, context.handler_context), c.want_result);
    EXPECT_EQ(context.shutdown.is_cancelled(), c.want_shutdown);
    EXPECT_FALSE(context.sleeping.second.has_changed());
  }
}

TEST(ServiceControlHandler, RepeatedShutdownRequestsOnlyCancelOnce) {
  Context context;
  EXPECT_EQ(service_control_handler(1, 0, {}, context.handler_context), 0u);
  EXPECT_EQ(service_control_handler(5, 0, {}, context.handler_context), 0u);
  EXPECT_TRUE(context.shutdown.is_cancelled());
}

TEST(ServiceControlHandler, SuspendAndResumeToggleTheSleepingFlagEvenWithoutChange) {
  Context context;
  auto& reader = context.sleeping.second;
  const std::vector<std::pair<std::uint32_t, bool>> steps = {{4, true}, {4, true}, {18, false}, {7, false}, {6, false}};
  for (const auto& [event, want] : steps) {
    SCOPED_TRACE(event);
    EXPECT_EQ(service_control_handler(13, event, {}, context.handler_context), 0u);
    EXPECT_TRUE(reader.has_changed());  // every publication wakes the readers
    EXPECT_EQ(reader.get_and_mark_seen(), want);
  }
  EXPECT_FALSE(context.shutdown.is_cancelled());
}

std::vector<std::uint8_t> power_setting(std::array<std::uint8_t, 16> guid, std::uint32_t length,
                                        std::size_t data_bytes) {
  std::vector<std::uint8_t> bytes(guid.begin(), guid.end());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  bytes.resize(bytes.size() + data_bytes, 0);
  return bytes;
}

// GUID_ACDC_POWER_SOURCE {5D3E9A59-E9D5-4B00-A6BD-FF34FF516548} as it lies in memory.
constexpr std::array<std::uint8_t, 16> kAcDcPowerSource = {0x59, 0x9A, 0x3E, 0x5D, 0xD5, 0xE9, 0x00, 0x4B,
                                                           0xA6, 0xBD, 0xFF, 0x34, 0xFF, 0x51, 0x65, 0x48};

TEST(ServiceControlHandler, PowerSettingChangeIsHandledOnlyForAKnownReadableSetting) {
  Context context;
  auto known = power_setting(kAcDcPowerSource, 4, 4);
  EXPECT_EQ(service_control_handler(13, 0x8013, known, context.handler_context), 0u);
  auto truncated = power_setting(kAcDcPowerSource, 4, 3);
  EXPECT_EQ(service_control_handler(13, 0x8013, truncated, context.handler_context), 120u);
  auto unknown_guid = kAcDcPowerSource;
  unknown_guid[0] ^= 0xFF;
  auto unknown = power_setting(unknown_guid, 4, 4);
  EXPECT_EQ(service_control_handler(13, 0x8013, unknown, context.handler_context), 120u);
  EXPECT_FALSE(context.shutdown.is_cancelled());
}

}  // namespace
}  // namespace vexa::service::platform_windows
