#include "service/vexa-service/src/platform/windows/control_handler.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "libs/platform/service_control.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/host/shutdown.h"

namespace vexa::service::platform_windows {
namespace {

namespace svc = vexa::platform::svc;
namespace win = vexa::platform::win;

constexpr auto kTarget = "vexa_service::platform::windows";

using GuidBytes = std::array<std::uint8_t, 16>;

// A GUID as it lies in memory: Data1, Data2 and Data3 little-endian, then Data4 as written.
constexpr GuidBytes guid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::array<std::uint8_t, 8> d4) {
  GuidBytes g{};
  for (int i = 0; i < 4; ++i) g[i] = static_cast<std::uint8_t>(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i) g[4 + i] = static_cast<std::uint8_t>(d2 >> (8 * i));
  for (int i = 0; i < 2; ++i) g[6 + i] = static_cast<std::uint8_t>(d3 >> (8 * i));
  for (int i = 0; i < 8; ++i) g[8 + i] = d4[i];
  return g;
}

// The power settings a service can be registered for (RegisterPowerSettingNotification).
constexpr GuidBytes kKnownPowerSettings[] = {
    // GUID_ACDC_POWER_SOURCE
    guid(0x5D3E9A59, 0xE9D5, 0x4B00, {0xA6, 0xBD, 0xFF, 0x34, 0xFF, 0x51, 0x65, 0x48}),
    // GUID_BATTERY_PERCENTAGE_REMAINING
    guid(0xA7AD8041, 0xB45A, 0x4CAE, {0x87, 0xA3, 0xEE, 0xCB, 0xB4, 0x68, 0xA9, 0xE1}),
    // GUID_CONSOLE_DISPLAY_STATE
    guid(0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}),
    // GUID_MONITOR_POWER_ON
    guid(0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}),
    // GUID_POWERSCHEME_PERSONALITY
    guid(0x245D8541, 0x3943, 0x4422, {0xB0, 0x25, 0x13, 0xA7, 0x84, 0xF6, 0x79, 0xB7}),
    // GUID_SESSION_DISPLAY_STATUS
    guid(0x2B84C20E, 0xAD23, 0x4DDF, {0x93, 0xDB, 0x05, 0xFF, 0xBD, 0x7E, 0xFC, 0xA5}),
    // GUID_SESSION_USER_PRESENCE
    guid(0x3C0F4548, 0xC03F, 0x4C4D, {0xB9, 0xF2, 0x23, 0x7E, 0xDE, 0x68, 0x63, 0x76}),
    // GUID_SYSTEM_AWAYMODE
    guid(0x98A7F580, 0x01F7, 0x48AA, {0x9C, 0x0F, 0x44, 0x35, 0x2C, 0x29, 0xE5, 0xC0}),
    // GUID_LIDSWITCH_STATE_CHANGE
    guid(0xBA3E0F4D, 0xB817, 0x4094, {0xA2, 0xD1, 0xD5, 0x63, 0x79, 0xE6, 0xA0, 0xF3}),
    // GUID_IDLE_BACKGROUND_TASK
    guid(0x515C31D8, 0xF734, 0x163D, {0xA0, 0xFD, 0x11, 0xA0, 0x8C, 0x91, 0xE8, 0xF1}),
    // GUID_GLOBAL_USER_PRESENCE
    guid(0x786E8A1D, 0xB427, 0x4344, {0x92, 0x07, 0x09, 0xE7, 0x0B, 0xCB, 0xEA, 0x9B}),
};

// POWERBROADCAST_SETTING: GUID (16 bytes), DataLength (u32), Data[DataLength].
constexpr std::size_t kPowerSettingHeaderBytes = 20;

std::uint32_t power_event(std::uint32_t event_type, std::span<const std::uint8_t> event_data,
                          ControlHandlerContext& context) {
  switch (event_type) {
    case svc::kPbtApmSuspend:
      log::info(kTarget, "system sleeping");
      context.sleeping.set(true);
      return win::kSuccess;
    case svc::kPbtApmResumeAutomatic:
    case svc::kPbtApmResumeSuspend:
    case svc::kPbtApmResumeCritical:
      log::info(kTarget, "system waking up");
      context.sleeping.set(false);
      return win::kSuccess;
    case svc::kPbtApmQuerySuspend:
    case svc::kPbtApmQuerySuspendFailed:
    case svc::kPbtApmBatteryLow:
    case svc::kPbtApmPowerStatusChange:
    case svc::kPbtApmOemEvent: return win::kSuccess;
    case svc::kPbtPowerSettingChange:
      return is_readable_known_power_setting(event_data) ? win::kSuccess : win::kCallNotImplemented;
    default: return win::kCallNotImplemented;
  }
}

}  // namespace

bool is_readable_known_power_setting(std::span<const std::uint8_t> event_data) {
  if (event_data.size() < kPowerSettingHeaderBytes) return false;
  std::uint32_t data_length = 0;
  for (int i = 0; i < 4; ++i) data_length |= static_cast<std::uint32_t>(event_data[16 + i]) << (8 * i);
  if (data_length > event_data.size() - kPowerSettingHeaderBytes) return false;
  return std::any_of(std::begin(kKnownPowerSettings), std::end(kKnownPowerSettings),
                     [&](const GuidBytes& g) { return std::equal(g.begin(), g.end(), event_data.begin()); });
}

std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type,
                                      std::span<const std::uint8_t> event_data, ControlHandlerContext& context) {
  switch (control) {
    case svc::kControlStop:
      log::info(kTarget, "received Stop signal");
      host::notify_shutdown(context.shutdown);
      return win::kSuccess;
    case svc::kControlInterrogate: return win::kSuccess;
    case svc::kControlShutdown:
      log::info(kTarget, "received full shutdown signal");
      host::notify_shutdown(context.shutdown);
      return win::kSuccess;
    case svc::kControlPowerEvent: return power_event(event_type, event_data, context);
    case svc::kControlPreshutdown:
      log::info(kTarget, "received pre-shutdown signal");
      host::notify_shutdown(context.shutdown);
      return win::kSuccess;
    case kUserControlShutdown:
      log::info(kTarget, "received UserEvent 130");
      host::notify_shutdown(context.shutdown);
      return win::kSuccess;
    default: break;
  }
  // The other user control codes are accepted and ignored; every other code is not implemented.
  if (control >= svc::kFirstUserControl && control <= svc::kLastUserControl) return win::kSuccess;
  return win::kCallNotImplemented;
}

}  // namespace vexa::service::platform_windows
