#pragma once
// Live-boost settings the desktop pushes to the service (service control and background
// isolation); the service echoes the same enums in its state messages.

#include <cstdint>

#include "libs/codec/record.h"

namespace vexa::ipc {

enum class ServiceControlMode : std::uint8_t {
  Recommended,
  Disabled,  // stops nothing: live boost disabled, setup not completed or unknown profile
  Custom,    // the message's custom_services hold the selection
  Aggressive,
  Maximum,
};
constexpr auto codec_enum(ServiceControlMode) {
  return codec::EnumDescription<5>{"ServiceControlMode",
                                   {"recommended", "disabled", "custom", "aggressive", "maximum"}};
}

enum class BackgroundIsolationPreset : std::uint8_t {
  Disabled,  // also what the desktop sends for an unknown preset name
  Standard,
  Creator,
  Extreme,
  Custom,  // the message's four lists hold the custom preset
};
constexpr auto codec_enum(BackgroundIsolationPreset) {
  return codec::EnumDescription<5>{"BackgroundIsolationPreset",
                                   {"disabled", "standard", "creator", "extreme", "custom"}};
}

}  // namespace vexa::ipc
