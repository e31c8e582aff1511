#pragma once
// The overlay's shared vocabulary: which live value a statistics item shows (`OverlayDataSource`)
// and which overlay a command addresses (`OverlayTarget`). The desktop program, the overlay
// program and the service use the same indices; the order is part of the wire format (append only).

#include <array>
#include <cstdint>
#include <string_view>

namespace vexa::overlay {

enum class OverlayDataSource : std::uint8_t {
  CpuTemperature,
  CpuLoad,
  CpuFrequency,
  CpuVoltage,
  GpuTemperature,
  GpuLoad,
  GpuFrequency,
  RamLoad,
  Fps,
  RecordingIndicator,
  VpnIndicator,
  GpuVoltage,
  GameLatency,
  LiveBoostIndicator,
  BackgroundControl,
  CoreDirector,
};
inline constexpr std::array<std::string_view, 16> kOverlayDataSourceNames = {"CpuTemperature",
                                                                             "CpuLoad",
                                                                             "CpuFrequency",
                                                                             "CpuVoltage",
                                                                             "GpuTemperature",
                                                                             "GpuLoad",
                                                                             "GpuFrequency",
                                                                             "RamLoad",
                                                                             "Fps",
                                                                             "RecordingIndicator",
                                                                             "VpnIndicator",
                                                                             "GpuVoltage",
                                                                             "GameLatency",
                                                                             "LiveBoostIndicator",
                                                                             "BackgroundControl",
                                                                             "CoreDirector"};

// The statistics overlay, or one external (mirrored-window) overlay by its id.
struct OverlayTarget {
  enum class Kind : std::uint8_t { Statistics, External };
  Kind kind = Kind::Statistics;
  std::uint64_t external_id = 0;  // only for External
  friend bool operator==(const OverlayTarget&, const OverlayTarget&) = default;
};
inline constexpr std::array<std::string_view, 2> kOverlayTargetNames = {"Statistics", "External"};

}  // namespace vexa::overlay
